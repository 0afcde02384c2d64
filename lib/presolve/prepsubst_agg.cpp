// Equation aggregation: columns eliminated through doubleton equations
// a1 x1 + a2 x2 = b and through switch equations (an equality whose binary switch forces
// every other column to one of its bounds).
//
// Phases: the scan records decisions in pass-local chains (parent + 1 encoding, scale,
// offset), tightening the kept columns' bounds and deleting the rows used; the
// application then moves every recorded column's entries onto its root in one batch
// with a type-2 record each; duplicate entries of the touched rows are merged; the
// quadratic objective and rows are substituted last. A status of 3 or a stop during the
// scan discards the recorded decisions (rows deleted and bounds tightened stay: each
// was sound on its own).
//
// Every recorded column is applied: its relation to the root is exact, so no equation
// is lost even when the composed scale is tiny.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Progress and limit checks every this many rows of the list (and recorded columns).
constexpr int kCheckEvery = 10000;
// Right-hand sides and remainders strictly between 0 and this are left alone.
constexpr double kSmallRhs = 1e-6;
// A column whose range is below this is fixed for this pass.
constexpr double kFixedRange = 1e-10;
// Integrality of coefficient ratios.
constexpr double kRatioTol = 1e-10;
// Eliminated columns: ratio limits, finite bounds and entries beyond these are refused.
constexpr double kMinRatio = 1e-6, kMaxRatio = 1e6, kMaxBound = 1e6, kMaxEntry = 1e8;
// Bounds at or beyond this are infinite in the implied-bound step.
constexpr double kInfiniteBound = 1e30;
// The eliminated column's image of the kept column's bounds may exceed its bounds by
// this many FeasibilityTol.
constexpr double kImageSlack = 1000.0;
// Switch rows: activity-range and candidate tolerances.
constexpr double kSwitchMid = 1e-4, kSwitchCoef = 1e-4, kSwitchExact = 1e-6;
constexpr double kSwitchMinRange = 1e-8, kSwitchContTol = 1e-10, kSwitchIntTol = 0.5;
// Merged duplicates at or below this cancel; a fixed value's integrality test.
constexpr double kDupCancel = 1e-13, kIntegralTol = 1e-6;
// Single-column equations: constants and values.
constexpr double kZeroConst = 1e-13, kSmallValue = 1e-6, kLargeValue = 1e6;
// Deleted entries are purged at the end once more than this many accumulated.
constexpr std::int64_t kPurgeAtEnd = 1000000;

bool is_int(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }
bool is_bin(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] == 'B'; }

struct Agg {
  PresolveWork* w = nullptr;
  SolverEnv* env = nullptr;
  int mode = 0;
  std::uint32_t mask = 0;
  int preq = -1;  // raw QUOR_PAR_PREQSUBST
  double K = 0, ft = 0, itol = 0, inf = 0;
  EnvBuffer<int> parent, recorded, path;
  EnvBuffer<double> scale, offset;
  int nrec = 0;
  std::int64_t deleted_total = 0;
  int status = 0;
  double work = 0;

  bool outside(int j) const { return (w->col_flags[j] & ~mask) != 0; }

  // Root of column c with coefficient a: c := root, a scaled, *k the constant moved.
  void resolve(int* c, double* a, double* k) {
    *k = 0;
    if (parent[*c] == 0) return;
    prepsubst_resolve_chain(w->work_weight, w->work_counter, path.data(), parent.data(), scale.data(),
                            offset.data(), c, a, k);
  }

  void delete_row(int i) {
    const int len = std::max(0, w->row_len[i]);
    preputil_remove_row(w, i);
    deleted_total += len;
    work += 3.0 * len;
    if (deleted_total > w->nnz) {
      lpprep_purge_deleted_entries(w);
      deleted_total = 0;
    }
  }

  void record(int e, int k, double s, double o) {
    parent[e] = k + 1;
    scale[e] = s;
    offset[e] = o;
    recorded[nrec++] = e;
    const double f = std::fabs(s);
    w->col_min_scale[k] = std::min(w->col_min_scale[k], f * w->col_min_scale[e]);
    w->col_max_scale[k] = std::max(w->col_max_scale[k], f * w->col_max_scale[e]);
  }

  bool entries_too_large(int j) {
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 1;
      if (n->col >= 0 && std::fabs(n->value) > kMaxEntry) return true;
    }
    return false;
  }

  void set_bounds(int j, double l, double u) {
    if (l == w->lb[j] && u == w->ub[j]) return;
    prepred_update_activities(w, j, w->lb[j], w->ub[j], l, u, inf);
    w->lb[j] = l;
    w->ub[j] = u;
    prepmark_mark_column(w->marks, j);
  }

  int doubleton(int i);
  int switch_row(int i);
  int apply();
};

