// Violation of general constraints by a solution: hand-worked cases, and agreement with
// a brute-force evaluation written here on seeded random solutions of a model that
// holds every type.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/gcviolation.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "quiet_env.h"

namespace {

// Fixture for one model. A test calls make(), adds constraints, calls update(), and only then
// reads the records and bounds from the model's data, because constraints are pending until the
// update.
class GcViolation : public ::testing::Test {
 protected:
  void TearDown() override { QRXfreemodel(model_); }
  // All columns share the bounds lb and ub, except those in nonneg, which start at 0 so that they
  // can be arguments of a log or a power.
  void make(int n, double lb = -10, double ub = 10, std::vector<int> nonneg = {}) {
    std::vector<double> l(n, lb), u(n, ub);
    for (int j : nonneg) l[j] = 0;
    ASSERT_EQ(QRXnewmodel(qe_.env, &model_, "v", n, nullptr, l.data(), u.data(), nullptr, nullptr), 0);
  }
  void update() { ASSERT_EQ(QRXupdatemodel(model_), 0) << QRXgeterrormsg(qe_.env); }
  // Returns the largest violation and stores the index of its constraint in at. The -1 start shows
  // up if the call leaves the value unwritten.
  double worst(const std::vector<double>& x, int* at) {
    double v = -1;
    genconstrs_max_violation(model_, x.data(), &v, at);
    return v;
  }
  testenv::QuietEnv qe_;
  QRXmodel* model_ = nullptr;
};

TEST_F(GcViolation, HandWorked) {
  make(6, -10, 10, {4});
  update();
  // Preset to 7 to prove that the call writes -1 when there is no constraint to blame.
  int at = 7;
  EXPECT_EQ(worst({0, 0, 0, 0, 0, 0}, &at), 0.0);
  EXPECT_EQ(at, -1);

  const int ind[1] = {1};
  const double one[1] = {1};
  ASSERT_EQ(QRXaddgenconstrIndicator(model_, nullptr, 0, 1, 1, ind, one, '<', 0.0), 0);  // 0
  ASSERT_EQ(QRXaddgenconstrExp(model_, nullptr, 2, 3, nullptr), 0);                     // 1
  ASSERT_EQ(QRXaddgenconstrLog(model_, nullptr, 4, 5, nullptr), 0);                     // 2
  update();
  const GenConstrRecord* const* g = model_->Data->GenConstrs;
  const double* lb = model_->Data->Lb;
  const double* ub = model_->Data->Ub;
  // The binary at 0.4 does not trigger, whatever x1 is.
  EXPECT_EQ(genconstrs_violation(g[0], std::vector<double>{0.4, 5, 0, 0, 0, 0}.data(), lb, ub), 0.0);
  // Above 0.5 the binary counts as 1, so x1 <= 0 applies and is missed by 5.
  EXPECT_EQ(genconstrs_violation(g[0], std::vector<double>{0.6, 5, 0, 0, 0, 0}.data(), lb, ub), 5.0);
  // EXP at x = 0, y = 2: h = 1, the horizontal distance ln 2.
  EXPECT_NEAR(genconstrs_violation(g[1], std::vector<double>{0, 0, 0, 2, 0, 0}.data(), lb, ub), std::log(2.0), 1e-15);
  // LOG at x = -1, y = 0: x taken as 0 with e = 1; the horizontal distance e^0 - 0 = 1.
  EXPECT_NEAR(genconstrs_violation(g[2], std::vector<double>{0, 0, 0, 0, -1, 0}.data(), lb, ub), 2.0, 1e-15);
  // Ties keep the first constraint: EXP at x = 0, y = -1 has h = 2 and no horizontal
  // distance; the indicator gets 2 from x1 = 2.
  std::vector<double> x{1, 1, 0, -1, 1, 0};
  // y = -1 has no logarithm, so only the vertical distance |-1 - e^0| = 2 is left.
  const double exp_v = genconstrs_violation(g[1], x.data(), lb, ub);
  EXPECT_NEAR(exp_v, 2.0, 1e-15);
  x[1] = 2.0;
  // The indicator now reaches 2 as well, and LOG contributes nothing since ln 1 = 0. The tie has
  // to go to index 0.
  EXPECT_EQ(worst(x, &at), 2.0);
  EXPECT_EQ(at, 0);
}

TEST_F(GcViolation, PwlJumps) {
  make(2, 0, 2);
  // The first function repeats x = 1 for its jump from 0 to 5. The second has two points only 5e-7
  // apart.
  const double X1[4] = {0, 1, 1, 2}, Y1[4] = {0, 0, 5, 5};
  const double X2[4] = {0, 1, 1.0000005, 2}, Y2[4] = {0, 1, 3, 3};
  ASSERT_EQ(QRXaddgenconstrPWL(model_, nullptr, 0, 1, 4, X1, Y1), 0);
  ASSERT_EQ(QRXaddgenconstrPWL(model_, nullptr, 0, 1, 4, X2, Y2), 0);
  update();
  const GenConstrRecord* const* g = model_->Data->GenConstrs;
  const double* lb = model_->Data->Lb;
  const double* ub = model_->Data->Ub;
  // The value 4.9 lies between the ends of the jump but is not on the curve: the violation is the
  // distance to the nearer end, 5.
  EXPECT_NEAR(genconstrs_violation(g[0], std::vector<double>{1, 4.9}.data(), lb, ub), 0.1, 1e-12);
  // The close pair is treated as a jump too: the distance runs from 0.1 to the end at y = 1.
  // Interpolating between the points would give 1 + 2 * 0.2 = 1.4 and a violation of 1.3.
  EXPECT_NEAR(genconstrs_violation(g[1], std::vector<double>{1.0000001, 0.1}.data(), lb, ub), 0.9, 1e-12);
  // Outside x's bounds: clamped, with the distance added.
  EXPECT_NEAR(genconstrs_violation(g[0], std::vector<double>{2.5, 5}.data(), lb, ub), 0.5, 1e-12);
}

TEST_F(GcViolation, CountsTwoNorms) {
  make(4);
  const int ops[2] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 0, 2, ops, 2.0), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 3, 2, ops, 1.0), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(model_, nullptr, 3, 2, ops, 2.0), 0);
  update();
  EXPECT_EQ(genconstrs_count_2norm(model_), 2);
}

