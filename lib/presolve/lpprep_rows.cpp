// Row passes of the main presolve on the entry lists: singleton rows become bounds,
// empty and free rows go, rows that can never bind go, tiny coefficients move into the
// right-hand side, and bounds tighten from row activities. Also the activity of one
// row and the one-side implied bound that the bound passes share.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "presolve/standins.h"
#include "runtime/param.h"

namespace {

// Shrinks the problem row by row and turns rows into column bounds. The cached activities
// (row_min_act, row_max_act) are read as the smallest and largest row value minus the right-hand
// side, so a '<' row holds when its value there is at most zero; infinite contributions are
// counted apart. A removed row gets a negative length, and list walks step over nodes whose column
// is negative. Bound changes go through prepred_update_activities before the new bounds are
// stored, and touched columns are marked. The passes return 0, the infeasible code with bad_row or
// bad_col set, or a helper's error code.
constexpr int kInfeasible = 3;
// Singleton coefficients below this are left alone (their bound would be unreliable).
constexpr double kSingletonCoefMin = 1e-8;
// A new bound this close to an existing one is no change.
constexpr double kSameBound = 1e-10;
// A '<' row whose right-hand side reaches this holds whatever its entries do.
constexpr double kFreeRowRhs = 1e20;
// Implied bounds from rows: coefficients below this share of the activity range are skipped.
constexpr double kPropCoefShare = 1e-10;
// Implied bounds must stay inside these limits to be taken.
constexpr double kPropLowerMin = -1e8, kPropLowerMax = 1e12;
// The limits mirror those of the lower bound: a bound that cuts off much of the line may be large,
// while one that barely restricts the column is refused beyond 1e8.
constexpr double kPropUpperMin = -1e12, kPropUpperMax = 1e8;
// Two bounds this close count as equal when a bound is taken.
constexpr double kPropEqual = 1e-13;

// Verdict on a row a*x against b, judged by comparing b/a with the column's present bounds.
enum SingletonKind { kRedundant = 0, kNewLower = 1, kNewUpper = 2, kFixes = 3, kViolated = 4 };

// Without a type array the columns all count as continuous.
bool integral(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }

// Deleted nodes stay linked with a negative column, so the head of the list need not be live.
// Callers must handle null even when the row length says one entry remains.
MatrixNode* first_live(PresolveWork* w, int i, double* work) {
  for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col >= 0) return n;
    *work += 2;
  }
  return nullptr;
}

}  // namespace

// Sums the finite contributions to both ends of a*x and counts the infinite ones, so a caller can
// still reason about a row with one unbounded column. The right-hand side is not subtracted here,
// unlike in the cached activities. For 2x - y with x in [0,3] and y in [1,4], the minimum is 0 - 4
// = -4 and the maximum 6 - 1 = 5. Deleted nodes add to the work but not to the sums.
void lpprep_row_activity(const PresolveWork* w, int i, double inf, int* nmin, double* amin, int* nmax, double* amax,
                         double* work) {
  *nmin = *nmax = 0;
  double lo = 0, hi = 0, visited = 0;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    visited += 7;
    if (n->col < 0) continue;
    const double a = n->value, l = w->lb[n->col], u = w->ub[n->col];
    const double to_max = a > 0 ? u : l, to_min = a > 0 ? l : u;
    if (std::fabs(to_max) >= inf) ++*nmax;
    else preputil_add_rounded(&hi, a * to_max, 1);
    if (std::fabs(to_min) >= inf) ++*nmin;
    else preputil_add_rounded(&lo, a * to_min, 0);
  }
  *amin = lo;
  *amax = hi;
  if (work) *work += visited;
}

// A '<' row is redundant when even its largest excess over the right-hand side stays below the
// tolerance. An equality also needs its smallest excess above minus the tolerance, so that both
// sides hold for any values within the bounds.
int lpprep_row_redundant(SolverEnv* env, const PresolveWork* w, int i) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  if (w->row_max_inf[i] != 0 || !(w->row_max_act[i] < ft)) return 0;
  return w->sense[i] != '=' || (w->row_min_inf[i] == 0 && w->row_min_act[i] > -ft);
}

