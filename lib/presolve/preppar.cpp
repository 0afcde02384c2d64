// Parallel rows and columns on the compressed form of the LP presolve. Objects are
// grouped by two fingerprints (the pattern of their indices and the normalised
// magnitudes), compared exactly inside a group, and each parallel pair is reduced:
// columns merged or one fixed by a dominance argument, rows dropped or joined into an
// equality. On the entry lists the same kernels run with the main presolve's rules for
// integral columns, and mode 3 merges integral columns whose scales differ by an
// integral factor.
#include "presolve/preppar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/marray.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preppar_group.h"
#include "presolve/preppar_quad.h"
#include "presolve/prepred.h"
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

// Room for one range-list entry per row.
int preppar_range_list_room(SolverEnv* env, PresolveWork* w) {
  if (w->parallel_row && w->parallel_rhs) return 0;
  const std::int64_t n = static_cast<std::int64_t>(w->num_rows) + 1;
  if (!marray_resize_raw(env, w->parallel_row, n) || !marray_resize_raw(env, w->parallel_rhs, n)) return kOutOfMemory;
  return 0;
}

// Row p (scale b > 0) and row q (scale a < 0) bound the same form from both sides: p
// becomes an equality at its upper end and the range list gets p with the lower end
// b rhs_q / a, which the presolved model gives to p's split slack. The caller deletes q.
int preppar_record_range(SolverEnv* env, PresolveWork* w, int p, int q, double b, double a) {
  const int pos = w->num_parallel_rows;
  if (int rc = preputil_push_parallel_row(env, w, p, q, pos, b, a); rc != 0) return rc;
  w->parallel_row[pos] = p;
  w->parallel_rhs[pos] = b * w->rhs[q] / a;
  ++w->num_parallel_rows;
  prepmark_mark_row(w->marks, p);
  w->sense[p] = '=';
  return 0;
}

struct Pass {
  PresolveWork* w;
  SolverEnv* env;
  bool rows;      // modes 0 and 2 rows, mode 1 columns
  bool opposite;  // mode 2: ranged rows from pairs of opposite scales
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

  // Rows of opposite scales whose ends leave a genuine range: p becomes an equality whose
  // split slack (in the presolved model) carries the range, q goes.
  int opposite_rows(int p, int q) {
    if (scale[p] * scale[q] > 0) return 0;
    if (w->sense[p] != '<' || w->sense[q] != '<') return 0;
    if (scale[p] < 0) std::swap(p, q);
    const double a = scale[q], b = scale[p];
    if (w->rhs[q] / a > w->rhs[p] / b - ft) return 0;
    if (int rc = preppar_record_range(env, w, p, q, b, a); rc != 0) return rc;
    drop_row(q);
    return 0;
  }

