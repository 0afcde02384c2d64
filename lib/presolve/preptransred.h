#pragma once
// Transitive reduction.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Transitive-reduction pass. 0 or an error code.
[[nodiscard]] int preptransred_pass(PresolveWork* w, SolverEnv* env);