// Takes one '<' side, where g is the finite part of the minimum activity less the right-hand side
// and k counts the infinite contributions. The outputs are written only when a bound follows, so
// callers must preset them. For 2x + y <= 10 with both columns at least 0, g is -10 and x gets the
// upper bound 0 + 10/2 = 5.
void lpprep_row_side_implied_bound(int k, double* out_upper, double* out_lower, double a, double g, double l,
                                   double u, double inf) {
  if (a > kSingletonCoefMin) {
    // g already contains a*l, so the other columns leave a slack of -g above l. Capping g at zero
    // keeps a violation within tolerance from pushing the new upper bound below l. With k at 1, a
    // bound follows only if this column is the infinite one, because then g covers just the
    // others.
    if (k == 0) *out_upper = l - std::min(g, 0.0) / a;
    else if (k == 1 && l <= -inf) *out_upper = -g / a;
  } else if (a < -kSingletonCoefMin) {
    // A negative coefficient takes its minimum at u. For -2x <= -4 with x at most 10, g is -20 + 4
    // = -16 and the lower bound becomes 10 - 8 = 2.
    if (k == 0) *out_lower = u - std::min(g, 0.0) / a;
    else if (k == 1 && u >= inf) *out_lower = -g / a;
  }
}

// An empty row reads 0 <= b or 0 = b, so its right-hand side alone decides between removal and
// infeasibility.
int lpprep_remove_empty_rows(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  double work = 0;
  int code = 0;
  for (int i = 0; i < w->num_rows && code == 0; ++i) {
    work += 3;
    if (w->row_len[i] == 0) {
      const double b = w->rhs[i];
      if ((w->sense[i] == '=' && std::fabs(b) > ft) || (w->sense[i] != '=' && b < -ft)) {
        w->bad_row = i;
        code = kInfeasible;
        break;
      }
      w->row_len[i] = -1;
      ++w->removed_rows;
    } else if (!w->compressed_only && w->row_len[i] > 0 && w->sense[i] != '=' && w->rhs[i] >= kFreeRowRhs) {
      for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        if (n->col < 0) continue;
        work += 3;
        prepmark_mark_column(w->marks, n->col);
        // The loop reads next_in_row after this call, so deletion must leave that link usable.
        preputil_delete_entry(w, n);
      }
      w->row_len[i] = -2;
      ++w->removed_rows;
    }
  }
  prepwork_add_work(w, work);
  return code;
}

