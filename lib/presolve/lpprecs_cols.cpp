// Column passes of the LP presolve on the compressed form: the pass over changed
// columns (crossing, nearly fixed, empty and singleton columns, dual fixing), the sweep
// of empty columns, and inequality rows made equalities by a column's cost.
#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/standins.h"
#include "presolve/prepmark.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kUnbounded = 5;
// Column ranges at or below these count as nearly fixed, by NumericFocus.
constexpr double kNearlyFixed = 1e-10;
constexpr double kNearlyFixedFocus1 = 1e-11;
constexpr double kNearlyFixedFocus3 = 1e-12;
// A singleton column whose range barely moves its row but whose cost it moves is left.
constexpr double kSingletonEffect = 1e-6;
// Cost and bound tests of the singleton-column rules.
constexpr double kCostSign = 1e-9;
constexpr double kImpliedSlack = 1e-9;
constexpr double kZeroCost = 1e-10;
constexpr double kBoundGap = 1e-10;
// Margin by which a bound that no longer binds is loosened: 0.001 x (1 + |b|).
double margin(double b) { return 0.001 * (1.0 + std::fabs(b)); }

// The value an empty column takes for its cost (5 when that side is infinite). The
// sweep prefers the cost's side within the tolerance as well.
int empty_value(const PresolveWork* w, int j, double ot, double inf, bool sweep, double* out) {
  // A clearly positive cost pulls to the lower bound and a clearly negative one to the upper.
  // Within the tolerance any finite bound will do, and a free column takes 0.
  const double c = w->obj[j], l = w->lb[j], u = w->ub[j];
  if (c > ot) {
    if (l <= -inf) return kUnbounded;
    *out = l;
  } else if (c < -ot) {
    if (u >= inf) return kUnbounded;
    *out = u;
  } else if (sweep && c < 0) {
    *out = u < inf ? u : (l > -inf ? l : 0.0);
  } else {
    *out = l > -inf ? l : (u < inf ? u : 0.0);
  }
  return 0;
}

// Removes empty column j at value v (record 1).
int remove_empty(SolverEnv* env, PresolveWork* w, int j, double v) {
  // The record is pushed first, so a failure returns before the objective and the column's length
  // are changed.
  if (int rc = lpprecs_push_fixed_column(env, w, j, v); rc != 0) return rc;
  w->obj_const += v * w->obj[j];
  w->obj[j] = 0.0;
  // A negative length marks the column as removed, and the passes here skip it.
  w->col_len[j] = -1;
  return 0;
}

// Negates row r in both orientations, with its activity data.
void negate_row(PresolveWork* w, int r) {
  double work = 0;
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
    work += 5;
    const int k = w->crow_col[q];
    w->crow_val[q] = -w->crow_val[q];
    if (k < 0) continue;
    for (std::int64_t p = w->ccol_start[k]; p < w->ccol_start[k] + std::max(0, w->ccol_len[k]); ++p) {
      work += 6;
      if (w->ccol_row[p] == r) w->ccol_val[p] = -w->ccol_val[p];
    }
  }
  w->rhs[r] = -w->rhs[r];
  // Negation turns the minimum into the maximum: activities of -8 and 4 become -4 and 8, and the
  // counts of infinite contributions change places with them.
  std::swap(w->row_max_inf[r], w->row_min_inf[r]);
  const double gmax = w->row_max_act[r];
  w->row_max_act[r] = -w->row_min_act[r];
  w->row_min_act[r] = -gmax;
  lpprecs_charge(w, work);
}

struct Ctx {
  SolverEnv* env;
  PresolveWork* w;
  double ft, ot, inf;
};

