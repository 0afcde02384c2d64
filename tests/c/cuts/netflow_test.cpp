// Flow path and network cuts: validity on generated lot-sizing and fixed-charge network
// models, the cut worked by hand for two in-arcs on one binary, and the cases that give
// none.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "cut_harness.h"
#include "cuts/flowpath.h"
#include "cuts/netcut.h"
#include "mip/tree.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;
using cutmodels::fc_network;
using cutmodels::lot_sizing;

struct Family {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
  int type;
};
const Family kFamilies[] = {
    {"FlowPath", {{"Cuts", 0}, {"FlowPathCuts", 2}}, 9},
    {"Network", {{"Cuts", 0}, {"NetworkCuts", 2}}, 14},
};

std::vector<TestMip> network_models() {
  std::vector<TestMip> v;
  for (unsigned s = 1; s <= 3; ++s) v.push_back(lot_sizing(700 + s, 6));
  for (unsigned s = 1; s <= 3; ++s) v.push_back(fc_network(800 + s, 6, 10));
  for (unsigned s = 1; s <= 2; ++s) v.push_back(cutmodels::fc_network_modules(850 + s, 5, 8));
  return v;
}

class NetflowValidity : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(NetflowValidity, EveryCutHoldsForEveryFeasiblePoint) {
  const TestMip t = network_models()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const Family& f = kFamilies[std::get<1>(GetParam())];
  CutHarness h(t, f.params);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  auto [first, last] = h.run_rounds(3);
  EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  (void)first;
  cutharness::pass_at_random_points(h, t, 4242, 4);
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
  for (const Cut& c : h.cuts()) EXPECT_EQ(c.type, f.type);
}

INSTANTIATE_TEST_SUITE_P(Generated, NetflowValidity, ::testing::Combine(::testing::Range(0, 8), ::testing::Range(0, 2)),
                         [](const auto& info) {
                           return network_models()[static_cast<std::size_t>(std::get<0>(info.param))].name + "_" +
                                  kFamilies[std::get<1>(info.param)].name;
                         });

// The families are not vacuous: their models give cuts that lift the LP bound.
TEST(NetflowStrength, BothFamiliesFindCuts) {
  for (int fam = 0; fam < 2; ++fam) {
    int total = 0;
    double gain = 0;
    for (const TestMip& t : network_models()) {
      CutHarness h(t, kFamilies[fam].params);
      auto [first, last] = h.run_rounds(3);
      total += static_cast<int>(h.cuts().size());
      gain += last - first;
    }
    EXPECT_GT(total, 0) << kFamilies[fam].name;
    EXPECT_GT(gain, 1e-6) << kFamilies[fam].name;
  }
}

// x1 + z - s = 3 and s + x2 = 5, both x switched by y (x <= 20 y), z a free supply: the
// path of the two rows gives x1 + x2 - 8 y <= 0, the binary taking the larger demand (8
// of x1, not 5 of x2); s runs inside the path and leaves the cut, z carries nothing.
TEST(FlowPath, TwoInArcsOnOneBinaryTakeTheLargerDemand) {
  TestMip t;
  t.name = "twoinarcs";
  const int x1 = t.add_col(1, 0, 20, 'C'), s = t.add_col(1, 0, 20, 'C'), x2 = t.add_col(1, 0, 20, 'C');
  const int y = t.add_col(1, 0, 1, 'B');
  const int z = t.add_col(5, 0, 20, 'C');
  t.add_row({{x1, 1}, {z, 1}, {s, -1}}, '=', 3);
  t.add_row({{s, 1}, {x2, 1}}, '=', 5);
  t.add_row({{x1, 1}, {y, -20}}, '<', 0);
  t.add_row({{x2, 1}, {y, -20}}, '<', 0);
  for (int passes : {-1, 1}) {
    CutHarness h(t, {{"Cuts", 0}, {"FlowPathCuts", 2}, {"QUOR_PAR_FLOWPATHPASSES", passes}});
    h.set_point({4, 1, 4, 0.25, 0});
    int count = 0;
    double work = 0;
    ASSERT_EQ(flowpath_separate(h.node(), h.state(), h.point(), &count, &work), 0);
    h.collect();
    if (passes == 1) {
      // A path of one row makes no cut.
      EXPECT_EQ(count, 0);
      EXPECT_TRUE(h.cuts().empty());
      continue;
    }
    ASSERT_EQ(count, 1);
    ASSERT_EQ(h.cuts().size(), 1u);
    const Cut& c = h.cuts()[0];
    std::vector<double> dense(5, 0.0);
    for (std::size_t k = 0; k < c.ind.size(); ++k) dense[static_cast<std::size_t>(c.ind[k])] = c.val[k];
    EXPECT_EQ(dense, (std::vector<double>{1, 0, 1, -8, 0}));
    EXPECT_EQ(c.rhs, 0.0);
    EXPECT_EQ(c.type, 9);
  }
}

// Rows that are not flow conservation (a coefficient 2, a binary entry) give no path.
TEST(FlowPath, NoConservationRowsNoCut) {
  TestMip t;
  t.name = "noflow";
  const int a = t.add_col(1, 0, 20, 'C'), b = t.add_col(1, 0, 20, 'C');
  const int y = t.add_col(1, 0, 1, 'B');
  t.add_row({{a, 2}, {b, -1}}, '=', 3);
  t.add_row({{b, 1}, {a, 1}, {y, 1}}, '=', 5);
  t.add_row({{a, 1}, {y, -20}}, '<', 0);
  CutHarness h(t, {{"Cuts", 0}, {"FlowPathCuts", 2}});
  h.set_point({4, 5, 0.2});
  int count = 0;
  double work = 0;
  ASSERT_EQ(flowpath_separate(h.node(), h.state(), h.point(), &count, &work), 0);
  EXPECT_EQ(count, 0);
}

// Four network rows or fewer switch the family off for the state; five keep it on.
TEST(NetworkCuts, FewNetworkRowsSwitchTheFamilyOff) {
  for (int nodes : {4, 5}) {
    const TestMip t = fc_network(900 + static_cast<unsigned>(nodes), nodes, 12);
    CutHarness h(t, {{"Cuts", 0}, {"NetworkCuts", 2}});
    ASSERT_GT(h.state()->cut.level[kCutNetwork], 0);
    std::vector<double> x(static_cast<std::size_t>(t.n()), 0.5);
    h.set_point(x);
    int count = 0;
    double work = 0;
    ASSERT_EQ(netcut_separate(h.node(), h.state(), h.point(), &count, &work), 0);
    if (nodes == 4) EXPECT_EQ(h.state()->cut.level[kCutNetwork], 0);
    else EXPECT_GT(h.state()->cut.level[kCutNetwork], 0);
  }
}

// Fewer than ten switched columns: nothing is done and the level stays.
TEST(NetworkCuts, FewSwitchedColumnsLeaveTheLevel) {
  const TestMip t = fc_network(950, 5, 8);
  CutHarness h(t, {{"Cuts", 0}, {"NetworkCuts", 2}});
  std::vector<double> x(static_cast<std::size_t>(t.n()), 0.5);
  h.set_point(x);
  int count = 0;
  double work = 0;
  ASSERT_EQ(netcut_separate(h.node(), h.state(), h.point(), &count, &work), 0);
  EXPECT_EQ(count, 0);
  EXPECT_GT(h.state()->cut.level[kCutNetwork], 0);
}

}  // namespace
