#pragma once
// Substitution and coefficient passes.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Aggregation along the MIP state's symmetry structure; *count the columns aggregated. 0 or an error code.
[[nodiscard]] int prepsubst_aggregate_symmetric(PresolveWork* w, SolverEnv* env, MipState* state, int* count);
// The root's substitution list. 0 or an error code.
[[nodiscard]] int prepsubst_apply_list(PresolveWork* w, SolverEnv* env, MipState* state);
// Substitution through equality rows into rows and quadratic terms; *status a verdict. 0 or an error code.
[[nodiscard]] int prepsubst_substitute_quadratic(PresolveWork* w, SolverEnv* env, int mode, int count, const int* list, int* status);
// The same on the rows to revisit. 0 or an error code.
[[nodiscard]] int prepsubst_substitute_rows(PresolveWork* w, SolverEnv* env, int mode, int* status);
