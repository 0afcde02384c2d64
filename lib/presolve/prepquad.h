#pragma once
// Reductions of quadratic objectives and quadratic rows.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Pass over rows at distance two of a clique. 0 or an error code.
[[nodiscard]] int prepquad_clique_pass(PresolveWork* w, SolverModel* model, WorkMeter* meter);
// Lock-based fixing of columns with a quadratic objective. 0 or an error code.
[[nodiscard]] int prepquad_dual_fix_quadratic_columns(SolverEnv* env, PresolveWork* w);
// Columns without entries fixed at the minimiser of c x + 0.5 q x^2 over their bounds. 0 or an error code.
[[nodiscard]] int prepquad_fix_empty_quadratic_columns(SolverEnv* env, PresolveWork* w);
// Linearisation of products in the quadratic objective. 0 or an error code.
[[nodiscard]] int prepquad_linearize_q(SolverEnv* env, PresolveWork* w);
// Quadratic-aware reductions; the scratch bounds may be null. 0 or an error code.
[[nodiscard]] int prepquad_pass_driver(SolverEnv* env, PresolveWork* w, double* scratch_lb, double* scratch_ub, int last);
