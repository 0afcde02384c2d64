// Row passes of the LP presolve on the compressed form: empty and free rows, rows that
// can never be violated (and entries too small to matter), rows redundant or infeasible
// under implied bounds, forcing rows and singleton rows.
#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Removes or tightens rows of the working model, pass by pass, using row activities measured
// relative to the right-hand side. A negative row_len marks a removed row, and deleting an entry
// sets its crow_col to -1 and shortens the column. Most passes walk a list of rows supplied by the
// change marks, and mark what they alter. Removed rows are counted locally, so an exit must add
// the count to removed_rows. Infeasibility is reported as 3 with bad_row set.
constexpr int kInfeasible = 3;
// A '<' row whose right-hand side reaches this holds whatever its entries do.
constexpr double kFreeRowRhs = 1e20;
// An entry is dropped when its effect over its column's range, times the row length,
// stays below this share of FeasibilityTol.
constexpr double kDropShare = 0.01;
// The forcing-row tests: a minimum gap above this counts as at the bound, and columns
// whose range effect is below this many FeasibilityTol leave the row alone.
constexpr double kForcingSlack = 1e-10;
// With a FeasibilityTol of 1e-6, a row is left alone if some column can move its activity by less
// than 1e-4.
constexpr double kForcingRangeFactor = 100.0;
// A singleton row with a smaller coefficient is left as it is.
constexpr double kSingletonCoefFloor = 1e-8;
// A bound moves only by more than this.
constexpr double kBoundMove = 1e-10;
// The redundancy threshold scales with the row's activity range, within these limits.
constexpr double kScaleMax = 10000.0;

struct Tols {
  double ft, ot, inf;
  explicit Tols(SolverEnv* env)
      : ft(param_dbl<param_row("FeasibilityTol")>(env)),
        ot(param_dbl<param_row("OptimalityTol")>(env)),
        inf(param_dbl<param_row("QUOR_PAR_INFBOUND")>(env)) {}
};

// Empty row r: 3 when its right-hand side cannot be met.
bool empty_row_infeasible(const PresolveWork* w, int r, double ft) {
  // An empty row has activity 0, so a negative right-hand side fails for both senses and a
  // positive one only for an equality, each beyond the tolerance.
  return w->rhs[r] < -ft || (w->sense[r] == '=' && w->rhs[r] > ft);
}

// Every live entry of row r deleted and the row removed with the given length code;
// the columns are shortened (and marked when mark is set).
void drop_row(PresolveWork* w, int r, int code, bool mark, double per_entry) {
  // The column arrays keep their copies of the entries; the negative row length set after the loop
  // is what makes them dead. Counting the removed row is left to the caller.
  double work = 0;
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
    work += per_entry;
    const int k = w->crow_col[q];
    if (k < 0 || w->col_len[k] < 0) continue;
    w->crow_col[q] = -1;
    --w->col_len[k];
    if (mark) prepmark_mark_column(w->marks, k);
  }
  w->row_len[r] = code;
  lpprecs_charge(w, work);
}

}  // namespace

int lpprecs_empty_and_free_rows(PresolveWork* w, SolverEnv* env) {
  const Tols t(env);
  if (!w->compressed_only) {
    // On the entry lists: the list-form removal of the same rows.
    for (int i = 0; i < w->num_rows; ++i) {
      if (w->row_len[i] < 0) continue;
      if (w->row_len[i] == 0) {
        if (empty_row_infeasible(w, i, t.ft)) {
          w->bad_row = i;
          return kInfeasible;
        }
        preputil_remove_row(w, i);
      } else if (w->sense[i] != '=' && w->rhs[i] >= kFreeRowRhs) {
        preputil_remove_row(w, i);
      }
    }
    prepwork_add_work(w, 2.0 * w->num_rows);
    return 0;
  }
  int count = 0;
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    if (w->row_len[i] == 0) {
      if (empty_row_infeasible(w, i, t.ft)) {
        w->bad_row = i;
        w->removed_rows += count;
        return kInfeasible;
      }
      w->row_len[i] = -1;
      ++count;
    } else if (w->sense[i] != '=' && w->rhs[i] >= kFreeRowRhs) {
      drop_row(w, i, -2, false, 3);
      ++count;
    }
  }
  lpprecs_charge(w, 5.0 * w->num_rows);
  w->removed_rows += count;
  return 0;
}

