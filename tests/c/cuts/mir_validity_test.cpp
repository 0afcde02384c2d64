// MIR family validity on the seeded small MIPs: every cut of MIR, flow cover and strong
// CG alone and of all families together, with paths of up to five rows, holds for every
// feasible point; and root strength on the MIPLIB models where aggregation matters.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "cut_harness.h"
#include "cuts/mir.h"
#include "cuts/mirws.h"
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
  cutharness::pass_at_random_points(h, t, 4321, 3);
  cutharness::expect_cuts_valid(h, oracle, kValidTol);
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

namespace {

const std::vector<std::pair<const char*, int>> kFamilyOnly = {
    {"Cuts", 0}, {"MIRCuts", 2}, {"FlowCoverCuts", 2}, {"StrongCGCuts", 2}, {"CutAggPasses", 5}};

// A refused allocation anywhere in the separator ends the pass with 10001 and leaves
// nothing behind (no statistics: the auxiliary LP stays off).
TEST(MirMemory, RefusedAllocationsEndTheSeparatorCleanly) {
  testalloc::Budget budget;
  const TestMip t = cutmodels::fixed_charge(402, false);
  CutHarness h(t, kFamilyOnly, &budget);
  h.solve_lp();
  ASSERT_EQ(h.pass(0, false), 0);
  ASSERT_FALSE(h.cuts().empty());
  testalloc::each_refusal(budget, 1000, [&] { return h.pass(0, false); });
}

// With the auxiliary LP: the LP is built, and a refusal at sampled allocations of the
// pass (the LP's own included) ends it with 10001 or passes it by, always freeing the LP.
TEST(MirMemory, AuxiliaryLpIsFreedOnEveryPath) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/vpm2.mps.gz");
  QRXfreeenv(env);
  testalloc::Budget budget;
  CutHarness h(t, kFamilyOnly, &budget);
  h.run_rounds(3);
  ASSERT_GT(h.stats()[12], 0) << "no auxiliary LP was built";
  h.stats()[12] = h.stats()[13] = 0;
  const long live = budget.live.load(), calls = budget.calls.load();
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_EQ(budget.live.load(), live);
  EXPECT_GT(h.stats()[12], 0);
  const long per_pass = budget.calls.load() - calls;
  bool failed_in_lp = false;
  for (long k = 0; k < per_pass; k += std::max(1L, per_pass / 40)) {
    h.stats()[12] = h.stats()[13] = 0;
    budget.allowed = k;
    const int rc = h.pass(0);
    budget.allowed = -1;
    EXPECT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc=" << rc;
    EXPECT_EQ(budget.live.load(), live) << "k=" << k;
    // A failure of the LP's own calls (after it was built) ends the pass with its code.
    failed_in_lp |= rc == QRX_ERROR_OUT_OF_MEMORY && h.stats()[12] > 0;
  }
  EXPECT_TRUE(failed_in_lp);
}

}  // namespace

namespace {

// After 3 LPs that led to 6 cuts the LP is built again; after 3 that led to 5 it is not.
TEST(MirAuxLp, BuiltOnlyWhileItPays) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/vpm2.mps.gz");
  QRXfreeenv(env);
  CutHarness h(t, kFamilyOnly);
  h.run_rounds(3);
  h.stats()[12] = 3;
  h.stats()[13] = 5;
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_EQ(h.stats()[12], 3);
  h.stats()[13] = 6;
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_EQ(h.stats()[12], 4);
}

// Below the root, or with NumericFocus, the auxiliary LP is never built.
TEST(MirAuxLp, OnlyAtTheRootWithoutNumericFocus) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/vpm2.mps.gz");
  QRXfreeenv(env);
  for (const bool focus : {false, true}) {
    auto params = kFamilyOnly;
    if (focus) params.push_back({"NumericFocus", 1});
    CutHarness h(t, params);
    h.run_rounds(3);
    if (focus) {
      EXPECT_EQ(h.stats()[12], 0);
      continue;
    }
    ASSERT_GT(h.stats()[12], 0);
    h.stats()[12] = h.stats()[13] = 0;
    h.node()->depth = 1;
    ASSERT_EQ(h.pass(100), 0);
    EXPECT_EQ(h.stats()[12], 0);
    h.node()->depth = 0;
  }
}

// Inside parts with the same columns and the same or the opposite sign pattern hash
// alike and count as one row; another pattern or column does not.
TEST(MirAuxLp, RowPatterns) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  SolverEnv* e = reinterpret_cast<SolverEnv*>(env);
  MirWorkspace w{};
  w.rows = 5;
  const int cols[] = {1, 3, 1, 3, 1, 3, 1, 4};
  const double vals[] = {2, -1, -4, 0.5, 1, 1, 2, -1};
  ASSERT_TRUE(w.in_start.alloc_zeroed(e, 5) && w.in_len.alloc_zeroed(e, 5) && w.rind.alloc_zeroed(e, 8) &&
              w.rval.alloc_zeroed(e, 8));
  for (int k = 0; k < 8; ++k) w.rind[k] = cols[k], w.rval[k] = vals[k];
  for (int r = 0; r < 4; ++r) w.in_start[r] = 2 * r, w.in_len[r] = 2;
  w.in_start[4] = 8;  // an empty inside part
  EXPECT_EQ(mir_row_hash(w, 0), mir_row_hash(w, 1));
  EXPECT_EQ(mir_row_equal(w, 0, 1), 0);
  EXPECT_EQ(mir_row_equal(w, 0, 2), 1);
  EXPECT_NE(mir_row_hash(w, 0), mir_row_hash(w, 2));
  EXPECT_EQ(mir_row_equal(w, 0, 3), 1);
  EXPECT_EQ(mir_row_hash(w, 4), 0u);
  EXPECT_EQ(mir_row_equal(w, 4, 4), 0);
  w = MirWorkspace{};
  QRXfreeenv(env);
}

}  // namespace

