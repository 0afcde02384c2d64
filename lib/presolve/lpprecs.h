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

// Record pushers on the compressed form. An entry is live when its index is not
// negative and the row or column it names has a length of 0 or more. Each returns 0 or
// 10001 (nothing linked, no counter changed). Work is charged without the work weight.
struct PresolveState;
// Type 1 for column j at v: column and value only while the model has quadratic rows;
// otherwise also cost, bound status and the column's live entries.
[[nodiscard]] int lpprecs_push_fixed_column(SolverEnv* env, PresolveWork* w, int j, double v);
// Type 2 (column and row only): x_j = constant + sum (-a_rk / a) x_k over the n other
// live entries of row r; the caller has set j's length negative.
[[nodiscard]] int lpprecs_push_substitution(SolverEnv* env, PresolveWork* w, int j, int r, int n, double constant,
                                            double a);
// Type 2 with dual information: as above, plus row, pivot, cost and either the bound
// case k (1 or 2, stored as -k) or the m live entries of column j outside row r.
[[nodiscard]] int lpprecs_push_substitution_full(SolverEnv* env, PresolveWork* w, int k, int j, int r, int n, int m,
                                                 double constant, double a);
// Type 3 for column j (kind 0 minimum, 1 maximum, start value): per live row of j its
// rhs / a and its other live entries as (k, -a_rk / a).
[[nodiscard]] int lpprecs_push_row_defined_value(SolverEnv* env, PresolveWork* w, int j, int kind, double start);
// Type 14 on the kept result's stack: slack column s of row r (n live entries, rhs).
[[nodiscard]] int lpprecs_push_slack_row(SolverEnv* env, PresolveState* state, PresolveWork* w, int s, int r, int n,
                                         double rhs);
