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

// Progress line (at most once per DisplayInterval seconds of presolve time, none in a
// silent environment) and the PRESOLVE call of the user callback; 0 or its result.
[[nodiscard]] int preputil_progress_log(SolverEnv* env, PresolveWork* w);

// Codes of preputil_add_conditional_row.
enum ConditionalRowCode {
  kCondFixBinary = 0,    // the row cannot hold: the binary takes the other value
  kCondNothing = 1,      // the premise cannot hold or the row holds anyway
  kCondPlain = 2,        // the binary is fixed at the premise: the row as it is
  kCondBigMTight = 3,    // big-M rows with the activity limits
  kCondBigMOwn = 4,      // big-M rows with the row's own activity range
  kCondSos = 5,          // slack column in an SOS1 with the binary (or its complement)
  kCondReduceFailed = -1
};
// z = x implies a'y (sense '<' or '=') rhs, with limits [lower, upper] on the activity
// where the row matters and big_m the largest big-M allowed (negative: PreSOS1BigM, or
// 1000). With code non-null only the code is written; else the case is built: 0, 3 (z
// fixed out of its domain, bad_col set) or an error. The row arrays are not changed.
[[nodiscard]] int preputil_add_conditional_row(SolverEnv* env, PresolveWork* w, int z, int x, int count,
                                               const int* cols, const double* coefs, char sense, double rhs,
                                               double lower, double upper, double big_m, int* code,
                                               WorkTimer* timer);
// z = 0 implies row 0 and z = 1 implies row 1, built when the policy allows (0 counts
// as 5; 1..4 refuse the SOS formulations in different degrees). The rows are cleaned
// in place (counts updated); merged_a0 / merged_a1 / merged_cols take count0 + count1
// entries, bound_a / bound_b one double per column. *built is 1 when both sides were
// built. 0 or the error of a step.
[[nodiscard]] int preputil_merge_two_rows(SolverEnv* env, PresolveWork* w, int z, int* count0, int* cols0,
                                          double* coefs0, char sense0, int* count1, int* cols1, double* coefs1,
                                          char sense1, double rhs0, double rhs1, double big_m, double* merged_a0,
                                          double* merged_a1, int* merged_cols, double* bound_a, double* bound_b,
                                          int policy, int* built, WorkTimer* timer);
