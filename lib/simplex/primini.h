#pragma once
// Start of a primal simplex run: tolerances, counters and the pricing state, then the
// start basis (a given status array, or the slack basis improved by a crash), the
// superbasic variables of primal start values, and bulk pivots for large models.
#include "simplex/work.h"

// Prepares model->Simplex for a primal run of number type Real; start is a status array
// (n + m) or null. 0, 10001, or a callee's code; Status may be set (3, 5, 9, 11, 16).
// Leaves FactorWord 1 so that the driver's first turn factorizes.
template <class Real>
[[nodiscard]] int primini_warm_start(SolverModel* model, const int* start, double* work);

// Marks the nonbasic variables lying farther than threshold from the bound their
// status names as superbasic (status -3) and lists them in SuperIndex/SuperValue
// (values: the n + m entries of values). 0 or 10001 (the list is cleared then).
[[nodiscard]] int primini_mark_superbasics(SolverEnv* env, SimplexWork& w, const double* values, double threshold);

// The penalty crash on the structural variables of the current statuses: out values
// (n), out residual measure (sum of squared row violations). Returns the code of
// misc_check_limits when a limit stopped it (also stored in Status), 10001 when the
// pricing record it takes its scratch from could not be made, else 0.
int primini_crash(SolverEnv* env, SimplexWork& w, double* values, double* residual, double* work);

// The slack basis: structurals nonbasic on a bound (free ones at 0), the logical of row
// i basic at position i; marks the factor's basis as the slack basis.
template <class Real>
void primini_install_slack_basis(SimplexWork& w);

// Batches of cheap pivots on disjoint rows for large models. 0 or an error code.
template <class Real>
[[nodiscard]] int primini_bulk_pivots(SimplexWork& w, double* work);

// The crushed-basis start, built by the LP entry above (solve/soptcrush): the LP as the
// work area holds it is presolved with values (n structurals) as its start, the
// presolved model solved for a feasible basis, and that basis mapped back. On return
// *found 1 gives status (n + m: 0 basic, else the nonbasic code) and out (n + m values:
// structurals, then the logicals), *iters the sub-solve's iterations, *markowitz its
// Markowitz tolerance and *scheme its pricing scheme (1 after trouble); *found 0 leaves the work area's basis as it is, with Status set
// when presolve decided the LP (3, 9, 11, 16). 0 or an error code.
using PriminiCrushedBasisFn = int (*)(SolverModel* model, SimplexWork& w, const double* values, int* found,
                                      int* status, double* out, double* iters, double* markowitz, int* scheme,
                                      double* work);
// What the primal start needs of the LP entry above; filled at environment start.
struct PriminiOps {
  PriminiCrushedBasisFn crushed_basis;
};
extern PriminiOps primini_ops;
