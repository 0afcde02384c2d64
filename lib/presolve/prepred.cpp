// Reduction primitives on the entry lists. Order of the file: implied bounds (one row,
// one column), the objective test, the quadratic and piecewise-linear folding that
// fixing shares, fixing, nearly fixed columns, dual fixing with row-defined removal.
//
// Fixing updates the activity gaps with plain arithmetic (the fixed value replaces the
// bounds exactly); the nearly-fixed step leaves them to the caller's recomputation.
#include "presolve/prepred.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kUnbounded = 5;
// Coefficients at or below this give no implied bound from a row.
constexpr double kImpliedCoefMin = 1e-9;
// Coefficients at or below this are ignored by the dual bound argument.
constexpr double kDualCoefMin = 1e-13;
// Cost magnitude treated as zero by the dual arguments.
constexpr double kZeroCost = 1e-10;
// Ranges at or below this count as fixed in the nearly-fixed test.
constexpr double kFixedRange = 1e-13;
// A slope at or beyond this marks a point piece of a piecewise-linear cost.
constexpr double kPointSlope = 1e30;
// Distance within which a value sits on a piece boundary.
constexpr double kOnBreakpoint = 1e-6;

constexpr std::uint32_t kFixRemovableFlags = kColQuadObj | kColPwl;

bool integral(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }

// Folds the quadratic objective terms of column j at value v into the constant and the
// costs of its partners (partners marked changed, j removed from their lists).
void fold_quadratic(PresolveWork* w, int j, double v) {
  double work = 0;
  if (w->q_diag && w->q_diag[j] != 0.0) {
    w->obj_const += 0.5 * w->q_diag[j] * v * v;
    w->q_diag[j] = 0.0;
  }
  if (w->q_len && w->q_len[j] > 0) {
    for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
      const int k = w->q_index[p];
      prepmark_mark_column(w->marks, k);
      w->obj[k] += w->q_value[p] * v;
      const int b = w->q_begin[k];
      int n = w->q_len[k];
      for (int r = b; r < b + n; ++r) {
        if (w->q_index[r] != j) continue;
        for (int s = r; s + 1 < b + n; ++s) {
          w->q_index[s] = w->q_index[s + 1];
          w->q_value[s] = w->q_value[s + 1];
          work += 2;
        }
        --n;
        --r;
      }
      w->q_len[k] = n;
    }
    w->q_len[j] = 0;
  }
  w->col_flags[j] &= ~kColQuadObj;
  prepwork_add_work(w, work);
}

// The piece of j's piecewise-linear cost that holds x: the last piece starting at or
// before x (the first when x lies left of all).
int pwl_piece(PresolveWork* w, int j, double x) {
  const int b = w->pwl_begin[j], n = w->pwl_count[j];
  int k = b;
  while (k + 1 < b + n && w->pwl_start[k + 1] <= x) ++k;
  prepwork_add_work(w, (k - b) + 3.0);
  return k;
}

double piece_value(const PresolveWork* w, int k, double x) {
  if (w->pwl_slope[k] >= kPointSlope)
    return std::fabs(x - w->pwl_start[k]) <= kOnBreakpoint ? w->pwl_intercept[k] : kPointSlope;
  return w->pwl_intercept[k] + w->pwl_slope[k] * x;
}

void drop_pwl(PresolveWork* w, int j) {
  w->pwl_count[j] = 0;
  --w->num_pwl_cols;
  w->col_flags[j] &= ~kColPwl;
}

