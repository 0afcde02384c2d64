// Seeded convex families of growing size solved by the local nonlinear solver through
// QRXoptimize, against their closed forms:
//   ball:      min c'x, |x|^2 <= r^2                  optimum -r |c|
//   distance:  min |x - p|^2, a'x = b                 optimum (a'p - b)^2 / |a|^2
//   portfolio: max mu'x, sum d_j x_j^2 <= s^2         optimum s sqrt(sum mu_j^2 / d_j)
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier_fixture.h"

namespace {

// Each case draws its data from a seed, computes the optimum analytically, builds the same model
// through the QRX calls and compares the objective value after a solve. The distance family adds
// its variables, row and objective inside its own branch, while the ball and portfolio families
// only fill coefficients there and share one later block that adds a single quadratic constraint.
// Update, parameter setting and optimize then run alike for all three.
enum Family { kBall, kDistance, kPortfolio };

struct FamilyCase {
  const char* name;
  Family family;
  int n;
  unsigned seed;
};

class NlpFamily : public BarrierTest, public ::testing::WithParamInterface<FamilyCase> {
 public:
  NlpFamily() : BarrierTest(true) {}
};

TEST_P(NlpFamily, ReachesClosedForm) {
  const FamilyCase& c = GetParam();
  const int n = c.n;
  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<double> u(-1, 1), pos(0.5, 2);
  // Variables are free because ball and distance optima can have negative coordinates, which a
  // lower bound of zero would cut off.
  std::vector<double> obj(static_cast<std::size_t>(n)), lb(obj.size(), -QRX_INFINITY), ub(obj.size(), QRX_INFINITY);
  std::vector<int> idx(obj.size());
  for (int j = 0; j < n; ++j) idx[static_cast<std::size_t>(j)] = j;
  double expected = 0;
  // Unit squares serve the ball and distance families; the portfolio branch overwrites them.
  std::vector<double> diag(obj.size(), 1.0);
  double con = 0;
  if (c.family == kBall) {
    double norm = 0;
    for (double& v : obj) v = u(rng), norm += v * v;
    // The radius is 2, matching the right-hand side 4 below: c = (0.6, -0.8) gives -2, reached at
    // x = (-1.2, 1.6).
    expected = -2.0 * std::sqrt(norm);
  } else if (c.family == kDistance) {
    std::vector<double> p(obj.size()), a(obj.size());
    double ap = 0, aa = 0;
    for (int j = 0; j < n; ++j) {
      p[j] = u(rng);
      a[j] = u(rng);
      // |x - p|^2 expands to x'x - 2p'x + p'p; the last part gathers in con and becomes the
      // objective constant.
      obj[j] = -2 * p[j];
      con += p[j] * p[j];
      ap += a[j] * p[j];
      aa += a[j] * a[j];
    }
    const double b = 0.5;
    expected = (ap - b) * (ap - b) / aa;
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, n, idx.data(), a.data(), '=', b, nullptr), 0);
    ASSERT_EQ(QRXaddqpterms(model_, n, idx.data(), idx.data(), diag.data()), 0);
    ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", con), 0);
  } else {
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      obj[j] = pos(rng);
      diag[j] = pos(rng);
      sum += obj[j] * obj[j] / diag[j];
    }
    expected = 1.5 * std::sqrt(sum);
  }
  // The distance model already has its variables, so adding them here again would double the
  // columns.
  if (c.family != kDistance) {
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
    // Squared radii: 2^2 for the ball and 1.5^2 for the portfolio, the same factors as in
    // expected.
    const double r2 = c.family == kBall ? 4.0 : 2.25;
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, n, idx.data(), idx.data(), diag.data(), '<', r2, nullptr), 0);
    if (c.family == kPortfolio) {
      ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    }
  }
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_FORCENLP", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, 13);
  double obj_val = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj_val), 0);
  // Relative for large optima, absolute near zero: expected -2 allows an error of 3e-5.
  EXPECT_NEAR(obj_val, expected, 1e-5 * (1 + std::fabs(expected)));
}

INSTANTIATE_TEST_SUITE_P(Seeded, NlpFamily,
                         ::testing::Values(FamilyCase{"ball10", kBall, 10, 1}, FamilyCase{"ball100", kBall, 100, 2},
                                           FamilyCase{"distance10", kDistance, 10, 3},
                                           FamilyCase{"distance100", kDistance, 100, 4},
                                           FamilyCase{"portfolio10", kPortfolio, 10, 5},
                                           FamilyCase{"portfolio100", kPortfolio, 100, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
