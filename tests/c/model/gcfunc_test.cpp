// Function values, derivatives and curvature breaks of function constraints, and the
// breakpoints under an error bound: the interpolation through them is checked against
// the test's own evaluation of f at many points per piece.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "model/gcfunc.h"
#include "presolve/gcpwl.h"
#include "model/genconstrs.h"

namespace {

constexpr double kPi = std::numbers::pi;

// One row of the value table: coefficients p of a polynomial with the highest power first, a as
// base or exponent, the point x, and the expected value and first two derivatives. Poly {1, 0, -2}
// at 3 is 9 - 2 = 7, with derivatives 2 * 3 = 6 and 2. A NaN in d1 or d2 means that derivative is
// not checked.
struct ValueCase {
  std::string name;
  std::uint32_t type;
  std::vector<double> p;
  double a, x;
  double f, d1, d2;
};

class FuncValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FuncValues, HandWorked) {
  const ValueCase& c = GetParam();
  const int n = static_cast<int>(c.p.size());
  const double* p = c.p.empty() ? nullptr : c.p.data();
  // The tolerance is relative for large expected values and absolute below 1. A fixed 1e-12 could
  // not be met by a value such as -1e20.
  auto near = [](double got, double want) { EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))); };
  near(genconstrs_func_value(c.type, n, p, c.x, c.a), c.f);
  if (!std::isnan(c.d1)) near(genconstrs_func_deriv1(c.type, n, p, c.x, c.a), c.d1);
  if (!std::isnan(c.d2)) near(genconstrs_func_deriv2(c.type, n, p, c.x, c.a), c.d2);
}

const double kNan = std::nan("");
// The rows at the edge of a domain pin down finite results where the formula has none: log at 0 is
// evaluated as log(1e-100), while its derivatives come out as 1/x and -1/x^2 would at x = 1e-10.
// PowHalf is the plain case: 0.5 * 4^-0.5 = 0.25, then -0.25 * 4^-1.5 = -1/32.
INSTANTIATE_TEST_SUITE_P(
    Table, FuncValues,
    ::testing::Values(ValueCase{"Poly", kGenPoly, {1, 0, -2}, 0, 3, 7, 6, 2},
                      ValueCase{"Cubic", kGenPoly, {2, -1, 0, 5}, 0, 2, 17, 20, 22},
                      ValueCase{"LogAtZero", kGenLog, {}, 0, 0, std::log(1e-100), 1e10, -1e20},
                      ValueCase{"PowZeroNegative", kGenPow, {}, -1, 0, 1e100, 0, 0},
                      ValueCase{"PowZeroSquare", kGenPow, {}, 2, 0, 0, 0, 0},
                      ValueCase{"PowNegativeX", kGenPow, {}, 2, -1, 0, kNan, kNan},
                      ValueCase{"PowHalf", kGenPow, {}, 0.5, 4, 2, 0.25, -1.0 / 32},
                      ValueCase{"Loga2", kGenLogA, {}, 2, 8, 3, 1 / (8 * std::log(2.0)), -1 / (64 * std::log(2.0))},
                      ValueCase{"Loga1", kGenLogA, {}, 1, 8, 0, 0, 0},
                      ValueCase{"ExpA", kGenExpA, {}, 2, 3, 8, 8 * std::log(2.0), 8 * std::log(2.0) * std::log(2.0)},
                      ValueCase{"TanAtPole", kGenTan, {}, 0, kPi / 2, std::tan(kPi / 2), 1e10, kNan}),
    [](const auto& info) { return info.param.name; });

// One search for the next curvature break: it starts at x and goes no further than u. The expected
// answer is the position at and the kind of break found there.
struct BreakCase {
  std::string name;
  std::uint32_t type;
  std::vector<double> p;
  double x, u;
  double at;
  int kind;
};

class NextBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(NextBreak, HandWorked) {
  const BreakCase& c = GetParam();
  // Starting from -5 keeps a call that never writes the kind from matching by leftover value.
  int kind = -5;
  const double b = genconstrs_func_next_break(c.type, static_cast<int>(c.p.size()), c.p.empty() ? nullptr : c.p.data(),
                                              &kind, c.x, c.u);
  EXPECT_NEAR(b, c.at, 1e-12);
  EXPECT_EQ(kind, c.kind);
}

