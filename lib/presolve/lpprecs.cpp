// Primitives of the LP presolve on the compressed form: row gaps over given bounds, the
// activities of all rows and their update after a bound change, implied bounds of one
// column and of the columns of a row list, row removal, and the three ways a column
// leaves (fixed, nearly fixed, dual fixed).
//
// An entry is live when its index is not negative and the row or column it names has a
// length of 0 or more; every reader applies both tests. Work is charged without the
// work weight.
#include "presolve/lpprecs.h"

#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad.h"
#include "presolve/prepred.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kUnbounded = 5;
// An implied bound counts only when it improves by more than this many FeasibilityTol.
constexpr double kImprovementFactor = 1000.0;
// Implied bounds beyond this magnitude are not worth taking.
constexpr double kImpliedLimit = 1e8;
// Coefficient floors of the implied-bound rules.
constexpr double kColumnCoefFloor = 1e-9;
constexpr double kRowCoefFloor = 1e-8;
// Cost treated as zero by the dual fixing's directions.
constexpr double kZeroCost = 1e-10;
// Bound range below which a fixed column's bounds meet.
constexpr double kRangeFloor = 1e-13;
// Row activity ranges: below 1 read as 1, above 1e6 as 1e6, above 1e13 the row is skipped.
constexpr double kRangeClampHigh = 1e6;
constexpr double kRangeSkip = 1e13;
constexpr double kRelativeCoefFloor = 1e-10;

// Adds the contribution of a bound b with coefficient a to one side of a row.
void add_side(int* count, double* gap, double a, double b, double inf, int sign, bool rounded, int up) {
  if (std::fabs(b) >= inf) {
    *count += sign;
  } else if (rounded) {
    preputil_add_rounded(gap, sign * a * b, up);
  } else {
    *gap += sign * a * b;
  }
}

// The piecewise-linear cost of column j at value v goes into the objective constant.
void settle_pwl_cost(PresolveWork* w, int j, double v) {
  if (!w->pwl_count || w->pwl_count[j] <= 0) return;
  lpprep_pwl_fold_linear_cost(w, j);
  const double f = lpprep_pwl_value(w, j, v);
  if (std::isfinite(f) && std::fabs(f) < 1e100) w->obj_const += f;
  w->pwl_count[j] = 0;
  --w->num_pwl_cols;
}

// The quadratic objective terms of column j fixed at v: constant and linear terms.
void settle_quadratic(PresolveWork* w, int j, double v) {
  if (!w->q_diag) return;
  w->obj_const += 0.5 * w->q_diag[j] * v * v;
  w->q_diag[j] = 0.0;
  if (!w->q_len) return;
  for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
    const int k = w->q_index[p];
    if (k == j) continue;
    prepmark_mark_column(w->marks, k);
    w->obj[k] += w->q_value[p] * v;
    // j leaves k's list; later entries move forward.
    int* idx = w->q_index + w->q_begin[k];
    double* val = w->q_value + w->q_begin[k];
    const int len = w->q_len[k];
    for (int t = 0; t < len; ++t) {
      if (idx[t] != j) continue;
      for (int s = t + 1; s < len; ++s) {
        idx[s - 1] = idx[s];
        val[s - 1] = val[s];
      }
      --w->q_len[k];
      break;
    }
  }
  w->q_len[j] = 0;
}

// Records 11 and 1 for column j at v, with the flags that allow them (0x08, 0x80).
int push_fix_records(SolverEnv* env, PresolveWork* w, int j, double v) {
  if (w->col_flags[j] & kColPwl) settle_pwl_cost(w, j, v);
  if (!w->has_quad_rows && w->q_diag)
    if (int rc = preputil_push_fixed_column_quadratic(env, w, j, v); rc != 0) return rc;
  if (int rc = lpprecs_push_fixed_column(env, w, j, v); rc != 0) return rc;
  w->col_flags[j] = 0;
  return 0;
}