namespace {

// An auxiliary LP that stops short of optimality (a cutoff below every objective value
// on the search's environment, which the LP's copy takes over) leads to no cuts, and the
// pass goes on over the other start rows and ends normally; without the cutoff the same
// pass (the third round on vpm2) finds cuts through the LP.
TEST(MirAuxLp, UnfinishedSolvesMoveOn) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const TestMip t = cutharness::from_file(env, std::string(QRX_TEST_DATA_DIR) + "/miplib/vpm2.mps.gz");
  QRXfreeenv(env);
  for (const double cutoff : {-1.0, 1e100}) {
    CutHarness h(t, kFamilyOnly);
    QRXenv* menv = QRXgetenv(reinterpret_cast<QRXmodel*>(h.model()));
    ASSERT_EQ(QRXsetdblparam(menv, "Cutoff", cutoff), 0);
    h.run_rounds(2);
    h.stats()[12] = h.stats()[13] = 0;
    ASSERT_EQ(h.pass(2), 0);
    EXPECT_EQ(h.stats()[12], 1);
    if (cutoff < 0) {
      EXPECT_EQ(h.stats()[13], 0);
    } else {
      EXPECT_GT(h.stats()[13], 0);
    }
  }
}

// Automatic MIR and flow-cover parameters at levels of at most 1, before any restart,
// on a model of 6000 columns with 8 integer ones: no separation at all (no work). An
// explicit parameter or a level of 2 lifts the exit.
TEST(MirSeparator, LargeModelsWithFewIntegersAreSkipped) {
  TestMip t;
  t.name = "wide";
  std::vector<std::pair<int, double>> row;
  for (int j = 0; j < 6000; ++j) {
    const bool integer = j < 8;
    t.add_col(-1, 0, integer ? 3 : 1, integer ? 'I' : 'C');
    row.push_back({j, integer ? 2.0 : 1.0});
  }
  t.add_row(row, '<', 7);
  std::vector<double> x(6000, 0.0);
  x[0] = x[1] = 1.5;
  x[8] = 1;
  const struct {
    int param, mir, flow;
    bool skipped;
  } cases[] = {{-1, 1, 1, true}, {-1, 2, 1, false}, {1, 1, 1, false}};
  for (auto c : cases) {
    CutHarness h(t, {{"MIRCuts", c.param}});
    h.set_point(x);
    double work = 0;
    int count = 0;
    EXPECT_EQ(mir_separate(h.node(), h.state(), h.point(), nullptr, c.mir, c.flow, 0, 0, nullptr, nullptr, nullptr,
                           &count, nullptr, &work),
              0);
    EXPECT_EQ(work == 0, c.skipped) << "MIRCuts " << c.param << " levels " << c.mir << "/" << c.flow;
  }
}

// x - c <= 0.5 and 0.02 c - 0.02 y <= 0 (x, y integer in [0, 3], c continuous in
// [0, 10]) at the LP optimum of max x - 0.1 y, (3, 2.5, 2.5): only the combination with
// multiplier 50 (or 1/50) cancels c and gives x - y <= 0. NumericFocus limits the
// multipliers to [0.1, 10], and then no MIR cut is found.
TEST(MirSeparator, NumericFocusLimitsMultipliers) {
  TestMip t;
  t.name = "ratio";
  t.sense = QRX_MAXIMIZE;
  const int x = t.add_col(1, 0, 3, 'I'), c = t.add_col(0, 0, 10, 'C'), y = t.add_col(-0.1, 0, 3, 'I');
  t.add_row({{x, 1.0}, {c, -1.0}}, '<', 0.5);
  t.add_row({{c, 0.02}, {y, -0.02}}, '<', 0);
  for (const int focus : {0, 1}) {
    // c stays continuous: the multipliers must cancel it (the type detection would make
    // it integral).
    CutHarness h(t, {{"Cuts", 0},
                     {"MIRCuts", 2},
                     {"CutAggPasses", 5},
                     {"NumericFocus", focus},
                     {"QUOR_PAR_IMPLIEDINT", 0}});
    ASSERT_NEAR(h.solve_lp(), -2.75, 1e-9);
    ASSERT_EQ(h.pass(0), 0);
    int mir = 0;
    for (const Cut& cut : h.cuts()) mir += cut.type == 7;
    if (focus) {
      EXPECT_EQ(mir, 0);
    } else {
      EXPECT_GT(mir, 0);
    }
  }
}

}  // namespace
