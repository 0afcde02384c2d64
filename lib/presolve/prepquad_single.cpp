// Conclusions drawn from one QC at a time: dual fixing of columns that live in a single
// '<' QC, bounds from QCs of one square term, and bounds, a binary column or a binary
// choice between two roots from univariate QCs a x x + b x (sense) rhs.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
// Both tags are negative, so a tag of zero or more always encodes a place: i below nq means the
// column was met once, in QC i, and nq + p means it has a square there and its linear term at
// entry p.
constexpr int kTagNotEligible = -2;
constexpr int kTagNotSeen = -1;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;
// Values this large are not fixings worth making.
constexpr double kLargeValue = 1e6;
// Bound moves of this size or less are not applied.
constexpr double kBoundMove = 1e-6;

// Records the column for the caller along with the code, so call sites can return it directly.
int infeasible_col(PresolveWork* w, int j) {
  w->bad_col = j;
  return kInfeasible;
}

// Without a vtype array every column is continuous; with one, each type other than 'C' counts as
// integral.
bool is_integral(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }

}  // namespace

// Works in two passes. The first tags the columns whose whole presence is one square, one linear
// term or both in a single '<' QC. The second moves each tagged column to the bound or vertex that
// gives its QC the most slack, provided the cost does not pull the other way. Such a choice cannot
// hurt another constraint, because the column is in none.
int prepquad_dual_fix_single_qc_columns(SolverEnv* env, PresolveWork* w) {
  const int n = w->num_cols, nq = w->num_quad_rows;
  if (nq <= 0) return 0;
  const QuadTols tol = prepquad_tols(env, w);
  EnvBuffer<int> tag;
  if (!tag.alloc_zeroed(env, static_cast<std::size_t>(n))) return kOutOfMemory;
  // A column with matrix entries, with a range that already counts as fixed, or with a flag beyond
  // the QC ones has ties outside its QC, or nothing left to fix, and is ruled out from the start.
  for (int j = 0; j < n; ++j)
    tag[j] = (w->col_len[j] != 0 || w->ub[j] - w->lb[j] <= kQuadFixedRange || (w->col_flags[j] & ~kQcFlags))
                 ? kTagNotEligible
                 : kTagNotSeen;
  double work = 5.0 * n;
  for (int i = 0; i < nq; ++i) {
    const bool le = w->qrow_sense[i] == '<';
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p) {
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      // A square claims an unseen column for QC i. A second square, a product with another column,
      // or a QC that is not '<' rules the column out for good.
      if (le && a == b) {
        tag[a] = tag[a] == kTagNotSeen ? i : kTagNotEligible;
      } else {
        tag[a] = tag[b] = kTagNotEligible;
      }
    }
    // The linear part must come after the squares of the same QC: tag i then means the square was
    // just seen, and the tag becomes nq + p to remember where b is stored.
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) {
      const int j = w->qrow_lin_col[p];
      if (!le)
        tag[j] = kTagNotEligible;
      else if (tag[j] == kTagNotSeen)
        tag[j] = i;
      else if (tag[j] == i)
        tag[j] = nq + p;
      else
        tag[j] = kTagNotEligible;
    }
    work += 4.0 * (w->qrow_quad_end[i] - w->qrow_quad_begin[i]) + 2.0 * (w->qrow_lin_end[i] - w->qrow_lin_begin[i]) + 4;
  }
  for (int i = 0; i < nq; ++i) {
    if (w->qrow_sense[i] != '<') continue;
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p) {
      const int x = w->qrow_quad_col1[p];
      if (x != w->qrow_quad_col2[p] || tag[x] < 0) continue;
      const double a = w->qrow_quad_val[p];
      const double b = tag[x] >= nq ? w->qrow_lin_val[tag[x] - nq] : 0.0;
      const double lb = w->lb[x], ub = w->ub[x];
      // The column's whole contribution to the left side of the QC; its smallest value over [lb,
      // ub] leaves the other columns the most room.
      auto g = [&](double t) { return a * t * t + b * t; };
      double s = 0.0, sval = 1e100;
      if (std::fabs(a) > 1e-10) {
        // The vertex counts only strictly inside the bounds, as the ends are tried below. For a =
        // 1, b = -4 on [0, 10], h = 2 and g = -4 beats g(0) = 0. An integral column tries the
        // whole numbers on both sides of h instead. For a negative a the vertex is a maximum and
        // loses to the ends.
        const double h = -0.5 * b / a;
        if (h > lb + 1e-13 && h < ub - 1e-13) {
          if (!is_integral(w, x)) {
            s = h;
            sval = g(h);
          } else {
            const double f = std::floor(h);
            s = f;
            sval = f > lb + 1e-13 ? g(f) : 1e100;
            if (f + 1 < ub - 1e-13 && g(f + 1) < sval) {
              s = f + 1;
              sval = g(f + 1);
            }
          }
        }
      }
      double best = lb, bval = g(lb);
      if (sval <= bval) best = s, bval = sval;
      if (g(ub) < bval) best = ub;
      // Written as a negated test so that a NaN is skipped as well as a huge value.
      if (!(std::fabs(best) < kLargeValue)) continue;
      const double c = w->obj[x];
      // With no cost the minimizer of g is free to take; otherwise it must also be the end the
      // cost prefers. The exact comparisons work because best was copied from lb or ub.
      const bool fix = std::fabs(c) < 1e-10 || (c <= -1e-10 && best == ub) || (c >= 1e-10 && best == lb);
      if (fix && w->ub[x] - w->lb[x] > kQuadFixedRange)
        if (int rc = prepquad_fix_column(env, w, x, best); rc != 0) return rc;
    }
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) {
      const int x = w->qrow_lin_col[p];
      // Tag i at a linear entry means there is no square, since that would have made it nq + p.
      // Lowering b x and the cost then agree on one end, which must be finite.
      if (tag[x] != i || w->ub[x] - w->lb[x] <= kQuadFixedRange) continue;
      const double b = w->qrow_lin_val[p], c = w->obj[x];
      if (b > 1e-10 && c >= -1e-10 && w->lb[x] > -tol.inf) {
        if (int rc = prepquad_fix_column(env, w, x, w->lb[x]); rc != 0) return rc;
      } else if (b < -1e-10 && c <= 1e-10 && w->ub[x] < tol.inf) {
        if (int rc = prepquad_fix_column(env, w, x, w->ub[x]); rc != 0) return rc;
      }
    }
    work += 7.0 * (w->qrow_quad_end[i] - w->qrow_quad_begin[i]) + 5.0 * (w->qrow_lin_end[i] - w->qrow_lin_begin[i]) + 5;
  }
  prepwork_add_work(w, work);
  return 0;
}

