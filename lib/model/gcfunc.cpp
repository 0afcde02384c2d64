// Function values, derivatives and curvature breaks of the function constraints; the
// error-bounded breakpoints of their piecewise-linear form are in presolve/gcpwl.cpp.
#include "model/gcfunc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/genconstrs.h"

namespace {

// Used by the break search, where the curvature changes of SIN, COS and TAN lie at multiples of pi
// or half pi.
constexpr double kPi = std::numbers::pi;
// Below this x the logarithm and power derivatives take their guarded values.
constexpr double kSmallX = 1e-10;

// Horner's scheme from the highest power down: coefficients 2, 3, 4 at x = 5 run through 2, 13 and
// 69.
double poly_value(int n, const double* p, double x) {
  if (n <= 0) return 0.0;
  double v = p[0];
  for (int i = 1; i < n; ++i) v = v * x + p[i];
  return v;
}

// Horner's scheme on the differentiated terms: p[n - 1 - k] belongs to x^k and is weighted by k.
// Coefficients 2, 3, 4 at x = 5 give 4, then 4 * 5 + 3 = 23.
double poly_deriv1(int n, const double* p, double x) {
  if (n <= 1) return 0.0;
  double v = (n - 1) * p[0];
  for (int k = n - 2; k >= 1; --k) v = v * x + k * p[n - 1 - k];
  return v;
}

// As poly_deriv1, with weight k * (k - 1), computed in double so that the product cannot overflow
// an int. Coefficients 1, 2, 3, 4 at x = 2 give 6, then 6 * 2 + 4 = 16.
double poly_deriv2(int n, const double* p, double x) {
  if (n <= 2) return 0.0;
  double v = static_cast<double>(n - 1) * (n - 2) * p[0];
  for (int k = n - 2; k >= 2; --k) v = v * x + static_cast<double>(k) * (k - 1) * p[n - 1 - k];
  return v;
}

}  // namespace

double genconstrs_func_value(std::uint32_t type, int n, const double* p, double x, double a) {
  switch (type) {
    case kGenPoly: return poly_value(n, p, x);
    case kGenExp: return std::exp(x);
    case kGenExpA: return std::pow(a, x);
    // The floor of 1e-100 keeps the result finite, about -230.26, for zero and negative x.
    case kGenLog: return std::log(std::max(x, 1e-100));
    case kGenLogA:
      if (a == 2.0) return std::log2(std::max(x, 1e-100));
      if (a == 10.0) return std::log10(std::max(x, 1e-100));
      // Base 1 has logarithm 0, so the general formula below would divide by zero.
      if (a == 1.0) return 0.0;
      return std::log(std::max(x, 1e-100)) / std::log(a);
    case kGenPow:
      // A negative base with a fractional exponent would make std::pow return NaN; the next line
      // likewise replaces the infinity of 0 to a negative power.
      if (x < 0) return 0.0;
      if (x == 0 && a < 0) return 1e100;
      return std::pow(x, a);
    case kGenSin: return std::sin(x);
    case kGenCos: return std::cos(x);
    case kGenTan: return std::tan(x);
    default: return 0.0;
  }
}

double genconstrs_func_deriv1(std::uint32_t type, int n, const double* p, double x, double a) {
  switch (type) {
    case kGenPoly: return poly_deriv1(n, p, x);
    case kGenExp: return std::exp(x);
    case kGenExpA: return std::pow(a, x) * std::log(a);
    // 1e10 is 1 / x at the guard point, so the slope has no step there and stays finite for zero
    // and negative x.
    case kGenLog: return x < kSmallX ? 1e10 : 1.0 / x;
    case kGenLogA: {
      if (a == 1.0) return 0.0;
      const double xs = x < kSmallX ? kSmallX : x;
      return 1.0 / (xs * std::log(a));
    }
    case kGenPow: return x < kSmallX ? 0.0 : a * std::pow(x, a - 1.0);
    case kGenSin: return std::cos(x);
    case kGenCos: return -std::sin(x);
    case kGenTan: {
      const double c = std::cos(x);
      // Within about 1e-5 of a pole the slope is held at 1e10, the value the formula reaches at
      // the threshold.
      return c * c < 1e-10 ? 1e10 : 1.0 / (c * c);
    }
    default: return 0.0;
  }
}