  int kernel(int p, int q) {
    if (length(p) <= 0 || length(q) <= 0) return 0;
    if (opposite) return opposite_rows(p, q);
    return rows ? row_pair(p, q) : column_pair(p, q);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The entry lists of the main presolve (and of an LP presolve that left the compressed
// form). Groups are formed from the two fingerprints with tolerances (list order may sum
// a pattern in a different order), split into classes of exactly parallel members, each
// class ordered by its key and dispatched to the kernels of the mode.

namespace {


enum ListMode { kRows = 0, kColumns = 1, kOpposite = 2, kIntegral = 3 };

struct ListPass {
  PresolveWork* w;
  SolverEnv* env;
  int mode;
  bool rows;
  bool lp;  // LP presolve: dual records are kept
  double inf, ft, ot, it;
  int nf;
  int parallel_param;
  bool dualred;
  bool pwlred;  // rows may hide more than one singleton column
  double* dense;  // per index of the other dimension, zero between uses
  double* scale;  // per object

  bool integral(int j) const { return w->vtype && w->vtype[j] != 'C'; }
  int length(int o) const { return rows ? w->row_len[o] : w->col_len[o]; }

  template <class F>
  void entries(int o, F&& f) const {
    if (rows) {
      for (MatrixNode* n = w->row_head[o]; n; n = n->next_in_row)
        if (n->col >= 0) f(n->col, n->value);
    } else {
      for (MatrixNode* n = w->col_head[o]; n; n = n->next_in_col)
        if (n->col >= 0) f(n->row, n->value);
    }
  }

  double pattern_key(int o) const {
    double p = 0;
    entries(o, [&](int k, double) { p += 1.0 / (k + 1.0); });
    return p;
  }

  // Value key; the scale is the largest |a| (columns) or the smallest (rows), signed as the
  // entry of smallest index.
  double value_key(int o) {
    double s = 0, m = rows ? std::numeric_limits<double>::infinity() : 0;
    int first = -1;
    double first_val = 0;
    entries(o, [&](int k, double a) {
      s += std::fabs(a) / (k + 1.0);
      m = rows ? std::min(m, std::fabs(a)) : std::max(m, std::fabs(a));
      if (first < 0 || k < first) {
        first = k;
        first_val = a;
      }
    });
    if (first < 0 || !(m > 0)) m = 1;
    scale[o] = first_val < 0 ? -m : m;
    return s / m;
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
    entries(q, [&](int k, double a) {
      if (dense[k] == 0 || std::fabs(a / sq - dense[k]) > kEqualTol) same = false;
    });
    entries(p, [&](int k, double) { dense[k] = 0; });
    prepwork_add_work(w, 3.0 * length(p));
    return same;
  }

  void drop_column(int k) {
    for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      --w->row_len[n->row];
      prepmark_mark_row(w->marks, n->row);
      n->col = -1;
    }
    w->obj[k] = 0;
    w->col_len[k] = -1;
  }

  void drop_row(int r) {
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      --w->col_len[n->col];
      prepmark_mark_column(w->marks, n->col);
      n->col = -1;
    }
    w->row_len[r] = -2;
    ++w->removed_rows;
  }

  // Column k is M times column j.
  int column_pair(int j, int k) {
    const double sj = scale[j], sk = scale[k];
    if (std::fabs(sj) > kHugeScale || std::fabs(sk) > kHugeScale) return 0;
    const double M = sk / sj, X = w->obj[k] / M;
    const double cj = w->obj[j], ck = w->obj[k];
    const bool ij = integral(j), ik = integral(k);
    const bool unit = std::fabs(std::fabs(M) - 1) <= kEqualTol;
    // Moving weight between the columns keeps every row; an integral column moves only
    // in steps the other can take back.
    const bool jm = !ij || (ik && unit), km = !ik || (ij && unit);
    double ilj = -inf, iuj = inf, ilk = -inf, iuk = inf;
    auto worth = [&](int c) { return (w->lb[c] > -inf || w->ub[c] < inf) && w->ub[c] - w->lb[c] >= kFreeTol; };
    if (worth(j)) prepred_implied_column_bounds(w, j, 1, 0, -1, inf, 0, &ilj, &iuj);
    if (worth(k)) prepred_implied_column_bounds(w, k, 1, 0, -1, inf, 0, &ilk, &iuk);
    const bool lj = w->lb[j] <= -inf || w->lb[j] - kFreeTol < ilj, uj = w->ub[j] >= inf || w->ub[j] + kFreeTol > iuj;
    const bool lk = w->lb[k] <= -inf || w->lb[k] - kFreeTol < ilk, uk = w->ub[k] >= inf || w->ub[k] + kFreeTol > iuk;
    auto fix = [&](int c, double v) { return prepred_fix_column(env, w, c, 1, v, inf); };
    auto unbounded = [&]() {
      w->bad_col = j;
      w->bad_col2 = k;
      return 5;
    };
    bool applied = false;
    if (jm && lj && cj > X - kEqualTol) {
      applied = true;
      if (M > 0 && w->ub[k] < inf) return fix(k, w->ub[k]);
      if (M < 0 && w->lb[k] > -inf) return fix(k, w->lb[k]);
      if (cj >= X + kEqualTol) return cj > X + 100 * ot ? unbounded() : 0;
    } else if (jm && uj && cj < X + kEqualTol) {
      applied = true;
      if (M < 0 && w->ub[k] < inf) return fix(k, w->ub[k]);
      if (M > 0 && w->lb[k] > -inf) return fix(k, w->lb[k]);
      if (cj <= X - kEqualTol) return cj < X - 100 * ot ? unbounded() : 0;
    } else if (km && lk && ck > cj * M - kEqualTol) {
      applied = true;
      if (M > 0 && w->ub[j] < inf) return fix(j, w->ub[j]);
      if (M < 0 && w->lb[j] > -inf) return fix(j, w->lb[j]);
      if (ck >= cj * M + kEqualTol) return ck > cj * M + 100 * ot ? unbounded() : 0;
    } else if (km && uk && ck < cj * M + kEqualTol) {
      applied = true;
      if (M < 0 && w->ub[j] < inf) return fix(j, w->ub[j]);
      if (M > 0 && w->lb[j] > -inf) return fix(j, w->lb[j]);
      if (ck <= cj * M - kEqualTol) return ck < cj * M - 100 * ot ? unbounded() : 0;
    }
    if (w->precrush) return 0;
    if (!applied && mode == kIntegral && ij && ik) return integral_merge(j, k);
    if (std::fabs(cj - X) >= kEqualTol) return 0;
    if (ij == ik && (!ij || unit)) return merge(j, k, M);
    if (ij != ik && parallel_param == 2) return mixed_merge(j, k, M);
    return 0;
  }

  static double oriented_sum(double a, double b, double inf, bool lower) {
    if (lower ? (a <= -inf || b <= -inf) : (a >= inf || b >= inf)) return lower ? -inf : inf;
    return a + b;
  }

  // Bounds of x_keep + f x_gone.
  void combined_bounds(int keep, int gone, double f, double* nl, double* nu) const {
    const double lg = w->lb[gone], ug = w->ub[gone];
    const bool lo_inf = f > 0 ? lg <= -inf : ug >= inf, up_inf = f > 0 ? ug >= inf : lg <= -inf;
    const double lo = f > 0 ? f * lg : f * ug, up = f > 0 ? f * ug : f * lg;
    *nl = oriented_sum(w->lb[keep], lo_inf ? -inf : lo, inf, true);
    *nu = oriented_sum(w->ub[keep], up_inf ? inf : up, inf, false);
  }

  void set_integral_type(int j) {
    if (w->lb[j] > -inf) w->lb[j] = std::ceil(w->lb[j] - it);
    if (w->ub[j] < inf) w->ub[j] = std::floor(w->ub[j] + it);
    w->vtype[j] = w->lb[j] >= 0 && w->ub[j] <= 1 ? 'B' : 'I';
  }

  // x_j + M x_k becomes the one column j.
  int merge(int j, int k, double M) {
    const double lj = w->lb[j], uj = w->ub[j], lk = w->lb[k], uk = w->ub[k];
    if (int rc = preputil_push_parallel_columns(env, w, j, k, 0, lj, lk, uj, uk, M); rc != 0) return rc;
    prepmark_mark_column(w->marks, j);
    double nl, nu;
    combined_bounds(j, k, M, &nl, &nu);
    prepred_update_activities(w, k, lk, uk, 0, 0, inf);
    w->lb[j] = nl;
    w->ub[j] = nu;
    if (integral(j)) set_integral_type(j);
    prepred_update_activities(w, j, lj, uj, w->lb[j], w->ub[j], inf);
    drop_column(k);
    return 0;
  }

  // Integral columns whose scales differ by an integral factor T: the column of smaller
  // |scale| takes the other as T steps of its own.
  int integral_merge(int j, int k) {
    const double sj = scale[j], sk = scale[k];
    const int keep = std::fabs(sj) <= std::fabs(sk) ? j : k, gone = keep == j ? k : j;
    const double T = std::fabs(scale[gone]) / std::fabs(scale[keep]);
    if (std::fabs(T - std::round(T)) > kEqualTol) return 0;
    if (std::fabs(w->obj[j] / sj - w->obj[k] / sk) > kEqualTol) return 0;
    for (int c : {j, k})
      if (w->lb[c] <= -inf || w->ub[c] >= inf || w->ub[c] - w->lb[c] <= 0.5) return 0;
    if (std::fabs(T - 1) > kEqualTol && w->ub[keep] - w->lb[keep] + 1 < T) return 0;
    // The factor as seen from the keeper: column gone is f times column keep.
    const double f = scale[gone] / scale[keep];
    const double lk = w->lb[keep], uk = w->ub[keep], lg = w->lb[gone], ug = w->ub[gone];
    if (int rc = preputil_push_parallel_columns(env, w, keep, gone, 1, lk, lg, uk, ug, f); rc != 0) return rc;
    prepmark_mark_column(w->marks, keep);
    double nl, nu;
    combined_bounds(keep, gone, f, &nl, &nu);
    w->lb[keep] = nl;
    w->ub[keep] = nu;
    w->vtype[keep] = 'I';
    drop_column(gone);
    return 0;
  }

  // A continuous and an integral column of equal costs: the continuous one keeps when its
  // range covers a unit step of the other.
  int mixed_merge(int j, int k, double M) {
    int keep, gone;
    double f;
    if (!integral(j)) {
      if (!(std::fabs((w->ub[j] - w->lb[j]) / M) >= 0.9999999999)) return 0;
      keep = j, gone = k, f = M;
    } else {
      if (!(std::fabs((w->ub[k] - w->lb[k]) * M) >= 0.9999999999)) return 0;
      keep = k, gone = j, f = 1 / M;
    }
    const double lk = w->lb[keep], uk = w->ub[keep], lg = w->lb[gone], ug = w->ub[gone];
    if (int rc = preputil_push_parallel_columns(env, w, keep, gone, 2, lk, lg, uk, ug, f); rc != 0) return rc;
    prepmark_mark_column(w->marks, keep);
    double nl, nu;
    combined_bounds(keep, gone, f, &nl, &nu);
    if (nl <= -inf || nu >= inf) {
      prepred_update_activities(w, gone, lg, ug, 0, 0, inf);
      prepred_update_activities(w, keep, lk, uk, nl, nu, inf);
    }
    w->lb[keep] = nl;
    w->ub[keep] = nu;
    drop_column(gone);
    return 0;
  }

  // Moves row p's right-hand side to v, its gaps with it (rounded outward).
  void move_rhs(int p, double v) {
    const double d = w->rhs[p] - v;
    preputil_add_rounded(&w->row_max_act[p], d, 1);
    preputil_add_rounded(&w->row_min_act[p], d, 0);
    w->rhs[p] = v;
  }

  // Hidden singleton columns (mode 0 of the main presolve): a row whose singleton
  // columns are hidden compares by its other entries only and carries the sense 'T'
  // (it was '=') or 'P' (it was '<'). A hidden entry stores its column c as -c - 2.
  static bool hidden(const MatrixNode* n) { return n->col <= -2; }
  static int hidden_col(const MatrixNode* n) { return -n->col - 2; }
  static bool marked(char s) { return s == 'T' || s == 'P'; }

  MatrixNode* hidden_entry(int r, int* count) const {
    MatrixNode* first = nullptr;
    int c = 0;
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (hidden(n)) {
        if (!first) first = n;
        ++c;
      }
    *count = c;
    return first;
  }

  void unhide(MatrixNode* n) {
    n->col = hidden_col(n);
    ++w->row_len[n->row];
  }
  void rehide(MatrixNode* n) {
    n->col = -n->col - 2;
    --w->row_len[n->row];
  }

  // Hides the singleton columns of candidate row r; false when r stops being a candidate.
  bool hide_singletons(int r) {
    int count = 0;
    bool flagged = false, integral_one = false;
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (n->col < 0 || w->col_len[n->col] != 1) continue;
      ++count;
      flagged = flagged || (w->col_flags && w->col_flags[n->col] != 0);
      integral_one = integral_one || integral(n->col);
    }
    if (count == 0) return true;
    if (flagged || (count > 1 && (!pwlred || integral_one)) || (!dualred && w->sense[r] != '=')) return false;
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (n->col >= 0 && w->col_len[n->col] == 1) {
        n->col = -n->col - 2;
        --w->row_len[r];
      }
    w->sense[r] = w->sense[r] == '=' ? 'T' : 'P';
    return true;
  }

  // Entries back and the sense letter restored; a removed row's hidden entries are deleted.
  void restore_row(int r) {
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      if (!hidden(n)) continue;
      if (w->row_len[r] >= 0) {
        unhide(n);
      } else {
        --w->col_len[hidden_col(n)];
        n->col = -1;
      }
    }
    if (w->sense[r] == 'T') w->sense[r] = '=';
    else if (w->sense[r] == 'P') w->sense[r] = '<';
  }

