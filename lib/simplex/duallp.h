#pragma once
// The dual simplex driver: runs the dual simplex on a model's work area until its
// Status leaves 1, with the dual update of the reduced costs (cost shifting and
// perturbation keep the basis dual feasible), the automatic change of the pricing
// scheme, and the closing checks that decide the status the run really ends with.
//
// End statuses: 2 optimal, 3 infeasible, 5 unbounded, 6 objective beyond Cutoff, 7
// iteration limit, 9/11/16 from the limits check, 12 numerical trouble, -1000 the
// factor's arrays were released, -1002 run again in quadruple precision, -1004
// continue with the primal simplex. The driver never returns 0 with Status 1.
#include "simplex/work.h"

struct WorkTimer;

// Runs the dual simplex on model->Simplex (built by lpini_build_work). timer (may be
// null) receives the work and drives the limits check. 0 when the run ended with a
// decision in Status; else the error of the set-up, of the factor update or of the
// user callback (its nonzero result), or 12 when an iteration failed.
template <class Real>
[[nodiscard]] int duallp_dual_simplex(SolverModel* model, WorkTimer* timer);

// The ratio test, the entering column and the pivot check of one iteration; 0 or 12.
template <class Real>
[[nodiscard]] int duallp_dual_iteration(SimplexWork& w, double* work);

// The dual update after a basis change, or the recomputation of the reduced costs
// after a refactorization with shifting, perturbation and their removal. May set
// Status -1002 or -1004. At the optimum on artificial bounds a variable that asks for an
// infinite bound hands over to the primal (-1004) only when it is free or moves along a
// ray on its own; otherwise it rests on its finite bound with a cost shift and the run
// goes on without artificial bounds, not to return onto them.
template <class Real>
void duallp_update_duals(SimplexWork& w, double* work);

// 0 when the pivot read from the column agrees with the row's (or a refactorization
// was requested), 1 when the disagreement cannot be repaired.
template <class Real>
[[nodiscard]] int duallp_pivot_check(SimplexWork& w);

// One line of the iteration log: the mark of the iteration display and the dual side's
// basis snapshot.
void duallp_log_iteration(SimplexWork& w, double* work, const WorkTimer* timer);

// Runs the dual simplex in the work area's number type.
[[nodiscard]] int sopt_dispatch_dual(SolverModel* model, WorkTimer* timer);
