#pragma once
// Passes and operations of the LP presolve on the working model. The operations the
// drivers use for their own steps (empty and free rows, fixing a column, row activities)
// are in lpprecs.cpp; the reduction passes are in standin_lpprecs.cpp until they are
// built, each changing nothing and returning 0.
//
// Every pass returns 0, 3 (infeasible), 5 (unbounded), 10001 or another error.
#include "presolve/prepwork.h"

// Removes empty rows (3 when the right-hand side violates FeasibilityTol) and inequality
// rows whose right-hand side is 1e20 or more; their entries leave their columns.
[[nodiscard]] int lpprecs_remove_empty_free_rows(PresolveWork* w, SolverEnv* env);
// Fixes column col at value: the objective constant takes cost x value, every row's
// right-hand side moves by entry x value, a fixed-column record is pushed and the
// column is removed (length -1, removed_cols up). flag 1 also marks the rows changed.
// Bounds beyond inf in magnitude make no value. 0 or 10001.
[[nodiscard]] int lpprecs_fix_column(SolverEnv* env, PresolveWork* w, int col, int flag, double value, double inf);
// Row activities of all rows (list null) or the listed rows.
void lpprecs_compute_row_activities(PresolveWork* w, SolverEnv* env, int count, const int* list);

// Reduction passes.
[[nodiscard]] int lpprecs_aggregate(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
[[nodiscard]] int lpprecs_bound_prepass(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_column_locks(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_column_pass(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_dual_bound_strengthening(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_dual_bounds(PresolveWork* w, SolverEnv* env);
// Dual fixing of one column; its length goes negative when it was removed.
[[nodiscard]] int lpprecs_dual_fix_column(SolverEnv* env, PresolveWork* w, int col, double inf, double opt_tol);
[[nodiscard]] int lpprecs_fix_empty_columns(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_forcing_rows(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_implied_bounds(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_quadratic_row_substitution(PresolveWork* w, SolverEnv* env);
// mode 0: redundant rows; mode 1 also drops entries without effect over their column's range.
// (Built for empty rows only; the activity tests come with the reduction passes.)
[[nodiscard]] int lpprecs_redundant_rows(PresolveWork* w, SolverEnv* env, int mode);
[[nodiscard]] int lpprecs_row_activity_tests(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_singleton_rows(PresolveWork* w, SolverEnv* env);
[[nodiscard]] int lpprecs_two_row_pass(PresolveWork* w, SolverEnv* env, int level);