// Handles a x x (sense) rhs without linear terms by comparing x x with v = rhs / a. The QC is
// emptied once bounds or a fixing express it, and kept when both a negative and a positive branch
// remain possible.
int prepquad_bounds_from_squares(SolverEnv* env, PresolveWork* w) {
  const QuadTols tol = prepquad_tols(env, w);
  const double feas = tol.feas, itol = tol.intfeas;
  prepwork_add_work(w, 5.0 * w->num_quad_rows);
  for (int i = 0; i < w->num_quad_rows; ++i) {
    const int qb = w->qrow_quad_begin[i];
    if (w->qrow_lin_end[i] != w->qrow_lin_begin[i] || w->qrow_quad_end[i] != qb + 1) continue;
    const int x = w->qrow_quad_col1[qb];
    const double a = w->qrow_quad_val[qb];
    if (x != w->qrow_quad_col2[qb] || a == 0.0) continue;
    const double v = w->qrow_rhs[i] / a;
    const bool integral = is_integral(w, x);
    const double lb = w->lb[x], ub = w->ub[x];
    bool alone = false;
    if (w->qrow_sense[i] == '=') {
      if (v < -feas) return kInfeasible;
      const double s = std::sqrt(std::max(v, 0.0));
      if (s < 1e-10 && lb <= feas && ub >= -feas) {
        if (int rc = prepquad_fix_column(env, w, x, s); rc != 0) return rc;
      } else {
        // An integral x needs a whole root: v = 2 gives s = 1.414, which is 0.414 above its floor,
        // so no value fits.
        if (integral && s - std::floor(s + itol) >= itol) return kInfeasible;
        if (lb > s + feas || ub < -s - feas) return kInfeasible;
        // The root -s lies within reach of lb. If s is within ub too, the choice between the two
        // cannot be written as bounds and the QC stays; otherwise x can only be -s.
        if (lb <= feas - s) {
          if (ub >= s - feas)
            alone = true;
          else if (int rc = prepquad_fix_column(env, w, x, -s); rc != 0)
            return rc;
        } else {
          if (ub < s - feas) return kInfeasible;
          if (int rc = prepquad_fix_column(env, w, x, s); rc != 0) return rc;
        }
      }
    } else if (a > 0) {
      if (v < -feas) return kInfeasible;
      if (v <= 0) {
        if (lb > feas || ub < -feas) return infeasible_col(w, x);
        if (int rc = prepquad_fix_column(env, w, x, 0.0); rc != 0) return rc;
      } else {
        // Here |x| <= s, and an integral x rounds s down: v = 10 gives 3.16, so the bounds become
        // [-3, 3].
        double s = std::sqrt(v);
        if (integral) s = std::floor(s + itol);
        double nl = lb, nu = ub;
        if (lb < -s - kBoundMove) {
          if (ub + s < -feas) return infeasible_col(w, x);
          nl = -s;
        }
        if (ub > s + kBoundMove) {
          if (s - nl < -feas) return infeasible_col(w, x);
          nu = s;
        }
        prepquad_change_bounds(env, w, x, nl, nu);
      }
    } else if (v > 1e-10) {
      double s = std::sqrt(v);
      // The excluded gap is (-s, s), so an integral x rounds s up: v = 5 gives 2.24 and then 3. If
      // lb shuts out -s, x must be at least s; if ub shuts out s, x must be at most -s; if neither
      // does, the QC stays.
      if (integral) s = std::ceil(s - itol);
      if (-s < lb - feas) {
        if (s > ub + feas) return kInfeasible;
        if (lb + kBoundMove < s) {
          if (ub - s < -feas) return infeasible_col(w, x);
          prepquad_change_bounds(env, w, x, s, ub);
        }
      } else if (s <= ub + feas) {
        alone = true;
      } else if (-s < ub - 1e-10) {
        if (-s - lb < -feas) return infeasible_col(w, x);
        prepquad_change_bounds(env, w, x, lb, -s);
      }
    }
    if (alone) continue;
    if (w->marks) prepmark_mark_column(w->marks, x);
    prepquad_empty_qconstr(w, i, 1);
  }
  return 0;
}

