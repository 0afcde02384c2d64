#pragma once
// The primal simplex driver: runs the primal simplex on a model's work area from its
// status array (or the slack basis) until its Status leaves 1. Phase one and phase two
// are one loop: while basic variables lie outside their bounds the objective is a
// composite of the true costs and an infeasibility weight, which turns into pure phase
// one, or into phase two, by flags of the pricing state. Basic values are measured from
// the finite lower bound of their variable (absolute at code 'F').
//
// End statuses: 2 optimal, 3 infeasible, 5 unbounded, 7 iteration limit, 9/11/16 from
// the limits check, 12 numerical trouble, -1000 the factor's arrays were released,
// -1002 continue in 128-bit arithmetic, -1004 continue with the dual simplex
// (PrimDualSwitch counts these hand-overs).
#include "simplex/work.h"

struct WorkTimer;

// Runs the primal simplex on model->Simplex (built by lpini_build_work). timer (may be
// null) receives the work and drives the limits check. 0 when the run ended with a
// decision in Status; else 10001, a factorization error or a callback's code.
template <class Real>
[[nodiscard]] int primal_simplex(SolverModel* model, WorkTimer* timer);

// Runs the primal simplex in the work area's number type.
[[nodiscard]] int sopt_dispatch_primal(SolverModel* model, WorkTimer* timer);

// Refactorizes when FactorWord asks for it or the update rules say so, else applies
// the last basis change as an update. 0 or an error code of the factor update.
template <class Real>
[[nodiscard]] int putility_refactor(SimplexWork& w, double* work);

// Full pricing and the decisions that follow it: shift removal, confirmation by a
// refactorization, optimality (Status 2), the phase-one tightening and infeasibility
// (Status 3), or a switch to the dual (-1004). Partial pricing builds its candidates
// from where the last choices left the scan. 1 when a Status was set, else 0.
template <class Real>
int putility_price_step(SimplexWork& w, double* work);

// The bookkeeping of one primal step chosen by the caller (EnterVar, EnterDown,
// PivotCol and the pricing state's EnterRedCost set): leaveRow -1 a bound flip of the
// entering variable, else the basis position it enters at with step theta. Returns 1
// when it set a Status (pivot trouble), else 0. The factor update and the value update
// follow in the caller's next turn.
template <class Real>
int putility_apply_step(SimplexWork& w, int leaveRow, double theta, double* work);

// A progress line (objective, infeasibilities) with its stall test.
template <class Real>
void putility_log_line(SimplexWork& w, double* work);

// Shifts infeasible basic variables into their bounds, and perturbs degenerate ones,
// booked as right-hand-side shifts (RhsShift, ObjShift) that the price step removes.
template <class Real>
void putility_shift_infeasible(SimplexWork& w);
template <class Real>
void putility_perturb_degenerate(SimplexWork& w);

// The values of the basic variables from the factor, codes and InfeasCount (the
// recompute of the value update), and the update after one iteration. steepest selects
// the steepest-edge/devex variant, which keeps RedCost in step. 0 or an error code.
template <class Real>
[[nodiscard]] int putility_recompute_primal(SimplexWork& w, int steepest, double* work);
template <class Real>
[[nodiscard]] int putility_update_primal(SimplexWork& w, int steepest, double* work);
