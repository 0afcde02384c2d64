#pragma once
// Duplicates, variable-upper-bound lifting and dual redundancy.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct SolverModel;

// Duplicate rows and columns by hashing. 0 or an error code.
[[nodiscard]] int prepsubexpr2_duplicates(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
// Variable-upper-bound lifting. 0 or an error code.
[[nodiscard]] int prepsubexpr2_lift_vubs(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Rows made redundant by dual arguments. 0 or an error code.
[[nodiscard]] int prepsubexpr2_redundant_rows(PresolveWork* w, SolverEnv* env);
