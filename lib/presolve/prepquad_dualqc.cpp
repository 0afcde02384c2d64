// Dual reductions for columns of quadratic constraints. A column whose cost and every QC
// it lies in prefer it smaller (or larger) is left to the linear dual fixing, which may
// fix it or hand its value to postsolve; a range of values in which the column keeps
// all its QCs satisfied whatever the other columns do lets the cost-direction bounds of
// its rows apply as for a linear column.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepquad.h"
#include "presolve/prepquad_pass.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Works in two sweeps. The first walks the nonempty QCs and narrows, for each column in them, a
// class (the direction cost and QCs agree on) and two one-sided safe ranges, x <= safe_up and x >=
// safe_lo. The second walks live columns carrying a QC flag: those with one direction go to
// prepred_remove_row_defined_column through rowdef_mode and rowdef_value, and survivors may get
// tighter bounds capped by the safe ranges. The first sweep must finish before the second starts,
// since a class or range holds only once all QCs are seen.
constexpr int kOutOfMemory = 10001;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;
constexpr double kZeroCost = 1e-10;
constexpr double kCoefTol = 1e-6;
constexpr double kBigBound = 1e8;
constexpr double kHuge = 1e100;

// Column classes: which direction the cost and the QCs prefer.
constexpr int kNeither = 0, kSmaller = 1, kLarger = 2, kIndifferent = 3;

// Infinite bounds become 1e100, so that zero times a bound is 0 rather than NaN and the product of
// two such bounds, 1e200, still fits in a double.
double finite(double b, double inf) { return b >= inf ? kHuge : b <= -inf ? -kHuge : b; }

// Largest and smallest value of q x y over the box (x == y a square); beyond 1e30 in
// magnitude counts as unbounded.
void term_range(double q, double lx, double ux, double ly, double uy, bool square, double* lo, double* hi) {
  if (square) {
    // The two factors of a square move together: for q = 2 and x in [-1, 3] the range is [0, 18],
    // where the corner rule below would give a minimum of -6.
    const double big = std::max(lx * lx, ux * ux);
    const double small = lx <= 0 && ux >= 0 ? 0.0 : std::min(lx * lx, ux * ux);
    *lo = q > 0 ? q * small : q * big;
    *hi = q > 0 ? q * big : q * small;
    return;
  }
  const double c[4] = {q * lx * ly, q * lx * uy, q * ux * ly, q * ux * uy};
  *lo = *std::min_element(c, c + 4);
  *hi = *std::max_element(c, c + 4);
}

}  // namespace