  void drop_row_restored(int r) {
    restore_row(r);
    drop_row(r);
  }

  // Rounds [*l, *u] inward for an integral column; 3 when they cross by more than ft.
  int round_bounds(int y, double* l, double* u) const {
    if (integral(y)) {
      if (*l > -inf) *l = std::ceil(*l - it);
      if (*u < inf) *u = std::floor(*u + it);
    }
    return *l > *u + ft ? 3 : 0;
  }

  // New bounds of hidden column y, its row's gaps following (the hidden entry counted).
  void set_hidden_bounds(int y, double nl, double nu) {
    if (nl <= w->lb[y] && nu >= w->ub[y]) return;
    nl = std::max(nl, w->lb[y]);
    nu = std::min(nu, w->ub[y]);
    if (nl > nu) nl = nu = nl > w->ub[y] ? w->ub[y] : nl;
    MatrixNode* entry = nullptr;
    for (MatrixNode* n = w->col_head[y]; n && !entry; n = n->next_in_col)
      if (hidden(n) && hidden_col(n) == y) entry = n;
    if (entry) unhide(entry);
    prepred_update_activities(w, y, w->lb[y], w->ub[y], nl, nu, inf);
    if (entry) rehide(entry);
    w->lb[y] = nl;
    w->ub[y] = nu;
    ++w->tightened_bounds;
    prepmark_mark_column(w->marks, y);
  }

