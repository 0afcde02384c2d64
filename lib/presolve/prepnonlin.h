#pragma once
// Reductions of SOS, semi-continuous and piecewise-linear parts.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Piecewise-linear reductions. 0 or an error code.
[[nodiscard]] int prepnonlin_pwl_reduce(PresolveWork* w, SolverEnv* env);
// Semi-continuous reductions. 0 or an error code.
[[nodiscard]] int prepnonlin_semicontinuous(double inf, SolverEnv* env, PresolveWork* w);
// Big-M rewriting of SOS constraints. 0 or an error code.
[[nodiscard]] int prepnonlin_sos_bigm(SolverEnv* env, PresolveWork* w, int restart, WorkMeter* meter);
// SOS reductions. 0 or an error code.
[[nodiscard]] int prepnonlin_sos_reduce(double inf, SolverEnv* env, PresolveWork* w);