int Agg::doubleton(int i) {
  const double b = w->rhs[i];
  if (std::fabs(b) > 0 && std::fabs(b) < kSmallRhs) return 0;
  int c[2] = {-1, -1};
  double a[2] = {0, 0};
  int m = 0;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col < 0) continue;
    if (w->ub[n->col] - w->lb[n->col] < kFixedRange || m == 2) return 0;
    c[m] = n->col;
    a[m++] = n->value;
  }
  work += 2.0 * m + 10;
  if (m != 2) return 0;
  double k1, k2;
  resolve(&c[0], &a[0], &k1);
  resolve(&c[1], &a[1], &k2);
  const double a1 = std::fabs(a[0]), a2 = std::fabs(a[1]);
  if (outside(c[0]) && outside(c[1])) return 0;
  if (a1 / a2 < 1 / K || a1 / a2 > K || a1 < 1 / K || a1 > K || a2 < 1 / K || a2 > K) return 0;
  const double r = b - k1 - k2;
  if (std::fabs(r) > 0 && std::fabs(r) < kSmallRhs) return 0;
  // Choice of the eliminated column (index x into c / a).
  int x = -1;
  const bool i0 = is_int(w, c[0]), i1 = is_int(w, c[1]);
  if (i0 && i1) {
    // x_e = r / a_e - (a_k / a_e) x_k stays integral only with both quotients integral.
    const double big = std::max(a1, a2), small = std::min(a1, a2);
    const double ratio = big / small, rr = r / small;
    if (std::fabs(ratio - std::round(ratio)) > kRatioTol || std::fabs(rr - std::round(rr)) > kRatioTol) return 0;
  }
  if (i0 != i1) {
    x = i0 ? 1 : 0;
  } else if (i0 && a1 != a2) {
    x = a1 < a2 ? 0 : 1;
  } else {
    const bool o0 = outside(c[0]), o1 = outside(c[1]);
    if (o0 != o1) return 0;
    const bool f0 = w->col_flags[c[0]] != 0, f1 = w->col_flags[c[1]] != 0;
    if (f0 == f1) {
      const char t0 = w->vtype ? w->vtype[c[0]] : 'C', t1 = w->vtype ? w->vtype[c[1]] : 'C';
      if (t0 == t1) x = w->col_len[c[0]] < w->col_len[c[1]] ? 0 : 1;
      else x = t0 == 'B' ? 1 : 0;  // a binary facing a general integer stays
    } else {
      x = f0 ? 0 : 1;
    }
  }
  const int e = c[x], k = c[1 - x];
  const double ae = a[x], ak = a[1 - x];
  if (outside(e)) return 0;
  if (preq < 2 && (w->col_flags[e] & (kColQrowQuad | kColQrowLin)) && r != 0) return 0;
  const double q = ak / ae, aq = std::fabs(q);
  if (std::fabs(aq - 1) > kRatioTol) {
    const bool big_l = std::fabs(w->lb[e]) < kInfiniteBound && std::fabs(w->lb[e]) > kMaxBound;
    const bool big_u = std::fabs(w->ub[e]) < kInfiniteBound && std::fabs(w->ub[e]) > kMaxBound;
    if (big_l || big_u) return 0;
  }
  if (aq * w->col_min_scale[e] < 1 / K || aq * w->col_max_scale[e] > K) return 0;
  if (aq < kMinRatio || aq > kMaxRatio) return 0;
  if (entries_too_large(e)) return 0;
  if (e == k) {
    // Both entries are one column: x = -q x + r / a_e.
    int st = 0, dn = 0, skip = 0;
    if (int rc = prepsubst_solve_single_column_equation(w, env, e, &st, &dn, &skip, -q, r / ae); rc != 0) return rc;
    if (st != 0) return status = st, 0;
    if (skip) return 0;
    delete_row(i);
    return 0;
  }
  // Implied bounds of k from x_k = r / a_k + d x_e.
  const double d = -ae / ak;
  const double from_lo = d >= 0 ? w->lb[e] : w->ub[e], from_hi = d >= 0 ? w->ub[e] : w->lb[e];
  double lo = -inf, hi = inf;
  bool has_lo = std::fabs(from_lo) < kInfiniteBound, has_hi = std::fabs(from_hi) < kInfiniteBound;
  if (has_lo) lo = r / ak + d * from_lo;
  if (has_hi) hi = r / ak + d * from_hi;
  if (is_int(w, k)) {
    if (has_lo) lo = std::ceil(lo - itol);
    if (has_hi) hi = std::floor(hi + itol);
  }
  const double t = 1e-6 * std::min(std::fabs(d), 1.0);
  double nl = w->lb[k], nu = w->ub[k];
  bool set_hi = false;
  if (has_lo && lo > nl + t + kFixedRange) nl = lo, ++w->tightened_bounds;
  if (has_hi && hi < nu - t - kFixedRange) nu = hi, set_hi = true, ++w->tightened_bounds;
  if (nl - nu > itol) {
    w->bad_row = i;
    status = kInfeasible;
    return 0;
  }
  if (nl > nu) {
    if (set_hi) nu = nl;
    else nl = nu;
  }
  set_bounds(k, nl, nu);
  if (w->ub[k] - w->lb[k] > kFixedRange) {
    if (is_bin(w, e) && !is_bin(w, k)) return 0;
    // The image of k's range must lie in e's bounds (infinite bounds accept anything).
    const double slack = kImageSlack * ft;
    const double lk = std::fabs(w->lb[k]) >= inf ? -HUGE_VAL : w->lb[k];
    const double uk = std::fabs(w->ub[k]) >= inf ? HUGE_VAL : w->ub[k];
    for (const double xk : {lk, uk}) {
      const double v = r / ae - q * xk;
      if (w->lb[e] > -inf && !(v >= w->lb[e] - slack)) return 0;
      if (w->ub[e] < inf && !(v <= w->ub[e] + slack)) return 0;
    }
    record(e, k, -q, r / ae);
    delete_row(i);
    return 0;
  }
  // k is fixed: e takes one value.
  double v = r / ae - q * w->lb[k];
  if (is_int(w, e)) {
    if (std::fabs(v - std::round(v)) > kIntegralTol) {
      w->bad_col = e;
      status = kInfeasible;
      return 0;
    }
    v = std::round(v);
  }
  if (v < w->lb[e] - ft || v > w->ub[e] + ft) return 0;
  const double cv = std::min(std::max(v, w->lb[e]), w->ub[e]);
  double el = w->lb[e], eu = w->ub[e];
  if (cv - el > kSmallValue) el = cv;
  if (eu - cv > kSmallValue) eu = cv;
  set_bounds(e, el, eu);
  if (is_bin(w, e) && !is_bin(w, k)) return 0;
  delete_row(i);
  return 0;
}

