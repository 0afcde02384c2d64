// Cancelling quadratic objective terms through equality QCs. On every feasible point
// q(x) = r, so adding K (q(x) - r) to the objective changes nothing there; for each
// equality QC the K that cancels the most objective terms at once is applied. An
// objective that looked convex must come out diagonal and nonnegative, else nothing is
// written.
#include <cmath>

#include "model/marray.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Objective entries at or below this magnitude are zero.
constexpr double kZeroTerm = 1e-13;
// QC terms at or below this magnitude are not matched against the objective.
constexpr double kSmallCoef = 1e-6;
// A ratio above this is no candidate for K, so no row is added to the objective with a larger
// multiplier.
constexpr double kMaxRatio = 1e6;
// Ratios within this of a run's first value join the run.
constexpr double kRunTol = 1e-10;

// The upper-triangular copy of the objective: entries (k >= j, E) per column j, the
// objective being the sum of E x_j x_k.
struct UpperCopy {
  // The partners of column j lie in col[start[j] .. start[j + 1]) in ascending order, which the
  // binary search in find_entry relies on.
  EnvBuffer<int> start, col;
  EnvBuffer<double> val;
};

// Position of the pair (i, j), given in either order, or -1 when the objective has no such entry.
// The pair is filed under its smaller column.
int find_entry(PresolveWork* w, const UpperCopy& u, int i, int j) {
  const int a = std::min(i, j), b = std::max(i, j);
  int lo = u.start[a], hi = u.start[a + 1] - 1, probes = 0;
  int found = -1;
  while (lo <= hi) {
    ++probes;
    const int mid = (lo + hi) / 2;
    if (u.col[mid] == b) {
      found = mid;
      break;
    }
    if (u.col[mid] < b)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  prepwork_add_work(w, probes + 2.0);
  return found;
}

}  // namespace

