#pragma once
// Singleton-column and implied-bound passes.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Substitutes or fixes singleton columns. 0 or an error code.
[[nodiscard]] int prepred_singleton_columns(PresolveWork* w, SolverEnv* env);
// Implied-bound tightening over the columns to revisit; its result is not examined. 0 or an error code.
[[nodiscard]] int prepred_tighten_bounds_pass(PresolveWork* w, SolverEnv* env);
// Implied bounds of one column from its rows (mode 2: both sides); infinite bounds claim nothing. 0 or an error code.
[[nodiscard]] int prepred_tighten_column_bounds(double inf, int flag, PresolveWork* w, int col, int mode, int side, int row, double* new_lb, double* new_ub);
