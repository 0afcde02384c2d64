// Parallel rows and columns on the compressed form of the LP presolve. Objects are
// grouped by two fingerprints (the pattern of their indices and the normalised
// magnitudes), compared exactly inside a group, and each parallel pair is reduced:
// columns merged or one fixed by a dominance argument, rows dropped or joined into an
// equality. On the entry lists of the main presolve the pass changes nothing yet.
#include "presolve/preppar.h"

#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kHugeScale = 1e13;
constexpr double kEqualTol = 1e-10;
constexpr double kFreeTol = 1e-9;
// Groups larger than this are walked by a keeper instead of every pair.
constexpr int kAllPairs = 6;

struct Pass {
  PresolveWork* w;
  SolverEnv* env;
  bool rows;  // mode 0 rows, mode 1 columns
  double inf, ft, ot;
  int nf;
  double* dense;  // per index of the other dimension, zero between uses
  double* scale;  // per object

  int length(int o) const { return rows ? w->row_len[o] : w->col_len[o]; }

  template <class F>
  void entries(int o, F&& f) const {
    if (rows) lpprecs_for_row(w, o, [&](std::int64_t, int k, double a) { f(k, a); });
    else lpprecs_for_col(w, o, [&](std::int64_t, int r, double a) { f(r, a); });
  }

  // Pattern key, value key and scale (the largest |a| signed as the entry of smallest index).
  void keys(int o, double* pattern, double* value) {
    double p = 0, s = 0, m = 0;
    int first = -1;
    double first_val = 0;
    entries(o, [&](int k, double a) {
      p += 1.0 / (k + 1.0);
      s += std::fabs(a) / (k + 1.0);
      m = std::max(m, std::fabs(a));
      if (first < 0 || k < first) {
        first = k;
        first_val = a;
      }
    });
    lpprecs_charge(w, 4.0 * std::max(0, length(o)));
    *pattern = p;
    *value = m > 0 ? s / m : 0;
    scale[o] = first_val < 0 ? -m : m;
  }

  // 1 when p / scale_p and q / scale_q agree entry by entry within 1e-10.
  bool parallel(int p, int q) {
    if (length(p) != length(q) || length(p) <= 0) return false;
    double sp = scale[p], sq = scale[q];
    const double h = std::max(std::fabs(sp), std::fabs(sq));
    if (h > 1000) {
      sp *= 1000 / h;
      sq *= 1000 / h;
    }
    entries(p, [&](int k, double a) { dense[k] = a / sp; });
    bool same = true;
    int met = 0;
    entries(q, [&](int k, double a) {
      const double v = a / sq;
      if (dense[k] == 0 || std::fabs(v - dense[k]) > kEqualTol) same = false;
      ++met;
    });
    entries(p, [&](int k, double) { dense[k] = 0; });
    lpprecs_charge(w, 4.0 * 3 * length(p));
    return same && met == length(p);
  }

  void drop_column(int k) {
    lpprecs_for_col(w, k, [&](std::int64_t, int r, double) {
      lpprecs_drop_row_entry(w, r, k);
      --w->row_len[r];
      prepmark_mark_row(w->marks, r);
    });
    w->obj[k] = 0;
    w->col_len[k] = -1;
    w->ccol_len[k] = 0;
    lpprecs_charge(w, 5.0);
  }

  void drop_row(int r) {
    lpprecs_remove_row(w, r);
    w->crow_len[r] = 0;
    ++w->removed_rows;
  }

