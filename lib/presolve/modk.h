#pragma once
// Mod-k reductions of the main presolve: the integral equations (integer columns,
// integral coefficients) reduced modulo k by a Gaussian elimination. A row that reads
// 0 = r (r not 0) proves the model infeasible; with k = 2 a column of range 1 pinned to
// a parity is fixed, and two binaries pinned to equal or opposite values become one.
#include "presolve/prepwork.h"

struct SolverModel;

// Mod-k reductions; no_state 1 without a MIP state (the elimination then stops at the
// first pivot row of more than 50 columns). 0, 3 (infeasible), 10001 (the working
// model unchanged) or the error of a fixing or substitution.
[[nodiscard]] int modk_presolve(SolverEnv* env, PresolveWork* w, int no_state, int kind, WorkMeter* meter);