// A singleton column j (entry a in row r). 0 or a code; the column may stay.
int singleton_column(const Ctx& x, int j, int r, std::int64_t pos, double a) {
  PresolveWork* w = x.w;
  const double l = w->lb[j], u = w->ub[j], c = w->obj[j];
  // For example, a range of 1e-3 with entry 1e-5 moves the row by 1e-8, while a cost of 1 moves
  // the objective by 1e-3, so the column stays.
  if ((u - l) * std::fabs(a) < kSingletonEffect && (u - l) * std::fabs(c) > kSingletonEffect) return 0;
  const bool eq = w->sense[r] == '=';
  // Cost and entry have the same sign, so the cheaper direction also relaxes the '<' row, and dual
  // fixing can settle the column without the row.
  if (!eq && ((c > kCostSign && a > 0) || (c < -kCostSign && a < 0)))
    return lpprecs_dual_fix_column(x.env, w, j, x.inf, x.ot);
  const bool free_col = l <= -x.inf && u >= x.inf;
  double il = -x.inf, iu = x.inf;
  if (!free_col) lpprecs_implied_column_bounds(w, j, x.inf, &il, &iu);
  // A declared bound counts as redundant when it is infinite or when the row already implies it
  // within the slack. With both sides redundant the column can be treated as free.
  const bool low_ok = l <= -x.inf || il >= l - kImpliedSlack;
  const bool up_ok = u >= x.inf || iu <= u + kImpliedSlack;
  const bool quad = w->has_quad_rows != 0;
  if (free_col || (low_ok && up_ok)) {
    // Substitution: x_j = rhs / a - sum a_k / a x_k.
    w->ccol_row[pos] = -1;
    // The column and its entry are taken out before the record is pushed, and both writes are
    // undone if the push fails.
    w->col_len[j] = -1;
    const int others = w->row_len[r] - 1;
    const double constant = w->rhs[r] / a;
    const int rc = quad ? lpprecs_push_substitution(x.env, w, j, r, others, constant, a)
                        : lpprecs_push_substitution_full(x.env, w, 0, j, r, others, 0, constant, a);
    if (rc != 0) {
      w->ccol_row[pos] = r;
      w->col_len[j] = 1;
      return rc;
    }
    // Replacing x_j moves its cost onto the constant and the other columns. With c = 2, a = 4 and
    // rhs = 8 the constant grows by 4, and a column with entry 6 loses 3 from its cost.
    w->obj_const += c * constant;
    w->obj[j] = 0.0;
    double work = 0;
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
      work += 6;
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      // Each remaining column loses an entry and gets a new cost, so it is marked to be looked at
      // again.
      prepmark_mark_column(w->marks, k);
      w->obj[k] -= (c / a) * w->crow_val[q];
      --w->col_len[k];
      w->crow_col[q] = -1;
      lpprecs_drop_col_entry(w, k, r);
    }
    lpprecs_charge(w, work);
    w->crow_len[r] = -1;
    w->row_len[r] = -3;
    // The length also records the row: r = 5 gives -8. Values of -3 and below therefore stay apart
    // from the -1 of an empty column.
    w->col_len[j] = -3 - r;
    return 0;
  }
  if (!eq) return lpprecs_dual_fix_column(x.env, w, j, x.inf, x.ot);
  // From here on the row is an equality and the column has a bound that matters. It can serve as a
  // slack only if its cost is negligible.
  if (std::fabs(c) >= kZeroCost) return 0;
  // Equality slack: the column absorbs one side of the row, which becomes '<'.
  int side;
  // Side 1 drops the upper bound and keeps l; side 2 drops the lower bound and keeps u. The
  // dropped bound must be infinite or implied by the row.
  if (u >= x.inf) side = 1;
  else if (l <= -x.inf) side = 2;
  else if (iu < u + kImpliedSlack) side = 1;
  else if (il > l - kImpliedSlack) side = 2;
  else return 0;
  w->ccol_row[pos] = -1;
  w->col_len[j] = -1;
  const int others = w->row_len[r] - 1;
  const double constant = w->rhs[r] / a;
  const int rc = quad ? lpprecs_push_substitution(x.env, w, j, r, others, constant, a)
                      : lpprecs_push_substitution_full(x.env, w, side, j, r, others, 0, constant, a);
  // Unlike in the substitution above, the column is put back even on success, because it is still
  // to be fixed at the bound it keeps.
  w->ccol_row[pos] = r;
  w->col_len[j] = 1;
  if (rc != 0) return rc;
  --w->removed_rows;  // the row stays
  // With a > 0 and x_j >= l the other terms can be at most rhs - a * l, which is already a '<'
  // row. In these two cases the inequality points the other way, so the row is negated first. For
  // 2x + y = 10 with x >= 0, the result is y <= 10.
  if ((side == 1 && a < 0) || (side == 2 && a > 0)) negate_row(w, r);
  prepmark_mark_row(w->marks, r);
  prepmark_mark_columns_of_row(w->marks, w, r);
  w->sense[r] = '<';
  if (int e = lpprecs_fix_column(x.env, w, j, 0, side == 1 ? l : u, x.inf); e != 0) return e;
  w->col_len[j] = -3 - r;
  return 0;
}

}  // namespace

