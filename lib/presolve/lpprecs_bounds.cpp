// Bound passes of the LP presolve on the compressed form: dual fixing of the singleton
// columns of a row, and the late propagation that writes implied bounds back into the
// declared bounds with a margin.
#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/prepmark.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Rooms and capacities beyond this are not worth reasoning about.
constexpr double kHugeRoom = 1e10;
// The singletons must overfill the room by more than this to be considered.
constexpr double kOverfill = 1e-6;
constexpr double kFillSlack = 1e-10;
// Propagated bounds beyond this magnitude are not taken.
constexpr double kPropagateLimit = 1e8;
// Written-back bounds only where the implied bound stays within this magnitude.
constexpr double kWriteBackLimit = 1e7;
// A row takes part in propagation while its entries are at least this share of its
// activity range (clamped to [1, 1e6]).
constexpr double kRelativeCoefFloor = 1e-10;
constexpr double kRangeClampHigh = 1e6;
constexpr double kCoefFloor = 1e-8;

// The margin grows with the bound and is at least 0.001: a bound of 100 gives 0.101.
double margin(double b) { return 0.001 * (1.0 + std::fabs(b)); }

// Tells whether row r can still give a bound. Removed rows have a negative row_len, and rows with
// no infinite contribution have no open side left to close. Two infinite contributions on the
// minimum side hide the residual of every column, so an inequality needs fewer than two there,
// while an equality may use its maximum side instead.
bool candidate(const PresolveWork* w, int r) {
  if (w->row_len[r] < 0) return false;
  const int nmin = w->row_min_inf[r], nmax = w->row_max_inf[r];
  return nmin + nmax > 0 && (nmin < 2 || (w->sense[r] == '=' && nmax < 2));
}

}  // namespace

// Treats the singleton columns of a row as a continuous knapsack. When they can overfill even the
// largest room the other columns leave, those with the least gain per unit of activity are fixed
// at the bound that keeps the row's activity lowest, because the better ones fill the room without
// them.
int lpprecs_dual_fix_row_singletons(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only || w->barrier_only || w->num_pwl_cols > 0) return 0;
  if (param_int<param_row("DualReductions")>(env) == 0) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  int n = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &n, &list);
  EnvBuffer<int> cols;
  EnvBuffer<double> keys, coefs;
  const std::size_t cap = static_cast<std::size_t>(w->num_cols) + 1;
  if (!cols.alloc_zeroed(env, cap) || !keys.alloc_zeroed(env, cap) || !coefs.alloc_zeroed(env, cap))
    return kOutOfMemory;
  for (int s = 0; s < n; ++s) {
    const int r = list[s];
    // An equality is read as two inequalities, first negated (o = -1) and then as it stands. An
    // inequality gets the second reading only.
    for (int o = w->sense[r] == '=' ? -1 : 1; o <= 1; o += 2) {
      // Retested for each direction, since fixing columns in the first one can change the row.
      if (w->row_len[r] < 0) break;
      double room = o * w->rhs[r], fill = 0;
      int single = 0;
      bool unbounded_room = false;
      lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
        const double b = o * a;
        if (w->col_len[k] != 1 || w->col_flags[k] != 0) {
          // The other columns are taken at the bounds that minimise their activity, so room is the
          // most that could be left for the singletons. Flagged columns count here even when they
          // have a single entry.
          const double bound = b > 0 ? w->lb[k] : w->ub[k];
          if (std::fabs(bound) >= inf) unbounded_room = true;
          else room -= b * bound;
        } else {
          ++single;
          const double bound = b >= 0 ? w->ub[k] : w->lb[k];
          if (std::fabs(bound) >= inf) fill = kHugeRoom;
          else fill += b * bound;
        }
      });
      // A row made up of singletons alone is skipped, as is one with fewer than two of them, where
      // there is no order to exploit.
      if (unbounded_room || single < 2 || single == w->row_len[r] || room >= kHugeRoom || fill >= kHugeRoom ||
          fill < room + kOverfill)
        continue;
      int m = 0;
      lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
        if (w->col_len[k] != 1 || w->col_flags[k] != 0) return;
        cols[static_cast<std::size_t>(m)] = k;
        coefs[static_cast<std::size_t>(k)] = o * a;
        // The key is the objective gain per unit of row activity in a minimisation, so ascending
        // order puts the least worthwhile column first.
        keys[static_cast<std::size_t>(k)] = -w->obj[k] / (o * a);
        ++m;
      });
      sort_index_by_dbl_asc(m, keys.data(), cols.data());
      int taken = 0;
      for (int t = 0; t < m; ++t) {
        const int k = cols[static_cast<std::size_t>(t)];
        const double e = std::fabs((w->ub[k] - w->lb[k]) * coefs[static_cast<std::size_t>(k)]);
        if (e > kHugeRoom) break;
        // Here fill is what the columns not yet taken can still reach. With room 5 and three
        // columns of coefficient 1 in [0, 3], fill goes 9, 6, 3: the first column is taken and the
        // second stops the loop.
        fill -= e;
        if (fill < room - kFillSlack) break;
        ++taken;
      }
      for (int t = 0; t < taken; ++t) {
        const int k = cols[static_cast<std::size_t>(t)];
        const double v = coefs[static_cast<std::size_t>(k)] > 0 ? w->lb[k] : w->ub[k];
        if (int rc = lpprecs_fix_column(env, w, k, 1, v, inf); rc != 0) return rc;
      }
      // Both arrays are indexed by column, so only the m entries written are cleared, which leaves
      // them zero for the next row without a pass over all columns.
      for (int t = 0; t < m; ++t) {
        const int k = cols[static_cast<std::size_t>(t)];
        keys[static_cast<std::size_t>(k)] = 0;
        coefs[static_cast<std::size_t>(k)] = 0;
      }
    }
  }
  return 0;
}