// A negative n asks for the rows marked as changed instead of the caller's list. The row a*x
// against b becomes a bound at v = b/a, on the side given by the sign of a: -2x <= -6 gives x >=
// 3. An equality sets both bounds and then fixes the column.
int lpprep_singleton_rows_to_bounds(PresolveWork* w, SolverEnv* env, int n, const int* list, std::int64_t* out) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ift = param_dbl<param_row("IntFeasTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int submip = prep_env_submip_level(env);
  if (n < 0) prepmark_changed_rows(w->marks, &n, &list);
  std::int64_t removed = 0;
  double work = 11.0 * n;
  int code = 0;
  for (int t = 0; t < n && code == 0; ++t) {
    const int i = list[t];
    if (w->row_len[i] != 1) continue;
    MatrixNode* node = first_live(w, i, &work);
    if (!node) continue;
    const int j = node->col;
    const double a = node->value, b = w->rhs[i], l = w->lb[j], u = w->ub[j];
    if (std::fabs(a) < kSingletonCoefMin) continue;
    double v = b / a;
    int kind;
    if (w->sense[i] == '=') {
      // The distance is measured in units of the column, not of the row. With a = 0.01, missing a
      // bound by 2e-6 moves the row by only 2e-8, which is why the violated case below consults
      // the activities before giving up.
      kind = (v < l - ft || v > u + ft) ? kViolated : kFixes;
    } else if (a > 0) {
      kind = v >= u - kSameBound ? kRedundant : (v < l - ft ? kViolated : kNewUpper);
    } else {
      kind = v <= l + kSameBound ? kRedundant : (v > u + ft ? kViolated : kNewLower);
    }
    // Pull the value back into the bounds within the row's tolerance.
    const bool sets_lower = kind == kNewLower || kind == kFixes, sets_upper = kind == kNewUpper || kind == kFixes;
    // Here v passes u by no more than the tolerance. Shifting b by the row's tolerance gives the
    // loosest value the row accepts, and the max stops at u so the value moves no further than
    // needed. For -2x <= -6 with u = 2.9999998 and tolerance 1e-6, v goes from 3 to 2.9999998.
    if (sets_lower && v > u) v = std::max(u, (a > 0 ? b - ft : b + ft) / a);
    if (sets_upper && v < l) v = std::min(l, (a > 0 ? b + ft : b - ft) / a);
    if (kind == kViolated) {
      // The activities may still show the row holding within tolerance.
      if (submip < 2 && w->row_min_act[i] < ft && (w->row_max_act[i] > -ft || w->sense[i] != '=')) continue;
      w->bad_row = i;
      w->bad_col = j;
      code = kInfeasible;
      break;
    }
    // A redundant row changes no bound, so the activities of other rows stay valid and only the
    // column is marked.
    if (kind == kRedundant) {
      preputil_delete_entry(w, node);
      prepmark_mark_column(w->marks, j);
      w->row_len[i] = -1;
      ++removed;
      ++w->removed_rows;
      continue;
    }
    double L = l, U = u, fix_at = v;
    // In dual mode integer columns are not rounded either, so the bound stays the one the row
    // itself gives.
    if (preplog_dual_mode(w) || !integral(w, j)) {
      if (sets_lower) L = std::min(v, u);
      if (sets_upper) U = std::max(v, L);
    } else {
      // The integer within the rounding slack of v stands in for the row only while the
      // row holds there: at the integer it is off by |a| times the gap, so a coefficient
      // above 1 narrows the slack (1e6 b >= 2 left b at 0, a violation of 2).
      const double rt = std::fabs(a) > 1.0 ? ift / std::fabs(a) : ift;
      if (sets_lower) L = std::max(l, std::ceil(v - rt));
      if (sets_upper) U = std::min(u, std::floor(v + rt));
      // An equality with a fractional value ends here: 2x = 5 gives v = 2.5, a lower bound of 3
      // and an upper bound of 2.
      if (U < L) {
        w->bad_row = i;
        w->bad_col = j;
        code = kInfeasible;
        break;
      }
      const bool fractional = std::fabs(v - std::round(v)) > rt;
      // When rounding tightens nothing and v is not an integer, the row is kept, as the bounds do
      // not replace it.
      if (fractional && L <= l && U >= u) continue;
      // An integral column is fixed at its integer.
      if (kind == kFixes) fix_at = L;
    }
    if (preplog_dual_mode(w)) {
      const int flags = (sets_lower ? kBoundLower : 0) | (sets_upper ? kBoundUpper : 0) |
                        ((w->col_flags[j] & kColPwl) ? kBoundPwl : 0);
      // The record is pushed before the entry or the bounds change, so a failure leaves this row
      // as it was.
      if (int rc = preputil_push_record_7(env, w, j, i, flags, a, v); rc != 0) {
        code = rc;
        break;
      }
    }
    preputil_delete_entry(w, node);
    // The cached activities were built with the old bounds, hence both pairs are passed and w->lb
    // and w->ub are written only afterwards.
    prepred_update_activities(w, j, l, u, L, U, inf);
    w->lb[j] = L;
    w->ub[j] = U;
    prepmark_mark_column(w->marks, j);
    w->row_len[i] = -1;
    ++removed;
    ++w->removed_rows;
    if (kind == kFixes) {
      // The count handed back also includes the remaining entries of the fixed column, so it can
      // exceed the number of rows removed. The length must be read before the column is fixed.
      removed += std::max(0, w->col_len[j]);
      if (int rc = prepred_fix_column(env, w, j, 1, fix_at, inf); rc != 0) {
        code = rc;
        break;
      }
    }
  }
  prepwork_add_work(w, work);
  if (out) *out = removed;
  return code;
}