// Deletes column j from the row-wise entries of every row marked in the per-row marker,
// and clears the markers.
void drop_from_marked_rows(PresolveWork* w, int j, int* marker) {
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q) {
    const int r = w->ccol_row[q];
    if (r < 0 || !marker[r]) continue;
    marker[r] = 0;
    work += 4;
    for (std::int64_t k = w->crow_start[r]; k < w->crow_start[r] + std::max(0, w->crow_len[r]); ++k) {
      work += 2;
      if (w->crow_col[k] == j) w->crow_col[k] = -1;
    }
  }
  lpprecs_charge(w, work);
}

// Removes column j with every row it has (record 3 already pushed): its rows go with
// length -1 and their entries leave their columns.
void remove_column_with_rows(PresolveWork* w, int j) {
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q) {
    const int r = w->ccol_row[q];
    work += 4;
    if (r < 0 || w->row_len[r] < 0) continue;
    for (std::int64_t k = w->crow_start[r]; k < w->crow_start[r] + std::max(0, w->crow_len[r]); ++k) {
      work += 4;
      const int c = w->crow_col[k];
      if (c < 0 || w->col_len[c] < 0) continue;
      w->crow_col[k] = -1;
      if (c == j) continue;
      lpprecs_drop_col_entry(w, c, r);
      --w->col_len[c];
      prepmark_mark_column(w->marks, c);
    }
    w->row_len[r] = -1;
    w->ccol_row[q] = -1;
  }
  w->ccol_len[j] = -1;
  w->col_len[j] = -2;
  lpprecs_charge(w, work);
}

}  // namespace

void lpprecs_charge(PresolveWork* w, double units) {
  if (w->work_counter) w->work_counter->work += units;
}

void lpprecs_drop_col_entry(PresolveWork* w, int j, int r) {
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q)
    if (w->ccol_row[q] == r) {
      w->ccol_row[q] = -1;
      return;
    }
}

void lpprecs_drop_row_entry(PresolveWork* w, int r, int j) {
  for (std::int64_t k = w->crow_start[r]; k < w->crow_start[r] + std::max(0, w->crow_len[r]); ++k)
    if (w->crow_col[k] == j) {
      w->crow_col[k] = -1;
      return;
    }
}

void lpprecs_row_activity_with_bounds(const PresolveWork* w, int r, const double* lo, const double* up, double rhs,
                                      double inf, RowGaps* out) {
  RowGaps g{0, 0, -rhs, -rhs};
  double work = 0;
  lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
    work += 5;
    const double l = lo[k], u = up[k];
    const double to_max = a > 0 ? u : l, to_min = a > 0 ? l : u;
    if (a > 0 ? u >= inf : l <= -inf) ++g.nmax;
    else g.gmax += a * to_max;
    if (a > 0 ? l <= -inf : u >= inf) ++g.nmin;
    else g.gmin += a * to_min;
  });
  lpprecs_charge(const_cast<PresolveWork*>(w), work);
  *out = g;
}

void lpprecs_compute_activities(PresolveWork* w, SolverEnv* env, int count, const int* list) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = list ? count : w->num_rows;
  double work = 0;
  for (int t = 0; t < n; ++t) {
    const int i = list ? list[t] : t;
    if (w->row_len[i] < 0) continue;
    w->row_max_act[i] = w->row_min_act[i] = -w->rhs[i];
    w->row_max_inf[i] = w->row_min_inf[i] = 0;
    if (!w->compressed_only) {
      lpprep_recompute_row_activities(w, env, 1, &i);
      continue;
    }
    for (std::int64_t q = w->crow_start[i]; q < w->crow_start[i] + std::max(0, w->crow_len[i]); ++q) {
      work += 6;
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      const double a = w->crow_val[q];
      add_side(&w->row_max_inf[i], &w->row_max_act[i], a, a > 0 ? w->ub[k] : w->lb[k], inf, 1, true, 1);
      add_side(&w->row_min_inf[i], &w->row_min_act[i], a, a > 0 ? w->lb[k] : w->ub[k], inf, 1, true, 0);
    }
  }
  lpprecs_charge(w, work);
}

