#pragma once
// Probing on binary columns.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Probing at a level. 0 or an error code.
[[nodiscard]] int prepprobe0_probe(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);