// Works through the rows to revisit: empty rows are checked and removed, redundant ones are
// emptied, and in the rest a coefficient too small to matter is replaced by its value at the
// column's lower bound.
int lpprep_drop_tiny_coefficients(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  // The size cap is looser for models with integer columns or quadratic rows; otherwise it follows
  // the optimality tolerance.
  const double cmax = (w->is_mip || w->has_quad_rows) ? 1e-3 : 0.1 * ot;
  int count = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &rows);
  int listed = 0, code = 0;
  double work = 9.0 * count;
  for (int t = 0; t < count; ++t) {
    const int i = rows[t];
    if (w->row_len[i] == 0) {
      if (w->rhs[i] < -ft || (w->rhs[i] > ft && w->sense[i] == '=')) {
        w->bad_row = i;
        code = kInfeasible;
        break;
      }
      w->row_len[i] = -1;
      ++w->removed_rows;
      continue;
    }
    if (w->row_len[i] < 0) continue;
    if (lpprep_row_redundant(env, w, i)) {
      for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        if (n->col < 0) continue;
        work += 3;
        prepmark_mark_column(w->marks, n->col);
        preputil_delete_entry(w, n);
      }
      w->row_len[i] = -2;
      ++w->removed_rows;
      continue;
    }
    int dropped = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      const int j = n->col;
      const double a = std::fabs(n->value);
      // The test bounds how far the entry can move the row over the column's range, and the row
      // length shares the allowance among the entries. With 10 entries, a range of 1 and a
      // tolerance of 1e-6, coefficients below 1e-9 go. A column with a huge range fails the test
      // by itself.
      if (a * (w->ub[j] - w->lb[j]) * w->row_len[i] < 0.01 * ft && a < cmax) {
        prepmark_mark_column(w->marks, j);
        w->rhs[i] -= n->value * w->lb[j];
        preputil_delete_entry(w, n);
        ++dropped;
      }
    }
    work += 6.0 * std::max(0, w->row_len[i]);
    if (dropped > 0) {
      prepmark_mark_row(w->marks, i);
      w->row_scratch[listed++] = i;
      w->modified_coefs += dropped;
    }
  }
  prepwork_add_work(w, work);
  // Dropped entries and shifted right-hand sides leave these rows' cached activities stale. The
  // loop breaks rather than returns on infeasibility, so this step and the clearing of row_scratch
  // still run.
  if (listed > 0) lpprep_recompute_row_activities(w, env, listed, w->row_scratch);
  std::fill(w->row_scratch, w->row_scratch + listed, 0);
  return code;
}