int Agg::switch_row(int i) {
  if (w->row_max_inf[i] != 0 || w->row_min_inf[i] != 0) return 0;
  if (std::fabs(w->row_min_act[i] + w->row_max_act[i]) > kSwitchMid) return 0;
  const double b = w->rhs[i];
  double lmin = -b, lmax = -b;
  int sw = -1;
  double as = 0;
  int len = 0;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col < 0) continue;
    const int j = n->col;
    const double a = n->value;
    ++len;
    lmin += a > 0 ? a * w->lb[j] : a * w->ub[j];
    lmax += a > 0 ? a * w->ub[j] : a * w->lb[j];
    if (is_bin(w, j) && w->lb[j] == 0 && w->ub[j] == 1 && std::fabs(std::fabs(a) + w->row_min_act[i]) <= kSwitchCoef)
      sw = j, as = a;
  }
  work += 7.0 * len;
  if (sw < 0 || std::fabs(lmax + lmin) > kSwitchExact || std::fabs(lmin + std::fabs(as)) > kSwitchExact) return 0;
  // x_sw = ss x_root + so.
  int sroot = sw;
  double ss = 1, so = 0;
  resolve(&sroot, &ss, &so);
  const double aas = std::fabs(as);
  bool done = false;
  int recorded_here = 0, others = 0;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col < 0 || n->col == sw) continue;
    ++others;
    work += 8;
    const int j = n->col;
    const double aj = std::fabs(n->value);
    // Only roots: a column already recorded keeps its relation.
    if (parent[j] != 0 || outside(j)) continue;
    const double l = w->lb[j], u = w->ub[j], range = u - l;
    if (!(range >= kSwitchMinRange) || range > kLargeValue) continue;
    const double tol = is_int(w, j) ? kSwitchIntTol : kSwitchContTol;
    if ((-lmin - aas) / aj > tol || (lmax - aas) / aj > tol) continue;
    if (range * w->col_max_scale[j] > K || range * w->col_min_scale[j] < 1 / K) continue;
    if (entries_too_large(j)) continue;
    work += 3.0 * std::max(0, w->col_len[j]);
    // x_j = base + step x_sw, then through the switch's chain.
    const bool opposite = (n->value > 0) != (as > 0);
    const double base = opposite ? l : u, step = opposite ? range : -range;
    const double s = step * ss, o = base + step * so;
    if (preq < 2 && (w->col_flags[j] & (kColQrowQuad | kColQrowLin)) && o != 0) continue;
    if (j == sroot) {
      int st = 0, dn = 0, skip = 0;
      if (int rc = prepsubst_solve_single_column_equation(w, env, j, &st, &dn, &skip, s, o); rc != 0) return rc;
      if (st != 0) return status = st, 0;
      if (skip) continue;
      if (dn) done = true;
      continue;
    }
    if (done) continue;
    record(j, sroot, s, o);
    ++recorded_here;
  }
  if (recorded_here == others && others > 0) delete_row(i);
  return 0;
}

