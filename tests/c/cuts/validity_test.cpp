// Cut validity: on seeded small MIPs, every cut a pass makes, at LP points of the cut
// loop and at random fractional points, holds for every feasible point of the model
// (checked by enumeration), and the cut loop never lifts the LP bound past the optimum.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "cut_harness.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// Relative tolerance of the validity check: violation <= tol (1 + |rhs| + sum |a_j x_j|).
constexpr double kValidTol = 1e-6;

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
  bool relaxation;  // the passes read the LP's tableau
};

const Setting kSettings[] = {
    {"Cuts2", {{"Cuts", 2}}, false},
    {"CoverOnly", {{"Cuts", 0}, {"CoverCuts", 2}}, false},
    {"GUBCoverOnly", {{"Cuts", 0}, {"GUBCoverCuts", 2}}, false},
    {"ProbeLiftOnly", {{"Cuts", 0}, {"QUOR_PAR_QRXCUT1", 2}}, true},
    {"FlowPathOnly", {{"Cuts", 0}, {"FlowPathCuts", 2}}, false},
    {"NetworkOnly", {{"Cuts", 0}, {"NetworkCuts", 2}}, false},
};
constexpr int kSettingCount = static_cast<int>(sizeof(kSettings) / sizeof(kSettings[0]));

class CutValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

TEST_P(CutValidity, EveryCutHoldsForEveryFeasiblePoint) {
  const TestMip& t = std::get<0>(GetParam());
  const Setting& setting = kSettings[std::get<1>(GetParam())];
  CutHarness h(t, setting.params);
  h.use_relaxation(setting.relaxation);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();

  // The cut loop at LP points.
  auto [first, last] = h.run_rounds(3);
  if (std::isfinite(opt)) {
    EXPECT_LE(first, opt + 1e-6 * (1 + std::fabs(opt)));
    EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  }
  cutharness::pass_at_random_points(h, t, 12345, 4);
  cutharness::expect_cuts_valid(h, oracle, kValidTol);
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < kSettingCount; ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, CutValidity, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + kSettings[std::get<1>(info.param)].name;
                         });

// The validity models are not vacuous: knapsack rows at their LP points give covers.
TEST(CutValidityModels, KnapsackLoopsFindCovers) {
  int total = 0;
  for (unsigned s = 1; s <= 8; ++s) {
    const TestMip t = cutmodels::knapsack(s);
    CutHarness h(t, {{"Cuts", 2}});
    h.run_rounds(1);
    total += static_cast<int>(h.cuts().size());
  }
  EXPECT_GT(total, 0);
}

}  // namespace

namespace {

// Same model, same cut loop: the same cuts, bit for bit.
TEST(CutDeterminism, TwoLoopsGiveIdenticalCuts) {
  const TestMip t = cutmodels::multi_knapsack(103);
  CutHarness a(t, {{"Cuts", 2}}), b(t, {{"Cuts", 2}});
  a.run_rounds(3);
  b.run_rounds(3);
  ASSERT_EQ(a.cuts().size(), b.cuts().size());
  for (std::size_t k = 0; k < a.cuts().size(); ++k) {
    EXPECT_EQ(a.cuts()[k].ind, b.cuts()[k].ind);
    EXPECT_EQ(a.cuts()[k].val, b.cuts()[k].val);
    EXPECT_EQ(a.cuts()[k].rhs, b.cuts()[k].rhs);
  }
}

}  // namespace

namespace {

// Strength on p0033 (LP bound 2520.57, optimum 3089): root rounds of cover cuts alone lift
// the bound well into the gap, and no cut cuts off the optimum.
TEST(CoverStrength, P0033RootRounds) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz");
  QRXfreeenv(env);
  ASSERT_EQ(t.n(), 33);
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  auto [first, last] = h.run_rounds(30);
  EXPECT_NEAR(first, 2520.57, 0.01);
  EXPECT_LE(last, 3089 + 1e-6);
  EXPECT_GE(last, 2800);
}

}  // namespace

namespace {

// The oracle's objective limit: min x + 10y, x - 5y <= 0, x >= 2, x in [0, 5], y binary
// has the feasible points y = 1, x in [2, 5] (objective 12 to 15). Against x <= 3 the
// worst point is x = 5; under a limit of 14 it is x = 4 (just below); under 12 none.
TEST(CutValidityOracle, ObjectiveLimitKeepsOnlyBetterPoints) {
  TestMip t;
  t.name = "limit";
  const int x = t.add_col(1, 0, 5, 'C');
  const int y = t.add_col(10, 0, 1, 'B');
  t.add_row({{x, 1}, {y, -5}}, '<', 0);
  t.add_row({{x, 1}}, '>', 2);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  {
    Oracle oracle(env, t);
    const Cut cut{{x}, {1.0}, '<', 3.0, 0, 0};
    EXPECT_NEAR(oracle.max_relative_violation(cut), 2.0 / 9.0, 1e-9);
    EXPECT_NEAR(oracle.max_relative_violation(cut, 14.0), 1.0 / 8.0, 1e-4);
    EXPECT_LT(oracle.max_relative_violation(cut, 12.0), -1e30);
    // The limit row is gone again afterwards.
    EXPECT_NEAR(oracle.max_relative_violation(cut), 2.0 / 9.0, 1e-9);
  }
  QRXfreeenv(env);
}

}  // namespace
