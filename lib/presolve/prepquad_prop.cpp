// Bound propagation over the QCs, one QC at a time, on the model bounds or on a
// caller's candidate arrays. On candidates the model bounds change only where a
// candidate range collapses, or for every candidate move with bound propagation 2.
#include <algorithm>
#include <cstring>

#include "kernels/boundstr_quad.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Hands each nonempty QC to boundstr_quadratic_row_bounds and applies the bounds it implies to the
// active arrays lb and ub. These are the model's own arrays or the caller's candidates, and
// set_bounds hides which. It is one pass in index order, so a bound tightened by one QC is seen by
// the later ones, but no QC is taken up again. A last loop, run for candidates only, checks them
// and carries some of them into the model.
constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
// Implied bounds must move a bound by more than this.
constexpr double kBoundMove = 1e-6;

// The column-indexed arrays of one propagation call.
struct PropArrays {
  // Scratch for the kernel is list and the first four parts of dbl; its results come back in cols
  // and the last two parts.
  EnvBuffer<int> list, cols;
  EnvBuffer<double> dbl;  // sq, tl, tu, e, lower, upper
  EnvBuffer<char> types;  // 'C' everywhere when the model has no types
};

}  // namespace

int prepquad_propagate_qconstr_bounds(SolverEnv* env, PresolveWork* w, double* clb, double* cub) {
  const int n = w->num_cols;
  const QuadTols tol = prepquad_tols(env, w);
  const bool cand = clb && cub;
  const int prebound = param_int<param_row("QUOR_PAR_PREBOUND")>(env);
  PropArrays a;
  const std::size_t sn = static_cast<std::size_t>(n) + 1;
  if (!a.list.alloc_zeroed(env, sn) || !a.cols.alloc_zeroed(env, sn) || !a.dbl.alloc_zeroed(env, 6 * sn))
    return kOutOfMemory;
  if (!w->vtype) {
    if (!a.types.alloc_zeroed(env, sn)) return kOutOfMemory;
    std::memset(a.types.data(), 'C', sn);
  }
  double* lb = w->lb;
  double* ub = w->ub;
  if (cand) {
    for (int j = 0; j < n; ++j) {
      // Intersecting first means a candidate range is never wider than the model's.
      clb[j] = std::max(clb[j], w->lb[j]);
      cub[j] = std::min(cub[j], w->ub[j]);
    }
    prepwork_add_work(w, 4.0 * n);
    lb = clb;
    ub = cub;
  }
  auto set_bounds = [&](int j, double l, double u) {
    if (cand) {
      if (w->marks) prepmark_mark_column(w->marks, j);
      lb[j] = l;
      ub[j] = u;
      ++w->tightened_bounds;
    } else {
      // The count is reset so that one call adds exactly one, whatever prepquad_change_bounds
      // counts itself.
      const int before = w->tightened_bounds;
      prepquad_change_bounds(env, w, j, l, u);
      w->tightened_bounds = before + 1;
    }
  };
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const bool eq = w->qrow_sense[i] == '=';
    for (const double d : {-1.0, 1.0}) {
      // An inequality needs direction 1 only; an equality is propagated in both.
      if (d < 0 && !eq) continue;
      if (prepquad_is_empty(w, i)) break;
      const int l0 = w->qrow_lin_begin[i], q0 = w->qrow_quad_begin[i];
      QuadScratch scratch{a.list.data(), a.dbl.data(), a.dbl.data() + sn, a.dbl.data() + 2 * sn,
                          a.dbl.data() + 3 * sn};
      double* lower = a.dbl.data() + 4 * sn;
      double* upper = a.dbl.data() + 5 * sn;
      QuadChanges out{0, a.cols.data(), lower, upper};
      const QuadRowView row{w->qrow_lin_end[i] - l0, w->qrow_lin_col + l0, w->qrow_lin_val + l0,
                            w->qrow_quad_end[i] - q0, w->qrow_quad_col1 + q0, w->qrow_quad_col2 + q0,
                            w->qrow_quad_val + q0, w->qrow_rhs[i], eq ? '=' : '<'};
      int infeasible = 0, redundant = 0;
      boundstr_quadratic_row_bounds(lb, ub, w->vtype ? w->vtype : a.types.data(), row, tol.inf, tol.intfeas, d,
                                    &scratch, &infeasible, &redundant, &out, &work);
      const int count = out.count;
      if (infeasible) {
        prepwork_add_work(w, work);
        return kInfeasible;
      }
      // An equality is kept even when one direction reports it redundant.
      if (redundant && !eq) {
        prepquad_empty_qconstr(w, i, 1);
        break;
      }
      for (int k = 0; k < count; ++k) {
        const int j = a.cols[k];
        work += 5;
        double U = upper[k];
        if (U < ub[j] - kBoundMove) {
          // An upper bound that undershoots the lower one within tolerance is snapped to it, which
          // fixes the column. With lb = 2 and tol.feas = 1e-6, U = 2 - 5e-7 becomes 2.
          if ((U < lb[j] && U >= lb[j] - tol.feas) || U == lb[j]) U = lb[j];
          if (U - lb[j] < -tol.feas) {
            // The crossed pair is stored before returning, so the bounds of bad_col show the
            // conflict.
            set_bounds(j, lb[j], U);
            w->bad_col = j;
            return kInfeasible;
          }
          set_bounds(j, lb[j], U);
        }
        double L = lower[k];
        // ub[j] may have just been lowered above, so the lower bound is tested against the new
        // upper bound.
        if (L > lb[j] + kBoundMove) {
          if ((L > ub[j] && L <= ub[j] + tol.feas) || L == ub[j]) L = ub[j];
          if (ub[j] - L < -tol.feas) {
            set_bounds(j, L, ub[j]);
            w->bad_col = j;
            return kInfeasible;
          }
          set_bounds(j, L, ub[j]);
        }
      }
    }
    work += 6;
  }
  prepwork_add_work(w, work);
  if (!cand) return 0;
  for (int j = 0; j < n; ++j) {
    if (cub[j] - clb[j] < -tol.feas) {
      w->lb[j] = clb[j];
      w->ub[j] = cub[j];
      w->bad_col = j;
      return kInfeasible;
    }
    double nl = w->lb[j], nu = w->ub[j];
    // A collapsed range goes into the model without letting its bounds cross. For model bounds [0,
    // 10] and candidates 4.0000001 and 4, nl becomes 4.0000001 and nu is raised to the same value.
    if (cub[j] - clb[j] <= kQuadFixedRange) {
      if (nl < clb[j]) nl = std::min(clb[j], nu);
      if (cub[j] < nu) nu = std::max(cub[j], nl);
    } else if (prebound == 2) {
      if (clb[j] > nl + kBoundMove) nl = clb[j];
      if (cub[j] < nu - kBoundMove) nu = cub[j];
      if (nu - nl < -tol.feas) {
        w->bad_col = j;
        return kInfeasible;
      }
    }
    if (nl != w->lb[j] || nu != w->ub[j]) prepquad_change_bounds(env, w, j, nl, nu);
  }
  prepwork_add_work(w, 4.0 * n);
  return 0;
}
