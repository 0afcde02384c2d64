#pragma once
// The mod-k machinery as a presolve pass.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Mod-k reductions; no_state 1 without a MIP state. 0 or an error code.
[[nodiscard]] int modk_presolve(SolverEnv* env, PresolveWork* w, int no_state, int kind, WorkMeter* meter);