// When nothing lies ahead the answer is u itself with kBreakNone, as in CubeAfter, where the
// inflection at 0 is already behind 0.5. An inflection exactly at the start is returned, as in
// TanAtZero. Quartic has f'' = 12x^2 - 12, so from -5 the first root is -1. Sextic has f'' =
// 10x^3(3x + 2), which changes sign at -2/3 and 0, yet the answer is u with kBreakUnknown, so a
// caller must not read that kind as "no inflection".
INSTANTIATE_TEST_SUITE_P(
    Table, NextBreak,
    ::testing::Values(BreakCase{"SinLong", kGenSin, {}, 0.5, 10, kPi, kBreakInflection},
                      BreakCase{"SinShort", kGenSin, {}, 0.5, 2, 2, kBreakNone},
                      BreakCase{"CosNext", kGenCos, {}, 0, 5, kPi / 2, kBreakInflection},
                      BreakCase{"TanPole", kGenTan, {}, 0.1, 2, kPi / 2 - 4.99e-7, kBreakPole},
                      BreakCase{"TanAtZero", kGenTan, {}, 0, 2, 0, kBreakInflection},
                      BreakCase{"Cube", kGenPoly, {1, 0, 0, 0}, -1, 1, 0, kBreakInflection},
                      BreakCase{"CubeAfter", kGenPoly, {1, 0, 0, 0}, 0.5, 1, 1, kBreakNone},
                      BreakCase{"Quartic", kGenPoly, {1, 0, -6, 0, 0}, -5, 5, -1, kBreakInflection},
                      BreakCase{"QuinticPower", kGenPoly, {1, 0, 0, 0, 2, 1}, -1, 1, 0, kBreakInflection},
                      BreakCase{"Sextic", kGenPoly, {1, 1, 0, 0, 0, 0, 0}, -1, 1, 1, kBreakUnknown},
                      BreakCase{"Exp", kGenExp, {}, 0, 3, 3, kBreakNone}),
    [](const auto& info) { return info.param.name; });

// The points of one call; the count call must agree with the filling call.
struct Pts {
  std::vector<double> x, y;
  // Written by the filling call only; the counting call passes null for it.
  int small = 0;
};
// Runs the two-step protocol: a call with null arrays only reports the count, then the arrays are
// sized to it and a second call with the same arguments fills them. The checks are EXPECT because
// a function that returns a value cannot use ASSERT.
Pts points(std::uint32_t type, const std::vector<double>& p, double a, int relative, double ratio, double error,
           double lo, double hi) {
  const int n = static_cast<int>(p.size());
  const double* pp = p.empty() ? nullptr : p.data();
  std::int64_t count = -1;
  EXPECT_EQ(genconstrs_func_pwl_points(nullptr, nullptr, type, n, pp, relative, nullptr, nullptr, a, ratio, error, lo,
                                       hi, &count, nullptr),
            0);
  Pts out;
  out.x.resize(count);
  out.y.resize(count);
  std::int64_t again = -1;
  EXPECT_EQ(genconstrs_func_pwl_points(nullptr, nullptr, type, n, pp, relative, out.x.data(), out.y.data(), a, ratio,
                                       error, lo, hi, &again, &out.small),
            0);
  EXPECT_EQ(again, count);
  return out;
}

// An interval of width 5e-7 is a success with zero points, not an error, so callers have to handle
// an empty result.
TEST(FuncPoints, ShortIntervalGivesNoPoints) {
  std::int64_t count = -1;
  EXPECT_EQ(genconstrs_func_pwl_points(nullptr, nullptr, kGenExp, 0, nullptr, 0, nullptr, nullptr, 0, -1, 1e-3, 1.0,
                                       1.0 + 5e-7, &count, nullptr),
            0);
  EXPECT_EQ(count, 0);
}

