// Cuts harvested from auxiliary MIP root solves: on the seeded cut models every cut the
// two separators hand over keeps every optimal point of the model (they come from
// solves whose own reductions may rest on an objective), the cut loop's bound never
// passes the optimum, and the separators find cuts at all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "cut_harness.h"
#include "cuts/submipcut.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

constexpr double kValidTol = 1e-6;

struct Variant {
  const char* name;
  const char* param;
  bool relaxation;
};

const Variant kVariants[] = {
    {"SubMIP", "SubMIPCuts", false},
    {"Relaxed", "QUOR_PAR_RELSUBMIPCUTS", true},
};

class SubMipCutValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

TEST_P(SubMipCutValidity, EveryCutKeepsTheOptimalPoints) {
  const TestMip& t = std::get<0>(GetParam());
  const Variant& v = kVariants[std::get<1>(GetParam())];
  // The relaxed MIP keeps the model's Cuts: the harness leaves it automatic there.
  CutHarness h(t, v.relaxation ? std::vector<std::pair<const char*, int>>{{v.param, 2}}
                               : std::vector<std::pair<const char*, int>>{{"Cuts", 0}, {v.param, 2}});
  h.use_relaxation(v.relaxation);
  h.use_duals(true);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  double first = 0, last = 0;
  if (!v.relaxation) {
    std::tie(first, last) = h.run_rounds(4);
  } else {
    // The relaxed variant runs at the root node only: called here on the LP point.
    first = last = h.run_rounds(0).first;
    int count = 0;
    double work = 0;
    ASSERT_EQ(submipcut_separate_relaxed(h.node(), h.relaxation(), &count, &work), 0);
    EXPECT_EQ(h.collect(), count);
  }
  if (!std::isfinite(opt)) return;
  const double tol = 1e-6 * (1 + std::fabs(opt));
  EXPECT_LE(first, opt + tol);
  EXPECT_LE(last, opt + tol) << "the cuts cut off the optimum";
  // The optimality-level check: every point at least as good as the optimum holds.
  std::set<std::tuple<std::vector<int>, std::vector<double>, double>> seen;
  for (const Cut& c : h.cuts()) {
    if (!seen.insert({c.ind, c.val, c.rhs}).second) continue;
    EXPECT_LE(oracle.max_relative_violation(c, opt + 2 * tol), kValidTol)
        << "cut of type " << c.type << " with " << c.ind.size() << " terms, rhs " << c.rhs;
  }
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < 2; ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, SubMipCutValidity, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kVariants[std::get<1>(info.param)].name;
});

TEST(SubMipCuts, TheRelaxedMipRunsWhenHalfTheRowsGoAndTwoStay) {
  const std::tuple<int, int, int> cases[] = {{10, 5, 1}, {10, 4, 0}, {10, 9, 0}, {10, 8, 1}, {11, 5, 1},
                                             {2, 1, 0}, {3, 1, 1}, {1, 0, 0}};
  for (auto [R, z, want] : cases) EXPECT_EQ(submipcut_relaxed_applies(R, z), want) << R << " rows, " << z << " zero";
}

// The separators are not vacuous: the reduced-cost MIP's cut loop lifts the bound of
// the multi-knapsack models, and the relaxed MIP hands over cuts on them.
TEST(SubMipCuts, MultiKnapsackLoopsFindCuts) {
  int lifted = 0, relaxed = 0;
  for (unsigned s = 101; s <= 106; ++s) {
    const TestMip t = cutmodels::multi_knapsack(s);
    CutHarness h(t, {{"Cuts", 0}, {"SubMIPCuts", 2}});
    h.use_duals(true);
    auto [first, last] = h.run_rounds(3);
    lifted += last > first + 1e-6 ? 1 : 0;
    CutHarness r(t);
    r.use_relaxation(true);
    r.use_duals(true);
    r.run_rounds(0);
    int count = 0;
    double work = 0;
    EXPECT_EQ(submipcut_separate_relaxed(r.node(), r.relaxation(), &count, &work), 0);
    relaxed += count;
  }
  EXPECT_GT(lifted, 0);
  EXPECT_GT(relaxed, 0);
}

}  // namespace
