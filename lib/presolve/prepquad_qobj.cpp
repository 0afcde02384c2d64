// Fixings of columns with quadratic objective terms: columns in no row whose only
// quadratic term is their own square go to the minimiser of c t + 0.5 d t t; binary
// squares become linear costs (x x = x); and columns whose objective derivative keeps
// one sign over the bounds, with rows that do not block the move, are fixed at a bound
// or tied to the binary partner that decides the sign.
#include <cmath>

#include "presolve/prepmark.h"
#include "presolve/prepquad.h"
#include "presolve/prepquad_pass.h"
#include "presolve/prepred.h"
#include "presolve/prepsubst.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

// Works on an objective whose part in one column t is c t + 0.5 d t t, with d in q_diag and cross
// terms in q_index and q_value. The first function settles columns that can be judged alone and
// clears kColQuadObj where no quadratic term is left. The second bounds the derivative of each
// remaining candidate over the box, and sweeps again as long as a column was fixed. Ties to a
// partner column are only collected during the sweeps and are applied together at the end.
constexpr int kUnbounded = 5;
constexpr int kOutOfMemory = 10001;
// Signs of derivatives and coefficients are read with this margin.
constexpr double kSignTol = 1e-10;
// Bounds at or beyond this are open for the lock test.
constexpr double kOpenBound = 1e30;

bool off_diagonal(const PresolveWork* w, int j) { return w->q_len && w->q_len[j] > 0; }

// The live entries of column j in either storage form, as (row, coefficient).
template <class F>
void column_entries(const PresolveWork* w, int j, F&& f) {
  if (w->compressed_only) {
    // A removed column has a negative length, hence the clamp to 0. Entries of removed rows are
    // still stored here and must be skipped, and f ends the walk by returning false.
    for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + std::max(0, w->ccol_len[j]); ++q)
      if (w->ccol_row[q] >= 0 && w->row_len[w->ccol_row[q]] >= 0)
        if (!f(w->ccol_row[q], w->ccol_val[q])) return;
    return;
  }
  for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
    if (e->col >= 0)
      if (!f(e->row, e->value)) return;
}

}  // namespace

int prepquad_fix_empty_quadratic_columns(SolverEnv* env, PresolveWork* w) {
  if (!w->q_diag) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = w->num_cols;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    const double d = w->q_diag[j];
    // The flag is stale once the diagonal is 0 and no cross term is left; clearing it makes the
    // column plainly linear.
    if ((w->col_flags[j] & kColQuadObj) && d == 0.0 && !off_diagonal(w, j)) {
      w->col_flags[j] &= ~kColQuadObj;
      if (w->marks) prepmark_mark_column(w->marks, j);
      continue;
    }
    const double lb = w->lb[j], ub = w->ub[j];
    if (ub - lb < 1e-10 || w->col_len[j] > 0 || off_diagonal(w, j)) continue;
    if (d == 0.0 || (w->col_flags[j] & ~kColQuadObj)) continue;
    const double c = w->obj[j];
    auto f = [&](double t) { return c * t + 0.5 * d * t * t; };
    // The better endpoint is the starting value, and lb wins a tie. For d < 0 the stationary point
    // h is a maximum, so it cannot beat the endpoint.
    double v = f(ub) < f(lb) ? ub : lb;
    const double h = -c / d;
    if (h > lb && h < ub) {
      if (w->vtype && w->vtype[j] != 'C') {
        // The best integer point of a convex parabola is next to h. With c = -5, d = 2 and bounds
        // [0, 10], h is 2.5 and f(2) = f(3) = -6; the strict comparison keeps 2.
        const double fl = std::floor(h);
        if (fl > lb && f(fl) < f(v)) v = fl;
        if (fl + 1 < ub && f(fl + 1) < f(v)) v = fl + 1;
      } else if (f(h) < f(v)) {
        v = h;
      }
    }
    // A best value this far out means the objective falls without limit along the column.
    if (std::fabs(v) > 0.5 * inf) return kUnbounded;
    if (int rc = prepquad_fix_column(env, w, j, v); rc != 0) return rc;
  }
  prepwork_add_work(w, 8.0 * n);
  if (w->is_mip && param_int<param_row("QUOR_PAR_QPREDUCE")>(env) != 0 && w->vtype && w->q_diag) {
    for (int j = 0; j < n; ++j) {
      if (w->col_len[j] < 0 || w->vtype[j] != 'B' || w->q_diag[j] == 0.0 || off_diagonal(w, j)) continue;
      // For x in {0, 1} the term 0.5 d x x equals 0.5 d x, so cost 3 with d = 4 becomes cost 5.
      w->obj[j] += 0.5 * w->q_diag[j];
      w->q_diag[j] = 0.0;
      w->col_flags[j] &= ~kColQuadObj;
      if (w->marks) prepmark_mark_column(w->marks, j);
      ++w->quad_reductions;
    }
    prepwork_add_work(w, 5.0 * n);
  }
  return 0;
}