// The test's own f.
double own_f(std::uint32_t type, const std::vector<double>& p, double a, double x) {
  // Pow goes through exp(a * log(x)), so x = 0 with a positive exponent gives exp(-inf) = 0.
  switch (type) {
    case kGenPoly: {
      double v = 0;
      // Horner's rule with the highest power first: {1, -1, -2, 1} at x = 2 runs 1, 1, 0, 1, and 8
      // - 4 - 4 + 1 is 1.
      for (double c : p) v = v * x + c;
      return v;
    }
    case kGenExp: return std::exp(x);
    case kGenExpA: return std::exp(x * std::log(a));
    case kGenLog: return std::log(x);
    case kGenLogA: return std::log(x) / std::log(a);
    case kGenPow: return std::exp(a * std::log(x));
    case kGenSin: return std::sin(x);
    case kGenCos: return std::cos(x);
    case kGenTan: return std::sin(x) / std::cos(x);
    default: return 0;
  }
}

// A function and a range inside its domain: the logs and the negative power stay above 0, and tan
// stays within 1.2, short of its pole near 1.571, so no piece has to cross a pole.
struct FuncShape {
  std::string name;
  std::uint32_t type;
  std::vector<double> p;
  double a, lo, hi;  // the range intervals are drawn from
};

class ErrorBound : public ::testing::TestWithParam<FuncShape> {};

// Each shape gets 12 random intervals, and each interval is tried with both error modes and four
// ratios. The seed is fixed per type, so a failure repeats.
TEST_P(ErrorBound, InterpolationStaysWithinTheError) {
  const FuncShape& s = GetParam();
  std::mt19937_64 gen(1234 + s.type);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 12; ++trial) {
    double a = s.lo + (s.hi - s.lo) * u(gen), b = s.lo + (s.hi - s.lo) * u(gen);
    if (a > b) std::swap(a, b);
    // Short intervals are widened to 0.05, but not past the end of the range.
    if (b - a < 0.05) b = std::min(s.hi, a + 0.05);
    for (const int relative : {0, 1}) {
      for (const double ratio : {-1.0, 0.0, 0.5, 1.0}) {
        const double error = trial % 2 ? 1e-3 : 1e-2;
        const Pts pts = points(s.type, s.p, s.a, relative, ratio, error, a, b);
        const std::string where = s.name + " [" + std::to_string(a) + ", " + std::to_string(b) + "] rel " +
                                  std::to_string(relative) + " ratio " + std::to_string(ratio);
        // This has to stop the test, since front() and back() below are undefined on an empty
        // vector.
        ASSERT_GE(pts.x.size(), 2u) << where;
        EXPECT_EQ(pts.small, 0) << where;
        EXPECT_NEAR(pts.x.front(), a, 1e-6) << where;
        EXPECT_NEAR(pts.x.back(), b, 1e-6) << where;
        // The budget: no more points than a piece of the minimum step each.
        EXPECT_LE(pts.x.size(), static_cast<std::size_t>((b - a) / 1e-5) + 4) << where;
        for (std::size_t k = 0; k + 1 < pts.x.size(); ++k) {
          const double x0 = pts.x[k], x1 = pts.x[k + 1];
          ASSERT_LE(x0, x1) << where;
          // Only a negative ratio promises points on the curve itself; the other ratios may shift
          // them, so they are held to the error bound alone.
          if (ratio < 0) {
            EXPECT_NEAR(pts.y[k], own_f(s.type, s.p, s.a, x0), 1e-9 * std::max(1.0, std::fabs(pts.y[k]))) << where;
          }
          // Two points this close have no useful slope, and equal ones would divide by zero below.
          if (x1 - x0 < 1e-6) continue;  // a jump
          for (int q = 0; q <= 16; ++q) {
            const double t = x0 + (x1 - x0) * q / 16.0;
            const double interp = pts.y[k] + (pts.y[k + 1] - pts.y[k]) * (t - x0) / (x1 - x0);
            const double f = own_f(s.type, s.p, s.a, t);
            // In relative mode the bound grows with the largest |f| at the sample or at either end
            // of the piece, and never falls below the absolute one. With error 1e-2 and f = 7.39
            // at the sample, at least 0.0739 is allowed.
            double allowed = error;
            if (relative) {
              allowed = error * std::max({1.0, std::fabs(f), std::fabs(own_f(s.type, s.p, s.a, x0)),
                                          std::fabs(own_f(s.type, s.p, s.a, x1))});
            }
            ASSERT_LE(std::fabs(interp - f), allowed * (1 + 1e-6) + 1e-9)
                << where << " piece [" << x0 << ", " << x1 << "] at " << t;
          }
        }
      }
    }
  }
}

