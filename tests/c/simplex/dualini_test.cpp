// Set-up of a dual run: the pricing mode each NormAdjust gives, the update limit under
// full pricing, the pricing scheme of a given basis, and the warning about equality
// rows with huge right-hand sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dual_support.h"
#include "simplex/dualini.h"

using dualtest::Env;
using dualtest::LpData;
using dualtest::Model;

namespace {

struct ModeCase {
  int normAdjust;
  int full, scale;
};

class DualSetupMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DualSetupMode, NormAdjustFixesPricingModeWhateverTheSize) {
  const ModeCase c = GetParam();
  Env e;
  for (int m : {10, 150}) {
    const LpData d = dualtest::random_lp(3, m, m + 20, 5.0 / m);
    Model md(e.env, d);
    QRXsetintparam(md.env(), "NormAdjust", c.normAdjust);
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
    ASSERT_EQ(dualini_load_lp<double>(md.model, nullptr, &work), 0);
    const DualPricing<double>& dp = *md.w()->DualPricingD;
    EXPECT_EQ(dp.FullPricing, c.full) << "m " << m;
    EXPECT_EQ(dp.ScaleMode, c.scale) << "m " << m;
    const int limit = md.w()->Factor->UpdateLimit, rows = md.w()->Rows;
    // Full pricing caps the update limit at max(20, m^0.65): never below 20.
    const int cap = std::max(20, static_cast<int>(std::pow(static_cast<double>(rows), 0.65)));
    EXPECT_EQ(limit, c.full ? std::min(md.w()->LuInterval, cap) : md.w()->LuInterval) << "m " << rows;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DualSetupMode,
                         ::testing::Values(ModeCase{0, 1, 0}, ModeCase{1, 0, 0}, ModeCase{2, 1, 1}, ModeCase{3, 0, 1}));

TEST(DualSetup, GivenBasisTurnsSteepestEdgeIntoReferenceFramework) {
  Env e;
  const LpData d = dualtest::random_lp(9, 20, 25, 0.2);
  for (bool given : {false, true}) {
    Model md(e.env, d);
    QRXsetintparam(md.env(), "SimplexPricing", 1);
    double work = 0;
    ASSERT_EQ(lpini_build_work(md.model, 1, &work), 0);
    SimplexWork& w = *md.w();
    std::vector<int> cs(d.n, -1), rs(d.m, 0);
    if (given) {
      ASSERT_EQ(lpini_load_start(w, cs.data(), rs.data(), nullptr, nullptr), 0);
    }
    ASSERT_EQ(dualini_load_lp<double>(md.model, given ? w.VarStatus : nullptr, &work), 0);
    EXPECT_EQ(w.PricingScheme, given ? 3 : 1);
  }
}

TEST(DualSetup, HugeEqualityRightHandSideWarnsOnceAndRuns) {
  // min x1 + x2 with x1 free, x1 + x2 = 3, x1 - x2 = 1e20: the free column enters first.
  Env e;
  LpData d;
  const int r0 = d.add_row('=', 3), r1 = d.add_row('=', 1e20);
  d.add_col(1, -1e30, 1e30, {{r0, 1}, {r1, 1}});
  d.add_col(1, -1e30, 1e30, {{r0, 1}, {r1, -1}});
  Model md(e.env, d);
  const dualtest::Outcome out = dualtest::run_dual(md);
  ASSERT_EQ(out.rc, 0);
  EXPECT_EQ(out.status, 2);
  const std::string warn = "Warning: equalities with rhs larger than 1e+20\n";
  const std::size_t at = md.log.find(warn);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(md.log.find(warn, at + 1), std::string::npos);
}

}  // namespace