// The cost of fixing j at v under its piecewise-linear cost. Main presolve: the cheapest
// piece that holds v (the value is final); LP presolve: the piece's line becomes the
// cost. 0 or 3 (no piece admits v).
int fold_pwl(PresolveWork* w, int j, double v, int remove) {
  const int k = pwl_piece(w, j, v);
  if (w->is_mip) {
    double cost = piece_value(w, k, v);
    const int b = w->pwl_begin[j];
    // On a boundary the neighbouring piece counts too.
    if (k > b && std::fabs(v - w->pwl_start[k]) <= kOnBreakpoint && w->pwl_slope[k - 1] < kPointSlope)
      cost = std::min(cost, piece_value(w, k - 1, v));
    if (k + 1 < b + w->pwl_count[j] && std::fabs(v - w->pwl_start[k + 1]) < kOnBreakpoint)
      cost = std::min(cost, w->pwl_slope[k + 1] >= kPointSlope ? w->pwl_intercept[k + 1] : piece_value(w, k + 1, v));
    drop_pwl(w, j);
    if (cost >= kPointSlope) return kInfeasible;
    w->obj_const += cost;
    w->obj[j] = 0.0;
    return 0;
  }
  w->obj[j] = w->pwl_slope[k];
  w->obj_const += w->pwl_intercept[k];
  if (remove) {
    w->obj_const += w->pwl_slope[k] * v;
    w->obj[j] = 0.0;
  }
  drop_pwl(w, j);
  return 0;
}

// Removes the contribution of bound b of a column with coefficient a from one side of
// row i (an infinite bound lowers the side's count instead).
void remove_contribution(PresolveWork* w, int i, double a, double b, bool max_side, double inf) {
  const bool infinite = std::fabs(b) >= inf;
  if (max_side) {
    if (infinite) --w->row_max_inf[i];
    else w->row_max_act[i] -= a * b;
  } else {
    if (infinite) --w->row_min_inf[i];
    else w->row_min_act[i] -= a * b;
  }
}

// Deletes every live entry of row i (their columns marked changed, lengths lowered)
// and gives the row the removal code.
void clear_row(PresolveWork* w, int i, int code) {
  double work = 0;
  for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    work += 3;
    if (n->col < 0) continue;
    prepmark_mark_column(w->marks, n->col);
    preputil_delete_entry(w, n);
  }
  w->row_len[i] = code;
  prepwork_add_work(w, work);
}

}  // namespace

void prepred_row_implied_bounds(double gmin, double gmax, int nmin, int nmax, char sense, double a, double l,
                                double u, double inf, double* lo, double* up) {
  const bool l_inf = l <= -inf, u_inf = u >= inf;
  if (a > kImpliedCoefMin) {
    if (nmin == 0) *up = std::min(*up, l - gmin / a);
    else if (nmin == 1 && l_inf) *up = std::min(*up, -gmin / a);
    if (sense == '=') {
      if (nmax == 0) *lo = std::max(*lo, u - gmax / a);
      else if (nmax == 1 && u_inf) *lo = std::max(*lo, -gmax / a);
    }
  } else if (a < -kImpliedCoefMin) {
    if (nmin == 0) *lo = std::max(*lo, u - gmin / a);
    else if (nmin == 1 && u_inf) *lo = std::max(*lo, -gmin / a);
    if (sense == '=') {
      if (nmax == 0) *up = std::min(*up, l - gmax / a);
      else if (nmax == 1 && l_inf) *up = std::min(*up, -gmax / a);
    }
  }
}

int prepred_objective_nondecreasing(const PresolveWork* w, int j) {
  const std::uint32_t f = w->col_flags[j];
  if (w->lb[j] < -kZeroCost || (f & ~0x4fu) != 0 || ((f & kColSemicont) && w->lb[j] > kFixedRange)) return 0;
  if (!(f & kColQuadObj)) return 1;
  if (w->q_diag && w->q_diag[j] < 0) return 0;
  if (!w->q_len) return 1;
  for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p)
    if (w->q_value[p] < 0 || w->lb[w->q_index[p]] < -kZeroCost) return 0;
  return 1;
}