// Several shapes change curvature inside their range, so their pieces have to cope with both signs
// of f''. Cubic has f'' = 6x - 2 and bends at 1/3.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ErrorBound,
    ::testing::Values(FuncShape{"Exp", kGenExp, {}, 0, -3, 3}, FuncShape{"ExpA", kGenExpA, {}, 0.5, -3, 3},
                      FuncShape{"Log", kGenLog, {}, 0, 0.2, 8}, FuncShape{"LogA", kGenLogA, {}, 10, 0.2, 8},
                      FuncShape{"Pow", kGenPow, {}, 1.5, 0, 4}, FuncShape{"PowNeg", kGenPow, {}, -1, 0.3, 4},
                      FuncShape{"Sin", kGenSin, {}, 0, -7, 7}, FuncShape{"Cos", kGenCos, {}, 0, -7, 7},
                      FuncShape{"Tan", kGenTan, {}, 0, -1.2, 1.2},
                      FuncShape{"Cubic", kGenPoly, {1, -1, -2, 1}, 0, -2, 2},
                      FuncShape{"Quartic", kGenPoly, {0.5, 0, -2, 0, 1}, 0, -2, 2},
                      FuncShape{"Sextic", kGenPoly, {0.1, 0, -0.5, 0.2, 0, 0, 1}, 0, -2, 2}),
    [](const auto& info) { return info.param.name; });

TEST(FuncPoints, RatioPlacesValuesInTheBand) {
  // exp is convex: ratio 1 puts every point on f, ratio 0.5 halfway below it (absolute
  // error: the band's width is error / max(r, 1 - r) = 2 error at 0.5).
  const double e = 1e-2;
  const Pts on = points(kGenExp, {}, 0, 0, 1.0, e, 0, 2);
  for (std::size_t k = 0; k < on.x.size(); ++k) EXPECT_NEAR(on.y[k], std::exp(on.x[k]), 1e-12 * std::exp(on.x[k]));
  const Pts half = points(kGenExp, {}, 0, 0, 0.5, e, 0, 2);
  for (std::size_t k = 0; k < half.x.size(); ++k) {
    // Positive when the point lies below exp. Halfway into a band of width 2e the gap is at most
    // e, and a negative gap would put the point above the curve.
    const double gap = std::exp(half.x[k]) - half.y[k];
    EXPECT_GE(gap, -1e-12);
    EXPECT_LE(gap, e + 1e-12);
  }
}

// The interval [1, 2] holds the pole at pi/2. Exactly one pair of neighbours may be closer than
// 1e-6, with one point on each side of the pole and both on tan.
TEST(FuncPoints, TanPoleMakesAJumpOnTheCurve) {
  const Pts pts = points(kGenTan, {}, 0, 1, -1, 1e-2, 1.0, 2.0);
  int jumps = 0;
  for (std::size_t k = 0; k + 1 < pts.x.size(); ++k) {
    if (pts.x[k + 1] - pts.x[k] >= 1e-6) continue;
    ++jumps;
    EXPECT_LT(pts.x[k], kPi / 2);
    EXPECT_GT(pts.x[k + 1], kPi / 2);
    // The tolerance is relative because tan is about 2e6 at 5e-7 from the pole, with a slope near
    // 4e12, so the last bit of x alone moves y visibly.
    EXPECT_NEAR(pts.y[k], std::tan(pts.x[k]), 1e-6 * std::fabs(pts.y[k]));
    EXPECT_NEAR(pts.y[k + 1], std::tan(pts.x[k + 1]), 1e-6 * std::fabs(pts.y[k + 1]));
  }
  EXPECT_EQ(jumps, 1);
}

}  // namespace
