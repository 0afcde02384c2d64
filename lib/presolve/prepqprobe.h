#pragma once
// Probing and bound propagation, and bounds of quadratic terms.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Probing and propagation at a level. 0 or an error code.
[[nodiscard]] int prepqprobe_probe(SolverModel* model, MipState* state, PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level, int mode1, int mode2, int lifting, int last);
// Bound terms of the quadratic rows. 0 or an error code.
[[nodiscard]] int prepqprobe_quadratic_bounds(SolverEnv* env, PresolveWork* w);
