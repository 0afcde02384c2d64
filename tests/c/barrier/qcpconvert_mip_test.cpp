// The convexity verdict on single quadratic constraints that decides whether a
// presolved MIP keeps one as it is: the side of the row (a '>' row is read negated),
// singular but semidefinite forms, products, equalities.
#include <gtest/gtest.h>

#include <vector>

#include "barrier/qcpconvert_mip.h"
#include "barrier_fixture.h"

namespace {

struct ConvexCase {
  const char* name;
  std::vector<int> qr, qc;
  std::vector<double> qv;
  char sense;
  int convex;
};

class QcpConvexity : public BarrierTest, public ::testing::WithParamInterface<ConvexCase> {
 public:
  QcpConvexity() : BarrierTest(true) {}
};

TEST_P(QcpConvexity, VerdictOnTheRowsSide) {
  const ConvexCase& c = GetParam();
  std::vector<double> lb(3, -10.0), ub(3, 10.0);
  ASSERT_EQ(QRXaddvars(model_, 3, 0, nullptr, nullptr, nullptr, nullptr, lb.data(), ub.data(), nullptr, nullptr), 0);
  std::vector<int> qr = c.qr, qc = c.qc;
  std::vector<double> qv = c.qv;
  int li = 2;
  double lv = 1.0;
  ASSERT_EQ(QRXaddqconstr(model_, 1, &li, &lv, static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data(), c.sense,
                          1.0, nullptr),
            0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  int convex = -1;
  ASSERT_EQ(qcpconvert_constraint_convex(model(), 0, &convex), 0);
  EXPECT_EQ(convex, c.convex);
}

// Each verdict by hand: the matrix of the row's side and its eigenvalues.
INSTANTIATE_TEST_SUITE_P(
    Rows, QcpConvexity,
    ::testing::Values(
        ConvexCase{"SumOfSquaresBelow", {0, 1}, {0, 1}, {1.0, 1.0}, '<', 1},        // diag(1, 1)
        ConvexCase{"SumOfSquaresAbove", {0, 1}, {0, 1}, {1.0, 1.0}, '>', 0},        // diag(-1, -1)
        ConvexCase{"NegatedSquaresAbove", {0, 1}, {0, 1}, {-1.0, -2.0}, '>', 1},    // diag(1, 2)
        ConvexCase{"PerfectSquareBelow", {0, 0, 1}, {0, 1, 1}, {1.0, 2.0, 1.0}, '<', 1},  // (x + y)^2: 0 and 2
        ConvexCase{"ProductBelow", {0}, {1}, {1.0}, '<', 0},                         // eigenvalues +-1/2
        ConvexCase{"IndefiniteBelow", {0, 1}, {0, 1}, {1.0, -1.0}, '<', 0},
        ConvexCase{"SquaresAsEquality", {0}, {0}, {1.0}, '=', 0},
        ConvexCase{"ZeroTermsAsEquality", {0}, {0}, {0.0}, '=', 1}),                // a linear row
    [](const ::testing::TestParamInfo<ConvexCase>& i) { return std::string(i.param.name); });

}  // namespace
