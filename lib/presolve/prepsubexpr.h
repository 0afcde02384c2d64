#pragma once
// Common subexpressions.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Common-subexpression pass. 0 or an error code.
[[nodiscard]] int prepsubexpr_pass(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
