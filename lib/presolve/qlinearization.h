#pragma once
// Unit scaling for a solution target.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Maps bounded columns onto [0, 1] when a solution target is set. 0 or an error code.
[[nodiscard]] int qlinearization_unit_scale(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
