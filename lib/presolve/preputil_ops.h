#pragma once
// Operations that presolve passes share: affine substitution of a column, unit scaling,
// the limit check with the pass budget, the counter snapshots that decide whether
// another round pays, and the split decision for merged parallel rows.
#include "presolve/prepwork.h"

// Eliminates x_k = a x_j + b: the entries of k move onto j (fill-in created), the rhs
// of each touched row falls by e b, the cost of k folds into j and the constant, k's
// length becomes -3, a type-2 record is pushed and j is marked changed. touched (one
// flag per row, optional) collects the rows instead of recomputing their activities.
// engine: a propagation engine (none exists yet; ignored). 0 or 10001.
[[nodiscard]] int preputil_substitute_column_affine(PresolveWork* w, SolverEnv* env, void* engine, int j, int k,
                                                   int* touched, int* eliminations, int* fill_in, double a,
                                                   double b);
// Maps column j with finite bounds [l, u] onto [0, 1] as x = h + s x' (h = l, s = u - l;
// complemented h = u, s = l - u), with a type-9 record when that is not the identity.
[[nodiscard]] int preputil_scale_column_unit(SolverEnv* env, PresolveWork* w, int j, int complement,
                                            WorkTimer* timer);
// 0, or the limit status 9 / 11 / 16; sets pass_limit -1 once the work budget is spent.
[[nodiscard]] int preputil_check_limits(SolverEnv* env, PresolveWork* w);

struct CounterSnapshot {
  int num_cols, num_rows, num_sos, num_quad_rows, removed_cols, removed_rows, eq_from_ineq, modified_coefs,
      tightened_bounds, unit_scaled_cols, removed_sos, shrunk_sos, removed_quad_rows, quad_reductions,
      pwl_reductions;
};
void preputil_snapshot_counters(const PresolveWork* w, CounterSnapshot* out);
// The share of the model removed or changed since the snapshot (0 without change).
double preputil_progress_since_snapshot(const PresolveWork* w, const CounterSnapshot* s);
// 1 when merged parallel row pairs get split-slack columns in the presolved model.
// submip_level: 0 in a top-level environment.
int preputil_split_rows_wanted(SolverEnv* env, const PresolveWork* w, int submip_level);
