#pragma once
// Dominance, subsumption and cancellation passes.
// Until its reductions are built, every pass here changes nothing and returns 0; presolve
// then simply does not reduce what the pass would.
#include "presolve/prepwork.h"

struct MipState;
struct SolverModel;

// Dominated columns, stopping at the meter's limit. 0 or an error code.
[[nodiscard]] int prepdom_dominated_columns(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Rows subsumed by other rows. 0 or an error code.
[[nodiscard]] int prepdom_subsume_pass(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Clique subsumption. 0 or an error code.
[[nodiscard]] int prepdom_cliqsub_pass(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Rows subsumed by covers. 0 or an error code.
[[nodiscard]] int prepdom_subsumed_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Cancellation of entries with equality rows at a level 0 to 3. 0 or an error code.
[[nodiscard]] int prepdom_equality_row_cancellation(PresolveWork* w, SolverEnv* env, int level, WorkMeter* meter);
// Dual fixing from the locks of equality rows. 0 or an error code.
[[nodiscard]] int prepdom_equality_row_locks_fix(PresolveWork* w, SolverEnv* env);
// Substitution of column pairs. 0 or an error code.
[[nodiscard]] int prepdom_column_pair_substitution(PresolveWork* w, SolverEnv* env);