double genconstrs_func_deriv2(std::uint32_t type, int n, const double* p, double x, double a) {
  switch (type) {
    case kGenPoly: return poly_deriv2(n, p, x);
    case kGenExp: return std::exp(x);
    case kGenExpA: {
      const double l = std::log(a);
      return std::pow(a, x) * l * l;
    }
    case kGenLog: return x < kSmallX ? -1e20 : -1.0 / (x * x);
    case kGenLogA: {
      if (a == 1.0) return 0.0;
      const double xs = x < kSmallX ? kSmallX : x;
      return -1.0 / (xs * xs * std::log(a));
    }
    case kGenPow: return x < kSmallX ? 0.0 : (a - 1.0) * a * std::pow(x, a - 2.0);
    case kGenSin: return -std::sin(x);
    case kGenCos: return -std::cos(x);
    case kGenTan: {
      const double c = std::cos(x);
      double k = c * c * c;
      // The cube of the cosine is kept at least 1e-10 in magnitude with its sign, so the result
      // changes sign across a pole but never exceeds 2e10 in magnitude.
      if (std::fabs(k) < 1e-10) k = k < 0 ? -1e-10 : 1e-10;
      return 2.0 * std::sin(x) / k;
    }
    default: return 0.0;
  }
}

void genconstrs_func_values_at(int count, const double* x, double* y, std::uint32_t type, int n, const double* p,
                               double a) {
  for (int i = 0; i < count; ++i) y[i] = genconstrs_func_value(type, n, p, x[i], a);
}

double genconstrs_func_next_break(std::uint32_t type, int n, const double* p, int* kind, double x, double u) {
  // SIN, COS and the inflections of TAN count only before e, which avoids a tiny last piece in
  // front of u.
  const double e = u - kFuncBreakGap;
  auto none = [&](int k) {
    *kind = k;
    return u;
  };
  auto at = [&](double b) {
    *kind = kBreakInflection;
    return b;
  };
  switch (type) {
    case kGenPoly: {
      if (x >= e) return none(kBreakNone);
      if (n > 5) {
        // p[1] to p[n - 3] are the coefficients between the leading term and the linear one; any
        // of them nonzero makes the shape unknown.
        for (int i = 1; i <= n - 3; ++i)
          if (p[i] != 0.0) return none(kBreakUnknown);
        // c x^d plus a linear part: an odd power bends at 0 only.
        if (n % 2 == 0 && x < 0) return at(0.0);
        return none(kBreakNone);
      }
      if (n == 4) {
        if (p[0] == 0.0) return none(kBreakNone);
        // The second derivative 6 p[0] x + 2 p[1] is zero here. Coefficients 1, -3, 0, 0 give t =
        // 1, a break only for x below 1.
        const double t = -p[1] / (3.0 * p[0]);
        return x < t ? at(t) : none(kBreakNone);
      }
      if (n == 5) {
        if (p[0] == 0.0) return none(kBreakUnknown);
        // Discriminant of half the second derivative, 6 p[0] x^2 + 3 p[1] x + p[2]. For x^4 - 6
        // x^2 it is 144, and the roots are -1 and 1.
        const double d = 9.0 * p[1] * p[1] - 24.0 * p[0] * p[2];
        if (d < 0) return none(kBreakNone);
        double r1 = (-3.0 * p[1] - std::sqrt(d)) / (12.0 * p[0]);
        double r2 = (-3.0 * p[1] + std::sqrt(d)) / (12.0 * p[0]);
        // A negative p[0] yields the roots in descending order; the tests below need the smaller
        // first. Roots that practically coincide are no break, as the curvature only touches zero
        // there.
        if (r1 > r2) std::swap(r1, r2);
        if (r2 - r1 < 1e-10) return none(kBreakNone);
        if (r1 > x) return at(r1);
        if (r2 > x) return at(r2);
        return none(kBreakNone);
      }
      return none(kBreakNone);
    }
    case kGenSin: {
      // Rounds up to a multiple of pi: x = 1 gives pi, but x = 0 gives 0 itself, so a caller
      // walking the breaks must move past each result.
      const double m = std::ceil(x / kPi) * kPi;
      return m < e ? at(m) : none(kBreakNone);
    }
    case kGenCos: {
      // The same rounding for odd multiples of half pi: x = 1 gives about 1.571.
      const double m = (std::ceil(x / kPi - 0.5) + 0.5) * kPi;
      return m < e ? at(m) : none(kBreakNone);
    }
    case kGenTan: {
      // Multiples of half pi alternate between inflections and poles. A fraction of about one half
      // in m / pi marks a pole, with a margin for rounding: x = 1 leads to the pole at pi / 2, x =
      // 2 to the inflection at pi.
      const double m = std::ceil(2.0 * x / kPi) * kPi / 2.0;
      const double q = m / kPi;
      const double k = std::floor(q);
      if (q > k + 0.49 && q < k + 0.51) {
        if (u > m) {
          *kind = kBreakPole;
          return std::min(u, m - kFuncPoleGap);
        }
        return none(kBreakNone);
      }
      return m < e ? at(m) : none(kBreakNone);
    }
    // The exponential, logarithm and power functions keep one sign of curvature over their domain.
    default: return none(kBreakNone);
  }
}
