#pragma once
// Special cases of very small models.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// A model of 3 to 7 dense equality rows. 0 or an error code.
[[nodiscard]] int markbred_dense_equality_system(MipState* state, PresolveWork* w, WorkMeter* meter);
// A model left with one row (an auxiliary solve within the time limit). 0 or an error code.
[[nodiscard]] int markbred_single_row_model(double constant, double time_limit, SolverEnv* env, PresolveWork* w);