// Solves a x x + b x + c (sense) 0 for its roots r1 <= r2 and replaces the QC by bounds, a binary
// type or a row with a new binary. A concave QC that still allows both outer branches is left in
// place.
int prepquad_univariate_qconstrs(SolverEnv* env, PresolveWork* w) {
  const QuadTols tol = prepquad_tols(env, w);
  const double feas = tol.feas, itol = tol.intfeas;
  prepwork_add_work(w, 6.0 * w->num_quad_rows);
  for (int i = 0; i < w->num_quad_rows; ++i) {
    // Despite its name, lb0 is the start of the QC's linear entries, not a bound.
    const int qb = w->qrow_quad_begin[i], lb0 = w->qrow_lin_begin[i];
    if (w->qrow_quad_end[i] != qb + 1) continue;
    const int x = w->qrow_quad_col1[qb];
    const double a = w->qrow_quad_val[qb];
    if (x != w->qrow_quad_col2[qb] || !(std::fabs(a) > 1e-6)) continue;
    const int nlin = w->qrow_lin_end[i] - lb0;
    if (nlin > 1 || (nlin == 1 && w->qrow_lin_col[lb0] != x)) continue;
    const char sense = w->qrow_sense[i];
    // An equality may need a binary to choose between its roots, which a continuous model must not
    // gain.
    if (!w->is_mip && sense == '=') continue;
    const double b = nlin == 1 ? w->qrow_lin_val[lb0] : 0.0;
    const double c = -w->qrow_rhs[i];
    const bool integral = is_integral(w, x);
    if (std::fabs(a + b) <= 1e-10 && std::fabs(c) <= 1e-10 && sense == '=') {
      // a x x = a x: x is 0 or 1.
      const double nl = std::ceil(std::max(w->lb[x], 0.0) - itol);
      const double nu = std::floor(std::min(w->ub[x], 1.0) + itol);
      if (nu < nl) return infeasible_col(w, x);
      if (w->vtype[x] != 'B') {
        // Binaries are counted in num_integer too, so only a formerly continuous column raises
        // that count.
        if (w->vtype[x] == 'C') ++w->num_integer;
        ++w->num_binary;
        w->vtype[x] = 'B';
      }
      prepquad_change_bounds(env, w, x, nl, nu);
      if (w->marks) prepmark_mark_column(w->marks, x);
      prepquad_empty_qconstr(w, i, 1);
      continue;
    }
    const double disc = b * b - 4 * a * c;
    if (disc < -std::max(feas * feas, 1e-10)) {
      // Without a real root a x x + b x + c keeps the sign of a: a concave '<' side is
      // negative everywhere, so the QC holds for every x; any other case never holds.
      if (sense == '=' || a > 0) return kInfeasible;
      prepquad_empty_qconstr(w, i, 1);
      continue;
    }
    // A slightly negative discriminant that passed the test above is taken as a double root.
    const double r = std::sqrt(std::max(disc, 0.0));
    // The absolute value keeps r1 <= r2 for either sign of a. For x x - 5 x + 6, r = 1, mid = 2.5
    // and half = 0.5, giving roots 2 and 3.
    const double mid = -b / (2 * a), half = std::fabs(r / (2 * a));
    const double r1 = mid - half, r2 = mid + half;
    if (sense == '=') {
      // x = r1 + (r2 - r1) z with a new binary z.
      const int z = w->num_cols, row = w->num_rows;
      if (int rc = preputil_add_columns(env, w, 1); rc != 0) return rc;
      w->ub[z] = 1.0;
      w->vtype[z] = 'B';
      ++w->num_integer;
      ++w->num_binary;
      if (int rc = preputil_add_rows(env, w, 1); rc != 0) return rc;
      w->sense[row] = '=';
      w->rhs[row] = r1;
      if (int rc = preputil_add_nonzero(env, w, row, x, nullptr, 1.0); rc != 0) return rc;
      // |r / a| is twice half, hence r2 - r1: the row gives x = r1 at z = 0 and x = r2 at z = 1.
      // The bounds of x stay and may still exclude one root.
      if (int rc = preputil_add_nonzero(env, w, row, z, nullptr, -std::fabs(r / a)); rc != 0) return rc;
      lpprep_recompute_row_activities(w, env, 1, &row);
      prepquad_empty_qconstr(w, i, 1);
      continue;
    }
    double nl = w->lb[x], nu = w->ub[x];
    // A convex QC holds between the roots, so both bounds tighten. A concave one holds outside
    // them, and a bound follows only when one branch is shut: with roots 2 and 3, lb = 2.5 rules
    // out x <= 2 and lifts lb to 3.
    if (a > 0) {
      nl = std::max(nl, r1);
      nu = std::min(nu, r2);
    } else if (nl - r1 > feas) {
      nl = std::max(nl, r2);
    } else if (nu - r2 < -feas) {
      nu = std::min(nu, r1);
    } else {
      continue;
    }
    if (integral) {
      nl = std::ceil(nl - itol);
      nu = std::floor(nu + itol);
    }
    if (nu - nl < -feas) return infeasible_col(w, x);
    prepquad_change_bounds(env, w, x, nl, nu);
    if (w->marks) prepmark_mark_column(w->marks, x);
    prepquad_empty_qconstr(w, i, 1);
  }
  return 0;
}