// Tests each changed column in a fixed order: crossing bounds, nearly fixed, then the reductions
// that rest on the cost. Later tests rely on the earlier ones, so singleton_column sees just
// unflagged columns with one entry and a real range.
int lpprecs_column_pass(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const Ctx x{env, w, param_dbl<param_row("FeasibilityTol")>(env), param_dbl<param_row("OptimalityTol")>(env),
              param_dbl<param_row("QUOR_PAR_INFBOUND")>(env)};
  const int focus = param_int<param_row("NumericFocus")>(env);
  const double z = focus == 1 ? kNearlyFixedFocus1 : focus == 3 ? kNearlyFixedFocus3 : kNearlyFixed;
  const bool dualred = param_int<param_row("DualReductions")>(env) != 0;
  int n = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit(w->marks, w, &n, &list);
  for (int s = 0; s < n; ++s) {
    const int j = list[s];
    // Read at the column's turn, since work on earlier columns of the list can remove this one or
    // shorten it.
    const int len = w->col_len[j];
    if (len < 0) continue;
    const double l = w->lb[j], u = w->ub[j];
    if (l > u + x.ft) {
      w->bad_col = j;
      return kInfeasible;
    }
    // Bounds that cross by no more than the tolerance also end up here, because their range is
    // negative.
    if (u - l <= z) {
      if (int rc = lpprecs_fix_nearly_fixed_column(env, w, j, x.ft); rc != 0) return rc;
      continue;
    }
    // With DualReductions off, crossing and nearly fixed columns are still handled, but nothing
    // that argues from the cost.
    if (!dualred) continue;
    if (w->col_flags[j] != 0 || len >= 2) {
      if (int rc = lpprecs_dual_fix_column(env, w, j, x.inf, x.ot); rc != 0) return rc;
      continue;
    }
    if (len == 0) {
      double v = 0;
      if (int rc = empty_value(w, j, x.ot, x.inf, false, &v); rc != 0) {
        w->bad_col = j;
        return rc;
      }
      if (int rc = remove_empty(env, w, j, v); rc != 0) return rc;
      continue;
    }
    std::int64_t pos = -1;
    int r = -1;
    double a = 0;
    lpprecs_for_col(w, j, [&](std::int64_t q, int i, double v) {
      pos = q;
      r = i;
      a = v;
    });
    lpprecs_charge(w, 3.0 * std::max(0, w->ccol_len[j]));
    if (pos < 0) continue;
    if (int rc = singleton_column(x, j, r, pos, a); rc != 0) return rc;
  }
  return 0;
}