// ---------------------------------------------------------------- brute force

double own_f(std::uint32_t t, const std::vector<double>& p, double a, double x) {
  // Log arguments are floored at 1e-100, so a log at x = 0 stays finite, and a power of x <= 0 is
  // taken as 0.
  switch (t) {
    case kGenPoly: {
      double v = 0;
      for (double c : p) v = v * x + c;
      return v;
    }
    case kGenExp: return std::exp(x);
    case kGenExpA: return std::pow(a, x);
    case kGenLog: return std::log(std::max(x, 1e-100));
    case kGenLogA: return std::log(std::max(x, 1e-100)) / std::log(a);
    case kGenPow: return x <= 0 ? 0 : std::pow(x, a);
    case kGenSin: return std::sin(x);
    case kGenCos: return std::cos(x);
    case kGenTan: return std::tan(x);
    default: return 0;
  }
}

// One constraint as the test keeps it.
struct Shadow {
  std::uint32_t type;
  // The roles depend on the type. For MAX, MIN, ABS, AND, OR and NORM, r is the result column and
  // a is used by ABS only, as its operand. For functions and PWL, r is the argument and a the
  // value column. For an indicator, r is the binary and a the value that triggers it.
  int r, a;
  std::vector<int> ops;
  // vals holds indicator coefficients, polynomial coefficients or the x values of a PWL, whose y
  // values are in ys.
  std::vector<double> vals, ys;
  // The constant of MAX and MIN, the order of a norm, the right-hand side of an indicator, or the
  // base or exponent of a function.
  double scalar;
  char sense;
};

