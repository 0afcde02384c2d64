#pragma once
// Merging of variable upper bounds.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Merges variable upper bounds. 0 or an error code.
[[nodiscard]] int prepmergevubs_merge(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