  int infeasible_rows(int p, int q) {
    w->bad_row = p;
    w->bad_row2 = q;
    return 3;
  }

  // y1 = J + f y2 through the rows: y1 leaves with row p (y2 keeps its row).
  int eliminate_hidden(int p, int y1, int y2, double J, double f) {
    double nl = -inf, nu = inf;
    // y2 = (y1 - J) / f over y1's bounds.
    const double a = w->lb[y1] > -inf ? (w->lb[y1] - J) / f : (f > 0 ? -inf : inf);
    const double b = w->ub[y1] < inf ? (w->ub[y1] - J) / f : (f > 0 ? inf : -inf);
    nl = std::max(w->lb[y2], std::min(a, b));
    nu = std::min(w->ub[y2], std::max(a, b));
    if (round_bounds(y2, &nl, &nu) != 0) return 3;
    if (int rc = preputil_push_affine_substitution_plain(env, w, y1, y2, f, J); rc != 0) return rc;
    set_hidden_bounds(y2, nl, nu);
    w->obj[y2] += f * w->obj[y1];
    w->obj_const += J * w->obj[y1];
    w->obj[y1] = 0;
    prepmark_mark_column(w->marks, y2);
    drop_row_restored(p);
    w->col_len[y1] = kColSubstituted;
    return 0;
  }