// Works in two stages on copies of the bounds: queue-driven propagation that closes infinite
// sides, then one call for the bounds implied by all live rows. Only the last loop writes to w->lb
// and w->ub, and only with a margin, so that a written bound stays looser than the implied one.
int lpprecs_propagate_and_relax_bounds(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const int ncols = w->num_cols, nrows = w->num_rows;
  double* lo = w->dim.dbl_a;
  double* up = w->dim.dbl_b;
  std::copy(w->lb, w->lb + ncols, lo);
  std::copy(w->ub, w->ub + ncols, up);
  std::int64_t k = 0, S = 0;
  for (int j = 0; j < ncols; ++j)
    if (w->col_len[j] > 0) {
      ++k;
      S += w->col_len[j];
    }
  lpprecs_charge(w, 4.0 * ncols);
  if (k == 0) return 0;
  int propagated = 0;
  // Propagation walks whole columns after each new bound, so it is left out when the live columns
  // average 1000 entries or more.
  if (w->matrix_class != 1 && S < 1000 * k) {
    EnvBuffer<int> cur, next;
    EnvBuffer<unsigned char> noted;
    if (!cur.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1) ||
        !next.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1) ||
        !noted.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1))
      return kOutOfMemory;
    int nc = 0;
    for (int r = 0; r < nrows; ++r)
      if (candidate(w, r)) cur[static_cast<std::size_t>(nc++)] = r;
    lpprecs_charge(w, 8.0 * nrows);
    // Ends because each update turns an infinite side into a finite one, and a round without
    // updates notes no rows.
    while (nc > 0) {
      int nn = 0;
      for (int t = 0; t < nc; ++t) {
        const int r = cur[static_cast<std::size_t>(t)];
        if (w->row_len[r] < 0) continue;
        const bool eq = w->sense[r] == '=';
        // Activities are kept net of the right-hand side, so a row is violated for sure when its
        // minimum exceeds zero, or for an equality when its maximum falls below zero, beyond the
        // tolerance.
        if ((w->row_min_inf[r] == 0 && w->row_min_act[r] > ft) ||
            (eq && w->row_max_inf[r] == 0 && w->row_max_act[r] < -ft)) {
          w->bad_row = r;
          return kInfeasible;
        }
        // Asked again because updates made earlier in this round may have changed the row's
        // counts.
        if (!candidate(w, r)) continue;
        const double h = std::clamp(w->row_max_act[r] - w->row_min_act[r], 1.0, kRangeClampHigh);
        int bad = -1;
        lpprecs_for_row(w, r, [&](std::int64_t, int c, double a) {
          if (bad >= 0 || std::fabs(a) < h * kRelativeCoefFloor) return;
          const bool lo_open = lo[c] <= -inf, up_open = up[c] >= inf;
          if (!lo_open && !up_open) return;
          // Read afresh for each entry, since a bound taken for an earlier column of this row has
          // already changed these values.
          const double gmax = w->row_max_act[r], gmin = w->row_min_act[r];
          const int nmax = w->row_max_inf[r], nmin = w->row_min_inf[r];
          const double l = lo[c], u = up[c];
          double L = -inf, U = inf;
          if (a > kCoefFloor) {
            // The column's own share is taken out of the minimum. For 2x + y <= 10 with x >= 1 and
            // y >= 0, gmin is 2 - 10 = -8, so U = 1 + 8 / 2 = 5.
            if (nmin == 0) U = l - gmin / a;
            else if (nmin == 1 && l <= -inf) U = -gmin / a;
            if (eq) {
              if (nmax == 0) L = u - gmax / a;
              else if (nmax == 1 && u >= inf) L = -gmax / a;
            }
          } else if (a < -kCoefFloor) {
            if (nmin == 0) L = u - gmin / a;
            else if (nmin == 1 && u >= inf) L = -gmin / a;
            if (eq) {
              if (nmax == 0) U = l - gmax / a;
              else if (nmax == 1 && l <= -inf) U = -gmax / a;
            }
          }
          auto note_rows = [&] {
            lpprecs_for_col(w, c, [&](std::int64_t, int i, double) {
              // The noted flag keeps a row from entering next twice, which also keeps nn within
              // the buffer's nrows + 1 entries.
              if (!noted[static_cast<std::size_t>(i)]) {
                noted[static_cast<std::size_t>(i)] = 1;
                next[static_cast<std::size_t>(nn++)] = i;
              }
            });
          };
          if (lo_open && L > -kPropagateLimit && L > -inf) {
            if (L > up[c] + ft) {
              bad = c;
              return;
            }
            ++propagated;
            // The infinite contribution becomes a finite one in every row of the column: the count
            // drops and the product joins the sum. A lower bound feeds the minimum side for a
            // positive entry and the maximum side otherwise.
            lpprecs_for_col(w, c, [&](std::int64_t, int i, double ai) {
              if (ai > 0) {
                --w->row_min_inf[i];
                w->row_min_act[i] += L * ai;
              } else {
                --w->row_max_inf[i];
                w->row_max_act[i] += L * ai;
              }
            });
            note_rows();
            lo[c] = L;
          }
          if (up_open && U < kPropagateLimit && U < inf) {
            // lo[c] may have been set just above, so this also catches a row whose two new bounds
            // cross each other.
            if (U < lo[c] - ft) {
              bad = c;
              return;
            }
            ++propagated;
            lpprecs_for_col(w, c, [&](std::int64_t, int i, double ai) {
              if (ai > 0) {
                --w->row_max_inf[i];
                w->row_max_act[i] += U * ai;
              } else {
                --w->row_min_inf[i];
                w->row_min_act[i] += U * ai;
              }
            });
            note_rows();
            up[c] = U;
          }
        });
        lpprecs_charge(w, 15.0 * std::max(0, w->crow_len[r]));
        if (bad >= 0) {
          w->bad_col = bad;
          return kInfeasible;
        }
      }
      nc = 0;
      for (int t = 0; t < nn; ++t) {
        const int r = next[static_cast<std::size_t>(t)];
        // The flag is cleared even for rows that are not candidates now, so that a later round can
        // note them again.
        noted[static_cast<std::size_t>(r)] = 0;
        if (candidate(w, r)) cur[static_cast<std::size_t>(nc++)] = r;
      }
      lpprecs_charge(w, 11.0 * nn);
    }
  }
  EnvBuffer<int> rows;
  if (!rows.alloc_zeroed(env, static_cast<std::size_t>(nrows) + 1)) return kOutOfMemory;
  int nr = 0;
  for (int r = 0; r < nrows; ++r)
    if (w->row_len[r] >= 0) rows[static_cast<std::size_t>(nr++)] = r;
  lpprecs_charge(w, 2.0 * nrows);
  int implied = 0;
  if (int rc = lpprecs_implied_bounds_from_rows(w, env, rows.data(), nr, lo, up, &implied); rc != 0) return rc;
  if (implied + propagated == 0) return 0;
  auto inside = [](double b) { return b > -kWriteBackLimit && b < kWriteBackLimit; };
  const bool free_side = param_int<param_row("Method")>(env) == 2 || w->barrier_only;
  for (int j = 0; j < ncols; ++j) {
    if (w->col_len[j] <= 0) continue;
    const double l = w->lb[j], u = w->ub[j];
    if (free_side) {
      // In this mode only columns free on both sides are touched, and they receive one bound at
      // most, the upper one if it is usable.
      if (l > -inf || u < inf || (w->col_flags[j] & (kColQrowQuad | kColQrowLin))) continue;
      if (inside(up[j])) w->ub[j] = up[j] + margin(up[j]);
      else if (inside(lo[j])) w->lb[j] = lo[j] - margin(lo[j]);
    } else {
      if (l <= -inf && u >= inf) continue;
      // The loosened bound must still improve on the declared one. An implied lower bound of 100
      // is written as 99.899, and only if l is below that.
      if (inside(lo[j]) && l < lo[j] - margin(lo[j])) w->lb[j] = lo[j] - margin(lo[j]);
      if (inside(up[j]) && up[j] + margin(up[j]) < u) w->ub[j] = up[j] + margin(up[j]);
    }
  }
  lpprecs_charge(w, 12.0 * ncols);
  w->tightened_bounds += implied + propagated;
  return 0;
}