void prepred_implied_column_bounds(PresolveWork* w, int j, int mode, int single_row, int row, double inf,
                                   double coef, double* out_l, double* out_u) {
  double L = -inf, U = inf, work = 0;
  const double l = w->lb[j], u = w->ub[j];
  auto one_row = [&](int i, double a) {
    prepred_row_implied_bounds(w->row_min_act[i], w->row_max_act[i], w->row_min_inf[i], w->row_max_inf[i],
                               w->sense[i], a, l, u, inf, &L, &U);
  };
  if (mode & 1) {
    if (single_row) {
      one_row(row, coef);
      work += 3;
    } else {
      for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
        work += 7;
        if (n->col >= 0) one_row(n->row, n->value);
      }
    }
    if (integral(w, j)) {
      L = std::ceil(L - w->int_feas_tol);
      U = std::floor(U + w->int_feas_tol);
    }
  }
  if ((mode & 2) && (w->col_flags[j] & ~(kColSos1 | kColSos2)) == 0) {
    const double c = w->obj[j];
    double B = c > -kZeroCost ? l : inf, E = c < kZeroCost ? u : -inf;
    bool usable = true;
    for (const MatrixNode* n = w->col_head[j]; n && usable; n = n->next_in_col) {
      work += 4;
      if (n->col < 0) continue;
      const int i = n->row;
      const double a = n->value;
      if (w->sense[i] == '=') {
        usable = false;
      } else if (a > kDualCoefMin) {
        if (w->row_max_inf[i] != 0) {
          E = -inf;
        } else {
          double C = u - w->row_max_act[i] / a;
          if (integral(w, j)) C = std::floor(C + 1e-13);
          E = std::min(E, C);
        }
      } else if (a < -kDualCoefMin) {
        if (w->row_max_inf[i] != 0) {
          B = inf;
        } else {
          double C = l - w->row_max_act[i] / a;
          if (integral(w, j)) C = std::ceil(C - 1e-13);
          B = std::max(B, C);
        }
      }
    }
    if (usable) {
      if (w->col_flags[j] & (kColSos1 | kColSos2)) {
        B = std::max(B, 0.0);
        E = std::min(E, 0.0);
      }
      if (B < E) {
        if (B <= 0 && 0 <= E) B = E = 0;
        else if (std::fabs(B) < std::fabs(E)) E = B;
        else B = E;
      }
      L = std::max(L, E);
      U = std::min(U, B);
    }
  }
  prepwork_add_work(w, work);
  *out_l = L;
  *out_u = std::max(L, U);
}

int prepred_fix_column(SolverEnv* env, PresolveWork* w, int j, int remove, double v, double inf) {
  const std::uint32_t flags = w->col_flags[j];
  if (flags & ~kFixRemovableFlags) remove = 0;
  if (remove) {
    if (preplog_dual_mode(w) && w->q_diag)
      if (int rc = preputil_push_fixed_column_quadratic(env, w, j, v); rc != 0) return rc;
    if (int rc = preputil_push_fixed_column(env, w, j, v); rc != 0) return rc;
  }
  w->obj_const += w->obj[j] * v;
  w->obj[j] = 0.0;
  fold_quadratic(w, j, v);
  if ((w->col_flags[j] & kColPwl) && w->pwl_count && w->pwl_count[j] > 0)
    if (int rc = fold_pwl(w, j, v, remove); rc != 0) return rc;
  const double l = w->lb[j], u = w->ub[j];
  const bool had_entries = w->col_len[j] > 0;
  if (had_entries) {
    prepmark_mark_rows_of_column(w->marks, w, j);
    double work = 0;
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      work += 7;
      const int i = n->row;
      const double a = n->value;
      preputil_delete_entry(w, n);
      w->rhs[i] -= a * v;
      w->row_max_act[i] += a * v;
      w->row_min_act[i] += a * v;
      remove_contribution(w, i, a, a > 0 ? u : l, true, inf);
      remove_contribution(w, i, a, a > 0 ? l : u, false, inf);
    }
    prepwork_add_work(w, work);
  }
  if (remove) {
    w->col_len[j] = -2;
  } else if (had_entries) {
    w->col_len[j] = 0;
    prepmark_mark_column(w->marks, j);
  }
  w->lb[j] = w->ub[j] = v;
  return 0;
}