  int hidden_pair(int p, int q, double sp, double sq) {
    // The 'T' row first, else the '=' row.
    if ((w->sense[q] == 'T' && w->sense[p] != 'T') || (w->sense[p] != 'T' && w->sense[q] == '=' && w->sense[p] != '=')) {
      std::swap(p, q);
      std::swap(sp, sq);
    }
    int hp = 0, hq = 0;
    MatrixNode* np = hidden_entry(p, &hp);
    MatrixNode* nq = hidden_entry(q, &hq);
    if ((marked(w->sense[p]) && hp != 1) || (marked(w->sense[q]) && hq != 1)) return 0;
    const double E = sp / sq;
    const char a = w->sense[p], b = w->sense[q];
    if (a == 'P' && b == 'P') {
      const int y1 = hidden_col(np), y2 = hidden_col(nq);
      auto close = [](double u, double v) { return std::fabs(u - v) <= kEqualTol; };
      if (!close(E, 1) || !close(np->value, nq->value) || integral(y1) != integral(y2) ||
          (w->obj[y1] > 0) != (w->obj[y2] > 0) || (w->obj[y1] < 0) != (w->obj[y2] < 0) || !close(w->rhs[p], w->rhs[q]) ||
          !close(w->lb[y1], w->lb[y2]) || !close(w->ub[y1], w->ub[y2]))
        return 0;
      if (int rc = preputil_push_affine_substitution_plain(env, w, y2, y1, 1.0, 0.0); rc != 0) return rc;
      w->obj[y1] += w->obj[y2];
      w->obj[y2] = 0;
      prepmark_mark_column(w->marks, y2);
      drop_row_restored(q);
      w->col_len[y2] = kColSubstituted;
      return 0;
    }
    if (a == 'T') {
      const int y1 = hidden_col(np);
      const double K1 = np->value, J = (w->rhs[p] - E * w->rhs[q]) / K1;
      if (b == 'T') {
        const int y2 = hidden_col(nq);
        const double f = E * nq->value / K1;
        auto whole = [](double v) { return std::fabs(v - std::round(v)) <= kEqualTol; };
        if (!integral(y1) || (integral(y2) && whole(f) && whole(J))) {
          if (eliminate_hidden(p, y1, y2, J, f) == 3) return infeasible_rows(p, q);
          return 0;
        }
        if (integral(y1) && (!integral(y2) || (whole(1 / f) && whole(J / f)))) {
          if (eliminate_hidden(q, y2, y1, -J / f, 1 / f) == 3) return infeasible_rows(p, q);
          return 0;
        }
        return 0;
      }
      if (b == 'P') return 0;
      if (b == '=') {
        if (J < w->lb[y1] - ft || J > w->ub[y1] + ft || (integral(y1) && std::fabs(J - std::round(J)) > it))
          return infeasible_rows(p, q);
        unhide(np);
        const double v = integral(y1) ? std::round(J) : std::min(std::max(J, w->lb[y1]), w->ub[y1]);
        if (int rc = prepred_fix_column(env, w, y1, 1, v, inf); rc != 0) return rc;
        w->sense[p] = '=';
        restore_row(p);
        prepmark_mark_row(w->marks, p);
        drop_row(q);
        return 0;
      }
      // '<': one side of y1 follows.
      double nl = w->lb[y1], nu = w->ub[y1];
      if (E * K1 > 0) nl = std::max(nl, J);
      else nu = std::min(nu, J);
      if (round_bounds(y1, &nl, &nu) != 0) return infeasible_rows(p, q);
      set_hidden_bounds(y1, nl, nu);
      drop_row(q);
      return 0;
    }
    if (a == '=' && b == 'P') {
      const int y2 = hidden_col(nq);
      const double K2 = nq->value, Kq = (E * w->rhs[q] - w->rhs[p]) / (E * K2);
      double nl = w->lb[y2], nu = w->ub[y2];
      if (K2 > 0) nu = std::min(nu, Kq);
      else nl = std::max(nl, Kq);
      if (round_bounds(y2, &nl, &nu) != 0) return infeasible_rows(p, q);
      if (nl > nu) nl = nu;
      w->lb[y2] = nl;
      w->ub[y2] = nu;
      prepmark_mark_column(w->marks, y2);
      drop_row_restored(q);
      return 0;
    }
    return 0;
  }

