#pragma once
// Symmetry transformation.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Adds rows and columns that break symmetry; leaves their count in extra_count. 0 or an error code.
[[nodiscard]] int symmtrans_transform(SolverEnv* env, PresolveWork* w);
