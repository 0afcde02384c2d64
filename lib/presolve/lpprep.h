#pragma once
// The LP presolve driver, and the bookkeeping of the working model between passes: row
// activity bounds and the rounding helper they share, empty rows, piecewise-linear
// segments.
#include "presolve/prepwork.h"

struct SolverModel;
struct WorkTimer;

// Presolves the model's data into a presolved model and a PresolveState that the model
// keeps (a model presolve removed completely keeps the state alone). *status: 0 a
// presolve result remains; 3, 4, 5 decided by presolve; 9, 11, 16 a limit; -1000
// solve without presolve. dep_rows is kept for the dependent-row pass. On a nonzero
// status or error no presolved model remains. 0 or an error code.
[[nodiscard]] int lpprep_presolve_lp(SolverModel* model, WorkTimer* timer, int* status, int dep_rows);

// The PWL monotone step over the changed columns: a PWL column unbounded on one side
// (lower bound at most -1e6 or upper at least 1e10) whose function is smallest at its
// finite lower bound (or largest there with a finite upper bound) takes cost +1 (-1) in
// place of the function while the dual fixing decides it; a column it fixes leaves the
// function's value at that bound in the objective constant, any other gets its function
// back. 0 or the dual fixing's code.
[[nodiscard]] int lpprep_pwl_monotone(PresolveWork* w, SolverEnv* env);

// The path one LP presolve run took, recorded when the calling thread's lpprep_path
// points at a record (tests set it; null otherwise). spend_budget, set by the caller,
// makes the work budget count as spent from the start.
struct LpPrepPath {
  int spend_budget;   // in: the budget is spent at the first check that reads it
  int network;        // network mode
  long round_limit;   // the rounds allowed
  int rounds;         // rounds started
  int max_inner;      // most inner iterations of one round
  int budget_spent;   // the pass limit was -1 at the closing phase
  int closing_passes; // the closing passes ran
};
extern thread_local LpPrepPath* lpprep_path;

// The solve status of a presolve that ended with code: 3, 4 and 5 mapped by
// DualReductions, the bounded-objective test and the bounds-only test; other codes as
// they are.
int lpprep_map_status(SolverModel* model, int code);

// Adds value to *sum; an inexact floating sum is moved one unit in the last place down
// (up = 0) or up (up = 1), so the result stays a safe bound.
void preputil_add_rounded(double* sum, double value, int up);

// Recomputes the minimal and maximal activity minus the rhs and the counts of infinite
// contributions of all rows (list null: rows 0 .. count - 1 ignored, every row) or the
// listed rows, rounding outward. Removed rows are skipped.
void lpprep_recompute_row_activities(PresolveWork* w, SolverEnv* env, int count, const int* list);

// The activities of the rows of col for its bounds going from [old_l, old_u] to
// [new_l, new_u]; bounds at or beyond inf in magnitude are infinite.
void prepred_update_activities(PresolveWork* w, int col, double old_l, double old_u, double new_l, double new_u,
                               double inf);

// Unlinks every deleted entry from the row and column lists and returns the nodes (and
// the deleted list) to the free list; nnz drops by the nodes unlinked.
void lpprep_purge_deleted_entries(PresolveWork* w);

// Empty live rows removed (3 with bad_row set when the right-hand side cannot hold
// within FeasibilityTol); '<' rows with rhs 1e20 or more removed with their entries.
[[nodiscard]] int lpprep_remove_empty_rows(PresolveWork* w, SolverEnv* env);
// Deleted entries unlinked (the compressed storage needs nothing).
void lpprep_compact_storage(PresolveWork* w, SolverEnv* env);

// Piecewise-linear objective of a column (segments k of pwl_begin[j] .. + pwl_count[j]:
// value pwl_intercept + pwl_slope x from pwl_start[k]; a slope of 1e30 or more is a
// piece where the function is infinite).
// The column's linear cost goes into every slope; the cost becomes 0.
void lpprep_pwl_fold_linear_cost(PresolveWork* w, int col);
// The function's value at x (1e100 on an infinite piece or left of the first segment).
double lpprep_pwl_value(const PresolveWork* w, int col, double x);

// The activity sum vals[k] x[cols[k]] over the live columns (col_len >= 0) of a row;
// each column met is marked (marks[j] = 1) and appended to list the first time.
// +-1e100 as soon as a needed value is infinite (magnitude at or beyond inf).
double lpprep_row_activity_bound_collect(int len, const int* cols, const double* vals, const int* col_len,
                                         const double* x, unsigned char* marks, int* list, int* list_count,
                                         double inf, double* work);

// Activity of row i over its live entries: infinite counts and finite parts of the
// minimum and maximum, each rounded outward. work (optional) grows by 7 per node.
void lpprep_row_activity(const PresolveWork* w, int i, double inf, int* nmin, double* amin, int* nmax, double* amax,
                         double* work);
// 1 when row i can never be violated (its stored gaps show it within FeasibilityTol).
int lpprep_row_redundant(SolverEnv* env, const PresolveWork* w, int i);
// The bound that one side of a row implies for a column with coefficient a: gap g of
// that side with k infinite contributions; writes *out_upper (a > 0) or *out_lower
// (a < 0) when the side gives one, else nothing.
void lpprep_row_side_implied_bound(int k, double* out_upper, double* out_lower, double a, double g, double l,
                                   double u, double inf);

// Row and column passes of the main presolve. Codes: 0; 3 infeasible (bad_row /
// bad_col); 5 unbounded (bad_col); 10001; a fixing code.
// Tiny coefficients into the rhs; rows that cannot bind removed.
[[nodiscard]] int lpprep_drop_tiny_coefficients(PresolveWork* w, SolverEnv* env);
// Column bounds tightened from the rows to revisit under the NumericFocus rules.
[[nodiscard]] int lpprep_propagate_row_bounds(PresolveWork* w, SolverEnv* env);
// Singleton columns of a row fixed by comparing their cost ratios with the row's room.
[[nodiscard]] int lpprep_dual_fix_singleton_columns(PresolveWork* w, SolverEnv* env);
// Integral columns whose cost outweighs the cheapest release of every row they free.
[[nodiscard]] int lpprep_dual_redundancy_fix(PresolveWork* w, SolverEnv* env);
// Dual bounds from the continuous columns' dual constraints: columns fixed by the sign
// of their reduced cost, '<' rows with a nonzero dual made '='.
[[nodiscard]] int lpprep_dual_bounds_fix_columns(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Empty columns fixed at the bound their cost prefers; nearly fixed columns fixed.
[[nodiscard]] int lpprep_fix_empty_columns(PresolveWork* w, SolverEnv* env);
// Rows with one entry become bounds (n < 0: the changed rows of the current slot);
// *count (optional) the matrix entries removed.
[[nodiscard]] int lpprep_singleton_rows_to_bounds(PresolveWork* w, SolverEnv* env, int n, const int* list,
                                                  std::int64_t* count);
struct ModelData;
// The aggregator (substitution of implied-free columns, free columns made slacks, pair
// merges) and, in the main presolve on a fresh round, integer bounds rounded from
// propagation. 0, 3 (bad_col), 10001 or the code of the limit check or progress poll.
[[nodiscard]] int lpprep_aggregate(PresolveWork* w, SolverEnv* env, const ModelData* data, WorkMeter* meter);