int prepred_fix_nearly_fixed_column(SolverEnv* env, PresolveWork* w, int j, double t) {
  const double l = w->lb[j], u = w->ub[j], d = u - l;
  if (d < -2 * t) {
    w->bad_col = j;
    return kInfeasible;
  }
  double work = 0;
  if (d > kFixedRange) {
    double amax = 0;
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 3;
      if (n->col >= 0) amax = std::max(amax, std::fabs(n->value));
    }
    prepwork_add_work(w, work);
    if (amax * d > t) return 0;
  }
  const double c = w->obj[j];
  double v;
  if (std::fabs(c) * d < 0.01 * t) v = (l <= 0 && 0 <= u) ? 0.0 : 0.5 * (l + u);
  else v = c > 0 ? l : u;
  std::uint32_t allowed = kFixRemovableFlags;
  if (w->is_mip && l < 0.5) allowed |= kColScenario;
  const bool removable = (w->col_flags[j] & ~allowed) == 0;
  if (removable) {
    if ((w->col_flags[j] & kColPwl) && w->pwl_count && w->pwl_count[j] > 0) {
      const int k = pwl_piece(w, j, v);
      w->obj[j] = w->pwl_slope[k];
      w->obj_const += w->pwl_intercept[k];
      drop_pwl(w, j);
    }
    if (preplog_dual_mode(w) && w->q_diag)
      if (int rc = preputil_push_fixed_column_quadratic(env, w, j, v); rc != 0) return rc;
    if (int rc = preputil_push_fixed_column(env, w, j, v); rc != 0) return rc;
    w->col_flags[j] = 0;
  }
  w->obj_const += v * w->obj[j];
  w->obj[j] = 0.0;
  fold_quadratic(w, j, v);
  prepmark_mark_rows_of_column(w->marks, w, j);
  work = 0;
  for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
    if (n->col < 0) continue;
    work += 6;
    w->rhs[n->row] -= n->value * v;
    preputil_delete_entry(w, n);
  }
  prepwork_add_work(w, work);
  w->col_len[j] = removable ? -2 : 0;
  return 0;
}

int prepred_remove_row_defined_column(SolverEnv* env, PresolveWork* w, int j, double inf, double t) {
  const double l = w->lb[j], u = w->ub[j], c = w->obj[j];
  const std::uint32_t f = w->col_flags[j];
  if (w->is_mip && l <= 0 && 0 <= u && std::fabs(c) <= kZeroCost && w->col_len[j] == 0 && (f & ~0x4bu) == 0) {
    const bool convex_alone = !(f & kColQuadObj) ||
                              ((!w->q_diag || w->q_diag[j] >= 0) && (!w->q_len || w->q_len[j] == 0));
    if (convex_alone) return prepred_fix_column(env, w, j, 1, 0.0, inf);
  }
  bool down = c >= -kZeroCost, up = c <= kZeroCost;
  const bool plain = f == 0 || f == kColProtected;
  if (!plain) {
    if (f & ~0x70u) {
      const double thr = (w->semicont_threshold && (f & kColSemicont)) ? w->semicont_threshold[j] : 0.0;
      up = up && (f & ~0x44u) == 0 && u >= thr - kZeroCost;
      down = down && prepred_objective_nondecreasing(w, j);
    } else if (w->rowdef_mode == 1) {
      up = false;
    } else if (w->rowdef_mode == 2) {
      down = false;
    } else {
      return 0;
    }
  }
  double work = 0;
  for (const MatrixNode* n = w->col_head[j]; n && (up || down); n = n->next_in_col) {
    work += 5;
    if (n->col < 0) continue;
    if (w->sense[n->row] == '=') {
      prepwork_add_work(w, work);
      return 0;
    }
    if (n->value <= 0) down = false;
    else up = false;
  }
  prepwork_add_work(w, work);
  if (!up && !down) return 0;
  const bool qrow_only = !plain && (f & ~0x70u) == 0;
  int kind;
  double start;
  if (up) {
    if (u < inf) return prepred_fix_column(env, w, j, 1, u, inf);
    if (w->precrush) return 0;
    if (c < -t) {
      w->bad_col = j;
      return kUnbounded;
    }
    if (qrow_only) {
      prepred_update_activities(w, j, l, u, w->rowdef_value, u, inf);
      w->lb[j] = w->rowdef_value;
      prepmark_mark_column(w->marks, j);
      return 0;
    }
    if (f & kColSemicont) {
      const double thr = w->semicont_threshold[j];
      if (l < thr) {
        prepred_update_activities(w, j, l, u, thr, u, inf);
        w->lb[j] = thr;
        prepmark_mark_column(w->marks, j);
      }
      return 0;
    }
    if (!plain) return 0;
    kind = 1;
    start = l;
  } else {
    if (l > -inf) return prepred_fix_column(env, w, j, 1, l, inf);
    if (w->precrush) return 0;
    if (c > t) {
      w->bad_col = j;
      return kUnbounded;
    }
    if (qrow_only) {
      prepred_update_activities(w, j, l, u, l, w->rowdef_value, inf);
      w->ub[j] = w->rowdef_value;
      prepmark_mark_column(w->marks, j);
      return 0;
    }
    kind = 0;
    start = u;
  }
  if (int rc = preputil_push_row_defined_value(env, w, j, kind, start); rc != 0) return rc;
  work = 0;
  for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
    work += 5;
    if (n->col < 0 || w->row_len[n->row] < 0) continue;
    clear_row(w, n->row, -2);
  }
  w->col_len[j] = -2;
  prepwork_add_work(w, work);
  return 0;
}

