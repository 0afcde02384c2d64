#pragma once
// Clique rows and sparsification.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Clique reductions on rows of binary columns at level 1 or 2. 0 or an error code.
[[nodiscard]] int prepbitcliq_clique_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);