  int row_pair(int p, int q) {
    double sp = scale[p], sq = scale[q];
    if (std::fabs(sp) > kHugeScale || std::fabs(sq) > kHugeScale) return 0;
    if (marked(w->sense[p]) || marked(w->sense[q])) return hidden_pair(p, q, sp, sq);
    if (w->sense[q] == '=' && w->sense[p] != '=') {
      std::swap(p, q);
      std::swap(sp, sq);
    }
    const double big = std::max(std::fabs(sp), std::fabs(sq));
    const double wt = nf == 0 ? std::max(big, 1.0) : nf == 1 ? std::max(big, 10.0) : std::max(10 * big, 100.0);
    const double tol = std::min(ft, 1e-6) / wt;
    const double G = w->rhs[p] / sp, F = w->rhs[q] / sq;
    auto infeasible = [&]() {
      w->bad_row = p;
      w->bad_row2 = q;
      return 3;
    };
    if (w->sense[p] == '=') {
      if (w->sense[q] == '=') {
        if (std::fabs(G - F) > ft) return infeasible();
      } else if ((sq > 0 && F < G - ft) || (sq < 0 && F > G + ft)) {
        return infeasible();
      }
      drop_row(q);
      return 0;
    }
    if ((sp > 0) == (sq > 0)) {
      // The looser row goes.
      if (sp > 0) drop_row(G < F ? q : p);
      else drop_row(G > F ? q : p);
      return 0;
    }
    // Opposite signs: the form lies in [L, U].
    const double L = sp > 0 ? F : G, U = sp > 0 ? G : F;
    if (L > U + 10 * ft) return infeasible();
    if (L <= U - tol) {
      ++w->num_parallel_rows;
      return 0;
    }
    if (lp) {
      if (int rc = preputil_push_record_5(env, w, p, q, sp / sq); rc != 0) return rc;
    }
    move_rhs(p, (sp * w->rhs[q] / sq + w->rhs[p]) / 2);
    w->sense[p] = '=';
    ++w->eq_from_ineq;
    prepmark_mark_row(w->marks, p);
    drop_row(q);
    return 0;
  }

  // Rows of opposite scales whose ends leave a genuine range: one ranged equality.
  int opposite_rows(int p, int q) {
    if ((scale[p] > 0) == (scale[q] > 0)) return 0;
    if (w->sense[p] != '<' || w->sense[q] != '<') return 0;
    if (scale[p] < 0) std::swap(p, q);
    const double a = scale[q], b = scale[p];
    if (!(w->rhs[q] / a <= w->rhs[p] / b - ft)) return 0;
    if (int rc = preppar_record_range(env, w, p, q, b, a); rc != 0) return rc;
    drop_row(q);
    return 0;
  }

