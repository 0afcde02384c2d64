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
