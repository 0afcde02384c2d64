#pragma once
// The LP presolve on the compressed form of the working model: its primitives (row
// gaps, activities, implied bounds, row removal, fixing), its row, column, bound and
// two-row passes, and the record pushers that read the compressed form.
//
// An entry is live when its index is not negative and the row or column it names has a
// length of 0 or more. Row lengths: -1, -2 removed, -3 removed through a substitution.
// Column lengths: 0 empty and kept, -1 empty and removed, -2 removed, -3 - r
// substituted out through row r. The passes work only while the working model is in
// its compressed form (an LP without SOS); on the entry lists they change nothing.
//
// Every pass returns 0, 3 (infeasible; the row or column in the working model's slots),
// 5 (unbounded; the column kept), 10001 or the code of a primitive it called. Work is
// charged without the work weight, except in the two-row pass.
#include <cstdint>

#include "presolve/prepwork.h"
#include "runtime/timer.h"

// Adds units to the working model's work counter (no work weight).
void lpprecs_charge(PresolveWork* w, double units);

// Calls f(stored position, column, value) for every live entry of row r.
template <class F>
void lpprecs_for_row(const PresolveWork* w, int r, F&& f) {
  const std::int64_t b = w->crow_start[r], e = b + (w->crow_len[r] > 0 ? w->crow_len[r] : 0);
  for (std::int64_t q = b; q < e; ++q) {
    const int k = w->crow_col[q];
    if (k >= 0 && w->col_len[k] >= 0) f(q, k, w->crow_val[q]);
  }
}
// Calls f(stored position, row, value) for every live entry of column j.
template <class F>
void lpprecs_for_col(const PresolveWork* w, int j, F&& f) {
  const std::int64_t b = w->ccol_start[j], e = b + (w->ccol_len[j] > 0 ? w->ccol_len[j] : 0);
  for (std::int64_t q = b; q < e; ++q) {
    const int r = w->ccol_row[q];
    if (r >= 0 && w->row_len[r] >= 0) f(q, r, w->ccol_val[q]);
  }
}
// Deletes the stored entry of row r in column j's arrays (or of column j in row r's).
void lpprecs_drop_col_entry(PresolveWork* w, int j, int r);
void lpprecs_drop_row_entry(PresolveWork* w, int r, int j);

// Gaps of a row: finite parts of its maximum and minimum activity minus the rhs, with
// the counts of infinite contributions.
struct RowGaps {
  int nmax, nmin;
  double gmax, gmin;
};

// Loading. Fills both compressed forms of a plain LP from the model's columns, dropping
// entries of magnitude 1e-13 or less; sets the row and column lengths, nnz and
// compressed_entries, and the structure code (matrix_class): 1 +-1 entries of both signs
// with a column longer than 4 and mostly equalities, 4 network form, 5 covering and 6
// packing form (with the upper bounds the rows imply released), else 0. 0 or 10001.
struct ModelData;
[[nodiscard]] int lpprecs_load_compressed(SolverEnv* env, PresolveWork* w, const ModelData* d);

// Primitives.
// Gaps of row r over the bounds lo, up (plain sums).
void lpprecs_row_activity_with_bounds(const PresolveWork* w, int r, const double* lo, const double* up, double rhs,
                                      double inf, RowGaps* out);
// Gaps of the listed live rows (all rows when list is null) from the column bounds,
// every sum rounded outward.
void lpprecs_compute_activities(PresolveWork* w, SolverEnv* env, int count, const int* list);
// The gaps of column j's rows for its bounds going from [old_l, old_u] to [new_l, new_u].
void lpprecs_update_activities(PresolveWork* w, int j, double old_l, double old_u, double new_l, double new_u,
                               double inf);
// Bounds that column j's rows imply (-inf / inf where none).
void lpprecs_implied_column_bounds(PresolveWork* w, int j, double inf, double* out_l, double* out_u);
// The bound a row sum a x <= rhs (min count n, min gap) implies for a column [l, u]:
// an upper candidate for a > 1e-8, a lower one for a < -1e-8; else nothing written.
void lpprecs_implied_bound_from_row(int n, double* upper, double* lower, double a, double gap, double l, double u,
                                    double inf);
// Implied bounds of the columns of the listed rows into lo, up (copied from the
// declared bounds first); changes counted. 0, 3 (column in bad_col) or a quadratic code.
[[nodiscard]] int lpprecs_implied_bounds_from_rows(PresolveWork* w, SolverEnv* env, const int* list, int n,
                                                   double* lo, double* up, int* changes);