  // Column k is M times column j.
  int column_pair(int j, int k) {
    const double sj = scale[j], sk = scale[k];
    if (std::fabs(sj) > kHugeScale || std::fabs(sk) > kHugeScale) return 0;
    const double M = sk / sj, X = w->obj[k] / M;
    const double cj = w->obj[j], ck = w->obj[k];
    double ilj = -inf, iuj = inf, ilk = -inf, iuk = inf;
    auto finite = [&](int c) { return w->lb[c] > -inf || w->ub[c] < inf; };
    if (finite(j)) lpprecs_implied_column_bounds(w, j, inf, &ilj, &iuj);
    if (finite(k)) lpprecs_implied_column_bounds(w, k, inf, &ilk, &iuk);
    const bool lj = w->lb[j] <= -inf || w->lb[j] - kFreeTol < ilj, uj = w->ub[j] >= inf || w->ub[j] + kFreeTol > iuj;
    const bool lk = w->lb[k] <= -inf || w->lb[k] - kFreeTol < ilk, uk = w->ub[k] >= inf || w->ub[k] + kFreeTol > iuk;
    auto fix = [&](int c, double v) { return lpprecs_fix_column(env, w, c, 1, v, inf); };
    auto unbounded = [&]() {
      w->bad_col = j;
      w->bad_col2 = k;
      return 5;
    };
    if (lj && cj > X - kEqualTol) {
      if (M > 0 && w->ub[k] < inf) return fix(k, w->ub[k]);
      if (M < 0 && w->lb[k] > -inf) return fix(k, w->lb[k]);
      if (cj >= X + kEqualTol) return cj > X + 100 * ot ? unbounded() : 0;
      return merge(j, k, M);
    }
    if (uj && cj < X + kEqualTol) {
      if (M < 0 && w->ub[k] < inf) return fix(k, w->ub[k]);
      if (M > 0 && w->lb[k] > -inf) return fix(k, w->lb[k]);
      if (cj <= X - kEqualTol) return cj < X - 100 * ot ? unbounded() : 0;
      return merge(j, k, M);
    }
    if (lk && ck > cj * M - kEqualTol) {
      if (M > 0 && w->ub[j] < inf) return fix(j, w->ub[j]);
      if (M < 0 && w->lb[j] > -inf) return fix(j, w->lb[j]);
      if (ck < cj * M + kEqualTol) return merge(j, k, M);
      return ck > cj * M + 100 * ot ? unbounded() : 0;
    }
    if (uk && ck < cj * M + kEqualTol) {
      if (M < 0 && w->ub[j] < inf) return fix(j, w->ub[j]);
      if (M > 0 && w->lb[j] > -inf) return fix(j, w->lb[j]);
      if (ck <= cj * M - kEqualTol) return ck < cj * M - 100 * ot ? unbounded() : 0;
      return merge(j, k, M);
    }
    return std::fabs(cj - X) < kEqualTol ? merge(j, k, M) : 0;
  }

  // x_j + M x_k becomes the one column j.
  int merge(int j, int k, double M) {
    if (w->precrush) return 0;
    const double lj = w->lb[j], uj = w->ub[j], lk = w->lb[k], uk = w->ub[k];
    if (int rc = preputil_push_parallel_columns(env, w, j, k, 0, lj, lk, uj, uk, M); rc != 0) return rc;
    prepmark_mark_column(w->marks, j);
    auto sum = [&](double a, double b, bool lower) {
      if (lower ? (a <= -inf || b <= -inf) : (a >= inf || b >= inf)) return lower ? -inf : inf;
      return a + b;
    };
    const double lo_k = M > 0 ? M * lk : M * uk, up_k = M > 0 ? M * uk : M * lk;
    const bool lo_k_inf = M > 0 ? lk <= -inf : uk >= inf, up_k_inf = M > 0 ? uk >= inf : lk <= -inf;
    const double nl = sum(lj, lo_k_inf ? -inf : lo_k, true), nu = sum(uj, up_k_inf ? inf : up_k, false);
    lpprecs_update_activities(w, k, lk, uk, 0, 0, inf);
    lpprecs_update_activities(w, j, lj, uj, nl, nu, inf);
    w->lb[j] = nl;
    w->ub[j] = nu;
    drop_column(k);
    return 0;
  }

  int row_pair(int p, int q) {
    double sp = scale[p], sq = scale[q];
    if (std::fabs(sp) > kHugeScale || std::fabs(sq) > kHugeScale) return 0;
    const double big = std::max(std::fabs(sp), std::fabs(sq));
    const double wt = nf == 0 ? std::max(big, 1.0) : nf == 1 ? std::max(big, 10.0) : std::max(10 * big, 100.0);
    const double tol = std::min(ft, 1e-6) / wt;
    if (w->sense[q] == '=' && w->sense[p] != '=') {
      std::swap(p, q);
      std::swap(sp, sq);
    }
    const double m = w->rhs[p] / sp, o = w->rhs[q] / sq;
    auto infeasible = [&]() {
      w->bad_row = p;
      w->bad_row2 = q;
      return 3;
    };
    if (w->sense[p] == '=') {
      if (w->sense[q] == '=') {
        if (std::fabs(m - o) > ft) return infeasible();
      } else if ((sq > 0 && o < m - ft) || (sq < 0 && o > m + ft)) {
        return infeasible();
      }
      drop_row(q);
      return 0;
    }
    if ((sp > 0) == (sq > 0)) {
      // The looser row goes.
      if (sp > 0) drop_row(m >= o ? p : q);
      else drop_row(m <= o ? p : q);
      return 0;
    }
    const bool meet = sp > 0 ? o > m - tol : m > o - tol;
    const bool cross = sp > 0 ? o > m + ft : m > o + ft;
    if (cross) return infeasible();
    if (!meet) {
      ++w->num_parallel_rows;
      return 0;
    }
    if (int rc = preputil_push_record_5(env, w, p, q, sp / sq); rc != 0) return rc;
    w->sense[p] = '=';
    prepmark_mark_row(w->marks, p);
    drop_row(q);
    return 0;
  }