int lpprecs_row_cleanup(PresolveWork* w, SolverEnv* env, int coef_flag) {
  if (!w->compressed_only) return lpprep_remove_empty_rows(w, env);
  const Tols t(env);
  // With quadratic rows the size limit is in effect switched off. Otherwise only entries below a
  // tenth of OptimalityTol may go, for instance 1e-7 for a tolerance of 1e-6.
  const double limit = w->has_quad_rows ? 1e100 : 0.1 * t.ot;
  int count = 0, n = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &n, &list);
  EnvBuffer<int> noted;
  if (!noted.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  int nnoted = 0;
  double work = 0;
  for (int s = 0; s < n; ++s) {
    const int r = list[s];
    const int len = w->row_len[r];
    if (len < 0) continue;
    if (len == 0) {
      if (empty_row_infeasible(w, r, t.ft)) {
        w->bad_row = r;
        w->removed_rows += count;
        lpprecs_charge(w, work);
        return kInfeasible;
      }
      w->row_len[r] = -1;
      ++count;
      continue;
    }
    // The activity values count only when no infinite contributions are left out of them. With a
    // tolerance of 1e-6, a range of -3 to 0 satisfies an inequality always, but not an equality,
    // whose lower end must also lie within tolerance.
    const bool never_violated =
        w->row_max_inf[r] == 0 && w->row_max_act[r] < t.ft &&
        (w->sense[r] != '=' || (w->row_min_inf[r] == 0 && w->row_min_act[r] > -t.ft));
    if (never_violated) {
      drop_row(w, r, -2, true, 4);
      ++count;
      continue;
    }
    if (!coef_flag) continue;
    int dropped = 0;
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
      work += 9;
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      const double a = w->crow_val[q];
      // With a = 1e-9, a column range of 1 and 5 live entries the effect is 5e-9, below the 1e-8
      // allowed at a tolerance of 1e-6. The length shrinks as entries go, so later entries are
      // tested against the current one.
      const double effect = std::fabs(a) * (w->ub[k] - w->lb[k]) * w->row_len[r];
      if (!(effect < kDropShare * t.ft) || !(std::fabs(a) < limit)) continue;
      prepmark_mark_column(w->marks, k);
      // The dropped term is replaced by its value at the lower bound, which moves to the
      // right-hand side.
      w->rhs[r] -= a * w->lb[k];
      --w->row_len[r];
      --w->col_len[k];
      w->crow_col[q] = -1;
      // The row stays live here, so unlike in drop_row the column's copy must be deleted as well
      // or it would still be read as an entry.
      lpprecs_drop_col_entry(w, k, r);
      ++dropped;
    }
    if (dropped > 0) {
      prepmark_mark_row(w->marks, r);
      noted[static_cast<std::size_t>(nnoted++)] = r;
      w->modified_coefs += dropped;
    }
  }
  lpprecs_charge(w, work);
  w->removed_rows += count;
  // Dropped entries and shifted right-hand sides leave the stored activities of these rows out of
  // date, so they are recomputed together after the loop.
  if (nnoted > 0) lpprecs_compute_activities(w, env, nnoted, noted.data());
  return 0;
}

