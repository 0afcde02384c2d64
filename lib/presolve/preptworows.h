#pragma once
// Two-row bounds.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Two-row bound reductions at a level. 0 or an error code.
[[nodiscard]] int preptworows_two_row_bounds(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);
