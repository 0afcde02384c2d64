#pragma once
// Parallel rows and columns.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Parallel objects in a mode (0 rows, 1 columns with dual reductions, 3, 4, 5 further kinds). 0 or an error code.
[[nodiscard]] int preppar_parallel_pass(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int mode, int last);