namespace {

// Slack of the implied-bound test of the rows-to-equalities pass.
constexpr double kImpliedSlack = 1e-9;
// Quotients within this of a whole number count as integral.
constexpr double kStepTol = 1e-10;

bool whole(double q) { return q - std::floor(q + kStepTol) < kStepTol; }

// An integral column moved until row r is tight stays integral only when r over its
// coefficient b has integral data and every column of r is integral.
bool row_keeps_integrality(const PresolveWork* w, int r, double b, double* work) {
  if (!whole(w->rhs[r] / b)) return false;
  for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
    *work += 4;
    if (n->col < 0) continue;
    if (!integral(w, n->col) || !whole(n->value / b)) return false;
  }
  return true;
}

}  // namespace

int prepred_rows_to_equalities(PresolveWork* w, SolverEnv* env) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  int count = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit(w->marks, w, &count, &list);
  prepwork_add_work(w, 5.0 * count * static_cast<double>(w->nnz) / (w->num_cols + 1.0));
  if (count == 0) return 0;
  // The implied-bound tests read the gaps: exact for the current bounds.
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  double work = 0;
  for (int s = 0; s < count; ++s) {
    const int j = list[s];
    if (w->col_len[j] <= 0 || w->col_flags[j] != 0) continue;
    const double l = w->lb[j], u = w->ub[j], c = w->obj[j];
    if (!(l < u - kZeroCost)) continue;
    // Up: the row of the only positive entry, when the cost does not oppose moving up;
    // down: the row of the only negative entry likewise. -2 open, -1 no candidate.
    int up = c <= kZeroCost ? -2 : -1, down = c >= -kZeroCost ? -2 : -1;
    double up_coef = 0, down_coef = 0;
    bool equality = false;
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 2;
      if (n->col < 0) continue;
      if (w->sense[n->row] == '=') {
        equality = true;
        break;
      }
      int& side = n->value > 0 ? up : down;
      double& coef = n->value > 0 ? up_coef : down_coef;
      if (side == -2 && w->sense[n->row] == '<') {
        side = n->row;
        coef = n->value;
      } else {
        side = -1;
      }
    }
    if (equality || (up < 0 && down < 0)) continue;
    double il = -inf, iu = inf;
    prepred_implied_column_bounds(w, j, 1, 0, -1, inf, 0.0, &il, &iu);
    if (down >= 0 && l > -inf && l - kImpliedSlack > il) down = -1;
    if (up >= 0 && u < inf && u + kImpliedSlack < iu) up = -1;
    if (integral(w, j)) {
      if (down >= 0 && !row_keeps_integrality(w, down, down_coef, &work)) down = -1;
      if (up >= 0 && !row_keeps_integrality(w, up, up_coef, &work)) up = -1;
    }
    if (up < 0 && down < 0) continue;
    const int r = up >= 0 && (down < 0 || w->row_len[up] <= w->row_len[down]) ? up : down;
    w->sense[r] = '=';
    ++w->eq_from_ineq;
    prepmark_mark_row(w->marks, r);
  }
  prepwork_add_work(w, work);
  return 0;
}

