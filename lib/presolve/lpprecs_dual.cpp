// The dual-bound pass of the LP presolve. For min c x over '<' and '=' rows, the row
// duals y have bounds (y <= 0 for '<'), and each column's dual activity s_j = sum a_ij
// y_i - c_j (the reduced cost is -s_j) is constrained by the bounds of the column that
// can bind: '=' when neither can (s_j = 0), '>' when only the upper can (s_j >= 0), '<'
// when only the lower can (s_j <= 0), 'F' otherwise. These constraints propagate onto
// the dual bounds as rows propagate onto primal bounds; a column whose reduced cost then
// has a certain sign is fixed at the bound the sign selects, and an inequality whose
// dual is certainly nonzero becomes an equality.
#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// A bound can never bind when its row implies it within this.
constexpr double kImpliedSlack = 1e-9;
// Dual bounds move only by more than this many FeasibilityTol, never beyond 1e8.
constexpr double kImprovementFactor = 1000.0;
constexpr double kDualLimit = 1e8;
// Propagation stops after this many sweeps over the queue.
constexpr int kMaxSweeps = 11;
constexpr double kRangeFloor = 1e-10;
constexpr double kCostRelTol = 1e-13;
constexpr double kSignSlack = 1e-10;

enum Sense : char { kEq = '=', kGe = '>', kLe = '<', kFree = 'F' };

}  // namespace