int prepquad_dual_reduce_qc_columns(SolverEnv* env, PresolveWork* w, int tighten) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0) return 0;
  const int n = w->num_cols;
  const QuadTols tol = prepquad_tols(env, w);
  const double inf = tol.inf;
  const double opttol = param_dbl<param_row("OptimalityTol")>(env);
  const std::size_t sn = static_cast<std::size_t>(n) + 1;
  EnvBuffer<int> cls, occ;
  EnvBuffer<double> safe_up, safe_lo;
  if (!cls.alloc_zeroed(env, sn) || !occ.alloc_zeroed(env, sn) || !safe_up.alloc_zeroed(env, sn) ||
      !safe_lo.alloc_zeroed(env, sn))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) {
    const double c = w->obj[j];
    // The classes are bit masks narrowed by &: kIndifferent (3) & kSmaller (1) leaves kSmaller,
    // and a later kLarger (2) leaves kNeither (0).
    cls[j] = c > kZeroCost ? kSmaller : c < -kZeroCost ? kLarger : kIndifferent;
    safe_up[j] = w->ub[j];
    safe_lo[j] = w->lb[j];
  }
  prepwork_add_work(w, 3.0 * n);
  // Later updates take the min of safe_up and the max of safe_lo, so a range emptied here cannot
  // reopen in another QC.
  auto empty = [&](int j) {
    safe_up[j] = -inf;
    safe_lo[j] = inf;
  };
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    if (prepquad_is_empty(w, i)) continue;
    const int l0 = w->qrow_lin_begin[i], l1 = w->qrow_lin_end[i];
    const int q0 = w->qrow_quad_begin[i], q1 = w->qrow_quad_end[i];
    const bool eq = w->qrow_sense[i] == '=';
    work += 12.0 * (q1 - q0) + 8.0 * (l1 - l0);
    // Classes, occurrences and the two slacks.
    double max_act = 0;
    int unbounded = 0;
    for (int p = q0; p < q1; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double q = w->qrow_quad_val[p];
      ++occ[a];
      if (b != a) ++occ[b];
      // q x y is monotone in x only while y keeps its sign, so a factor that can be negative, like
      // an equality, leaves neither column a preferred direction.
      if (eq || w->lb[a] < 0 || w->lb[b] < 0) {
        cls[a] = cls[b] = kNeither;
      } else {
        const int keep = q > 0 ? kSmaller : kLarger;
        cls[a] &= keep;
        cls[b] &= keep;
      }
      double lo = 0, hi = 0;
      term_range(q, finite(w->lb[a], inf), finite(w->ub[a], inf), finite(w->lb[b], inf), finite(w->ub[b], inf),
                 a == b, &lo, &hi);
      if (hi >= inf) ++unbounded;
      else max_act += hi;
    }
    for (int p = l0; p < l1; ++p) {
      const int j = w->qrow_lin_col[p];
      const double v = w->qrow_lin_val[p];
      ++occ[j];
      cls[j] = eq ? kNeither : cls[j] & (v > 0 ? kSmaller : kLarger);
      const double hi = v > 0 ? v * finite(w->ub[j], inf) : v * finite(w->lb[j], inf);
      if (hi >= inf) ++unbounded;
      else max_act += hi;
    }
    // Terms with an infinite maximum are missing from max_act. The slack therefore serves a column
    // only when there are none, or when the single one is the column's own linear term.
    const double max_slack = w->qrow_rhs[i] - max_act;
    // Safe values: the QC holds for every value of the other columns.
    for (int p = q0; p < q1; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double q = w->qrow_quad_val[p];
      if (eq) {
        empty(a);
        empty(b);
        continue;
      }
      if (a == b) {
        if (occ[a] != 1) {
          empty(a);
        } else if (q > kCoefTol) {
          // Adding q ub^2 takes the column's own maximum back out of max_act. For 2x^2 + z <= 20
          // with x in [0, 5] and z <= 2, max_slack is 20 - 52 = -32 and v = (-32 + 50) / 2 = 9, so
          // x <= 3 is safe.
          const double v = (max_slack + q * w->ub[a] * w->ub[a]) / q;
          if (w->lb[a] >= 0 && safe_up[a] > 0 && unbounded == 0 && v > 0) {
            safe_up[a] = std::min(safe_up[a], std::sqrt(v));
            safe_lo[a] = inf;
          } else {
            empty(a);
          }
        } else if (q < -kCoefTol && w->lb[a] >= 0 && unbounded == 0) {
          // q x^2 <= max_slack + q lb^2 for every value of the others: x^2 >= v.
          const double v = (max_slack + q * w->lb[a] * w->lb[a]) / q;
          safe_up[a] = -inf;
          if (v > 0) safe_lo[a] = std::max(safe_lo[a], std::sqrt(v));
        } else {
          empty(a);
        }
        continue;
      }
      if (q >= -kCoefTol || unbounded > 0 || w->lb[a] < 0 || w->lb[b] < 0) {
        empty(a);
        empty(b);
        continue;
      }
      // q < 0 on nonnegative columns: q x y <= q x lb(y), so x >= (slack + q lb(x) lb(y)) / (q lb(y)).
      int x = -1, y = -1;
      // Only one factor gets a range. The other is held at its lower bound, which must be clearly
      // positive because it becomes a divisor.
      if (occ[a] == 1 && w->lb[b] > kCoefTol) x = a, y = b;
      else if (occ[b] == 1 && w->lb[a] > kCoefTol) x = b, y = a;
      if (x < 0) {
        empty(a);
        empty(b);
        continue;
      }
      // For -x y <= -6 with lb(x) = 1 and lb(y) = 2, max_slack is -6 + 2 = -4 and the result is
      // (-4 - 2) / -1 / 2 = 3: x >= 3 gives x y >= 6 for every allowed y.
      safe_lo[x] = std::max(safe_lo[x], ((max_slack + q * w->lb[x] * w->lb[y]) / q) / w->lb[y]);
      safe_up[x] = -inf;
      empty(y);
    }
    for (int p = l0; p < l1; ++p) {
      const int j = w->qrow_lin_col[p];
      const double v = w->qrow_lin_val[p];
      if (eq || occ[j] != 1) {
        empty(j);
        continue;
      }
      if (v > kCoefTol && (unbounded == 0 || (unbounded == 1 && w->ub[j] >= inf))) {
        const double t = unbounded == 0 ? v * w->ub[j] : 0.0;
        safe_up[j] = std::min(safe_up[j], (max_slack + t) / v);
        safe_lo[j] = inf;
      } else if (v < -kCoefTol && (unbounded == 0 || (unbounded == 1 && w->lb[j] <= -inf))) {
        const double t = unbounded == 0 ? v * w->lb[j] : 0.0;
        safe_lo[j] = std::max(safe_lo[j], (max_slack + t) / v);
        safe_up[j] = -inf;
      } else {
        empty(j);
      }
    }
    // Counts are per QC: a leftover would make occ[j] != 1 in the next one and empty ranges
    // needlessly.
    for (int p = q0; p < q1; ++p) occ[w->qrow_quad_col1[p]] = occ[w->qrow_quad_col2[p]] = 0;
    for (int p = l0; p < l1; ++p) occ[w->qrow_lin_col[p]] = 0;
  }
  prepwork_add_work(w, work);
  int rc = 0;
  double tightened = 0;
  const double move = 1000 * tol.feas;
  for (int j = 0; j < n && rc == 0; ++j) {
    if (w->col_len[j] < 0 || !(w->col_flags[j] & kQcFlags)) continue;
    const int c = cls[j];
    if ((c == kSmaller || c == kLarger) && w->col_len[j] > 0) {
      double value = 0;
      bool have = false;
      if (c == kSmaller) {
        // If the preferred bound is infinite, the edge of the safe range is used, since moving on
        // from there in the preferred direction keeps the QCs satisfied.
        if (w->lb[j] > -inf) value = w->lb[j], have = true;
        else if (safe_up[j] > -inf) value = safe_up[j], have = true;
      } else {
        if (w->ub[j] < inf) value = w->ub[j], have = true;
        else if (safe_lo[j] < inf) value = safe_lo[j], have = true;
      }
      if (have) {
        w->rowdef_mode = c;
        w->rowdef_value = value;
        rc = prepred_remove_row_defined_column(env, w, j, inf, opttol);
        // Breaks instead of returning so that rowdef_mode is still reset after the loop.
        if (rc != 0) break;
      }
      if (w->col_len[j] < 0 || w->ub[j] - w->lb[j] <= 1e-10) continue;
    } else if (c == kIndifferent && w->col_len[j] > 0) {
      continue;
    }
    if (!tighten || w->col_len[j] < 0) continue;
    double su = safe_up[j], sl = safe_lo[j];
    if (!(su > w->lb[j] + kCoefTol || sl < w->ub[j] - kCoefTol)) continue;
    const std::uint32_t flags = w->col_flags[j];
    const double cost = w->obj[j];
    // The QC bits and the cost are changed only for the call below and must be restored right
    // after it. At zero cost, the temporary 1 or -1 steers the column away from an infinite bound.
    w->col_flags[j] &= ~kQcFlags;
    if (std::fabs(cost) < kZeroCost) {
      if (w->ub[j] >= inf) w->obj[j] = 1;
      else if (w->lb[j] <= -inf) w->obj[j] = -1;
    }
    if (w->vtype && w->vtype[j] != 'C') {
      // Rounds inward so that the edge is an attainable integer; the 1e-10 margin keeps
      // 3.99999999999 at 4 instead of 3.
      su = std::floor(su + 1e-10);
      sl = std::ceil(sl - 1e-10);
    }
    double L = -inf, U = inf;
    prepred_implied_column_bounds(w, j, 3, 0, -1, inf, 0.0, &L, &U);
    w->obj[j] = cost;
    w->col_flags[j] = flags;
    double nl = w->lb[j], nu = w->ub[j];
    // The lower bound may rise only while the QCs stay satisfied: with lb 0, L = 5 and safe_up = 3
    // it becomes 3. An emptied range gives -inf, which the kBigBound test rejects. U mirrors this.
    L = std::min(L, su);
    if (std::fabs(L) < kBigBound && L > nl + move) nl = L;
    U = std::max(U, sl);
    if (std::fabs(U) < kBigBound && U < nu - move) nu = U;
    if (nl != w->lb[j] || nu != w->ub[j]) {
      tightened += (nl != w->lb[j]) + (nu != w->ub[j]);
      prepquad_change_bounds(env, w, j, nl, nu);
    }
  }
  w->rowdef_mode = 0;
  prepwork_add_work(w, 6.0 * tightened + 2.0 * n);
  return rc;
}