namespace {

// A singleton whose range moves its row by less than this while its cost moves the
// objective by more is left alone.
constexpr double kSingletonEffect = 1e-6;
// Cost magnitude beyond which a singleton of an inequality goes to dual fixing.
constexpr double kSingletonCostSign = 1e-9;
// Rows longer than this test an integral pivot by the row's common step.
constexpr int kShortIntegralRow = 9;
// A singleton whose cost is below this becomes the slack of its '=' row at any length.
constexpr double kSlackCostZero = 1e-10;
// Otherwise its pivot must reach this, its cost stay within kSlackCostMax and its row
// be no longer than kSlackRowLimit (the default of QUOR_PAR_PRESINGLECOL).
constexpr double kSlackPivotMin = 1e-6;
constexpr double kSlackCostMax = 1e6;
constexpr int kSlackRowLimit = 10;
// Columns of the singleton pass between two limit checks (a power of two).
constexpr int kLimitCheckEvery = 256;

// The substitution of j through row r (pivot a) keeps every other column's scale range
// within [1/K, K].
bool substitution_scales_ok(const PresolveWork* w, int j, int r, double a, double K, double* work) {
  for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
    *work += 2;
    if (n->col < 0 || n->col == j) continue;
    const double f = std::fabs(n->value / a);
    if (std::min(w->col_min_scale[n->col], f * w->col_min_scale[j]) < 1.0 / K) return false;
    if (std::max(w->col_max_scale[n->col], f * w->col_max_scale[j]) > K) return false;
  }
  return true;
}

// An integral column substituted through row r stays integral: in a short row every
// column is integral and the data over a are whole; in a long row a is the row's
// smallest magnitude and every datum a whole multiple of it.
bool substitution_keeps_integrality(const PresolveWork* w, int j, int r, double a, double* work) {
  if (w->row_len[r] <= kShortIntegralRow) {
    if (!whole(w->rhs[r] / a)) return false;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      *work += 4;
      if (n->col < 0 || n->col == j) continue;
      if (!integral(w, n->col) || !whole(n->value / a)) return false;
    }
    return true;
  }
  double m = std::fabs(w->rhs[r]) > kStepTol ? std::fabs(w->rhs[r]) : std::numeric_limits<double>::infinity();
  for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
    *work += 4;
    if (n->col < 0) continue;
    if (!integral(w, n->col)) return false;  // step 1e-10: below any pivot
    m = std::min(m, std::fabs(n->value));
  }
  if (!whole(std::fabs(w->rhs[r]) / m)) return false;
  for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
    if (n->col >= 0 && !whole(std::fabs(n->value) / m)) return false;
  return m + kStepTol >= std::fabs(a);
}

