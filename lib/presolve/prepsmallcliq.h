#pragma once
// Small cliques and independent components.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Clique-based pass on small row groups. 0 or an error code.
[[nodiscard]] int prepsmallcliq_small_cliques(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Parts found by a biconnectivity analysis solved apart. 0 or an error code.
[[nodiscard]] int prepsmallcliq_solve_biconnected(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Independent components solved as sub-models; *count how many. 0 or an error code.
[[nodiscard]] int prepsmallcliq_solve_components(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int* count);