int Agg::apply() {
  const int ncols = w->num_cols;
  EnvBuffer<int> roots, touched;
  EnvBuffer<MatrixNode*> slot;
  if (!roots.alloc_zeroed(env, std::max(nrec, 1)) || !touched.alloc_zeroed(env, std::max(w->num_rows, 1)) ||
      !slot.alloc_zeroed(env, std::max(ncols, 1)))
    return kOutOfMemory;
  int* in_touched = w->dim.int_zero;
  int nroots = 0, ntouched = 0;
  bool any_q = false, any_qrow = false;
  int rc = 0;
  for (int p = 0; p < nrec && rc == 0; ++p) {
    if (p % kCheckEvery == 0)
      if ((rc = preputil_progress_log(env, w)) != 0) break;
    const int j = recorded[p];
    int r = j;
    double s = 1, o = 0;
    resolve(&r, &s, &o);
    if (r == j) continue;
    MatrixNode* e = w->col_head[j];
    w->col_head[j] = nullptr;
    const double sl = s > 0 ? s * w->lb[r] : s * w->ub[r], su = s > 0 ? s * w->ub[r] : s * w->lb[r];
    auto same = [&](double x, double y) { return x == y || (std::fabs(x) >= inf && std::fabs(y) >= inf && (x > 0) == (y > 0)); };
    const bool image = same(w->lb[j], sl) && same(w->ub[j], su);
    while (e) {
      MatrixNode* next = e->next_in_col;
      work += 16;
      if (e->col < 0) {
        e->next_in_col = w->col_head[j];
        w->col_head[j] = e;
        e = next;
        continue;
      }
      const int i = e->row;
      const double a = e->value;
      if (!image) prepsubst_remove_entry_activity(w, env, i, j, a);
      e->value = a * s;
      e->col = r;
      if (!image) prepsubst_add_entry_activity(w, env, i, r, a * s);
      if (o != 0) {
        w->row_max_act[i] += a * o;
        w->row_min_act[i] += a * o;
        w->rhs[i] -= a * o;
      }
      e->next_in_col = w->col_head[r];
      w->col_head[r] = e;
      ++w->col_len[r];
      --w->col_len[j];
      if (!in_touched[i]) in_touched[i] = 1, touched[ntouched++] = i;
      e = next;
    }
    w->obj[r] += s * w->obj[j];
    w->obj_const += o * w->obj[j];
    w->obj[j] = 0;
    w->col_len[j] = kColSubstituted;
    ++w->removed_cols;
    any_q = any_q || (w->col_flags[j] & kColQuadObj);
    any_qrow = any_qrow || (w->col_flags[j] & (kColQrowQuad | kColQrowLin));
    roots[nroots++] = r;
    rc = preputil_push_affine_substitution(env, w, j, r, s, o);
  }
  // Duplicate entries of the touched rows merged (always, so the marks are reset).
  for (int t = 0; t < ntouched; ++t) {
    const int i = touched[t];
    in_touched[i] = 0;
    work += 2;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      work += 3;
      MatrixNode*& first = slot[n->col];
      if (!first) {
        first = n;
        continue;
      }
      work += 11;
      prepsubst_remove_entry_activity(w, env, i, n->col, first->value);
      prepsubst_remove_entry_activity(w, env, i, n->col, n->value);
      first->value += n->value;
      if (std::fabs(first->value) <= kDupCancel) first->value = 0;
      else prepsubst_add_entry_activity(w, env, i, n->col, first->value);
      preputil_delete_entry(w, n);
      ++deleted_total;
    }
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      slot[n->col] = nullptr;
      if (n->value == 0.0) {
        preputil_delete_entry(w, n);
        ++deleted_total;
      }
    }
  }
  prepmark_mark_row_list(w->marks, ntouched, touched.data());
  if (rc != 0) return rc;
  if ((rc = preputil_progress_log(env, w)) != 0) return rc;
  if (any_q && w->q_diag)
    if ((rc = prepsubst_substitute_objective_q(w, env, 1, parent.data(), scale.data(), offset.data())) != 0) return rc;
  if (any_qrow && w->has_quad_rows)
    if ((rc = prepsubst_substitute_quadratic_rows(w, env, 1, parent.data(), scale.data(), offset.data())) != 0)
      return rc;
  for (int p = 0; p < nroots; ++p) {
    work += 2;
    if (w->col_len[roots[p]] > 0) prepmark_mark_column(w->marks, roots[p]);
  }
  if (deleted_total > kPurgeAtEnd) lpprep_purge_deleted_entries(w);
  return 0;
}

}  // namespace

