#pragma once
// The primal side of piecewise-linear objectives: pricing across breakpoints at an
// optimum of the current segments.
struct SolverModel;

// At an optimum of the LP on the current segments (multipliers taken afresh from the
// factor): every nonbasic column with segments whose reduced cost on the neighbouring
// segment beyond its breakpoint improves moves there (at -1 on segment k > first: to
// k-1 at its upper end; at -2 on k < last: to k+1 at its lower end); its value is
// unchanged, so the basis stays primal feasible.
// *moved counts the moves. 0 or 10001.
[[nodiscard]] int pwprim_breakpoint_moves(SolverModel* model, int* moved);
