// The sweeps of the MIP solution clean-up on small models worked by hand: the repair and
// push sweep (bounds, integrality, costed columns toward their cheaper bound within the
// rows' slack and the objective allowance), the push of large zero-cost values, and the
// 128-bit row repair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrier/clean.h"
#include "barrier_fixture.h"

namespace {

class CleanSweeps : public BarrierTest {
 public:
  CleanSweeps() : BarrierTest(true) {}

 protected:
  void vars(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj, std::vector<char> type) {
    ASSERT_EQ(QRXaddvars(model_, static_cast<int>(lb.size()), 0, nullptr, nullptr, nullptr, obj.data(), lb.data(),
                         ub.data(), type.data(), nullptr),
              0);
  }
  void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
  }
  void update() { ASSERT_EQ(QRXupdatemodel(model_), 0); }
  bool logged(const std::string& text) const {
    for (const std::string& l : log_.lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

struct SweepCase {
  const char* name;
  double lb, ub, cost, x0;
  char type;
  std::vector<double> coef;  // of x in rows x*coef + y (sense) rhs, y = 1 fixed in place
  std::vector<char> sense;
  std::vector<double> rhs;
  double expect;
};

class RepairSweep : public CleanSweeps, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(RepairSweep, MovesWithinTheSlack) {
  const SweepCase& c = GetParam();
  vars({c.lb, 1}, {c.ub, 1}, {c.cost, 0}, {c.type, 'C'});
  for (std::size_t k = 0; k < c.coef.size(); ++k) row({0, 1}, {c.coef[k], 1.0}, c.sense[k], c.rhs[k]);
  update();
  std::vector<double> x = {c.x0, 1.0};
  ASSERT_EQ(clean_repair_sweep(model(), x.data()), 0);
  EXPECT_NEAR(x[0], c.expect, 1e-12);
  EXPECT_EQ(x[1], 1.0);
}

// Slacks by hand (FeasibilityTol 1e-6; a repair may use 1e-8 per row, shared by its two
// entries); the allowance e/c is about 1e-10 here.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairSweep,
    ::testing::Values(
        // cost 1, only positive coefficients: down to the lower bound
        SweepCase{"CostedDownToBound", 0, 10, 1, 3, 'C', {1}, {'<'}, {5}, 0},
        // -x + y <= -1 has slack 1 at x = 3: x stops at 2
        SweepCase{"NegativeCoefficientLimits", 0, 10, 1, 3, 'C', {-1}, {'<'}, {-1}, 2},
        // cost -1: up toward the upper bound, as far as the row's slack 1 allows
        SweepCase{"NegativeCostUpToSlack", 0, 10, -1, 3, 'C', {1}, {'<'}, {5}, 4},
        // 2.9999 to 3 within x + y <= 4 (slack 1e-4)
        SweepCase{"IntegerRounded", 0, 5, 0, 2.9999, 'I', {1}, {'<'}, {4}, 3},
        // x + y <= 3.99995 leaves 5e-5 plus the repair share 5e-9
        SweepCase{"IntegerCappedBySlack", 0, 5, 0, 2.9999, 'I', {1}, {'<'}, {3.99995}, 2.99995 + 5e-9},
        // an integer with cost 1 at 1.6: rounding up would cost more than the allowance
        SweepCase{"IntegerUpCostBlocked", 0, 5, 1, 1.6, 'I', {1}, {'<'}, {10}, 1.6 + 1e-10 * 2.6 / 2},
        // out of bounds below: back to the bound
        SweepCase{"BelowBound", 1, 5, 0, 0.9999999, 'C', {1}, {'<'}, {10}, 1},
        // semi-continuous at 0.3 with lower bound 1 goes to 0; at 0 it stays
        SweepCase{"SemicontToZero", 1, 5, 0, 0.3, 'S', {1}, {'>'}, {0}, 0},
        SweepCase{"SemicontAtZero", 1, 5, 0, 0, 'S', {1}, {'>'}, {0}, 0}),
    [](const ::testing::TestParamInfo<SweepCase>& i) { return std::string(i.param.name); });

// x at 1e6 with cost 0 in two '<' rows with room: pushed to 0, the line logged.
TEST_F(CleanSweeps, LargeZeroCostValuePushedDown) {
  vars({0, 0}, {1e7, 10}, {0, 1}, {'C', 'C'});
  row({0, 1}, {1, 1}, '<', 2e6);
  row({0, 1}, {1, -1}, '<', 2e6);
  update();
  std::vector<double> x = {1e6, 0}, backup = x;
  double viol0 = -1;
  int accepted = 0;
  ASSERT_EQ(clean_push_large_values(model(), x.data(), backup.data(), &viol0, &accepted), 0);
  EXPECT_EQ(accepted, 1);
  EXPECT_LE(x[0], 5e5);
  EXPECT_EQ(backup, x);
  EXPECT_TRUE(logged("Max x value for zero objective variables reduced from 1e+06 to 0"));
}

// A '>' row x + y >= 4e5 (y costed, at 0) holds x at 4e5: still below half, accepted.
TEST_F(CleanSweeps, PushStopsAtTheRowsSlack) {
  vars({0, 0}, {1e7, 10}, {0, 1}, {'C', 'C'});
  row({0, 1}, {1, 1}, '>', 4e5);
  row({0, 1}, {1, 2}, '<', 5e6);
  update();
  std::vector<double> x = {1e6, 0}, backup = x;
  double viol0 = -1;
  int accepted = 0;
  ASSERT_EQ(clean_push_large_values(model(), x.data(), backup.data(), &viol0, &accepted), 0);
  EXPECT_EQ(accepted, 1);
  EXPECT_DOUBLE_EQ(x[0], 4e5);
}

// A singleton column only absorbs: with nothing else moved, x is left as it was.
TEST_F(CleanSweeps, SingletonIsNotPushed) {
  vars({0}, {1e7}, {0}, {'C'});
  row({0}, {1}, '<', 2e6);
  update();
  std::vector<double> x = {1e6}, backup = x;
  double viol0 = -1;
  int accepted = 0;
  ASSERT_EQ(clean_push_large_values(model(), x.data(), backup.data(), &viol0, &accepted), 0);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(x[0], 1e6);
}

// 1e10 w + y <= 1e10 with w = 1, y = 1e-5: summed in 128 bits the row is 1e-5 over,
// and y (continuous, in that one violated row) moves to 0.
TEST_F(CleanSweeps, ExactRowRepairMovesTheOneColumn) {
  vars({0, 0}, {1, 1}, {0, 0}, {'B', 'C'});
  row({0, 1}, {1e10, 1}, '<', 1e10);
  update();
  std::vector<double> x = {1, 1e-5};
  ASSERT_EQ(clean_exact_row_repair(model(), x.data()), 0);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_NEAR(x[1], 0.0, 1e-15);
}

// The same column also in an equality row is never moved.
TEST_F(CleanSweeps, ExactRowRepairLeavesEqualityColumns) {
  vars({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {'B', 'C', 'C'});
  row({0, 1}, {1e10, 1}, '<', 1e10);
  row({1, 2}, {1, -1}, '=', 0);
  update();
  std::vector<double> x = {1, 1e-5, 1e-5};
  ASSERT_EQ(clean_exact_row_repair(model(), x.data()), 0);
  EXPECT_EQ(x[1], 1e-5);
}

}  // namespace