  int kernel(int p, int q) {
    if (length(p) <= 0 || length(q) <= 0) return 0;
    return rows ? row_pair(p, q) : column_pair(p, q);
  }
};

}  // namespace

int preppar_parallel_pass(PresolveWork* w, SolverEnv* env, WorkMeter*, int mode, int) {
  // Only the compressed form's row (0) and column (1) modes are built.
  if (!w->compressed_only || (mode != 0 && mode != 1)) return 0;
  Pass s{};
  s.w = w;
  s.env = env;
  s.rows = mode == 0;
  s.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  s.ft = param_dbl<param_row("FeasibilityTol")>(env);
  s.ot = param_dbl<param_row("OptimalityTol")>(env);
  s.nf = param_int<param_row("NumericFocus")>(env);
  const int nobj = s.rows ? w->num_rows : w->num_cols;
  const int nother = s.rows ? w->num_cols : w->num_rows;
  EnvBuffer<double> dense, scale, pattern, value;
  EnvBuffer<int> cand;
  if (!dense.alloc_zeroed(env, static_cast<std::size_t>(nother) + 1) ||
      !scale.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !pattern.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !value.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !cand.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1))
    return kOutOfMemory;
  s.dense = dense.data();
  s.scale = scale.data();
  int n = 0;
  for (int o = 0; o < nobj; ++o) {
    if (s.rows) {
      if (w->row_len[o] <= 1 || lpprep_row_redundant(env, w, o)) continue;
    } else if (w->col_len[o] <= 0 || w->col_flags[o] != 0) {
      continue;
    }
    s.keys(o, &pattern[static_cast<std::size_t>(o)], &value[static_cast<std::size_t>(o)]);
    cand[static_cast<std::size_t>(n++)] = o;
  }
  int* c = cand.data();
  const double* pk = pattern.data();
  const double* vk = value.data();
  std::sort(c, c + n, [&](int a, int b) {
    if (pk[a] != pk[b]) return pk[a] < pk[b];
    if (vk[a] != vk[b]) return vk[a] < vk[b];
    return a < b;
  });
  long calls = 0;
  for (int g = 0; g < n;) {
    int e = g + 1;
    // Equal patterns and value keys equal up to the rounding of the normalisation.
    while (e < n && pk[c[e]] == pk[c[g]] && std::fabs(vk[c[e]] - vk[c[g]]) <= 1e-12 * std::max(1.0, vk[c[g]])) ++e;
    const int size = e - g;
    auto call = [&](int p, int q) -> int {
      if (++calls % 10000 == 0) {
        if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
        if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
      }
      if (!s.parallel(p, q)) return 0;
      return s.kernel(p, q);
    };
    if (size <= kAllPairs) {
      for (int a = g; a < e; ++a)
        for (int b = a + 1; b < e && s.length(c[a]) > 0; ++b)
          if (s.length(c[b]) > 0)
            if (int rc = call(c[a], c[b]); rc != 0) return rc;
    } else {
      // A keeper walks forward over the group, then backward from its last live member.
      for (int dir = 0; dir < 2; ++dir) {
        int keeper = -1;
        for (int t = 0; t < size; ++t) {
          const int q = c[dir == 0 ? g + t : e - 1 - t];
          if (s.length(q) <= 0) continue;
          if (keeper < 0) {
            keeper = q;
            continue;
          }
          if (int rc = call(keeper, q); rc != 0) return rc;
          if (s.length(q) > 0) keeper = q;
        }
      }
    }
    g = e;
  }
  return 0;
}