// Derives column bounds from the cached activities of the rows to revisit. NumericFocus makes it
// more cautious: it raises the coefficient threshold, demands wider ranges and from 2 on leaves
// continuous columns alone.
int lpprep_propagate_row_bounds(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ift = param_dbl<param_row("IntFeasTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int nf = param_int<param_row("NumericFocus")>(env);
  const int prebound = param_int<param_row("QUOR_PAR_PREBOUND")>(env);
  int count = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &rows);
  double work = 8.0 * count;
  for (int t = 0; t < count; ++t) {
    const int i = rows[t];
    if (w->row_len[i] <= 0) continue;
    const bool eq = w->sense[i] == '=';
    // If even the smallest excess is above the tolerance, no point within the bounds satisfies the
    // row; an equality fails likewise when its largest excess is below minus the tolerance.
    if ((w->row_min_inf[i] == 0 && w->row_min_act[i] > ft) ||
        (eq && w->row_max_inf[i] == 0 && w->row_max_act[i] < -ft)) {
      w->bad_row = i;
      prepwork_add_work(w, work);
      return kInfeasible;
    }
    if (nf >= 1 && w->row_len[i] == 1) {
      // A singleton row at its activity limit forces its column to the matching bound.
      double unused = 0;
      MatrixNode* node = first_live(w, i, &unused);
      if (!node) continue;
      const int j = node->col;
      const double a = node->value, gmin = w->row_min_act[i], gmax = w->row_max_act[i];
      const bool wide = std::fabs((w->ub[j] - w->lb[j]) * a) >= 1000 * ft;
      double at = 0;
      bool forced = false;
      // A minimum excess of about zero leaves the column only the end where that minimum is
      // reached. For 2x <= 6 with x in [3,5] the minimum is 6 - 6 = 0 and x is fixed at 3. The
      // range test demands that the column can move the row by at least 1000 tolerances.
      if (w->row_min_inf[i] == 0 && gmin > -1e-10 && gmin < ft / 100 && wide) {
        at = a > 0 ? w->lb[j] : w->ub[j];
        forced = true;
      } else if (eq && w->row_max_inf[i] == 0 && gmax > -ft / 100 && gmax < 1e-10 && wide) {
        at = a > 0 ? w->ub[j] : w->lb[j];
        forced = true;
      }
      if (forced) {
        preputil_delete_entry(w, node);
        w->row_len[i] = -2;
        ++w->removed_rows;
        if (int rc = prepred_fix_column(env, w, j, 1, at, inf); rc != 0) {
          prepwork_add_work(w, work);
          return rc;
        }
        continue;
      }
    }
    double R = w->row_max_act[i] - w->row_min_act[i];
    // Clamping to [1, 1e6] keeps the skip threshold between 1e-10 and 1e-4 before the focus
    // factor. With R = 5e4 and no focus, coefficients below 5e-6 are skipped.
    if (R <= 1) R = 1;
    else if (R > 1e6) R = 1e6;
    if (nf == 1) R *= 10;
    else if (nf >= 2) R *= 100;
    work += 11.0 * w->row_len[i];
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0 || std::fabs(n->value) < kPropCoefShare * R) continue;
      const int j = n->col;
      const double a = n->value, l = w->lb[j], u = w->ub[j];
      double L = l, U = u;
      // The activities are read anew for each entry, so a bound tightened earlier in this row can
      // count for the later ones.
      lpprep_row_side_implied_bound(w->row_min_inf[i], &U, &L, a, w->row_min_act[i], l, u, inf);
      if (eq) {
        double L2 = l, U2 = u;
        // The other side of an equality is the negated row, whose minimum is minus the maximum and
        // whose infinite count is that of the maximum. The tighter result of both sides is kept.
        lpprep_row_side_implied_bound(w->row_max_inf[i], &U2, &L2, -a, -w->row_max_act[i], l, u, inf);
        L = std::max(L, L2);
        U = std::min(U, U2);
      }
      if (integral(w, j)) {
        L = std::ceil(L - ift);
        U = std::floor(U + ift);
      } else {
        if (nf >= 2) continue;
        // A crossing within the tolerance is treated as touching, so the bound is put exactly on
        // the opposite one instead of making the column infeasible.
        if (L > u && L <= u + ft) L = u;
        if (U < l && U >= l - ft) U = l;
        if (nf == 1 && !(L == U || U - L >= 100 * ft)) continue;
        // A nearly closed range on a continuous column is widened outward to whole numbers: [2.3,
        // 2.300001] becomes [2, 3]. The step test below then decides whether that still improves
        // the old bounds.
        if (nf == 0 && prebound <= 1 && L != U && U - L < 10 * ft) {
          L = std::floor(L + 1e-13);
          U = std::ceil(U - 1e-13);
        }
      }
      // Small gains are refused so that rows do not keep tightening each other in tiny steps.
      // Columns with quadratic terms accept a step a hundred times smaller.
      const double step = (w->col_flags[j] & (kColQuadObj | kColQrowQuad)) ? 10 * ft : 1000 * ft;
      const bool take_l = L > kPropLowerMin && L < kPropLowerMax && L > l && (U - L <= kPropEqual || L > l + step);
      const bool take_u = U > kPropUpperMin && U < kPropUpperMax && U < u && (U - L <= kPropEqual || U < u - step);
      if (!take_l) L = l;
      if (!take_u) U = u;
      if (!take_l && !take_u) continue;
      w->tightened_bounds += take_l + take_u;
      prepred_update_activities(w, j, l, u, L, U, inf);
      w->lb[j] = L;
      w->ub[j] = U;
      prepmark_mark_column(w->marks, j);
      // The bounds are already stored at this point, so on infeasibility the column is left with
      // crossed bounds.
      if (L > U + ft) {
        w->bad_col = j;
        prepwork_add_work(w, work);
        return kInfeasible;
      }
    }
  }
  prepwork_add_work(w, work);
  return 0;
}
