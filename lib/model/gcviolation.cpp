// Violation of general constraints by a solution: the distance of the resultant from
// the value its relation defines, and for functions the smaller of the vertical and a
// horizontal distance to the graph.
#include "model/gcviolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/gcfunc.h"
#include "model/genconstrs.h"
#include "model/model.h"

namespace {

// Two x values at most this far apart form a jump of a PWL function.
constexpr double kJump = 1e-6;

// Norm 0 counts the operands above 1e-5 in magnitude, so small solver noise is not counted as
// nonzero. With operands 3 and 4, norm 2 and a resultant of 6, the violation is 6 - 5 = 1. An
// empty operand list has norm 0.
double norm_violation(const GenConstrRecord* g, const double* x) {
  const double p = g->Scalar;
  double v = 0.0;
  if (g->Count > 0) {
    if (p == 0.0) {
      for (int i = 0; i < g->Count; ++i) v += std::fabs(x[g->Ind[i]]) > 1e-5 ? 1.0 : 0.0;
    } else if (p == 1.0) {
      for (int i = 0; i < g->Count; ++i) v += std::fabs(x[g->Ind[i]]);
    } else if (p == 2.0) {
      for (int i = 0; i < g->Count; ++i) v += x[g->Ind[i]] * x[g->Ind[i]];
      v = std::sqrt(v);
    } else if (p >= 1e100) {
      for (int i = 0; i < g->Count; ++i) v = std::max(v, std::fabs(x[g->Ind[i]]));
    }
  }
  return std::fabs(x[g->Var1] - v);
}

double indicator_violation(const GenConstrRecord* g, const double* x) {
  // The binary is rounded at 0.5; when it differs from the triggering value in Var2 the row is not
  // enforced and cannot be violated.
  if ((x[g->Var1] > 0.5) != (g->Var2 != 0)) return 0.0;
  // d becomes the row's activity minus its right-hand side: activity 7 against 5 violates '<' by 2
  // and '>' by 0, while an equality counts both directions.
  double d = -g->Scalar;
  for (int j = 0; j < g->Count; ++j) d += g->Val[j] * x[g->Ind[j]];
  if (g->Sense == '<') return std::max(0.0, d);
  if (g->Sense == '>') return std::max(0.0, -d);
  return std::fabs(d);
}

double pwl_violation(const GenConstrRecord* g, const double* x, const double* lb, const double* ub) {
  const int n = g->Count;
  const double* X = g->Val;
  const double* Y = g->ValY;
  double xv = x[g->Var1];
  const double v = x[g->Var2];
  // std::clamp requires its lower limit not to exceed the upper, so crossed bounds collapse to lb.
  // The distance moved is kept in e and added to each result, so leaving the bounds is not free.
  const double clamped = std::clamp(xv, lb[g->Var1], std::max(lb[g->Var1], ub[g->Var1]));
  const double e = std::fabs(clamped - xv);
  xv = clamped;
  if (n < 2) return (n == 1 ? std::fabs(v - Y[0]) : 0.0) + e;
  // Divides by the segment's width, so it is called only for segments wider than kJump.
  auto on_segment = [&](int i, double t) { return Y[i] + (Y[i + 1] - Y[i]) * (t - X[i]) / (X[i + 1] - X[i]); };
  // Left of the first point the first segment is extended: points (0, 0) and (1, 2) give -2 at x =
  // -1. If the first two points form a jump there is no slope to extend, and the nearer of their
  // values counts.
  if (xv < X[0]) {
    if (X[1] - X[0] > kJump) return std::fabs(v - on_segment(0, xv)) + e;
    return std::min(std::fabs(v - Y[0]), std::fabs(v - Y[1])) + e;
  }
  if (xv >= X[n - 1]) {
    if (X[n - 1] - X[n - 2] > kJump) return std::fabs(v - on_segment(n - 2, xv)) + e;
    return std::min(std::fabs(v - Y[n - 2]), std::fabs(v - Y[n - 1])) + e;
  }
  // Here X[0] <= xv < X[n - 1], so the scan stops inside the array with X[k - 1] <= xv < X[k].
  int k = 1;
  while (X[k] <= xv) ++k;
  double d;
  if (X[k] - X[k - 1] <= kJump) {
    d = std::min(std::fabs(v - Y[k - 1]), std::fabs(v - Y[k]));
    // A neighbouring point within kJump belongs to the same jump, so its value is accepted as
    // well.
    if (k >= 2 && xv - X[k - 2] < kJump)
      d = std::min(d, std::fabs(v - Y[k - 2]));
    else if (k + 1 < n && X[k + 1] - xv < kJump)
      d = std::min(d, std::fabs(v - Y[k + 1]));
  } else {
    d = std::fabs(v - on_segment(k - 1, xv));
    // On an ordinary segment that touches a jump, the values across the jump are accepted too.
    // With X = 0, 1, 1, 2 and Y = 0, 1, 3, 4, x = 1 falls on the last segment with value 3, but v
    // = 1 also has violation 0.
    if (k >= 2 && xv - X[k - 2] < kJump) {
      d = std::min(d, std::fabs(v - Y[k - 2]));
      if (k >= 3 && xv - X[k - 3] < kJump) d = std::min(d, std::fabs(v - Y[k - 3]));
    } else if (k + 1 < n && X[k + 1] - xv < kJump) {
      d = std::min(d, std::fabs(v - Y[k + 1]));
      if (k + 2 < n && X[k + 2] - xv < kJump) d = std::min(d, std::fabs(v - Y[k + 2]));
    }
  }
  return d + e;
}

double function_violation(const GenConstrRecord* g, const double* x) {
  const std::uint32_t t = g->Type;
  const double a = g->Scalar;
  double xv = x[g->Var1];
  const double y = x[g->Var2];
  double e = 0.0;
  // These functions are evaluated from 0 upwards, so a negative x is moved to 0 and the distance
  // is added to the result.
  if ((t == kGenLog || t == kGenLogA || t == kGenPow) && xv < 0) {
    e = -xv;
    xv = 0.0;
  }
  const double fx = genconstrs_func_value(t, g->Count, g->Val, xv, a);
  const double h = std::fabs(y - fx);
  if (t == kGenPoly) {
    const double s = genconstrs_func_deriv1(t, g->Count, g->Val, xv, a);
    // The polynomial is not inverted. The step leads to the foot of the perpendicular on the
    // tangent at xv, and the distance to the curve point there is used. For x^2 at x = 1, y = 3
    // the step is 2 * 2 / 5 = 0.8, which gives about 0.835 instead of the vertical 2.
    const double step = s * (y - fx) / (1.0 + s * s);
    const double fy = genconstrs_func_value(t, g->Count, g->Val, xv + step, a) - y;
    return std::min(h, std::sqrt(step * step + fy * fy)) + e;
  }
  // xh is the x at which the function takes the value y. Where the graph is steep this is the
  // fairer measure: for EXP at x = 10 and y = 22048.5 the vertical error is about 22, the
  // horizontal one 0.001.
  double xh = 0.0;
  bool has = true;
  switch (t) {
    case kGenExp:
      // The logarithm needs a positive y; otherwise only the vertical distance counts.
      has = y > 1e-10;
      if (has) xh = std::log(y);
      break;
    case kGenExpA:
      has = a != 1.0 && y > 1e-10;
      if (has) xh = std::log(y) / std::log(a);
      break;
    case kGenLog: xh = std::exp(y); break;
    case kGenLogA: xh = std::pow(a, y); break;
    case kGenPow:
      has = a > 1e-10 && y >= 0;
      if (has) xh = std::pow(y, 1.0 / a);
      break;
    // std::atan answers on the branch around 0, so the multiple of pi nearest to xv is added: xv =
    // 3 and y = 0 give xh = pi, a distance of about 0.142.
    case kGenTan: xh = std::atan(y) + std::numbers::pi * std::floor(xv / std::numbers::pi + 0.5); break;
    default: has = false; break;
  }
  return (has ? std::min(h, std::fabs(xh - xv)) : h) + e;
}

}  // namespace