// Row r removed (length -2); its columns are marked and shortened.
void lpprecs_remove_row(PresolveWork* w, int r);
// Column j fixed at v: constant and right-hand sides take its terms, gaps updated with
// plain arithmetic. With flag set and no flags but 0x08 / 0x80, records 11 and 1 are
// pushed and the column leaves (length -2); otherwise it stays empty with both bounds
// v. On the entry lists the list-form fixing runs. 0 or 10001.
[[nodiscard]] int lpprecs_fix_column(SolverEnv* env, PresolveWork* w, int j, int flag, double v, double inf);
// Fixes j when its range times its largest coefficient is within t. Gaps are left as
// they are. 0, 3 (bounds crossed by more than 2t) or 10001.
[[nodiscard]] int lpprecs_fix_nearly_fixed_column(SolverEnv* env, PresolveWork* w, int j, double t);
// Dual fixing of j: at the bound its cost and its entries in '<' rows agree on, or
// removed with its rows (record 3) when that bound is infinite. 0, 5, 10001 or a code
// of the fixing.
[[nodiscard]] int lpprecs_dual_fix_column(SolverEnv* env, PresolveWork* w, int j, double inf, double t);

// Row passes.
// Empty rows (3 when the rhs violates FeasibilityTol) and '<' rows with rhs >= 1e20.
[[nodiscard]] int lpprecs_empty_and_free_rows(PresolveWork* w, SolverEnv* env);
// Empty rows and rows never violated; with coef_flag also entries too small to matter.
[[nodiscard]] int lpprecs_row_cleanup(PresolveWork* w, SolverEnv* env, int coef_flag);
// Rows redundant or infeasible over the implied bounds.
[[nodiscard]] int lpprecs_redundant_rows(PresolveWork* w, SolverEnv* env);
// Rows whose activity can only sit at one end: every column goes to its bound.
[[nodiscard]] int lpprecs_forcing_rows(PresolveWork* w, SolverEnv* env);
// Rows of length 1 become bounds (record 7).
[[nodiscard]] int lpprecs_singleton_rows(PresolveWork* w, SolverEnv* env);

// Column passes.
// Crossing, nearly fixed, empty and singleton columns of the revisit list, dual fixing.
[[nodiscard]] int lpprecs_column_pass(PresolveWork* w, SolverEnv* env);
// Every empty column fixed where its cost wants it; nearly fixed columns fixed.
[[nodiscard]] int lpprecs_empty_columns(PresolveWork* w, SolverEnv* env);
// An inequality that is a column's only obstacle in its cost's direction becomes '='.
[[nodiscard]] int lpprecs_rows_to_equalities(PresolveWork* w, SolverEnv* env);
// Column fixing by the sign of the reduced cost over propagated dual bounds.
[[nodiscard]] int lpprecs_dual_bounds(PresolveWork* w, SolverEnv* env);

// Bound passes.
// Singleton columns of a row that the cheaper ones can fill alone are fixed.
[[nodiscard]] int lpprecs_dual_fix_row_singletons(PresolveWork* w, SolverEnv* env);
// Bounds for infinite sides through the rows, then implied bounds written back with a
// margin.
[[nodiscard]] int lpprecs_propagate_and_relax_bounds(PresolveWork* w, SolverEnv* env);

// Two-row passes.
// Rows made redundant (or infeasible) by a row that shares columns with them.
[[nodiscard]] int lpprecs_two_row_bounds(PresolveWork* w, SolverEnv* env, int mode);
// Rows a column's cost makes redundant; cost-free columns removed with one side of rows.
[[nodiscard]] int lpprecs_dual_row_removal(SolverEnv* env, PresolveWork* w);

// Passes that are no-ops until they are built.
[[nodiscard]] int lpprecs_aggregate_rounds(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
[[nodiscard]] int lpprecs_chain_aggregate(PresolveWork* w, SolverEnv* env);

// Record pushers on the compressed form. Each returns 0 or 10001 (nothing linked, no
// counter changed). Work is charged without the work weight.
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
// Type 7: singleton row r turned into a bound of column j (kind bits 1 lower, 2 upper,
// 8 piecewise-linear cost).
[[nodiscard]] int lpprecs_push_singleton_row(SolverEnv* env, PresolveWork* w, int j, int r, int kind, double a,
                                             double v);
// Type 8: forcing row r (direction +1 minimum, -1 maximum) with its live entries.
[[nodiscard]] int lpprecs_push_forcing_row(SolverEnv* env, PresolveWork* w, double direction, int r);
// Type 14 on the kept result's stack: slack column s of row r (n live entries, rhs).
[[nodiscard]] int lpprecs_push_slack_row(SolverEnv* env, PresolveState* state, PresolveWork* w, int s, int r, int n,
                                         double rhs);
