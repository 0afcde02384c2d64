// The dual-bound pass of the main presolve: column bounds implied by the rows give each
// continuous column the sense of its dual constraint; bounds on the row duals are
// propagated through those constraints; then columns whose reduced cost has a certain
// sign are fixed and inequality rows whose dual cannot vanish become equalities.
//
// Model read: min c x, rows a x <= b ('<', dual y <= 0) or = b; the dual activity of
// column j is sum_i a_ij y_i - c_j. Infinite dual bounds are counted, not summed, so a
// bound becoming finite updates each activity once.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "presolve/lpprep.h"
#include "presolve/preputil_ops.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
// Implied bounds are accepted within this of the bound they replace.
constexpr double kImpliedSlack = 1e-9;
// The queue head may pass over the buffer this many times.
constexpr int kQueueLaps = 11;
// Derived dual bounds beyond this are not taken.
constexpr double kDualBoundLimit = 1e8;
// Columns whose range is at most this are left to the fixing passes.
constexpr double kFixedRange = 1e-10;

// Bound-state bits and dual-constraint classes.
constexpr unsigned char kLowerFree = 1, kUpperFree = 2;
enum : char { kClassEq = '=', kClassGe = '>', kClassLe = '<', kClassFree = 'F' };

struct DualArrays {
  EnvBuffer<int> nmin_row, nmax_row, nmin_col, nmax_col, queue, order;
  EnvBuffer<unsigned char> state, queued, klass;
  EnvBuffer<double> dmax, dmin, ylo, yup;
  bool alloc(SolverEnv* env, int rows, int cols) {
    const std::size_t r = std::max(1, rows), c = std::max(1, cols);
    return nmin_row.alloc_zeroed(env, r) && nmax_row.alloc_zeroed(env, r) && nmin_col.alloc_zeroed(env, c) &&
           nmax_col.alloc_zeroed(env, c) && queue.alloc_zeroed(env, c) && order.alloc_zeroed(env, c) &&
           state.alloc_zeroed(env, c) && queued.alloc_zeroed(env, c) && klass.alloc_zeroed(env, c) && dmax.alloc_zeroed(env, c) &&
           dmin.alloc_zeroed(env, c) && ylo.alloc_zeroed(env, r) && yup.alloc_zeroed(env, r);
  }
};

void add_up(double* s, double v) { preputil_add_rounded(s, v, 1); }
void add_down(double* s, double v) { preputil_add_rounded(s, v, 0); }

}  // namespace