  int kernel(int p, int q) {
    if (length(p) <= 0 || length(q) <= 0) return 0;
    if (mode == kOpposite) return opposite_rows(p, q);
    return rows ? row_pair(p, q) : column_pair(p, q);
  }

  static int priority(char s) { return s == '=' ? 3 : s == '<' ? 2 : s == 'T' ? 1 : 0; }

  // 1 when the keeper should stay against q (rows).
  bool keeper_stays(int keeper, int q) const {
    const double ak = std::fabs(scale[keeper]), aq = std::fabs(scale[q]);
    if (ak > kHugeScale) return false;
    if (aq > kHugeScale) return true;
    const int pk = priority(w->sense[keeper]), pq = priority(w->sense[q]);
    if (pk != pq) return pk > pq;
    return ak < aq;
  }
};

}  // namespace

static int preppar_list_pass(PresolveWork* w, SolverEnv* env, int mode, int last) {
  if (mode == kOpposite)
    if (int rc = preppar_range_list_room(env, w); rc != 0) return rc;
  ListPass s{};
  s.w = w;
  s.env = env;
  s.mode = mode;
  s.rows = mode == kRows || mode == kOpposite;
  s.lp = !w->is_mip;
  s.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  s.ft = param_dbl<param_row("FeasibilityTol")>(env);
  s.ot = param_dbl<param_row("OptimalityTol")>(env);
  s.it = w->int_feas_tol;
  s.nf = param_int<param_row("NumericFocus")>(env);
  s.parallel_param = param_int<param_row("QUOR_PAR_PREPARALLEL")>(env);
  s.dualred = param_int<param_row("DualReductions")>(env) != 0;
  s.pwlred = last != 0 && w->precrush == 0 && s.dualred && param_int<param_row("QUOR_PAR_PREPWLRED")>(env) != 0;
  if (mode == kIntegral && !w->vtype) return 0;
  const int nobj = s.rows ? w->num_rows : w->num_cols;
  const int nother = s.rows ? w->num_cols : w->num_rows;
  if (mode == kRows || mode == kOpposite) w->num_parallel_rows = 0;

  // Candidates.
  int count = 0;
  const int* list = nullptr;
  if (mode == kRows) prepmark_rows_to_revisit_2(w->marks, w, &count, &list);
  else if (mode != kOpposite) prepmark_columns_to_revisit_2(w->marks, w, &count, &list);
  else count = nobj;
  EnvBuffer<double> dense, scale, pattern, value, key;
  EnvBuffer<int> cand, hidden_rows;
  if (!dense.alloc_zeroed(env, static_cast<std::size_t>(nother) + 1) ||
      !scale.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !pattern.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !value.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !key.alloc_zeroed(env, static_cast<std::size_t>(nobj) + 1) ||
      !cand.alloc_zeroed(env, static_cast<std::size_t>(std::max(count, 0)) + 1) ||
      !hidden_rows.alloc_zeroed(env, static_cast<std::size_t>(std::max(count, 0)) + 1))
    return kOutOfMemory;
  s.dense = dense.data();
  s.scale = scale.data();
  // Hidden singleton columns go back on every exit.
  const bool hide = mode == kRows && w->is_mip;
  int nhidden = 0;
  struct Restore {
    ListPass& s;
    const int* rows;
    const int& n;
    ~Restore() {
      for (int t = 0; t < n; ++t) s.restore_row(rows[t]);
    }
  } restore{s, hidden_rows.data(), nhidden};
  int n = 0;
  for (int t = 0; t < count; ++t) {
    const int o = list ? list[t] : t;
    if (o < 0 || o >= nobj) continue;
    if (s.rows) {
      if (w->row_len[o] <= 1 || lpprep_row_redundant(env, w, o)) continue;
      if (hide) {
        if (!s.hide_singletons(o)) continue;
        if (ListPass::marked(w->sense[o])) hidden_rows[static_cast<std::size_t>(nhidden++)] = o;
        if (w->row_len[o] <= 0) continue;
      }
    } else {
      if (w->col_len[o] <= 0) continue;
      // A flagged column (special structure, protected branching) keeps its identity.
      if (w->col_flags && w->col_flags[o] != 0) continue;
      if (mode == kIntegral && !s.integral(o)) continue;
    }
    pattern[static_cast<std::size_t>(o)] = s.pattern_key(o);
    cand[static_cast<std::size_t>(n++)] = o;
  }
  prepwork_add_work(w, 20.0 * n * static_cast<double>(w->nnz) / (nobj + 1.0));
  if (n < 2) return 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  int* c = cand.data();
  double* pk = pattern.data();
  double* vk = value.data();
  double* kk = key.data();
  std::sort(c, c + n, [&](int a, int b) { return pk[a] != pk[b] ? pk[a] < pk[b] : a < b; });

  // Final groups: exactly parallel classes inside runs of close fingerprints.
  EnvBuffer<int> order, group_end;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(n)) || !group_end.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return kOutOfMemory;
  int* ord = order.data();
  int* gend = group_end.data();
  int placed = 0;
  if (int rc = preppar_split_classes(s, env, w, c, n, pk, vk, ord, gend, &placed); rc != 0) return rc;

  // Order inside each group, then dispatch.
  long calls = 0;
  auto call = [&](int p, int q) -> int {
    if (++calls % kParallelPollEvery == 0) {
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
    return s.kernel(p, q);
  };
  for (int g = 0; g < placed;) {
    const int e = gend[g];
    const int size = e - g;
    g = e;
    int* m = ord + (e - size);
    if (size >= 3) {
      bool all_int = !s.rows && w->is_mip;
      for (int t = 0; t < size && all_int; ++t) all_int = s.integral(m[t]);
      for (int t = 0; t < size; ++t) {
        const int o = m[t];
        kk[o] = all_int ? std::fabs(s.scale[o]) : (s.rows ? w->rhs[o] : w->obj[o]) / s.scale[o];
      }
      std::sort(m, m + size, [&](int a, int b) {
        if (kk[a] != kk[b]) return kk[a] < kk[b];
        const double sa = std::fabs(s.scale[a]), sb = std::fabs(s.scale[b]);
        if (sa != sb) return sa < sb;
        return a < b;
      });
    }
    if (size == 2) {
      if (int rc = call(m[0], m[1]); rc != 0) return rc;
    } else if (mode == kOpposite) {
      continue;
    } else if (size <= kAllPairs) {
      for (int a = 0; a < size; ++a)
        for (int b = a + 1; b < size && s.length(m[a]) > 0; ++b)
          if (s.length(m[b]) > 0)
            if (int rc = call(m[a], m[b]); rc != 0) return rc;
    } else {
      // A keeper walks forward over the group, then backward from its last live member.
      for (int dir = 0; dir < 2; ++dir) {
        int keeper = -1;
        for (int t = 0; t < size; ++t) {
          const int q = m[dir == 0 ? t : size - 1 - t];
          if (s.length(q) <= 0) continue;
          if (keeper < 0) {
            keeper = q;
            continue;
          }
          if (int rc = call(keeper, q); rc != 0) return rc;
          if (s.length(q) <= 0) continue;
          if (s.length(keeper) <= 0 || !s.rows || !s.keeper_stays(keeper, q)) keeper = q;
        }
      }
    }
    // Rows still parallel apart from their singleton columns merge into one row.
    if (hide && s.pwlred) {
      int live = 0;
      bool any_marked = false;
      for (int t = 0; t < size; ++t)
        if (s.length(m[t]) > 0) {
          m[live] = m[t];
          any_marked = any_marked || ListPass::marked(w->sense[m[t]]);
          ++live;
        }
      if (live > 1 && any_marked) {
        for (int t = 0; t < live; ++t) kk[t] = s.scale[m[t]];
        if (int rc = preppar_merge_singleton_rows(env, w, m, kk, live); rc != 0) return rc;
      }
    }
  }
  return 0;
}

int preppar_parallel_pass(PresolveWork* w, SolverEnv* env, WorkMeter*, int mode, int last) {
  if (mode == 4 || mode == 5) return preppar_quadratic_modes(w, env, mode);
  if (!w->compressed_only) return mode >= 0 && mode <= 3 ? preppar_list_pass(w, env, mode, last) : 0;
  // The compressed form has the row (0, 2) and column (1) modes.
  if (mode != 0 && mode != 1 && mode != 2) return 0;
  if (mode != 1) w->num_parallel_rows = 0;
  if (mode == 2)
    if (int rc = preppar_range_list_room(env, w); rc != 0) return rc;
  Pass s{};
  s.w = w;
  s.env = env;
  s.rows = mode != 1;
  s.opposite = mode == 2;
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
    if (s.opposite) {
      // Ranged rows come from groups of two only.
      if (size == 2)
        if (int rc = call(c[g], c[g + 1]); rc != 0) return rc;
    } else if (size <= kAllPairs) {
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