// Singleton of an '=' row that is not implied free: the side it leaves open (its upper
// side when that is infinite or implied by the row, else its lower side) lets the row
// become '<' with the column as its slack. The column leaves, substituted by the row in
// postsolve (record 2 with the open side), fixed at its other bound here; the row is
// negated first where needed so that '<' says the column stays within that bound.
int equality_slack(SolverEnv* env, PresolveWork* w, int j, MatrixNode* p, double inf, double K, double* work) {
  const int r = p->row;
  const double a = p->value, l = w->lb[j], u = w->ub[j], c = w->obj[j];
  int side = 0;  // 1 the upper side is open, 2 the lower side
  if (u >= inf) {
    side = 1;
  } else if (l <= -inf) {
    side = 2;
  } else {
    double il = -inf, iu = inf;
    prepred_implied_column_bounds(w, j, 1, 1, r, inf, a, &il, &iu);
    if (iu < u + kImpliedSlack) side = 1;
    else if (il > l - kImpliedSlack) side = 2;
  }
  if (side == 0) return 0;
  const double v = side == 1 ? l : u;
  if (std::fabs(v) >= inf) return 0;  // free column: implied free, handled above
  if (integral(w, j) && !substitution_keeps_integrality(w, j, r, a, work)) return 0;
  if (!substitution_scales_ok(w, j, r, a, K, work)) return 0;
  const double constant = w->rhs[r] / a;
  preputil_delete_entry(w, p);
  const int rc = preputil_push_column_substitution(env, w, side, j, r, w->row_head[r], w->row_len[r], constant, a);
  // The entry comes back in either case: the fixing below moves a v into the rhs.
  p->col = j;
  ++w->col_len[j];
  ++w->row_len[r];
  if (rc != 0) return rc;
  --w->removed_rows;  // the row stays
  if (std::fabs(c) >= kSlackCostZero) {
    w->obj_const += c * constant;
    w->obj[j] = 0.0;
    for (const MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      *work += 4;
      if (n->col >= 0 && n->col != j) w->obj[n->col] -= (c / a) * n->value;
    }
  }
  if ((side == 1 && a < 0) || (side == 2 && a > 0)) {
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
      *work += 3;
      if (n->col >= 0) n->value = -n->value;
    }
    w->rhs[r] = -w->rhs[r];
    std::swap(w->row_max_act[r], w->row_min_act[r]);
    w->row_max_act[r] = -w->row_max_act[r];
    w->row_min_act[r] = -w->row_min_act[r];
    std::swap(w->row_max_inf[r], w->row_min_inf[r]);
  }
  prepmark_mark_row(w->marks, r);
  prepmark_mark_columns_of_row(w->marks, w, r);
  w->sense[r] = '<';
  const int fixed = prepred_fix_column(env, w, j, 0, v, inf);
  w->col_len[j] = -3 - r;
  return fixed;
}

}  // namespace