int lpprecs_dual_bounds(PresolveWork* w, SolverEnv* env) {
  if (!w->compressed_only) return 0;
  // The bounds hold only if the model has an optimum: when the dual is infeasible
  // (an unbounded model) the propagation runs off and makes every row an equality,
  // cutting off the improving ray. An LP's solve checks the uncrushed point against
  // the model as given and settles it with the simplex; a model with a quadratic
  // objective or quadratic rows has no such check, so it must keep its rows.
  if (w->q_diag || w->has_quad_rows) return 0;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int presolve = param_int<param_row("Presolve")>(env);
  const int m = w->num_rows, n = w->num_cols;
  const std::size_t M = static_cast<std::size_t>(m) + 1, N = static_cast<std::size_t>(n) + 1;
  EnvBuffer<unsigned char> cls, queued, lowered;
  EnvBuffer<char> sense;
  EnvBuffer<int> imax, imin, order, bucket, queue, nmax, nmin;
  EnvBuffer<double> wlo, vup, smax, smin;
  if (!cls.alloc_zeroed(env, N) || !queued.alloc_zeroed(env, N) || !lowered.alloc_zeroed(env, N) || !sense.alloc_zeroed(env, N) ||
      !imax.alloc_zeroed(env, M) || !imin.alloc_zeroed(env, M) || !order.alloc_zeroed(env, N) ||
      !bucket.alloc_zeroed(env, M + 1) || !queue.alloc_zeroed(env, N) || !nmax.alloc_zeroed(env, N) ||
      !nmin.alloc_zeroed(env, N) || !wlo.alloc_zeroed(env, M) || !vup.alloc_zeroed(env, M) ||
      !smax.alloc_zeroed(env, N) || !smin.alloc_zeroed(env, N))
    return kOutOfMemory;
  double work = 0;
  // Flagged columns are out of the pass's sight until the dual bounds are set.
  for (int j = 0; j < n; ++j)
    if (w->col_flags[j] != 0 && w->col_len[j] >= 0) {
      w->col_len[j] -= m + 1;
      lowered[static_cast<std::size_t>(j)] = 1;
    }
  work += 2.0 * n;
  for (int i = 0; i < m; ++i) {
    imax[static_cast<std::size_t>(i)] = w->row_max_inf[i];
    imin[static_cast<std::size_t>(i)] = w->row_min_inf[i];
  }
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] <= 0) continue;
    cls[static_cast<std::size_t>(j)] = static_cast<unsigned char>((w->lb[j] <= -inf ? 1 : 0) | (w->ub[j] >= inf ? 2 : 0));
  }
  work += 6.0 * m + 4.0 * n;
  if (!w->barrier_only) {
    // Columns of positive length by length, shortest first (counting sort).
    int k = 0;
    for (int j = 0; j < n; ++j)
      if (w->col_len[j] > 0) ++bucket[static_cast<std::size_t>(std::min(w->col_len[j], m))];
    int sum = 0;
    for (int l = 0; l <= m; ++l) {
      const int c = bucket[static_cast<std::size_t>(l)];
      bucket[static_cast<std::size_t>(l)] = sum;
      sum += c;
    }
    for (int j = 0; j < n; ++j)
      if (w->col_len[j] > 0) order[static_cast<std::size_t>(bucket[static_cast<std::size_t>(std::min(w->col_len[j], m))]++)] = j;
    k = sum;
    work += 3.0 * m + 3.0 * n;
    // A bound never binds when a row implies it; the row's count of that side then
    // rises so that no later column leans on the same slack.
    for (int upper = 1; upper >= 0; --upper) {
      const unsigned char bit = upper ? 2 : 1;
      for (int t = 0; t < k; ++t) {
        const int j = order[static_cast<std::size_t>(t)];
        if (cls[static_cast<std::size_t>(j)] & bit) continue;
        const double l = w->lb[j], u = w->ub[j];
        const bool other_inf = upper ? l <= -inf : u >= inf;
        const int need = other_inf ? 1 : 0;
        bool shown = false;
        lpprecs_for_col(w, j, [&](std::int64_t, int i, double a) {
          if (shown) return;
          work += 8;
          const std::size_t ii = static_cast<std::size_t>(i);
          const bool eq = w->sense[i] == '=';
          const double base = other_inf ? 0.0 : (upper ? l : u);
          if (upper) {
            if (a > 0 && imin[ii] == need) shown = base - w->row_min_act[i] / a < u + kImpliedSlack;
            else if (a < 0 && eq && imax[ii] == need) shown = base - w->row_max_act[i] / a < u + kImpliedSlack;
          } else {
            if (a < 0 && imin[ii] == need) shown = base - w->row_min_act[i] / a > l - kImpliedSlack;
            else if (a > 0 && eq && imax[ii] == need) shown = base - w->row_max_act[i] / a > l - kImpliedSlack;
          }
        });
        if (!shown) continue;
        cls[static_cast<std::size_t>(j)] |= bit;
        lpprecs_for_col(w, j, [&](std::int64_t, int i, double a) {
          work += 4;
          const std::size_t ii = static_cast<std::size_t>(i);
          // The upper bound feeds the max side for a > 0; the lower bound the min side.
          if ((a > 0) == (upper == 1)) ++imax[ii];
          else ++imin[ii];
        });
      }
    }
  }
  for (int j = 0; j < n; ++j) {
    const unsigned char c = w->col_len[j] > 0 ? cls[static_cast<std::size_t>(j)] : 0;
    sense[static_cast<std::size_t>(j)] = c == 3 ? kEq : c == 1 ? kGe : c == 2 ? kLe : kFree;
  }
  for (int i = 0; i < m; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    if (w->row_len[i] > 0) {
      wlo[ii] = -inf;
      vup[ii] = w->sense[i] == '=' ? inf : 0.0;
    }
  }
  for (int j = 0; j < n; ++j)
    if (lowered[static_cast<std::size_t>(j)]) w->col_len[j] += m + 1;
  work += 6.0 * m + 4.0 * n;
  // Dual activities.
  auto add = [&](int* cnt, double* side, double a, double b, int up) {
    if (std::fabs(b) >= inf) ++*cnt;
    else preputil_add_rounded(side, a * b, up);
  };
  for (int j = 0; j < n; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    smax[jj] = smin[jj] = -w->obj[j];
    lpprecs_for_col(w, j, [&](std::int64_t, int i, double a) {
      work += 7;
      const std::size_t ii = static_cast<std::size_t>(i);
      add(&nmax[jj], &smax[jj], a, a > 0 ? vup[ii] : wlo[ii], 1);
      add(&nmin[jj], &smin[jj], a, a > 0 ? wlo[ii] : vup[ii], 0);
    });
  }
  // Propagation over a circular queue of columns.
  int head = 0, tail = 0, count = 0;
  for (int j = 0; j < n; ++j)
    if (w->col_len[j] >= 0) {
      queue[static_cast<std::size_t>(tail++)] = j;
      queued[static_cast<std::size_t>(j)] = 1;
      ++count;
    }
  if (tail == n) tail = 0;
  int sweeps = 0;
  int code = 0;
  // Moves side entries of every column of row i for dual bound old -> new.
  auto shift = [&](int i, double old_b, double new_b, bool upper_bound) {
    for (std::int64_t q = w->crow_start[i]; q < w->crow_start[i] + std::max(0, w->crow_len[i]); ++q) {
      const int k = w->crow_col[q];
      if (k < 0 || w->col_len[k] < 0) continue;
      work += 7;
      const double a = w->crow_val[q];
      const std::size_t kk = static_cast<std::size_t>(k);
      // The upper dual bound feeds the max side for a > 0, the lower one the min side.
      const bool max_side = (a > 0) == upper_bound;
      int* cnt = max_side ? &nmax[kk] : &nmin[kk];
      double* side = max_side ? &smax[kk] : &smin[kk];
      const int up = max_side ? 1 : 0;
      if (std::fabs(old_b) >= inf) --*cnt;
      else preputil_add_rounded(side, -a * old_b, up);
      preputil_add_rounded(side, a * new_b, up);
      if (!queued[kk]) {
        queued[kk] = 1;
        queue[static_cast<std::size_t>(tail)] = k;
        tail = tail + 1 == n ? 0 : tail + 1;
        ++count;
      }
    }
  };
  while (count > 0 && code == 0) {
    const int j = queue[static_cast<std::size_t>(head)];
    head = head + 1 == n ? 0 : head + 1;
    if (head == 0 && ++sweeps >= kMaxSweeps) break;
    --count;
    const std::size_t jj = static_cast<std::size_t>(j);
    queued[jj] = 0;
    if (w->col_len[j] < 0) continue;
    const char t = sense[jj];
    const bool le = t == kLe || t == kEq, ge = t == kGe || t == kEq;
    if ((le && nmin[jj] == 0 && smin[jj] > ft) || (ge && nmax[jj] == 0 && smax[jj] < -ft)) {
      w->bad_col = j;
      code = kInfeasible;
      break;
    }
    if (t == kFree) continue;
    lpprecs_for_col(w, j, [&](std::int64_t, int i, double a) {
      if (code != 0) return;
      work += 20;
      const std::size_t ii = static_cast<std::size_t>(i);
      double U = vup[ii], L = wlo[ii];
      if (le) lpprecs_implied_bound_from_row(nmin[jj], &U, &L, a, smin[jj], wlo[ii], vup[ii], inf);
      if (ge) {
        double U2 = vup[ii], L2 = wlo[ii];
        lpprecs_implied_bound_from_row(nmax[jj], &U2, &L2, -a, -smax[jj], wlo[ii], vup[ii], inf);
        L = std::max(L, L2);
        U = std::min(U, U2);
      }
      if (L > -kDualLimit && L > wlo[ii] + kImprovementFactor * ft) {
        if (L > vup[ii] + ft) {
          w->bad_row = i;
          code = kInfeasible;
          return;
        }
        shift(i, wlo[ii], L, false);
        wlo[ii] = L;
      }
      if (U < kDualLimit && U < vup[ii] - kImprovementFactor * ft) {
        if (U < wlo[ii] - ft) {
          w->bad_row = i;
          code = kInfeasible;
          return;
        }
        shift(i, vup[ii], U, true);
        vup[ii] = U;
      }
    });
  }
  if (code != 0) {
    lpprecs_charge(w, work);
    return code;
  }
  // Columns whose reduced cost has a certain sign sit at the bound it selects.
  for (int j = 0; j < n && code == 0; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    work += 7;
    if (w->col_len[j] <= 0 || !(w->ub[j] - w->lb[j] > kRangeFloor) || w->col_flags[j] != 0) continue;
    const double T = ot + kCostRelTol * std::fabs(w->obj[j]);
    const double l = w->lb[j], u = w->ub[j];
    if (presolve != 2 || sense[jj] != kFree) {
      if (nmax[jj] == 0 && smax[jj] < -T && l > -inf) code = lpprecs_fix_column(env, w, j, 1, l, inf);
      else if (nmin[jj] == 0 && smin[jj] > T && u < inf) code = lpprecs_fix_column(env, w, j, 1, u, inf);
    } else {
      if (nmax[jj] == 0 && smax[jj] < kSignSlack && l > -inf) code = lpprecs_fix_column(env, w, j, 1, l, inf);
      else if (nmin[jj] == 0 && smin[jj] > -kSignSlack && u < inf) code = lpprecs_fix_column(env, w, j, 1, u, inf);
    }
  }
  if (code != 0) {
    lpprecs_charge(w, work);
    return code;
  }
  // Inequalities whose dual is certainly nonzero bind.
  for (int i = 0; i < m; ++i) {
    work += 5;
    const std::size_t ii = static_cast<std::size_t>(i);
    if (w->row_len[i] < 0 || w->sense[i] == '=') continue;
    if (wlo[ii] > ft || vup[ii] < -ft) {
      w->sense[i] = '=';
      prepmark_mark_row(w->marks, i);
      ++w->eq_from_ineq;
    }
  }
  lpprecs_charge(w, work);
  return 0;
}