int lpprecs_redundant_rows(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return lpprep_remove_empty_rows(w, env);
  const Tols t(env);
  int n = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &n, &list);
  double* lo = w->dim.dbl_a;
  double* up = w->dim.dbl_b;
  int changes = 0;
  if (int rc = lpprecs_implied_bounds_from_rows(w, env, list, n, lo, up, &changes); rc != 0) return rc;
  int count = 0;
  for (int s = 0; s < n; ++s) {
    const int r = list[s];
    const int len = w->row_len[r];
    if (len < 0) continue;
    if (len == 0) {
      if (empty_row_infeasible(w, r, t.ft)) {
        w->bad_row = r;
        w->removed_rows += count;
        return kInfeasible;
      }
      w->row_len[r] = -1;
      ++count;
      continue;
    }
    RowGaps g;
    lpprecs_row_activity_with_bounds(w, r, lo, up, w->rhs[r], t.inf, &g);
    // Wide rows need a clearer gap. A range from -300 to -1e-5 gives a scale near 300, so at a
    // tolerance of 1e-6 the maximum would have to be below about -3e-4, and the row stays.
    const double scale = std::clamp(g.gmax - g.gmin, 1.0, kScaleMax);
    // A maximum clearly below the right-hand side makes an inequality redundant, but means that an
    // equality can never be reached, so the same flag leads to removal or to infeasibility.
    const bool slack_max = g.nmax == 0 && g.gmax < -t.ft * scale;
    if (w->sense[r] != '=' && slack_max) {
      lpprecs_remove_row(w, r);
      ++count;
    } else if ((g.nmin == 0 && g.gmin > t.ft * scale) || (w->sense[r] == '=' && slack_max)) {
      w->bad_row = r;
      w->removed_rows += count;
      return kInfeasible;
    }
  }
  lpprecs_charge(w, 5.0 * n);
  w->removed_rows += count;
  return 0;
}

int lpprecs_forcing_rows(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const Tols t(env);
  int n = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &n, &list);
  int count = 0;
  for (int s = 0; s < n; ++s) {
    const int r = list[s];
    if (w->row_len[r] < 2) continue;
    double d;
    // When the smallest activity already equals the right-hand side, each column must sit at the
    // bound that produces it: x + y <= 0 with x, y >= 0 forces both to 0. Equalities can also be
    // forced from their largest activity, with direction -1.
    if (w->row_min_inf[r] == 0 && w->row_min_act[r] > -kForcingSlack && w->row_min_act[r] < t.ft) d = 1.0;
    else if (w->sense[r] == '=' && w->row_max_inf[r] == 0 && w->row_max_act[r] > -t.ft &&
             w->row_max_act[r] < kForcingSlack)
      d = -1.0;
    else continue;
    bool narrow = false;
    lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
      if (std::fabs((w->ub[k] - w->lb[k]) * a) < kForcingRangeFactor * t.ft) narrow = true;
    });
    lpprecs_charge(w, 5.0 * std::max(0, w->crow_len[r]));
    if (narrow) continue;
    if (int rc = lpprecs_push_forcing_row(env, w, d, r); rc != 0) {
      w->removed_rows += count;
      return rc;
    }
    // The record needed the live length, so the row is marked only after the push and is already
    // dead while its columns are being fixed.
    w->row_len[r] = -1;
    for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]); ++q) {
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      const double a = w->crow_val[q];
      w->crow_col[q] = -1;
      --w->col_len[k];
      // With d = 1 a positive coefficient reaches the minimum at the lower bound and a negative
      // one at the upper; d = -1 swaps them.
      const double v = d * a > 0 ? w->lb[k] : w->ub[k];
      if (int rc = lpprecs_fix_column(env, w, k, 1, v, t.inf); rc != 0) {
        w->row_len[r] = -2;
        // This row is already taken apart but not yet in count, hence the extra one.
        w->removed_rows += count + 1;
        return rc;
      }
    }
    w->row_len[r] = -2;
    ++count;
    lpprecs_charge(w, 6.0 * std::max(0, w->crow_len[r]));
  }
  w->removed_rows += count;
  return 0;
}