int prepred_singleton_columns(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double K = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
  const int nf = param_int<param_row("NumericFocus")>(env);
  const int mode = param_int<param_row("QUOR_PAR_PRESINGLECOL")>(env);
  const bool dualred = param_int<param_row("DualReductions")>(env) != 0;
  const double z = nf == 1 ? 1e-11 : nf == 3 ? 1e-12 : 1e-10;
  // Longest '=' row through which a costed singleton becomes its slack. No setting
  // lifts the default limit of 10 yet, so the switch that would is taken as off.
  const int slack_rows = mode == 4 ? w->num_cols + 1 : (mode == -1 && w->num_rows > 10) ? kSlackRowLimit : 0;
  int count = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit(w->marks, w, &count, &list);
  if (count == 0) return 0;
  EnvBuffer<int> rows;
  if (!rows.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1)) return 10001;
  // The implied-bound and dual tests read the gaps: exact for the current bounds.
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  double work = 0;
  for (int s = 0; s < count; ++s) {
    // A restart can hand this pass most of the model's columns, each refreshing its
    // rows: the limits are asked within the pass, not only between passes.
    if ((s & (kLimitCheckEvery - 1)) == kLimitCheckEvery - 1)
      if (int rc = misc_check_limits(env, w->work_counter); rc != 0) return rc;
    const int j = list[s];
    work += 6;
    const int len = w->col_len[j];
    if (len < 0) continue;
    const double l = w->lb[j], u = w->ub[j], c = w->obj[j];
    if (l > u + ft) {
      w->bad_col = j;
      return kInfeasible;
    }
    if (u - l <= z) {
      // The fixing leaves the gaps of the column's rows stale: refreshed right after.
      // A column at zero with both bounds zero added nothing to its rows' activities and
      // moves no right-hand side, so their gaps stand; the refresh, a sum over each
      // whole row, would make a restart that fixed many columns of long rows quadratic.
      int nrows = 0;
      if (l != 0.0 || u != 0.0)
        for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
          if (n->col >= 0) rows.data()[nrows++] = n->row;
      if (int rc = prepred_fix_nearly_fixed_column(env, w, j, ft); rc != 0) return rc;
      if (nrows > 0) lpprep_recompute_row_activities(w, env, nrows, rows.data());
      continue;
    }
    if (!dualred) continue;
    if (w->col_flags[j] != 0 || len >= 2) {
      if (int rc = prepred_remove_row_defined_column(env, w, j, inf, ot); rc != 0) return rc;
      continue;
    }
    if (len == 0) {
      double v = 0;
      if (c > ot) {
        if (l <= -inf) {
          w->bad_col = j;
          return kUnbounded;
        }
        v = l;
      } else if (c < -ot) {
        if (u >= inf) {
          w->bad_col = j;
          return kUnbounded;
        }
        v = u;
      } else {
        v = l > -inf ? l : (u < inf ? u : 0.0);
      }
      if (int rc = preputil_push_fixed_column(env, w, j, v); rc != 0) return rc;
      w->obj_const += v * c;
      w->obj[j] = 0.0;
      w->col_len[j] = -1;
      continue;
    }
    // Singleton column: its one live entry.
    MatrixNode* p = nullptr;
    for (MatrixNode* n = w->col_head[j]; n && !p; n = n->next_in_col) {
      work += 2;
      if (n->col >= 0) p = n;
    }
    if (!p) continue;
    const char t = w->vtype ? w->vtype[j] : 'C';
    if (mode == 0 || (mode == 1 && t != 'C') || (mode == 2 && t == 'B')) continue;
    const int r = p->row;
    const double a = p->value;
    if ((u - l) * std::fabs(a) < kSingletonEffect && (u - l) * std::fabs(c) > kSingletonEffect) continue;
    const bool eq = w->sense[r] == '=';
    if (!eq && ((c > kSingletonCostSign && a > 0) || (c < -kSingletonCostSign && a < 0))) {
      if (int rc = prepred_remove_row_defined_column(env, w, j, inf, ot); rc != 0) return rc;
      continue;
    }
    bool implied_free = l <= -inf && u >= inf;
    if (!implied_free) {
      double il = -inf, iu = inf;
      prepred_implied_column_bounds(w, j, 1, 1, r, inf, a, &il, &iu);
      implied_free = (l <= -inf || il >= l - kImpliedSlack) && (u >= inf || iu <= u + kImpliedSlack);
    }
    const bool can_substitute = implied_free && (!integral(w, j) || substitution_keeps_integrality(w, j, r, a, &work)) &&
                                substitution_scales_ok(w, j, r, a, K, &work);
    if (can_substitute) {
      // x_j = rhs / a - sum a_k / a x_k; the row goes with it.
      const double constant = w->rhs[r] / a;
      preputil_delete_entry(w, p);
      if (int rc = preputil_push_column_substitution(env, w, 0, j, r, w->row_head[r], w->row_len[r], constant, a);
          rc != 0) {
        p->col = j;
        ++w->col_len[j];
        ++w->row_len[r];
        return rc;
      }
      w->obj_const += c * constant;
      w->obj[j] = 0.0;
      for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row) {
        work += 5;
        if (n->col < 0) continue;
        prepmark_mark_column(w->marks, n->col);
        w->obj[n->col] -= (c / a) * n->value;
        preputil_delete_entry(w, n);
      }
      w->row_len[r] = -3;
      w->col_len[j] = -3 - r;
      continue;
    }
    if (!eq) {
      if (int rc = prepred_remove_row_defined_column(env, w, j, inf, ot); rc != 0) return rc;
      continue;
    }
    if (implied_free) continue;  // integrality or scales refused the substitution
    const bool cheap = std::fabs(c) < kSlackCostZero;
    if (!cheap && !(std::fabs(a) >= kSlackPivotMin && std::fabs(c) <= kSlackCostMax && w->row_len[r] <= slack_rows))
      continue;
    if (int rc = equality_slack(env, w, j, p, inf, K, &work); rc != 0) return rc;
  }
  prepwork_add_work(w, std::max(work, 3.0));
  return 0;
}