// The violation by direct evaluation. lb and ub are the bounds of column r and matter for PWL
// alone.
double brute(const Shadow& s, const std::vector<double>& x, double lb, double ub) {
  // Folds the operands into init and measures the distance to the result. AND is a minimum
  // starting at 1 and OR a maximum starting at 0, both on the raw values without rounding:
  // operands 0.3 and 2 give an AND of 0.3.
  auto over = [&](double init, bool is_max, double sign_b) {
    double v = init;
    for (int j : s.ops) v = is_max ? std::max(v, sign_b * x[j]) : std::min(v, sign_b * x[j]);
    return std::fabs(x[s.r] - v);
  };
  switch (s.type) {
    case kGenMax: return over(s.scalar, true, 1);
    case kGenMin: return over(s.scalar, false, 1);
    case kGenAbs: return std::fabs(x[s.r] - std::fabs(x[s.a]));
    case kGenAnd: return over(1, false, 1);
    case kGenOr: return over(0, true, 1);
    case kGenNorm: {
      double v = 0;
      // A repeated operand counts each time it is listed, so {1, 2, 2} adds column 2 twice. Order
      // 0 counts entries larger than 1e-5 in absolute value, and an order of 1e100 or more is the
      // infinity norm.
      for (int j : s.ops) {
        if (s.scalar == 0) v += std::fabs(x[j]) > 1e-5;
        if (s.scalar == 1) v += std::fabs(x[j]);
        if (s.scalar == 2) v += x[j] * x[j];
        if (s.scalar >= 1e100) v = std::max(v, std::fabs(x[j]));
      }
      if (s.scalar == 2) v = std::sqrt(v);
      return std::fabs(x[s.r] - v);
    }
    case kGenIndicator: {
      // With a = 0 the constraint applies when the binary is at most 0.5.
      if ((x[s.r] > 0.5) != (s.a == 1)) return 0;
      double d = -s.scalar;
      for (std::size_t k = 0; k < s.ops.size(); ++k) d += s.vals[k] * x[s.ops[k]];
      // d is left side minus right side. For x1 - 2 x2 against 0.5 at (3, 1) it is 0.5, which
      // violates '<' and '=' by 0.5 and '>' not at all.
      return s.sense == '<' ? std::max(0.0, d) : (s.sense == '>' ? std::max(0.0, -d) : std::fabs(d));
    }
    case kGenPwl: {  // points without jumps; x clamped to its bounds
      const double xc = std::min(std::max(x[s.r], lb), ub);
      const std::vector<double>& X = s.vals;
      const std::vector<double>& Y = s.ys;
      // Picks the piece that holds xc and stops at the last one, so values outside the points
      // continue the first or last piece. With points (-1, 1), (0, -1), (2, 3), xc = 3 gives -1 +
      // 4 * 3 / 2 = 5.
      std::size_t k = 1;
      while (k + 1 < X.size() && X[k] <= xc) ++k;
      const double f = Y[k - 1] + (Y[k] - Y[k - 1]) * (xc - X[k - 1]) / (X[k] - X[k - 1]);
      return std::fabs(x[s.a] - f) + std::fabs(xc - x[s.r]);
    }
    default: {
      double xv = x[s.r], e = 0;
      // A negative argument of a log or power is moved to 0, and the distance moved is added to
      // the final result.
      if ((s.type == kGenLog || s.type == kGenLogA || s.type == kGenPow) && xv < 0) {
        e = -xv;
        xv = 0;
      }
      const double y = x[s.a];
      const double h = std::fabs(y - own_f(s.type, s.vals, s.scalar, xv));
      // The horizontal distance, from x to where the function takes the value y. It stays infinite
      // where no inverse is used, as for sin and cos or for exp with y near or below 0, and the
      // minimum below then falls back to h.
      double g = HUGE_VAL;
      if (s.type == kGenExp && y > 1e-10) g = std::fabs(std::log(y) - xv);
      if (s.type == kGenExpA && y > 1e-10) g = std::fabs(std::log(y) / std::log(s.scalar) - xv);
      if (s.type == kGenLog) g = std::fabs(std::exp(y) - xv);
      if (s.type == kGenLogA) g = std::fabs(std::pow(s.scalar, y) - xv);
      if (s.type == kGenPow && y >= 0) g = std::fabs(std::pow(y, 1 / s.scalar) - xv);
      // Shifts atan(y) to the branch of tan nearest to x: for x = 3 and y = 0, floor(3 / pi + 0.5)
      // = 1 gives pi, a distance of 0.142.
      if (s.type == kGenTan) g = std::fabs(std::atan(y) + M_PI * std::floor(xv / M_PI + 0.5) - xv);
      if (s.type == kGenPoly) {  // the distance to the foot of the tangent's normal
        const auto& p = s.vals;
        double d1 = 0;
        // Horner's rule on the derivative: {1, 0, -2, 1} gets the factors 3, 2, 1 and yields 3x^2
        // - 2.
        for (std::size_t i = 0; i + 1 < p.size(); ++i) d1 = d1 * xv + p[i] * double(p.size() - 1 - i);
        const double f = own_f(s.type, p, 0, xv);
        // t is the step in x from the point to that foot. The distance is then measured to the
        // curve at x + t, not to the tangent.
        const double t = d1 * (y - f) / (1 + d1 * d1);
        g = std::hypot(t, own_f(s.type, p, 0, xv + t) - y);
      }
      return std::min(h, g) + e;
    }
  }
}