// Sweeps all columns rather than the changed ones: first it removes the empty, unflagged ones,
// then it fixes those with entries whose range has closed to within kBoundGap.
int lpprecs_empty_columns(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] != 0 || w->col_flags[j] != 0) continue;
    double v = 0;
    if (int rc = empty_value(w, j, ot, inf, true, &v); rc != 0) {
      w->bad_col = j;
      return rc;
    }
    if (int rc = remove_empty(env, w, j, v); rc != 0) return rc;
  }
  lpprecs_charge(w, 8.0 * w->num_cols);
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] <= 0 || !(w->ub[j] < w->lb[j] + kBoundGap)) continue;
    if (int rc = lpprecs_fix_nearly_fixed_column(env, w, j, ft); rc != 0) return rc;
  }
  lpprecs_charge(w, 4.0 * w->num_cols);
  return 0;
}

// Looks for a column whose cost pushes it one way while a single inequality stops it. That row can
// be taken as tight at an optimum, provided the column's own bound on that side is infinite or
// implied by the rows.
int lpprecs_rows_to_equalities(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const bool loosen = w->barrier_only ||
                      (param_int<param_row("QUOR_PAR_INTBASIS")>(env) <= 0 && prep_env_submip_level(env) < 2);
  int n = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit(w->marks, w, &n, &list);
  for (int s = 0; s < n; ++s) {
    const int j = list[s];
    if (w->col_len[j] <= 0 || w->col_flags[j] != 0) continue;
    const double l = w->lb[j], u = w->ub[j], c = w->obj[j];
    if (!(l < u - kBoundGap)) continue;
    // -1: not possible; -2: open; otherwise the row.
    int P = c >= -kZeroCost ? -2 : -1, Q = c <= kZeroCost ? -2 : -1;
    bool eq = false;
    lpprecs_for_col(w, j, [&](std::int64_t, int r, double a) {
      if (w->sense[r] == '=') eq = true;
      // In a '<' row a positive entry blocks an increase and a negative one a decrease. A second
      // blocking row rules the direction out, since either of them could be the tight one.
      int& side = a > 0 ? Q : P;
      if (side == -2) side = r;
      else if (side >= 0) side = -1;
    });
    lpprecs_charge(w, 4.0 * std::max(0, w->ccol_len[j]));
    // An equality limits the column in both directions, so no single inequality can be named as
    // the one that stops it.
    if (eq) continue;
    if (P < 0 && Q < 0) continue;
    double il = -inf, iu = inf;
    bool have = false;
    if (P >= 0 && l > -inf) {
      lpprecs_implied_column_bounds(w, j, inf, &il, &iu);
      have = true;
      // If the declared lower bound is tighter than the implied one, the column may stop there
      // before the row is tight, so the direction is dropped.
      if (l - kImpliedSlack > il) P = -1;
    }
    if (Q >= 0 && u < inf) {
      if (!have) lpprecs_implied_column_bounds(w, j, inf, &il, &iu);
      if (u + kImpliedSlack < iu) Q = -1;
    }
    if (P < 0 && Q < 0) continue;
    bool use_q = Q >= 0;
    // When both directions qualify, the shorter row is chosen, and a tie goes to Q.
    if (P >= 0 && Q >= 0) use_q = w->row_len[Q] <= w->row_len[P];
    const int r = use_q ? Q : P;
    if (!use_q && l > -inf && loosen) {
      const double nl = l - margin(l);
      // The activities are moved from the old bounds to the new ones together with the write to
      // w->lb, so rows and bounds stay in step. A lower bound of 10 becomes 9.989.
      lpprecs_update_activities(w, j, l, u, nl, u, inf);
      w->lb[j] = nl;
    } else if (use_q && u < inf && loosen) {
      const double nu = u + margin(u);
      lpprecs_update_activities(w, j, l, u, l, nu, inf);
      w->ub[j] = nu;
    }
    // For min -x with x + y <= 4 as the only row of x and no upper bound on x, Q is that row, and
    // it becomes x + y = 4.
    w->sense[r] = '=';
    ++w->eq_from_ineq;
    prepmark_mark_row(w->marks, r);
  }
  lpprecs_charge(w, 20.0 * n);
  return 0;
}