void lpprecs_update_activities(PresolveWork* w, int j, double old_l, double old_u, double new_l, double new_u,
                               double inf) {
  if (old_l == new_l && old_u == new_u) return;
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q) {
    work += 7;
    const int i = w->ccol_row[q];
    if (i < 0 || w->row_len[i] < 0) continue;
    const double a = w->ccol_val[q];
    // The upper bound feeds the max side for a > 0 and the min side otherwise.
    if (old_u != new_u) {
      int* cnt = a > 0 ? &w->row_max_inf[i] : &w->row_min_inf[i];
      double* gap = a > 0 ? &w->row_max_act[i] : &w->row_min_act[i];
      add_side(cnt, gap, a, old_u, inf, -1, true, a > 0);
      add_side(cnt, gap, a, new_u, inf, 1, true, a > 0);
    }
    if (old_l != new_l) {
      int* cnt = a > 0 ? &w->row_min_inf[i] : &w->row_max_inf[i];
      double* gap = a > 0 ? &w->row_min_act[i] : &w->row_max_act[i];
      add_side(cnt, gap, a, old_l, inf, -1, true, a < 0);
      add_side(cnt, gap, a, new_l, inf, 1, true, a < 0);
    }
  }
  lpprecs_charge(w, work);
}

void lpprecs_implied_column_bounds(PresolveWork* w, int j, double inf, double* out_l, double* out_u) {
  double L = -inf, U = inf;
  const double l = w->lb[j], u = w->ub[j];
  double work = 0;
  lpprecs_for_col(w, j, [&](std::int64_t, int i, double a) {
    work += 8;
    const double gmax = w->row_max_act[i], gmin = w->row_min_act[i];
    const int nmax = w->row_max_inf[i], nmin = w->row_min_inf[i];
    const bool eq = w->sense[i] == '=';
    if (a > kColumnCoefFloor) {
      if (nmin == 0) U = std::min(U, l - gmin / a);
      else if (nmin == 1 && l <= -inf) U = std::min(U, -gmin / a);
      if (eq) {
        if (nmax == 0) L = std::max(L, u - gmax / a);
        else if (nmax == 1 && u >= inf) L = std::max(L, -gmax / a);
      }
    } else if (a < -kColumnCoefFloor) {
      if (nmin == 0) L = std::max(L, u - gmin / a);
      else if (nmin == 1 && u >= inf) L = std::max(L, -gmin / a);
      if (eq) {
        if (nmax == 0) U = std::min(U, l - gmax / a);
        else if (nmax == 1 && l <= -inf) U = std::min(U, -gmax / a);
      }
    }
  });
  lpprecs_charge(w, work);
  *out_l = L;
  *out_u = U;
}

void lpprecs_implied_bound_from_row(int n, double* upper, double* lower, double a, double gap, double l, double u,
                                    double inf) {
  if (a > kRowCoefFloor) {
    if (n == 0) *upper = l - std::min(gap, 0.0) / a;
    else if (n == 1 && l <= -inf) *upper = -gap / a;
  } else if (a < -kRowCoefFloor) {
    if (n == 0) *lower = u - std::min(gap, 0.0) / a;
    else if (n == 1 && u >= inf) *lower = -gap / a;
  }
}

