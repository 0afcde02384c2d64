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
// Coefficient tightening; its result is not examined. 0 or an error code.
[[nodiscard]] int prepsubst_coefficient_pass(PresolveWork* w, SolverEnv* env);
// Integer coefficient reduction. 0 or an error code.
[[nodiscard]] int prepsubst_integer_coefficients(PresolveWork* w, SolverEnv* env);
// Row strengthening. 0 or an error code.
[[nodiscard]] int prepsubst_strengthen_rows(PresolveWork* w, SolverEnv* env);
// Final clean-up pass; its result is not examined. 0 or an error code.
[[nodiscard]] int prepsubst_final_pass(PresolveWork* w, SolverEnv* env);
// Substitution through equality rows into rows and quadratic terms; *status a verdict. 0 or an error code.
[[nodiscard]] int prepsubst_substitute_quadratic(PresolveWork* w, SolverEnv* env, int mode, int count, const int* list, int* status);
// The same on the rows to revisit. 0 or an error code.
[[nodiscard]] int prepsubst_substitute_rows(PresolveWork* w, SolverEnv* env, int mode, int* status);