// All rows are applied to the upper copy and to cost_change first; the model is written only after
// the last row and the convexity test, so every earlier return leaves the objective as it was.
int prepquad_cancel_objective_terms(SolverEnv* env, PresolveWork* w) {
  if (!w->q_diag || !w->has_quad_rows || w->num_quad_rows <= 0) return 0;
  bool any = false;
  for (int i = 0; i < w->num_quad_rows && !any; ++i)
    any = w->qrow_sense[i] == '=' && w->qrow_quad_end[i] > w->qrow_quad_begin[i];
  if (!any) return 0;
  const int n = w->num_cols;
  std::int64_t entries = 0;
  for (int j = 0; j < n; ++j) {
    if (w->q_diag[j] != 0.0) ++entries;
    if (w->q_len)
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p)
        if (w->q_index[p] > j) ++entries;
  }
  UpperCopy u;
  EnvBuffer<double> cost_change, ratios;
  int max_terms = 1;
  for (int i = 0; i < w->num_quad_rows; ++i) max_terms = std::max(max_terms, w->qrow_quad_end[i] - w->qrow_quad_begin[i]);
  if (!u.start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !u.col.alloc_zeroed(env, static_cast<std::size_t>(entries) + 1) ||
      !u.val.alloc_zeroed(env, static_cast<std::size_t>(entries) + 1) ||
      !cost_change.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !ratios.alloc_zeroed(env, static_cast<std::size_t>(max_terms)))
    return kOutOfMemory;
  bool nonconvex = false;
  int at = 0;
  double work = 0;
  for (int j = 0; j < n; ++j) {
    u.start[j] = at;
    const double d = w->q_diag[j];
    if (d != 0.0) {
      u.col[at] = j;
      // A diagonal d stands for 0.5 d x^2, while a pair's value counts in full, so d = 6 is copied
      // as E = 3.
      u.val[at++] = 0.5 * d;
      if (0.5 * d < -kZeroTerm) nonconvex = true;
    }
    if (w->q_len)
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
        const int k = w->q_index[p];
        // A pair is listed under both of its columns and must be copied once only.
        if (k <= j) continue;
        u.col[at] = k;
        u.val[at++] = w->q_value[p];
        // A product term whose two columns both lack a positive square cannot be part of a convex
        // function.
        if (w->q_diag[j] <= kZeroTerm && w->q_diag[k] <= kZeroTerm) nonconvex = true;
        work += 4;
      }
    sort_int_asc_dbl(at - u.start[j], u.col.data() + u.start[j], u.val.data() + u.start[j]);
    work += 4;
  }
  u.start[n] = at;
  double const_change = 0;
  int cancelled = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    work += 3;
    if (w->qrow_sense[i] != '=') continue;
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
    if (q0 == q1) continue;
    int nr = 0;
    bool usable = true;
    for (int p = q0; p < q1 && usable; ++p) {
      work += 3;
      const double c = w->qrow_quad_val[p];
      // Terms skipped here are not looked up either, which is why the row needs the full lookup
      // further down before it is applied.
      if (!(std::fabs(c) > kSmallCoef)) continue;
      const int e = find_entry(w, u, w->qrow_quad_col1[p], w->qrow_quad_col2[p]);
      if (e < 0) {
        usable = false;
        break;
      }
      // The multiplier that cancels this entry: E = 3 and c = 1.5 give r = -2, and 3 - 2 * 1.5 =
      // 0. Entries include what earlier rows added, so one already cancelled gives a ratio near 0.
      const double r = -u.val[e] / c;
      if (std::fabs(r) <= kMaxRatio) ratios[nr++] = r;
    }
    if (!usable || nr == 0) continue;
    sort_dbl_desc(nr, ratios.data());
    int best_len = 0;
    double K = 0;
    for (int s = 0; s < nr;) {
      int e = s + 1;
      while (e < nr && std::fabs(ratios[e] - ratios[s]) <= kRunTol) ++e;
      const int len = e - s;
      // The longest run wins, and the smaller magnitude on a tie: sorted ratios 2, 2, -1, -1, -1
      // give K = -1, cancelling three terms.
      if (len > best_len || (len == best_len && std::fabs(ratios[s]) < std::fabs(K))) {
        best_len = len;
        K = ratios[s];
      }
      s = e;
    }
    if (!(std::fabs(K) > kSmallCoef)) continue;
    // Every term needs an entry before anything changes.
    bool all_found = true;
    for (int p = q0; p < q1 && all_found; ++p)
      all_found = find_entry(w, u, w->qrow_quad_col1[p], w->qrow_quad_col2[p]) >= 0;
    if (!all_found) continue;
    for (int p = q0; p < q1; ++p) {
      const int e = find_entry(w, u, w->qrow_quad_col1[p], w->qrow_quad_col2[p]);
      u.val[e] += K * w->qrow_quad_val[p];
      work += 4;
    }
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) {
      cost_change[w->qrow_lin_col[p]] += K * w->qrow_lin_val[p];
      work += 3;
    }
    // The row's linear part went to the costs, so only its right-hand side is left to balance:
    // adding K (q(x) - r) contributes -K r.
    const_change -= K * w->qrow_rhs[i];
    cancelled += best_len;
  }
  prepwork_add_work(w, work);
  if (cancelled == 0) return 0;
  if (!nonconvex) {
    for (int j = 0; j < n; ++j)
      for (int p = u.start[j]; p < u.start[j + 1]; ++p) {
        // Testing twice the entry matches the scale of q_diag. One remaining product or negative
        // square discards the changes of all rows together.
        const double e2 = 2 * u.val[p];
        if ((u.col[p] != j && std::fabs(e2) > kZeroTerm) || (u.col[p] == j && e2 < -kZeroTerm)) return 0;
      }
  }
  // Rewrite: diagonal, then the off-diagonal lists by counts and prefix sums.
  std::int64_t kept = 0;
  int off = 0;
  for (int j = 0; j < n; ++j) w->q_diag[j] = 0.0;
  if (w->q_len)
    for (int j = 0; j < n; ++j) w->q_len[j] = 0;
  for (int j = 0; j < n; ++j)
    for (int p = u.start[j]; p < u.start[j + 1]; ++p) {
      const int k = u.col[p];
      const double e2 = 2 * u.val[p];
      if (!(std::fabs(e2) > kZeroTerm)) continue;
      ++kept;
      if (k == j) {
        w->q_diag[j] = e2;
      } else {
        // Products enter the copy only from the lists of q_len, so q_len exists whenever this
        // branch is reached.
        ++w->q_len[j];
        ++w->q_len[k];
        off += 2;
      }
    }
  if (w->q_len) {
    w->q_begin[0] = 0;
    // Columns from n up to the capacity get empty ranges, keeping the offsets valid for the whole
    // array.
    for (int j = 0; j < w->col_capacity; ++j) w->q_begin[j + 1] = w->q_begin[j] + (j < n ? w->q_len[j] : 0);
    // The counts are now in q_begin; q_len restarts as the fill position and ends as the count
    // again.
    for (int j = 0; j < n; ++j) w->q_len[j] = 0;
    for (int j = 0; j < n; ++j)
      for (int p = u.start[j]; p < u.start[j + 1]; ++p) {
        const int k = u.col[p];
        if (k == j || !(std::fabs(2 * u.val[p]) > kZeroTerm)) continue;
        w->q_index[w->q_begin[j] + w->q_len[j]] = k;
        w->q_value[w->q_begin[j] + w->q_len[j]++] = u.val[p];
        w->q_index[w->q_begin[k] + w->q_len[k]] = j;
        w->q_value[w->q_begin[k] + w->q_len[k]++] = u.val[p];
      }
    if (off == 0) {
      marray_free(env, w->q_len);
      marray_free(env, w->q_begin);
      marray_free(env, w->q_index);
      marray_free(env, w->q_value);
    }
  }
  for (int j = 0; j < n; ++j) {
    w->obj[j] += cost_change[j];
    // A column left without square and product is linear from here on, and marking it lets later
    // reductions look at it again.
    if ((w->col_flags[j] & kColQuadObj) && w->q_diag[j] == 0.0 && !(w->q_len && w->q_len[j] > 0)) {
      w->col_flags[j] &= ~kColQuadObj;
      if (w->marks) prepmark_mark_column(w->marks, j);
    }
  }
  w->obj_const += const_change;
  if (kept == 0) marray_free(env, w->q_diag);
  // Counts the entries that vanished, a product counting once.
  w->quad_reductions += static_cast<int>(entries - kept);
  return 0;
}