int lpprecs_singleton_rows(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const Tols t(env);
  int n = 0;
  const int* list = nullptr;
  prepmark_changed_rows(w->marks, &n, &list);
  int count = 0;
  const bool records = !w->has_quad_rows;
  for (int s = 0; s < n; ++s) {
    const int r = list[s];
    if (w->row_len[r] != 1) continue;
    std::int64_t pos = -1;
    // Deleted entries may still lie in the row's range, so the one live position has to be
    // searched for.
    lpprecs_for_row(w, r, [&](std::int64_t q, int, double) { pos = q; });
    lpprecs_charge(w, 2.0 * std::max(0, w->crow_len[r]));
    if (pos < 0) continue;
    const int j = w->crow_col[pos];
    const double a = w->crow_val[pos];
    if (std::fabs(a) < kSingletonCoefFloor) continue;
    const double l = w->lb[j], u = w->ub[j], b = w->rhs[r];
    double v = b / a;
    const double vp = (b + t.ft) / a, vm = (b - t.ft) / a;
    // Kind 1 raises the lower bound, 2 lowers the upper, 3 does both, 4 is a conflict and 0
    // changes nothing. For 2x = 6 with x in [0, 10], v is 3 and both bounds move, giving 3.
    int kind = 0;
    bool raise = false, cap = false;
    if (w->sense[r] == '=') {
      if (v < l - t.ft || v > u + t.ft) {
        kind = 4;
      } else {
        raise = v > l + kBoundMove;
        cap = v < u - kBoundMove;
        kind = (raise ? 1 : 0) + (cap ? 2 : 0);
        // A value past the upper bound by no more than the tolerance is pulled back to it, but no
        // further than the row allows with its right-hand side shifted by the tolerance. For a =
        // 1, b = 5, u = 4.9999995 and a tolerance of 1e-6, the limit is 4.999999, so v becomes u.
        if (raise && v > u) v = std::max(u, a > 0 ? vm : vp);
      }
    } else if (a > 0) {
      if (v < u - kBoundMove) {
        if (v < l - t.ft) {
          kind = 4;
        } else {
          kind = 2;
          cap = true;
        }
      }
    } else if (v > l + kBoundMove) {
      if (v > u + t.ft) {
        kind = 4;
      } else {
        kind = 1;
        raise = true;
        if (v > u) v = std::max(u, vp);
      }
    }
    if (cap && v < l) v = std::min(l, a > 0 ? vp : vm);
    if (kind == 4) {
      // The activity may still say the row can be met within tolerance.
      if (w->row_min_act[r] < t.ft && (w->row_max_act[r] > -t.ft || w->sense[r] != '=')) continue;
      w->bad_row = r;
      w->bad_col = j;
      w->removed_rows += count;
      return kInfeasible;
    }
    // Deleted ahead of the push, so a failed push has to put the column index back, as the row is
    // then still live.
    w->crow_col[pos] = -1;
    prepmark_mark_column(w->marks, j);
    if (kind == 0) {
      w->row_len[r] = -1;
      --w->col_len[j];
      ++count;
      continue;
    }
    if (records) {
      const int flags = kind | ((w->col_flags[j] & kColPwl) ? kBoundPwl : 0);
      if (int rc = lpprecs_push_singleton_row(env, w, j, r, flags, a, v); rc != 0) {
        w->crow_col[pos] = j;
        w->removed_rows += count;
        return rc;
      }
    }
    // The new bounds must not cross. If v is not below the old upper bound, the lower bound stops
    // at that upper bound, and a lowered upper bound never falls below the old lower one.
    double nl, nu;
    if (raise && v < u) {
      nl = v;
      nu = cap ? v : u;
    } else if (raise) {
      nl = u;
      nu = cap ? std::max(v, u) : u;
    } else {
      nl = l;
      nu = cap ? std::max(v, l) : u;
    }
    lpprecs_update_activities(w, j, l, u, nl, nu, t.inf);
    w->lb[j] = nl;
    w->ub[j] = nu;
    w->row_len[r] = -1;
    --w->col_len[j];
    ++count;
    // Both bounds moved, so the column is fixed once the row is gone and counted; a failure here
    // therefore adds the plain count.
    if (kind == 3)
      if (int rc = lpprecs_fix_column(env, w, j, 1, v, t.inf); rc != 0) {
        w->removed_rows += count;
        return rc;
      }
  }
  w->removed_rows += count;
  return 0;
}
