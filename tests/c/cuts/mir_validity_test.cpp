// MIR family validity on the seeded small MIPs: every cut of MIR, flow cover and strong
// CG alone and of all families together, with paths of up to five rows, holds for every
// feasible point; and root strength on the MIPLIB models where aggregation matters.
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

constexpr double kValidTol = 1e-6;

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
};

const Setting kSettings[] = {
    {"MIROnly", {{"Cuts", 0}, {"MIRCuts", 2}, {"CutAggPasses", 5}}},
    {"FlowCoverOnly", {{"Cuts", 0}, {"FlowCoverCuts", 2}, {"CutAggPasses", 5}}},
    {"StrongCGOnly", {{"Cuts", 0}, {"StrongCGCuts", 2}, {"CutAggPasses", 5}}},
    {"Cuts2", {{"Cuts", 2}, {"CutAggPasses", 5}}},
};
constexpr int kNumSettings = 4;

class MirValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

TEST_P(MirValidity, EveryCutHoldsForEveryFeasiblePoint) {
  const TestMip& t = std::get<0>(GetParam());
  const Setting& setting = kSettings[std::get<1>(GetParam())];
  CutHarness h(t, setting.params);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  auto [first, last] = h.run_rounds(3);
  if (std::isfinite(opt)) {
    EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  }
  (void)first;
  std::mt19937 g(4321);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> x(static_cast<std::size_t>(t.n()));
    for (int j = 0; j < t.n(); ++j) {
      const double lo = t.lb[static_cast<std::size_t>(j)], hi = std::min(t.ub[static_cast<std::size_t>(j)], lo + 30.0);
      x[static_cast<std::size_t>(j)] = lo + (hi - lo) * (g() / 4294967296.0);
    }
    h.set_point(x);
    EXPECT_EQ(h.pass(0), 0);
    EXPECT_EQ(h.pass(100), 0);
  }
  std::set<std::tuple<std::vector<int>, std::vector<double>, double>> seen;
  for (const Cut& c : h.cuts()) {
    if (!seen.insert({c.ind, c.val, c.rhs}).second) continue;
    EXPECT_LE(oracle.max_relative_violation(c), kValidTol)
        << "cut of type " << c.type << " with " << c.ind.size() << " terms, rhs " << c.rhs;
  }
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < kNumSettings; ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, MirValidity, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kSettings[std::get<1>(info.param)].name;
});

// The family finds cuts on the fixed-charge models (not a vacuous check).
TEST(MirValidityModels, FixedChargeLoopsFindCuts) {
  int mir = 0, flow = 0;
  for (unsigned s = 401; s <= 405; ++s) {
    const TestMip t = cutmodels::fixed_charge(s, false);
    CutHarness h(t, {{"Cuts", 0}, {"MIRCuts", 2}, {"FlowCoverCuts", 2}});
    h.run_rounds(2);
    for (const Cut& c : h.cuts()) {
      mir += c.type == 7;
      flow += c.type == 8;
    }
  }
  EXPECT_GT(mir, 0);
  EXPECT_GT(flow, 0);
}

// Root bounds with the three families against none, on models with mixed rows: the cut
// loop moves the bound strictly towards the optimum and never past it.
struct StrengthCase {
  const char* file;
  double opt;            // published optimum (minimisation form)
};

class MirStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(MirStrength, RootBoundMovesTowardsOptimum) {
  const StrengthCase& k = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/" + k.file);
  QRXfreeenv(env);
  CutHarness h(t, {{"Cuts", 0}, {"MIRCuts", 2}, {"FlowCoverCuts", 2}, {"StrongCGCuts", 2}, {"CutAggPasses", 5}});
  auto [first, last] = h.run_rounds(10);
  const double opt = t.sense * k.opt;
  EXPECT_GT(last, first + 1e-6 * (1 + std::fabs(first)));
  EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt)));
  std::printf("%s: root gap closed %.1f%%\n", k.file, 100.0 * (last - first) / (opt - first));
}

const StrengthCase kStrength[] = {
    {"egout.mps.gz", 568.1007},
    {"vpm2.mps.gz", 13.75},
    {"bell5.mps.gz", 8966406.49},
};

INSTANTIATE_TEST_SUITE_P(Miplib, MirStrength, ::testing::ValuesIn(kStrength), [](const auto& info) {
  std::string s = info.param.file;
  return s.substr(0, s.find('.'));
});

}  // namespace