int lpprecs_implied_bounds_from_rows(PresolveWork* w, SolverEnv* env, const int* list, int n, double* lo, double* up,
                                     int* changes) {
  *changes = 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  // Every column's bounds are copied: callers read the scratch of columns outside the
  // listed rows too (dual row removal), which a partial copy would leave stale.
  double work = 2.0 * w->num_cols;
  if (lo != w->lb) std::copy(w->lb, w->lb + w->num_cols, lo);
  if (up != w->ub) std::copy(w->ub, w->ub + w->num_cols, up);
  if (param_int<param_row("QUOR_PAR_PREBOUND")>(env) == 0) {
    lpprecs_charge(w, work);
    return 0;
  }
  int count = 0;
  for (int t = 0; t < n; ++t) {
    const int r = list[t];
    if (w->row_len[r] < 1) continue;
    RowGaps g;
    lpprecs_row_activity_with_bounds(w, r, lo, up, w->rhs[r], inf, &g);
    double h = g.gmax - g.gmin;
    if (!(h <= kRangeSkip)) continue;
    h = std::clamp(h, 1.0, kRangeClampHigh);
    const bool eq = w->sense[r] == '=';
    int bad = -1;
    lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
      work += 12;
      if (bad >= 0 || std::fabs(a) < h * kRelativeCoefFloor) return;
      double U = up[k], L = lo[k];
      lpprecs_implied_bound_from_row(g.nmin, &U, &L, a, g.gmin, lo[k], up[k], inf);
      if (eq) {
        double U2 = w->ub[k], L2 = w->lb[k];
        lpprecs_implied_bound_from_row(g.nmax, &U2, &L2, -a, -g.gmax, lo[k], up[k], inf);
        L = std::max(L, L2);
        U = std::min(U, U2);
      }
      if (L > -kImpliedLimit && L > lo[k] + kImprovementFactor * ft) {
        if (L > up[k] + ft) {
          bad = k;
          return;
        }
        lo[k] = L;
        ++count;
      }
      if (U < kImpliedLimit && U < up[k] - kImprovementFactor * ft) {
        if (U < lo[k] - ft) {
          bad = k;
          return;
        }
        up[k] = U;
        ++count;
      }
    });
    if (bad >= 0) {
      w->bad_col = bad;
      lpprecs_charge(w, work);
      return kInfeasible;
    }
  }
  lpprecs_charge(w, work);
  if (w->has_quad_rows)
    if (int rc = prepquad_pass_driver(env, w, lo, up, 0); rc != 0) return rc;
  *changes = count;
  return 0;
}

void lpprecs_remove_row(PresolveWork* w, int r) {
  double work = 0;
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
    work += 4;
    const int k = w->crow_col[q];
    if (k < 0 || w->col_len[k] < 0) continue;
    prepmark_mark_column(w->marks, k);
    --w->col_len[k];
    w->crow_col[q] = -1;
    lpprecs_drop_col_entry(w, k, r);
  }
  w->row_len[r] = -2;
  lpprecs_charge(w, work);
}

int lpprecs_fix_column(SolverEnv* env, PresolveWork* w, int j, int flag, double v, double inf) {
  if (w->col_len[j] < 0) return 0;
  if (!w->compressed_only) return prepred_fix_column(env, w, j, flag, v, inf);
  const std::uint32_t allowed = kColQuadObj | kColPwl;
  const bool records = flag && (w->col_flags[j] & ~allowed) == 0;
  if (records)
    if (int rc = push_fix_records(env, w, j, v); rc != 0) return rc;
  const double l = w->lb[j], u = w->ub[j];
  if (w->col_flags[j] & kColPwl) settle_pwl_cost(w, j, v);
  w->obj_const += w->obj[j] * v;
  w->obj[j] = 0.0;
  settle_quadratic(w, j, v);
  const bool kept = !records || w->col_flags[j] != 0;
  int* marker = w->dim.int_zero;
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q) {
    work += 10;
    const int r = w->ccol_row[q];
    if (r < 0 || w->row_len[r] < 0) continue;
    const double a = w->ccol_val[q];
    prepmark_mark_row(w->marks, r);
    if (kept) marker[r] = 1;
    else w->ccol_row[q] = -1;
    --w->row_len[r];
    w->rhs[r] -= a * v;
    w->row_max_act[r] += a * v;
    w->row_min_act[r] += a * v;
    add_side(&w->row_max_inf[r], &w->row_max_act[r], a, a > 0 ? u : l, inf, -1, false, 1);
    add_side(&w->row_min_inf[r], &w->row_min_act[r], a, a > 0 ? l : u, inf, -1, false, 0);
  }
  lpprecs_charge(w, work);
  if (!kept) {
    w->ccol_len[j] = -1;
    w->col_len[j] = -2;
    w->lb[j] = w->ub[j] = v;
    return 0;
  }
  // The column stays as an empty fixed column: it leaves the rows that still count.
  drop_from_marked_rows(w, j, marker);
  w->lb[j] = w->ub[j] = v;
  w->ccol_len[j] = 0;
  if (w->col_len[j] > 0) prepmark_mark_column(w->marks, j);
  w->col_len[j] = 0;
  return 0;
}