int prepsubst_solve_single_column_equation(PresolveWork* w, SolverEnv* env, int col, int* status, int* done,
                                           int* skip, double a, double b) {
  *status = *done = *skip = 0;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double itol = param_dbl<param_row("IntFeasTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  auto infeasible = [&] {
    w->bad_col = col;
    *status = kInfeasible;
    return 0;
  };
  if (std::fabs(b) > kZeroConst) {
    if (1 - a == 0) {
      if (std::fabs(b) < kSmallValue) return *skip = 1, 0;
      return infeasible();
    }
    double x = b / (1 - a);
    if (std::fabs(x) < kSmallValue || std::fabs(x) > kLargeValue) return *skip = 1, 0;
    if (is_int(w, col)) {
      if (std::fabs(x - std::round(x)) > itol) return infeasible();
      x = std::round(x);
    }
    if (x > w->ub[col] + ft || x < w->lb[col] - ft) return infeasible();
    if (int rc = prepred_fix_column(env, w, col, 0, x, inf); rc != 0) return rc;
    *done = 1;
    return 0;
  }
  if (std::fabs(1 - a) > ft) {
    if (w->lb[col] > ft || w->ub[col] < -ft) return infeasible();
    if (!(w->lb[col] == 0 && w->ub[col] == 0))
      if (int rc = prepred_fix_column(env, w, col, 0, 0.0, inf); rc != 0) return rc;
  }
  *done = 1;
  return 0;
}

int prepsubst_aggregate_equations(PresolveWork* w, SolverEnv* env, int mode, int n, const int* list, int* status) {
  *status = 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  if (w->compressed_only || n <= 0) return 0;
  Agg g;
  g.w = w;
  g.env = env;
  g.preq = param_int<param_row("QUOR_PAR_PREQSUBST")>(env);
  g.mode = g.preq == 0 ? 0 : mode;
  g.mask = g.mode == 0 ? 0u : g.mode == 1 ? kColQrowLin : (kColQuadObj | kColQrowQuad | kColQrowLin);
  g.K = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
  g.ft = param_dbl<param_row("FeasibilityTol")>(env);
  g.itol = param_dbl<param_row("IntFeasTol")>(env);
  g.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int ncols = std::max(w->num_cols, 1);
  if (!g.parent.alloc_zeroed(env, ncols) || !g.scale.alloc_zeroed(env, ncols) || !g.offset.alloc_zeroed(env, ncols) ||
      !g.recorded.alloc_zeroed(env, ncols) || !g.path.alloc_zeroed(env, ncols))
    return kOutOfMemory;
  for (int p = 0; p < n; ++p) {
    if (p % kCheckEvery == 0) {
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
    const int i = list ? list[p] : p;
    g.work += 10;
    if (w->row_len[i] < 2 || w->sense[i] != '=') continue;
    const int rc = w->row_len[i] == 2 ? g.doubleton(i) : g.switch_row(i);
    if (rc != 0) return rc;
    if (g.status != 0) break;
  }
  prepwork_add_work(w, g.work);
  g.work = 0;
  if (g.status != 0) {
    *status = g.status;
    return 0;
  }
  if (g.nrec > 0)
    if (int rc = g.apply(); rc != 0) return rc;
  prepwork_add_work(w, g.work);
  return preputil_progress_log(env, w);
}

int prepsubst_aggregate_changed_rows(PresolveWork* w, SolverEnv* env, int mode, int* status) {
  int count = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &list);
  // The pass marks rows while it runs: it works on its own copy of the list.
  EnvBuffer<int> rows;
  if (!rows.alloc_zeroed(env, std::max(count, 1))) return kOutOfMemory;
  std::copy(list, list + count, rows.data());
  return prepsubst_aggregate_equations(w, env, mode, count, rows.data(), status);
}
