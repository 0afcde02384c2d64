// The repair of quadratic-constraint violations on hand-worked points: the root of
// smaller change, the private-variable rule, constraints with linear terms, the tie
// rules, and the objective guard that undoes the whole repair.
#include <gtest/gtest.h>

#include <vector>

#include "barrier/clean.h"
#include "barrier_fixture.h"

namespace {

constexpr double kInf = 1e100;

struct CleanCase {
  const char* name;
  std::vector<double> obj;
  std::vector<int> qi;       // variables of diagonal terms x_i^2 (coefficient below)
  std::vector<double> qv;
  std::vector<int> lin;      // linear terms of the quadratic constraint (coefficient 1)
  char sense;
  double rhs;
  bool linear_row;           // x0 also in the linear row x0 + x1 <= 10
  double objq;               // coefficient of x0^2 in the objective
  std::vector<double> x, expect;
};

class Clean : public BarrierTest, public ::testing::WithParamInterface<CleanCase> {
 public:
  Clean() : BarrierTest(true) {}
};

TEST_P(Clean, RepairsOnlyWhatItMay) {
  const CleanCase& c = GetParam();
  std::vector<double> obj = c.obj, lb(obj.size(), -kInf), ub(obj.size(), kInf);
  const int n = static_cast<int>(obj.size());
  ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  std::vector<int> qi = c.qi, lin = c.lin;
  std::vector<double> qv = c.qv, lv(lin.size(), 1.0);
  ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(lin.size()), lin.data(), lv.data(), static_cast<int>(qi.size()),
                          qi.data(), qi.data(), qv.data(), c.sense, c.rhs, nullptr),
            0);
  if (c.linear_row) {
    int ind[] = {0, 1};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 10, nullptr), 0);
  }
  if (c.objq != 0) {
    int r[] = {0};
    double v[] = {c.objq};
    ASSERT_EQ(QRXaddqpterms(model_, 1, r, r, v), 0);
  }
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  std::vector<double> x = c.x;
  ASSERT_EQ(clean_qc_violation(model(), x.data()), 0);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(x[static_cast<std::size_t>(j)], c.expect[static_cast<std::size_t>(j)], 1e-12) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Clean,
    ::testing::Values(
        CleanCase{"SmallerRoot", {0, 0}, {0}, {1}, {}, '<', 4, false, 0, {2.001, 0}, {2, 0}},
        CleanCase{"WithinTolerance", {0, 0}, {0}, {1}, {}, '<', 4, false, 0, {2.0000000001, 0}, {2.0000000001, 0}},
        CleanCase{"InALinearRow", {0, 0}, {0}, {1}, {}, '<', 4, true, 0, {2.001, 0}, {2.001, 0}},
        CleanCase{"LinearTerm", {0, 0}, {0}, {1}, {1}, '<', 4, false, 0, {2.001, 0}, {2.001, 0}},
        CleanCase{"TiesGiveMinusOne", {0, 0}, {0, 1}, {1, 1}, {}, '>', 1, false, 0, {0, 0}, {-1, 0}},
        CleanCase{"ObjectiveRiseUndoes", {0, 0}, {0}, {1}, {}, '<', 4, false, -1, {2.001, 0}, {2.001, 0}},
        CleanCase{"CostLimitsTheMove", {-1, 0}, {0}, {1}, {}, '<', 4, false, 0, {2.001, 0}, {2.001 - 1.5005e-10, 0}}),
    [](const auto& i) { return i.param.name; });

}  // namespace
