// Fraction-to-the-boundary step lengths and the step of the nonlinear interior-point
// method. Both length routines compute the same ratios; the fused one visits each
// variable once.
#include "barrier/nlbarls.h"

#include <algorithm>
#include <cmath>

#include "barrier/nlbarkktmat.h"
#include "barrier/nlpdata.h"
#include "barrier/nlputil.h"

namespace {

// Finds how far the iterate may move along the Newton direction and then moves it. Each block
// contributes ratios of decrease to remaining distance; the largest ratio is kept, and its
// reciprocal is the longest step. The iterate must be strictly interior on entry, since the
// distances, slacks and multipliers are divisors. Lengths are computed first, by the split or the
// fused routine, and passed to the step, which must use the same grouping of blocks as the ratios.
constexpr double kNoLimit = 1e100;

// A ratio of 2 allows a step of 0.5. A ratio of zero means nothing in the group shrinks, so there
// is no limit and no division by zero.
double largest(double ratio) { return ratio > 0 ? 1.0 / ratio : kNoLimit; }

// A longest step of 0.5 gives 0.495; one of 2 gives 1.98, cut to the full step 1.
double length(double step) { return std::min(1.0, kNlpStepFraction * step); }

}  // namespace

void nlbarls_max_steps(const NlpData& d, const NlpLayout& lay, const double* primal, const double* dual,
                       const double* dprimal, const double* ddual, double* max_primal, double* max_dual,
                       WorkTimer* timer) {
  const double* x = primal;
  const double* dx = dprimal;
  double p = 0, q = 0;
  for (int j = 0; j < lay.lower; ++j) {
    const double e = kNlpBoundMargin * (1 + std::fabs(d.lb[j]));
    // std::max keeps p when the ratio is NaN, so a broken direction does not show in the length;
    // nlbarsolve_count_invalid finds it after the step.
    p = std::max(p, (e - dx[j]) / (x[j] - d.lb[j]));
  }
  for (int j = lay.one_sided; j < lay.lower; ++j) {
    const double e = kNlpBoundMargin * (1 + std::fabs(d.ub[j]));
    p = std::max(p, (dx[j] + e) / (d.ub[j] - x[j]));
  }
  const double* s = primal + lay.s();
  const double* ds = dprimal + lay.s();
  const double* y = dual;
  const double* dy = ddual;
  for (int i = lay.equalities; i < lay.m; ++i) {
    p = std::max(p, -ds[i] / s[i]);
    // y limits the primal length, not the dual one, because nlbarls_take_step moves y with ap.
    p = std::max(p, -dy[i] / y[i]);
  }
  const double* zl = dual + lay.zl();
  const double* dzl = ddual + lay.zl();
  const double* zu = dual + lay.zu();
  const double* dzu = ddual + lay.zu();
  for (int j = 0; j < lay.lower; ++j) q = std::max(q, -dzl[j] / zl[j]);
  for (int j = lay.one_sided; j < lay.lower; ++j) q = std::max(q, -dzu[j] / zu[j]);
  *max_primal = largest(p);
  *max_dual = largest(q);
  const double b = lay.lower - lay.one_sided;
  nlputil_charge(timer, 5 * b + 5.0 * lay.lower + 4.0 * (lay.m - lay.equalities));
}

void nlbarls_step_sizes(const NlpData& d, const NlpLayout& lay, const double* primal, const double* dual,
                        const double* dprimal, const double* ddual, double* ap, double* ad, WorkTimer* timer) {
  double mp = 0, md = 0;
  nlbarls_max_steps(d, lay, primal, dual, dprimal, ddual, &mp, &md, timer);
  *ap = length(mp);
  *ad = length(md);
}

void nlbarls_step_sizes_ls(const NlpData& d, const NlpLayout& lay, const double* primal, const double* dual,
                           const double* dprimal, const double* ddual, double* ap, double* ad, WorkTimer* timer) {
  const double* x = primal;
  const double* dx = dprimal;
  const double* zl = dual + lay.zl();
  const double* dzl = ddual + lay.zl();
  const double* zu = dual + lay.zu();
  const double* dzu = ddual + lay.zu();
  double p = 0, q = 0;
  for (int j = 0; j < lay.lower; ++j) {
    p = std::max(p, (kNlpBoundMargin * (1 + std::fabs(d.lb[j])) - dx[j]) / (x[j] - d.lb[j]));
    q = std::max(q, -dzl[j] / zl[j]);
    if (j >= lay.one_sided) {
      p = std::max(p, (dx[j] + kNlpBoundMargin * (1 + std::fabs(d.ub[j]))) / (d.ub[j] - x[j]));
      q = std::max(q, -dzu[j] / zu[j]);
    }
  }
  const double* s = primal + lay.s();
  const double* ds = dprimal + lay.s();
  // y is the first block of the dual vectors, so it needs no offset. A ratio changed here must
  // change in nlbarls_max_steps too, or the two routines stop agreeing.
  for (int i = lay.equalities; i < lay.m; ++i) p = std::max({p, -ds[i] / s[i], -ddual[i] / dual[i]});
  const double b = lay.lower - lay.one_sided;
  nlputil_charge(timer, 5 * b + 5.0 * lay.lower + 4.0 * (lay.m - lay.equalities));
  *ap = length(largest(p));
  *ad = length(largest(q));
}

void nlbarls_take_step(const NlpData&, const NlpLayout& lay, const double* dprimal, const double* ddual,
                       double* primal, double* dual, WorkTimer* timer, double ap, double ad) {
  for (int j = 0; j < lay.n; ++j) primal[j] += ap * dprimal[j];
  // Slack positions of equalities are left alone: they must stay exactly 0, which
  // nlbarsolve_count_invalid checks. The same holds for zL and zU outside their ranges.
  for (int i = lay.equalities; i < lay.m; ++i) primal[lay.s() + i] += ap * dprimal[lay.s() + i];
  for (int i = 0; i < lay.m; ++i) dual[i] += ap * ddual[i];
  for (int j = 0; j < lay.lower; ++j) dual[lay.zl() + j] += ad * ddual[lay.zl() + j];
  for (int j = lay.one_sided; j < lay.lower; ++j) dual[lay.zu() + j] += ad * ddual[lay.zu() + j];
  const double b = lay.lower - lay.one_sided, q = lay.m - lay.equalities;
  nlputil_charge(timer, 2.0 * lay.n + 2 * q + 2.0 * lay.m + 2.0 * lay.lower + 2 * b);
}