int lpprep_dual_bounds_fix_columns(PresolveWork* w, SolverEnv* env, WorkMeter* /*meter*/) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int presolve = param_int<param_row("Presolve")>(env);
  const int m = w->num_rows, n = w->num_cols;
  auto excluded = [&](int j) { return w->col_flags[j] != 0 || (w->is_mip && w->vtype && w->vtype[j] != 'C'); };
  if (w->is_mip) {
    int j = 0;
    while (j < n && (w->col_len[j] < 0 || excluded(j))) ++j;
    prepwork_add_work(w, 2.0 * j);
    if (j == n) return preputil_progress_log(env, w);
  }
  DualArrays d;
  if (!d.alloc(env, m, n)) {
    (void)preputil_progress_log(env, w);
    return kOutOfMemory;
  }
  double work = 4.0 * n;
  auto finish = [&](int code) {
    prepwork_add_work(w, work);
    const int report = preputil_progress_log(env, w);
    return code != 0 ? code : report;
  };
  for (int i = 0; i < m; ++i) {
    d.nmin_row[i] = w->row_min_inf[i];
    d.nmax_row[i] = w->row_max_inf[i];
  }
  auto active = [&](int j) { return w->col_len[j] > 0 && !excluded(j); };
  for (int j = 0; j < n; ++j) {
    if (!active(j)) continue;
    d.state[j] = (w->lb[j] <= -inf ? kLowerFree : 0) | (w->ub[j] >= inf ? kUpperFree : 0);
  }
  if (!w->barrier_only) {
    int cnt = 0;
    for (int j = 0; j < n; ++j)
      if (active(j)) d.order[cnt++] = j;
    std::stable_sort(d.order.data(), d.order.data() + cnt, [&](int x, int y) { return w->col_len[x] < w->col_len[y]; });
    // Upper sweep, then lower sweep: a bound implied by a row counts as infinite after.
    for (int side = 0; side < 2; ++side) {
      const unsigned char bit = side == 0 ? kUpperFree : kLowerFree;
      for (int t = 0; t < cnt; ++t) {
        const int j = d.order[t];
        work += 4;
        if (d.state[j] & bit) continue;
        const double l = w->lb[j], u = w->ub[j];
        bool implied = false;
        for (const MatrixNode* p = w->col_head[j]; p && !implied; p = p->next_in_col) {
          if (p->col < 0) continue;
          work += 8;
          const int i = p->row;
          const double a = p->value, gmin = w->row_min_act[i], gmax = w->row_max_act[i];
          const bool eq = w->sense[i] == '=';
          if (side == 0) {
            const bool fin = l > -inf;
            const int need = fin ? 0 : 1;
            const double base = fin ? l : 0.0;
            if (a > 0 && d.nmin_row[i] == need) implied = base - gmin / a < u + kImpliedSlack;
            else if (a < 0 && eq && d.nmax_row[i] == need) implied = base - gmax / a < u + kImpliedSlack;
          } else {
            const bool fin = u < inf;
            const int need = fin ? 0 : 1;
            const double base = fin ? u : 0.0;
            if (a < 0 && d.nmin_row[i] == need) implied = base - gmin / a > l - kImpliedSlack;
            else if (a > 0 && eq && d.nmax_row[i] == need) implied = base - gmax / a > l - kImpliedSlack;
          }
        }
        if (!implied) continue;
        d.state[j] |= bit;
        for (const MatrixNode* p = w->col_head[j]; p; p = p->next_in_col) {
          if (p->col < 0) continue;
          work += 5;
          // The upper bound feeds the max side for a > 0; the lower bound the min side.
          const bool to_max = (side == 0) == (p->value > 0);
          ++(to_max ? d.nmax_row : d.nmin_row)[p->row];
        }
      }
      if (int rc = preputil_progress_log(env, w); rc != 0) return finish(rc);
      if (int rc = preputil_check_limits(env, w); rc != 0) return finish(rc);
    }
  }
  // Classes of the dual constraints (stored in state).
  auto cls = [&](int j) -> char {
    if (!active(j)) return kClassFree;
    switch (d.state[j]) {
      case kLowerFree | kUpperFree: return kClassEq;
      case kLowerFree: return kClassGe;
      case kUpperFree: return kClassLe;
      default: return kClassFree;
    }
  };
  for (int j = 0; j < n; ++j) d.klass[j] = static_cast<unsigned char>(cls(j));
  work += 2.0 * n + 4.0 * m;
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] >= 0) {
      d.ylo[i] = -inf;
      d.yup[i] = w->sense[i] == '=' ? inf : 0.0;
    } else {
      d.ylo[i] = d.yup[i] = 0.0;
    }
  }
  // Dual activities.
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    double hi = 0, lo = 0;
    int nhi = 0, nlo = 0;
    for (const MatrixNode* p = w->col_head[j]; p; p = p->next_in_col) {
      if (p->col < 0) continue;
      work += 8;
      const double a = p->value, yh = a > 0 ? d.yup[p->row] : d.ylo[p->row], yl = a > 0 ? d.ylo[p->row] : d.yup[p->row];
      if (std::fabs(yh) >= inf) ++nhi;
      else add_up(&hi, a * yh);
      if (std::fabs(yl) >= inf) ++nlo;
      else add_down(&lo, a * yl);
    }
    add_up(&hi, -w->obj[j]);
    add_down(&lo, -w->obj[j]);
    d.dmax[j] = hi;
    d.dmin[j] = lo;
    d.nmax_col[j] = nhi;
    d.nmin_col[j] = nlo;
    work += 6;
  }
  // Propagation over a circular queue of columns.
  int head = 0, tail = 0, size = 0, laps = 0;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    d.queue[tail] = j;
    tail = (tail + 1) % std::max(1, n);
    ++size;
    d.queued[j] = 1;
  }
  auto enqueue = [&](int c) {
    if (d.queued[c] || size >= n) return;
    d.queue[tail] = c;
    tail = (tail + 1) % n;
    ++size;
    d.queued[c] = 1;
  };
  // Row i's dual bound moves: every column's activity follows once.
  auto move_lower = [&](int i, double nb) {
    const bool was_inf = d.ylo[i] <= -inf;
    for (const MatrixNode* p = w->row_head[i]; p; p = p->next_in_row) {
      if (p->col < 0 || w->col_len[p->col] < 0) continue;
      const int c = p->col;
      const double b = p->value;
      work += was_inf ? 6 : 5;
      if (was_inf) {
        if (b > 0) --d.nmin_col[c], add_down(&d.dmin[c], b * nb);
        else --d.nmax_col[c], add_up(&d.dmax[c], b * nb);
      } else if (b > 0) {
        add_down(&d.dmin[c], b * (nb - d.ylo[i]));
      } else {
        add_up(&d.dmax[c], b * (nb - d.ylo[i]));
      }
      enqueue(c);
    }
    d.ylo[i] = nb;
  };
  auto move_upper = [&](int i, double nb) {
    const bool was_inf = d.yup[i] >= inf;
    for (const MatrixNode* p = w->row_head[i]; p; p = p->next_in_row) {
      if (p->col < 0 || w->col_len[p->col] < 0) continue;
      const int c = p->col;
      const double b = p->value;
      work += was_inf ? 6 : 5;
      if (was_inf) {
        if (b > 0) --d.nmax_col[c], add_up(&d.dmax[c], b * nb);
        else --d.nmin_col[c], add_down(&d.dmin[c], b * nb);
      } else if (b > 0) {
        add_up(&d.dmax[c], -b * (d.yup[i] - nb));
      } else {
        add_down(&d.dmin[c], -b * (d.yup[i] - nb));
      }
      enqueue(c);
    }
    d.yup[i] = nb;
  };
  int code = 0;
  while (size > 0 && code == 0) {
    const int j = d.queue[head];
    head = (head + 1) % n;
    if (head == 0 && ++laps >= kQueueLaps) break;
    --size;
    d.queued[j] = 0;
    work += 7;
    const char k = static_cast<char>(d.klass[j]);
    if (k == kClassFree) continue;
    const bool le = k == kClassLe || k == kClassEq, ge = k == kClassGe || k == kClassEq;
    if ((le && d.nmin_col[j] == 0 && d.dmin[j] > ft) || (ge && d.nmax_col[j] == 0 && d.dmax[j] < -ft)) {
      w->bad_row = j;
      code = kInfeasible;
      break;
    }
    for (const MatrixNode* p = w->col_head[j]; p && code == 0; p = p->next_in_col) {
      if (p->col < 0) continue;
      work += 10;
      const int i = p->row;
      const double a = p->value;
      double up = d.yup[i], lo = d.ylo[i];
      if (le) lpprep_row_side_implied_bound(d.nmin_col[j], &up, &lo, a, d.dmin[j], d.ylo[i], d.yup[i], inf);
      if (ge) {
        double up2 = d.yup[i], lo2 = d.ylo[i];
        lpprep_row_side_implied_bound(d.nmax_col[j], &up2, &lo2, -a, -d.dmax[j], d.ylo[i], d.yup[i], inf);
        lo = std::max(lo, lo2);
        up = std::min(up, up2);
      }
      if (lo > -kDualBoundLimit && lo > d.ylo[i] + 1000 * ft) {
        if (lo > d.yup[i] + ft) {
          w->bad_col = i;
          code = kInfeasible;
          break;
        }
        move_lower(i, lo);
      }
      if (up < kDualBoundLimit && up < d.yup[i] - 1000 * ft) {
        if (up < d.ylo[i] - ft) {
          w->bad_col = i;
          code = kInfeasible;
          break;
        }
        move_upper(i, up);
      }
    }
  }
  if (code != 0) return finish(code);
  // Bounds still moving when the laps run out are what a model without a dual solution
  // (an unbounded one) shows: they would turn its rows into equalities that bound it.
  if (size > 0) return finish(0);
  if (int rc = preputil_progress_log(env, w); rc != 0) return finish(rc);
  if (int rc = preputil_check_limits(env, w); rc != 0) return finish(rc);
  // Fixing by the sign of the reduced cost.
  for (int j = 0; j < n && code == 0; ++j) {
    if (w->col_len[j] <= 0 || !(w->ub[j] - w->lb[j] > kFixedRange) || w->col_flags[j] != 0) continue;
    work += presolve == 2 ? 8 : 7;
    const double l = w->lb[j], u = w->ub[j];
    const bool max_fin = d.nmax_col[j] == 0, min_fin = d.nmin_col[j] == 0;
    if (presolve == 2 && d.klass[j] == kClassFree) {
      if (max_fin && d.dmax[j] < 1e-10 && l > -inf) code = prepred_fix_column(env, w, j, 1, l, inf);
      else if (min_fin && d.dmin[j] > -1e-10 && u < inf) code = prepred_fix_column(env, w, j, 1, u, inf);
    } else {
      if (max_fin && d.dmax[j] < -ot && l > -inf) code = prepred_fix_column(env, w, j, 1, l, inf);
      else if (min_fin && d.dmin[j] > ot && u < inf) code = prepred_fix_column(env, w, j, 1, u, inf);
    }
  }
  if (code != 0) return finish(code);
  // Inequalities whose dual cannot vanish hold with equality at an optimum.
  for (int i = 0; i < m; ++i) {
    work += 3;
    if (w->row_len[i] < 0 || w->sense[i] == '=') continue;
    if (d.ylo[i] > ft || d.yup[i] < -ft) {
      w->sense[i] = '=';
      ++w->eq_from_ineq;
      prepmark_mark_row(w->marks, i);
    }
  }
  return finish(0);
}