TEST_F(GcViolation, AgreesWithBruteForce) {
  const int n = 12;
  // Column 7 is the argument of the log and power constraints, so its lower bound is 0.
  make(n, -3, 3, {7});
  std::vector<Shadow> sh;
  // Adds a constraint to the shadow list and to the model together, so that the same index means
  // the same constraint in both.
  auto add = [&](Shadow s) {
    sh.push_back(s);
    const std::uint32_t t = s.type;
    int rc = 0;
    if (t == kGenMax) rc = QRXaddgenconstrMax(model_, nullptr, s.r, (int)s.ops.size(), s.ops.data(), s.scalar);
    if (t == kGenMin) rc = QRXaddgenconstrMin(model_, nullptr, s.r, (int)s.ops.size(), s.ops.data(), s.scalar);
    if (t == kGenAbs) rc = QRXaddgenconstrAbs(model_, nullptr, s.r, s.a);
    if (t == kGenAnd) rc = QRXaddgenconstrAnd(model_, nullptr, s.r, (int)s.ops.size(), s.ops.data());
    if (t == kGenOr) rc = QRXaddgenconstrOr(model_, nullptr, s.r, (int)s.ops.size(), s.ops.data());
    if (t == kGenNorm) rc = QRXaddgenconstrNorm(model_, nullptr, s.r, (int)s.ops.size(), s.ops.data(), s.scalar);
    if (t == kGenIndicator)
      rc = QRXaddgenconstrIndicator(model_, nullptr, s.r, s.a, (int)s.ops.size(), s.ops.data(), s.vals.data(), s.sense,
                                    s.scalar);
    if (t == kGenPwl) rc = QRXaddgenconstrPWL(model_, nullptr, s.r, s.a, (int)s.vals.size(), s.vals.data(), s.ys.data());
    if (t == kGenPoly) rc = QRXaddgenconstrPoly(model_, nullptr, s.r, s.a, (int)s.vals.size(), s.vals.data(), nullptr);
    if (t == kGenExp) rc = QRXaddgenconstrExp(model_, nullptr, s.r, s.a, nullptr);
    if (t == kGenExpA) rc = QRXaddgenconstrExpA(model_, nullptr, s.r, s.a, s.scalar, nullptr);
    if (t == kGenLog) rc = QRXaddgenconstrLog(model_, nullptr, s.r, s.a, nullptr);
    if (t == kGenLogA) rc = QRXaddgenconstrLogA(model_, nullptr, s.r, s.a, s.scalar, nullptr);
    if (t == kGenPow) rc = QRXaddgenconstrPow(model_, nullptr, s.r, s.a, s.scalar, nullptr);
    if (t == kGenSin) rc = QRXaddgenconstrSin(model_, nullptr, s.r, s.a, nullptr);
    if (t == kGenCos) rc = QRXaddgenconstrCos(model_, nullptr, s.r, s.a, nullptr);
    if (t == kGenTan) rc = QRXaddgenconstrTan(model_, nullptr, s.r, s.a, nullptr);
    ASSERT_EQ(rc, 0) << t;
  };
  add({kGenMax, 0, 0, {1, 2, 3}, {}, {}, -1, '='});
  add({kGenMin, 4, 0, {1, 5}, {}, {}, 0.5, '='});
  add({kGenAbs, 6, 7, {}, {}, {}, 0, '='});
  add({kGenAnd, 8, 0, {9, 10}, {}, {}, 0, '='});
  add({kGenOr, 8, 0, {9, 10, 11}, {}, {}, 0, '='});
  for (double p : {0.0, 1.0, 2.0, 1e100}) add({kGenNorm, 0, 0, {1, 2, 2}, {}, {}, p, '='});
  for (char sense : {'<', '>', '='}) add({kGenIndicator, 9, 1, {1, 2}, {1, -2}, {}, 0.5, sense});
  add({kGenIndicator, 10, 0, {3}, {2}, {}, 1, '<'});
  add({kGenPwl, 1, 2, {}, {-1, 0, 2}, {1, -1, 3}, 0, '='});
  add({kGenPoly, 3, 4, {}, {1, 0, -2, 1}, {}, 0, '='});
  add({kGenExp, 5, 6, {}, {}, {}, 0, '='});
  add({kGenExpA, 5, 6, {}, {}, {}, 2, '='});
  add({kGenLog, 7, 8, {}, {}, {}, 0, '='});
  add({kGenLogA, 7, 8, {}, {}, {}, 10, '='});
  add({kGenPow, 7, 8, {}, {}, {}, 1.5, '='});
  add({kGenSin, 9, 10, {}, {}, {}, 0, '='});
  add({kGenCos, 9, 10, {}, {}, {}, 0, '='});
  add({kGenTan, 11, 0, {}, {}, {}, 0, '='});
  update();
  // The loop below pairs the two lists by index, so their lengths must agree first.
  ASSERT_EQ(model_->Data->NumGenConstrs, (int)sh.size());
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<double> u(-4, 4);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> x(n);
    // The draws go beyond the bounds of 3 to reach the clamping and the negative arguments. Every
    // third trial is rounded to integers, which makes exact fits and ties likely.
    for (double& v : x) v = trial % 3 == 0 ? std::round(u(gen)) : u(gen);
    double want = 0;
    int want_at = -1;
    for (std::size_t k = 0; k < sh.size(); ++k) {
      const double v = brute(sh[k], x, model_->Data->Lb[sh[k].r], model_->Data->Ub[sh[k].r]);
      EXPECT_NEAR(genconstrs_violation(model_->Data->GenConstrs[k], x.data(), model_->Data->Lb, model_->Data->Ub), v,
                  1e-9 * std::max(1.0, v))
          << "constraint " << k << " trial " << trial;
      // Only a clearly larger violation replaces the current one, so a tie keeps the first
      // constraint and rounding noise does not move the index. With no violation want_at stays -1.
      if (v > want + 1e-9 * std::max(1.0, v)) {
        want = v;
        want_at = static_cast<int>(k);
      }
    }
    int at = -2;
    double got = -1;
    genconstrs_max_violation(model_, x.data(), &got, &at);
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, want));
    EXPECT_EQ(at, want_at) << trial;
  }
}

}  // namespace
