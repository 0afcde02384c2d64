// Stand-in for the solution-quality routines the MIP search uses (see
// mipquality.h); the analysis tools' own sources replace this file.
#include "model/mipquality.h"

#include <algorithm>
#include <cmath>

#include "model/gcviolation.h"
#include "model/model.h"
#include "runtime/malloc.h"

double quality_mip_gap(int sense, double bound, double incumbent) {
  if (bound == 1e101) return 1e101;
  const bool finite = std::fabs(bound) < kSolverInfinity && std::fabs(incumbent) < kSolverInfinity;
  if (finite && sense * bound > sense * incumbent - 1e-10) return 0.0;
  if (finite && std::fabs(incumbent) >= 1e-6) return std::fabs(incumbent - bound) / std::fabs(incumbent);
  return kSolverInfinity;
}

namespace {

// A slope at or beyond this marks a piece on which the function is +infinity.
constexpr double kPwlInfiniteSlope = 1e30;
// A value this close to a breakpoint takes the lower of the two pieces that meet there.
constexpr double kPwlOnBreakpoint = 1e-9;

// The segment-form cost of column j at t (minimisation terms): the finite piece that
// holds t, the lower one at a breakpoint (where a jump takes its smaller value).
double pwl_cost(const ModelData* d, int j, double t) {
  const int first = d->PWLSegStart[j], count = d->PWLSegCount[j];
  const double* slope = d->PWLSlope + first;
  const double* icpt = d->PWLIntercept + first;
  const double* end = d->PWLRightEnd + first;
  double best = kSolverInfinity;
  for (int k = 0; k < count; ++k) {
    const double left = k == 0 ? -kSolverInfinity : end[k - 1];
    if (t < left - kPwlOnBreakpoint || (k + 1 < count && t > end[k] + kPwlOnBreakpoint)) continue;
    if (slope[k] >= kPwlInfiniteSlope) continue;
    best = std::min(best, slope[k] * t + icpt[k]);
  }
  if (best < kSolverInfinity) return best;
  // Off every finite piece (on an infinite one): the nearest finite piece's line.
  int k = 0;
  while (k + 1 < count && (slope[k] >= kPwlInfiniteSlope || t > end[k])) ++k;
  while (k > 0 && slope[k] >= kPwlInfiniteSlope) --k;
  return slope[k] >= kPwlInfiniteSlope ? icpt[k] : slope[k] * t + icpt[k];
}

}  // namespace

double quality_objective_value(const SolverModel* model, const double* x) {
  const ModelData* d = model->Data;
  double v = d->ObjCon;
  for (int j = 0; j < d->NumVars; ++j) v += d->Obj[j] * x[j];
  // Columns in segment form carry their cost there, not in Obj.
  if (d->PWLSegCount && d->PWLSlope)
    for (int j = 0; j < d->NumVars; ++j)
      if (d->PWLSegCount[j] > 0) v += pwl_cost(d, j, x[j]);
  for (int k = 0; k < d->NumQNZs; ++k) v += 0.5 * d->QVal[k] * x[d->QRow[k]] * x[d->QCol[k]];
  return v;
}

int quality_violations(const SolverModel* model, const double* x, int, double* bound_or_row,
                       double* integrality) {
  const ModelData* d = model->Data;
  double worst = 0.0, frac = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    worst = std::max({worst, d->Lb[j] - x[j], x[j] - d->Ub[j]});
    const char t = d->VType ? d->VType[j] : 'C';
    if (t == 'B' || t == 'I') frac = std::max(frac, std::fabs(x[j] - std::round(x[j])));
  }
  if (d->NumConstrs > 0) {
    // Row activities from the column-wise matrix.
    auto* act = static_cast<double*>(
        malloc_calloc(model->Env, static_cast<std::size_t>(d->NumConstrs), sizeof(double)));
    if (!act) return 10001;
    for (int j = 0; j < d->NumVars; ++j)
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        act[d->RowIndex[p]] += d->ColValue[p] * x[j];
    for (int i = 0; i < d->NumConstrs; ++i) {
      const double r = act[i] - d->Rhs[i];
      if (d->Sense[i] == '<') worst = std::max(worst, r);
      // Stored '>' rows carry negated coefficients and right-hand side: they read as '<'.
      else if (d->Sense[i] == '>') worst = std::max(worst, d->GreaterRows == 1 ? r : -r);
      else worst = std::max(worst, std::fabs(r));
    }
    malloc_free(model->Env, act);
  }
  if (d->NumGenConstrs > 0) {
    double gen = 0.0;
    genconstrs_max_violation(model, x, &gen, nullptr);
    worst = std::max(worst, gen);
  }
  *bound_or_row = worst;
  *integrality = frac;
  return 0;
}