int prepquad_dual_fix_quadratic_columns(SolverEnv* env, PresolveWork* w) {
  if (!w->q_diag) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = w->num_cols;
  EnvBuffer<int> tie;
  EnvBuffer<double> scale, offset;
  EnvBuffer<int> gcol;
  EnvBuffer<double> gval;
  bool ties = false;
  for (bool again = true; again;) {
    again = false;
    for (int j = 0; j < n; ++j) {
      if (w->col_len[j] < 0 || w->col_flags[j] != kColQuadObj || !(w->ub[j] - w->lb[j] > 1e-13)) continue;
      if (ties && tie[j] >= 0) continue;
      prepwork_add_work(w, 9);
      // A move needs a finite bound to stop at. In the rows, a positive coefficient blocks moving
      // up, a negative one blocks moving down, and an equality blocks both.
      bool down = w->lb[j] > -kOpenBound, up = w->ub[j] < kOpenBound;
      column_entries(w, j, [&](int r, double a) {
        if (w->sense[r] == '=') down = up = false;
        if (a > kSignTol) up = false;
        if (a < -kSignTol) down = false;
        return down || up;
      });
      if (!down && !up) continue;
      const bool binary = w->vtype && w->vtype[j] == 'B';
      // A binary's square counts as linear cost, so its diagonal enters g0 and is left out of the
      // gradient list below.
      const double g0 = binary ? w->obj[j] + 0.5 * w->q_diag[j] : w->obj[j];
      const int nt = (off_diagonal(w, j) ? w->q_len[j] : 0) + 1;
      if (!gcol.alloc_zeroed(env, nt) || !gval.alloc_zeroed(env, nt)) return kOutOfMemory;
      int k = 0;
      if (!binary) gcol[k] = j, gval[k++] = w->q_diag[j];
      if (off_diagonal(w, j))
        for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) gcol[k] = w->q_index[p], gval[k++] = w->q_value[p];
      double work = 0;
      const double mn = misc_row_min_activity(k, gcol.data(), gval.data(), w->lb, w->ub, &work, 1.0);
      // The maximum of a sum is minus the minimum of its negation.
      const double mx = -misc_row_min_activity(k, gcol.data(), gval.data(), w->lb, w->ub, &work, -1.0);
      prepwork_add_work(w, work);
      // An open end stays exactly 1e100 in size instead of being shifted by g0, so the tests below
      // can recognise it.
      const double gmin = mn <= -1e100 ? -1e100 : g0 + mn;
      const double gmax = mx >= 1e100 ? 1e100 : g0 + mx;
      if (up && gmax < kSignTol && w->ub[j] != 1e100) {
        if (int rc = prepred_fix_column(env, w, j, 1, w->ub[j], inf); rc != 0) return rc;
        // Fixing a column narrows the derivative range of its partners, which may settle columns
        // already passed in this sweep.
        again = true;
      } else if (down && gmin > -kSignTol) {
        if (int rc = prepred_fix_column(env, w, j, 1, w->lb[j], inf); rc != 0) return rc;
        again = true;
      } else if (down && up && gmin < -kSignTol && gmax > kSignTol && gmin > -1e100 && gmax < 1e100) {
        for (int t = 0; t < k; ++t) {
          const int p = gcol[t];
          const double v = gval[t];
          if (p == j || !w->vtype || w->lb[p] != 0.0 || w->ub[p] != 1.0 || v == 0.0) continue;
          double K;
          // Without the term of p the derivative must be nonnegative, and with it nonpositive, or
          // the reverse for v > 0. With g0 = 1 and the single term v = -3, the range is [-2, 1]:
          // at p = 0 it is 1 and j goes to lb, at p = 1 it is -2 and j goes to ub.
          if (v < 0 && gmin - v >= -kSignTol)
            K = -v;
          else if (v > 0 && gmin + v >= -kSignTol)
            K = v;
          else
            continue;
          if (gmax - K > kSignTol) continue;
          if (!ties) {
            if (!tie.alloc_zeroed(env, n) || !scale.alloc_zeroed(env, n) || !offset.alloc_zeroed(env, n))
              return kOutOfMemory;
            // Column 0 is a valid partner, so the zeroed buffer cannot stand for untied.
            for (int c = 0; c < n; ++c) tie[c] = -1;
            ties = true;
          }
          // Accepting only a partner that is itself untied keeps the ties from forming a cycle.
          if (tie[p] >= 0) continue;
          const double range = w->ub[j] - w->lb[j];
          tie[j] = p;
          // Column j becomes offset + scale p. With bounds [2, 7] and v < 0 this is 2 + 5 p; with
          // v > 0 it is 7 - 5 p.
          scale[j] = v < 0 ? range : -range;
          offset[j] = v < 0 ? w->lb[j] : w->ub[j];
          break;
        }
      }
    }
  }
  if (!ties) return 0;
  return prepsubst_apply_substitutions(w, env, tie.data(), scale.data(), offset.data());
}