int lpprecs_fix_nearly_fixed_column(SolverEnv* env, PresolveWork* w, int j, double t) {
  const double l = w->lb[j], u = w->ub[j], d = u - l;
  if (l - u > 2 * t) {
    w->bad_col = j;
    return kInfeasible;
  }
  if (d > kRangeFloor) {
    double amax = 0;
    lpprecs_for_col(w, j, [&](std::int64_t, int, double a) { amax = std::max(amax, std::fabs(a)); });
    lpprecs_charge(w, 3.0 * std::max(0, w->ccol_len[j]));
    if (t < amax * d) return 0;
  }
  const double c = w->obj[j];
  double v;
  if (std::fabs(c) * std::max(d, 0.0) < 0.01 * t) v = (l <= 0 && 0 <= u) ? 0.0 : 0.5 * (l + u);
  else v = c > 0 ? l : u;
  const std::uint32_t allowed = kColQuadObj | kColPwl;
  if ((w->col_flags[j] & ~allowed) == 0)
    if (int rc = push_fix_records(env, w, j, v); rc != 0) return rc;
  if (w->col_flags[j] & kColPwl) settle_pwl_cost(w, j, v);
  w->obj_const += c * v;
  w->obj[j] = 0.0;
  settle_quadratic(w, j, v);
  const bool kept = w->col_flags[j] != 0;
  int* marker = w->dim.int_zero;
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q) {
    work += 6;
    const int r = w->ccol_row[q];
    if (r < 0 || w->row_len[r] < 0) continue;
    prepmark_mark_row(w->marks, r);
    w->rhs[r] -= w->ccol_val[q] * v;
    --w->row_len[r];
    if (kept) marker[r] = 1;
    else w->ccol_row[q] = -1;
  }
  lpprecs_charge(w, work);
  if (kept) {
    drop_from_marked_rows(w, j, marker);
    w->col_len[j] = 0;
    w->ccol_len[j] = 0;
  } else {
    w->col_len[j] = -2;
    w->ccol_len[j] = -1;
  }
  return 0;
}

int lpprecs_dual_fix_column(SolverEnv* env, PresolveWork* w, int j, double inf, double t) {
  const double c = w->obj[j];
  bool up, down;
  const std::uint32_t f = w->col_flags[j];
  if (f == 0 || f == kColProtected) {
    up = c < kZeroCost;
    down = c > -kZeroCost;
  } else {
    if (!(c > -kZeroCost) || !prepred_objective_nondecreasing(w, j)) return 0;
    down = true;
    up = false;
  }
  bool eq = false;
  lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
    if (w->sense[r] == '=') eq = true;
    if (a > 0) up = false;
    else down = false;
  });
  lpprecs_charge(w, 4.0 * std::max(0, w->ccol_len[j]));
  if (eq || (!up && !down)) return 0;
  const double l = w->lb[j], u = w->ub[j];
  int kind;
  double start;
  if (up) {
    if (u < inf) return lpprecs_fix_column(env, w, j, 1, u, inf);
    if (w->precrush) return 0;
    if (c < -t) {
      w->bad_col = j;
      return kUnbounded;
    }
    kind = 1;
    start = l;
  } else {
    if (l > -inf) return lpprecs_fix_column(env, w, j, 1, l, inf);
    if (w->precrush) return 0;
    if (c > t) {
      w->bad_col = j;
      return kUnbounded;
    }
    kind = 0;
    start = u;
  }
  if (f != 0 && f != kColProtected) return 0;  // a flagged column cannot leave with its rows
  if (int rc = lpprecs_push_row_defined_value(env, w, j, kind, start); rc != 0) return rc;
  remove_column_with_rows(w, j);
  return 0;
}