double genconstrs_violation(const GenConstrRecord* g, const double* x, const double* lb, const double* ub) {
  static constexpr double kAbsFactors[2] = {1.0, -1.0};
  switch (g->Type) {
    case kGenMax: return genconstrs_maxmin_violation(x, g->Var1, g->Count, g->Ind, nullptr, g->Scalar, 1);
    case kGenMin: return genconstrs_maxmin_violation(x, g->Var1, g->Count, g->Ind, nullptr, g->Scalar, -1);
    case kGenAbs: {
      // The absolute value is treated as the maximum of x and -x, hence the same variable twice
      // with factors 1 and -1.
      const int ops[2] = {g->Var2, g->Var2};
      return genconstrs_maxmin_violation(x, g->Var1, 2, ops, kAbsFactors, -1e100, 1);
    }
    // On binaries, AND is a minimum and OR a maximum; the constants 1.0 and 0.0 cannot change
    // either.
    case kGenAnd: return genconstrs_maxmin_violation(x, g->Var1, g->Count, g->Ind, nullptr, 1.0, -1);
    case kGenOr: return genconstrs_maxmin_violation(x, g->Var1, g->Count, g->Ind, nullptr, 0.0, 1);
    case kGenNorm: return norm_violation(g, x);
    case kGenIndicator: return indicator_violation(g, x);
    case kGenPwl: return pwl_violation(g, x, lb, ub);
    default:
      if (genconstrs_is_function_type(g->Type)) return function_violation(g, x);
      return 0.0;
  }
}

void genconstrs_max_violation(const SolverModel* model, const double* x, double* max_vio, int* index) {
  const ModelData* d = model->Data;
  double worst = 0.0;
  int at = -1;
  for (int k = 0; k < d->NumGenConstrs; ++k) {
    const double v = genconstrs_violation(d->GenConstrs[k], x, d->Lb, d->Ub);
    // The comparison is also false for a NaN violation, so such a constraint is not reported.
    if (v > worst) {
      worst = v;
      at = k;
    }
  }
  *max_vio = worst;
  if (index) *index = at;
}

// The norm is compared exactly with 2.0, the same test by which norm_violation chooses the root of
// squares.
int genconstrs_count_2norm(const SolverModel* model) {
  const ModelData* d = model->Data;
  int count = 0;
  for (int k = 0; k < d->NumGenConstrs; ++k)
    count += d->GenConstrs[k]->Type == kGenNorm && d->GenConstrs[k]->Scalar == 2.0;
  return count;
}
