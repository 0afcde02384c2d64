// The separation sub-MIP: a cover that only the sum of two rows gives, the early
// returns, and the validity of every cut it finds on the seeded cut models.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cut_harness.h"
#include "cuts/mipsep.h"
#include "models.h"

namespace {

using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// The size test compares the sub-MIP with the model; these models are small, so the
// direct calls lift the share to let it run.
constexpr double kAnySize = 100.0;

// 5x1 + 5x2 + s <= 8 and 5x3 + 5x4 - s <= 0, s in [0, 10]: their sum 5(x1 + x2 + x3 +
// x4) <= 8 holds the cover x1 + x3 <= 1, which neither row gives alone. At x1 = x3 =
// 0.8, s = 4 both rows hold and the cover is violated by 0.6.
TestMip two_rows() {
  TestMip t;
  t.name = "two_rows";
  for (int j = 0; j < 4; ++j) t.add_col(-1, 0, 1, 'B');
  const int s = t.add_col(0, 0, 10, 'C');
  t.add_row({{0, 5}, {1, 5}, {s, 1}}, '<', 8);
  t.add_row({{2, 5}, {3, 5}, {s, -1}}, '<', 0);
  return t;
}

// The sub-MIP's iteration and work limits are a fifth of what the search spent so far;
// the harness has spent nothing, so the state is given a search behind it.
void with_search_behind(CutHarness& h) {
  h.state()->simplex_iters = 1e5;
  h.state()->meters[0].work = 1e9;
}

double activity(const cutharness::Cut& c, const std::vector<double>& x) {
  double a = 0;
  for (std::size_t k = 0; k < c.ind.size(); ++k) a += c.val[k] * x[static_cast<std::size_t>(c.ind[k])];
  return a;
}

TEST(MipSep, FindsTheCoverOfTheAggregatedRows) {
  const TestMip t = two_rows();
  CutHarness h(t);
  with_search_behind(h);
  const std::vector<double> x = {0.8, 0, 0.8, 0, 4};
  h.set_point(x);
  int count = 0;
  double work = 0;
  ASSERT_EQ(mipsep_separate(h.node(), h.point(), &count, kAnySize, &work), 0);
  EXPECT_GE(count, 1);
  EXPECT_EQ(h.collect(), count);
  EXPECT_GT(work, 0);
  bool violated = false;
  for (const auto& c : h.cuts()) {
    EXPECT_EQ(c.type, 3);
    violated |= activity(c, x) > c.rhs + 1e-6;
  }
  EXPECT_TRUE(violated);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
}

TEST(MipSep, NothingWithoutAFractionalBinaryOrRoomForTheSubMip) {
  const TestMip t = two_rows();
  CutHarness h(t);
  with_search_behind(h);
  int count = 0;
  double work = 0;
  h.set_point({1, 0, 0, 0, 0});
  ASSERT_EQ(mipsep_separate(h.node(), h.point(), &count, kAnySize, &work), 0);
  h.set_point({0.8, 0, 0.8, 0, 4});
  ASSERT_EQ(mipsep_separate(h.node(), h.point(), &count, 2.0, &work), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(h.collect(), 0);
}

// Every cut at the LP point and at seeded random points holds on the whole model.
class MipSepValidity : public ::testing::TestWithParam<TestMip> {};

TEST_P(MipSepValidity, EveryCutHolds) {
  const TestMip& t = GetParam();
  CutHarness h(t);
  with_search_behind(h);
  Oracle oracle(h.env(), t);
  double work = 0;
  int count = 0;
  if (std::isfinite(h.solve_lp())) {
    ASSERT_EQ(mipsep_separate(h.node(), h.point(), &count, kAnySize, &work), 0);
  }
  std::mt19937 g(31);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> x(static_cast<std::size_t>(t.n()));
    for (int j = 0; j < t.n(); ++j) {
      const double lo = t.lb[static_cast<std::size_t>(j)], hi = std::min(t.ub[static_cast<std::size_t>(j)], lo + 30.0);
      x[static_cast<std::size_t>(j)] = lo + (hi - lo) * (g() / 4294967296.0);
    }
    h.set_point(x);
    ASSERT_EQ(mipsep_separate(h.node(), h.point(), &count, kAnySize, &work), 0);
  }
  h.collect();
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Seeded, MipSepValidity, ::testing::ValuesIn(cutmodels::all_models()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
