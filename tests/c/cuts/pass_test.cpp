// The separation pass: family gates by level and pass number, the Gomory pass limit and
// rank, the cut pool limits, the work budget, and the cut row utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/cut.h"
#include "mip/cutcapture.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "runtime/meter.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

TestMip small_knapsack() {
  TestMip t;
  t.name = "k4";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(j < 3 ? 1 : 0, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 3}, {3, 4}}, '<', 5);
  return t;
}

// Every family at level 1 (root passes only).
const std::vector<std::pair<const char*, int>> kAllLevelOne = {
    {"CoverCuts", 1},     {"ImpliedCuts", 1},   {"ProjImpliedCuts", 1}, {"CliqueCuts", 1},
    {"MIRCuts", 1},       {"FlowCoverCuts", 1}, {"StrongCGCuts", 1},    {"FlowPathCuts", 1},
    {"GUBCoverCuts", 1},  {"NetworkCuts", 1},   {"ZeroHalfCuts", 1},    {"ModKCuts", 1},
    {"InfProofCuts", 1},  {"LiftProjectCuts", 1}, {"RLTCuts", 1},       {"RelaxLiftCuts", 1},
    {"BQPCuts", 1},       {"PSDCuts", 1},       {"MIPSepCuts", 1},      {"SubMIPCuts", 1},
    {"GomoryPasses", 1},  {"QUOR_PAR_RELSUBMIPCUTS", 1}, {"QUOR_PAR_SYMMCUT", 1},
    {"QUOR_PAR_PAIRVARCUT", 1}, {"QUOR_PAR_QRXCUT1", 1}};

TEST(SeparationPass, LevelOneFamiliesRunInRootPassesOnly) {
  const TestMip t = small_knapsack();
  CutHarness h(t, kAllLevelOne);
  h.set_point({0.9, 0.7, 0, 0});
  ASSERT_EQ(h.pass(100), 0);
  for (int e = kCutStatCalls; e <= kCutStatCalls + kCutFamilyCount - 1; ++e) EXPECT_EQ(h.stats()[e], 0.0) << e;
  EXPECT_TRUE(h.cuts().empty());
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_EQ(h.stats()[kCutStatCalls + kCutIdxCover], 1.0);
  EXPECT_EQ(h.stats()[kCutStatSuccess + kCutIdxCover], 1.0);
  EXPECT_EQ(h.stats()[kCutStatCalls + kCutIdxGomory], 1.0);  // limit 1: pass 0 runs
  int covers = 0;
  for (const auto& c : h.cuts()) covers += c.type == kCutIdxCover;
  EXPECT_EQ(covers, 1);
  EXPECT_GT(meter_current_work(&h.meters()[kCutIdxCover], &h.timer()->work), 0.0);
  // Pass 1 is past Gomory's limit of 1.
  ASSERT_EQ(h.pass(1), 0);
  EXPECT_EQ(h.stats()[kCutStatCalls + kCutIdxGomory], 1.0);
  EXPECT_EQ(h.stats()[kCutStatCalls + kCutIdxCover], 2.0);
  // A tree pass after root passes still leaves every call counter as it stands.
  const std::vector<double> counters(h.stats() + kCutStatCalls, h.stats() + kCutStatCalls + kCutFamilyCount);
  const std::size_t cuts_before = h.cuts().size();
  ASSERT_EQ(h.pass(100), 0);
  EXPECT_EQ(std::vector<double>(h.stats() + kCutStatCalls, h.stats() + kCutStatCalls + kCutFamilyCount), counters);
  EXPECT_EQ(h.cuts().size(), cuts_before);
}

TEST(SeparationPass, WithoutMetersAndStatisticsTheFamiliesStillRun) {
  const TestMip t = small_knapsack();
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  h.set_point({0.9, 0.7, 0, 0});
  ASSERT_EQ(h.pass(100, false), 0);  // level 2: tree passes too
  EXPECT_EQ(h.cuts().size(), 1u);
  for (int e = kCutStatCalls; e < kCutStatCalls + 2 * 34; ++e) EXPECT_EQ(h.stats()[e], 0.0);
}

TEST(SeparationPass, CoversOffMeansNoCut) {
  const TestMip t = small_knapsack();
  CutHarness h(t, {{"Cuts", 0}});
  h.set_point({0.9, 0.7, 0, 0});
  ASSERT_EQ(h.pass(0), 0);
  EXPECT_TRUE(h.cuts().empty());
  EXPECT_EQ(h.stats()[kCutStatCalls + kCutIdxCover], 0.0);
}

struct GomoryCase {
  int level;
  int pass;
  int limit;
  int rank;
};

class GomoryLimits : public ::testing::TestWithParam<GomoryCase> {};

TEST_P(GomoryLimits, LimitAndRankFromTheLevel) {
  const GomoryCase& c = GetParam();
  const TestMip t = small_knapsack();
  CutHarness h(t);
  h.state()->cut.gomory = c.level;
  int limit = -9, rank = -9;
  cut_gomory_limits(h.node(), c.pass, &limit, &rank);
  EXPECT_EQ(limit, c.limit);
  EXPECT_EQ(rank, c.rank);
}

INSTANTIATE_TEST_SUITE_P(Levels, GomoryLimits,
                         ::testing::Values(GomoryCase{-3, 0, 15, 5}, GomoryCase{7, 0, 7, 6}, GomoryCase{-2, 0, 1, 2},
                                           GomoryCase{3, 0, 3, 3}, GomoryCase{0, 0, 0, 0},
                                           // automatic on a model that is not wide: 2 passes
                                           GomoryCase{-1, 0, 2, 2},
                                           // tree passes never run Gomory
                                           GomoryCase{-3, 100, 0, 0}));

// 100 rows over 10 columns, every entry present: 1000 nonzeros.
TestMip rows100() {
  TestMip t;
  t.name = "r100";
  for (int j = 0; j < 10; ++j) t.add_col(1, 0, 1, 'B');
  for (int i = 0; i < 100; ++i) {
    std::vector<std::pair<int, double>> r;
    for (int j = 0; j < 10; ++j) r.push_back({j, 1.0 + (i + j) % 3});
    t.add_row(r, '<', 20);
  }
  return t;
}

TEST(CutPoolLimits, RowsAndNonzerosBeforeAndAfterARestart) {
  const TestMip t = rows100();
  CutHarness h(t);
  int rows = 0;
  std::int64_t nz = 0;
  cut_pool_limits(h.state(), &rows, &nz);
  EXPECT_EQ(rows, 900);
  EXPECT_EQ(nz, 8000);
  MipState* main = h.state()->root ? h.state()->root : h.state();
  main->restart_count = 1;
  cut_pool_limits(h.state(), &rows, &nz);
  EXPECT_EQ(rows, 1800);
  EXPECT_EQ(nz, 26000);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(reinterpret_cast<QRXmodel*>(h.model())), "QUOR_PAR_CUTGROWTH", 2.5), 0);
  cut_pool_limits(h.state(), &rows, &nz);
  EXPECT_EQ(rows, 250);
  main->restart_count = 0;
  cut_pool_limits(h.state(), &rows, &nz);
  EXPECT_EQ(rows, 250);
}

struct BudgetCase {
  const char* name;
  double calls, successes;
  double meter_work;   // the caller's meter
  double state_work;   // the state's own meter of the family
  double nodes;        // processed nodes of the search
  double total;        // W
  int expect_flag;
};

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, OverrunTurnsTheFamilyOff) {
  const BudgetCase& c = GetParam();
  const TestMip t = small_knapsack();
  CutHarness h(t);
  MipState* s = h.state();
  MipState* main = s->root ? s->root : s;
  const int f = kCutIdxCover;
  h.stats()[kCutStatCalls + f] = c.calls;
  h.stats()[kCutStatSuccess + f] = c.successes;
  meter_set(&h.meters()[f], 0, c.meter_work);
  meter_set(&main->meters[kCutMeterBase + f], 0, c.state_work);
  main->explored = c.nodes;
  int flag = 1;
  const double base = 0;
  cut_family_over_budget(s, h.meters(), h.stats(), f, &flag, &base, c.total);
  EXPECT_EQ(flag, c.expect_flag);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Budget,
    ::testing::Values(
        // Never called: never over budget.
        BudgetCase{"NeverCalled", 0, 0, 1e12, 1e12, 0, 0, 1},
        // Success rate 50%, no nodes: threshold 1e9 + 0.2 W.
        BudgetCase{"SuccessfulOver", 10, 5, 1.5e9, 1.5e9, 0, 0, 0},
        BudgetCase{"SuccessfulWithinShare", 10, 5, 1.5e9, 1.5e9, 0, 3e9, 1},
        BudgetCase{"SuccessfulOwnMeterLow", 10, 5, 0.5e9, 1.5e9, 0, 0, 1},
        BudgetCase{"SuccessfulStateWorkLow", 10, 5, 1.5e9, 0.5e9, 0, 0, 1},
        // A success rate of exactly 1% already counts as successful.
        BudgetCase{"RateExactlyOnePercent", 100, 1, 2e7, 2e7, 0, 0, 1},
        // Success rate below 1%: threshold 1e7 + 0.1 W.
        BudgetCase{"FutileOver", 200, 1, 2e7, 2e7, 0, 0, 0},
        BudgetCase{"FutileWithinShare", 200, 1, 2e7, 2e7, 0, 1e9, 1},
        // Many processed nodes shrink the share to 1%; 1000 nodes halve it.
        BudgetCase{"ManyNodes", 10, 5, 1.5e9, 1.5e9, 1e5, 3e9, 0},
        BudgetCase{"ThousandNodesWithin", 10, 5, 1.5e9, 1.5e9, 1e3, 6e9, 1},
        BudgetCase{"ThousandNodesOver", 10, 5, 1.5e9, 1.5e9, 1e3, 4e9, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Cut row utilities ----

TEST(CutRowViolation, FreeTermsScaleTheThreshold) {
  const double lb[] = {0, 0, 0}, ub[] = {1, 1, 1};
  const int ind[] = {0, 1, 2};
  const double val[] = {1, 1, 1};
  // All terms at the bound they push against: any violation of 0 or more counts.
  const double at_bounds[] = {0, 0, 0};
  EXPECT_TRUE(cut_row_violation(3, ind, val, '<', lb, ub, at_bounds, 0.0, 0.1, 0.1));
  // Two free terms of size 1: a violation of 0.1 passes 0.05 x 1 and 0.05 x 1 x 2.
  const double x[] = {0.55, 0.55, 0};
  EXPECT_TRUE(cut_row_violation(3, ind, val, '<', lb, ub, x, 1.0, 0.05, 0.05));
  EXPECT_FALSE(cut_row_violation(3, ind, val, '<', lb, ub, x, 1.0, 0.05, 0.06));
  // Below the right-hand side: an equation counts it, a '<' row never does.
  const double low[] = {0.2, 0.2, 0};
  EXPECT_TRUE(cut_row_violation(3, ind, val, '=', lb, ub, low, 1.0, 0.1, 0.1));
  EXPECT_FALSE(cut_row_violation(3, ind, val, '<', lb, ub, low, 1.0, 0.1, 0.1));
}

struct DropCase {
  const char* name;
  std::vector<int> ind;
  std::vector<double> val;
  double rhs;
  double threshold;
  std::vector<int> ind_out;
  std::vector<double> val_out;
  double rhs_out;
};

class DropSmallCoefs : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropSmallCoefs, TinyTermsGoToTheRightHandSide) {
  const DropCase& c = GetParam();
  // Column bounds: 0 [0, 1], 1 [-2, 3], 2 [-inf, 5], 3 [0, +inf].
  const double lb[] = {0, -2, -1e30, 0}, ub[] = {1, 3, 5, 1e30};
  std::vector<int> ind = c.ind;
  std::vector<double> val = c.val;
  int n = static_cast<int>(ind.size());
  double rhs = c.rhs;
  cut_drop_small_coefs(lb, ub, &n, &rhs, ind.data(), val.data(), c.threshold);
  ind.resize(static_cast<std::size_t>(n));
  val.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(ind, c.ind_out);
  EXPECT_EQ(val, c.val_out);
  EXPECT_DOUBLE_EQ(rhs, c.rhs_out);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DropSmallCoefs,
    ::testing::Values(
        // Positive tiny term at the lower bound -2, negative one at the upper bound 3.
        DropCase{"BothSides", {0, 1}, {1, 1e-12}, 4, 1e-10, {0}, {1}, 4 + 2e-12},
        DropCase{"NegativeAtUpper", {1, 0}, {-1e-12, 2}, 4, 1e-10, {0}, {2}, 4 + 3e-12},
        // An infinite bound on the side that keeps the row valid empties it.
        DropCase{"InfiniteBoundEmpties", {0, 2}, {1, 1e-12}, 4, 1e-10, {}, {}, 0},
        // A zero coefficient goes without a bound, even beside an infinite one.
        DropCase{"ZeroOnInfiniteColumn", {0, 3}, {1, 0}, 4, 1e-10, {0}, {1}, 4},
        // Threshold 0 keeps the row.
        DropCase{"ThresholdZero", {0, 1}, {1, 1e-12}, 4, 0, {0, 1}, {1, 1e-12}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntegerBounds, FractionalBoundsRoundInwards) {
  EXPECT_EQ(cut_int_lower(0.4), 1.0);
  EXPECT_EQ(cut_int_upper(2.5), 2.0);
  EXPECT_EQ(cut_int_lower(3.0000000001), 3.0);
  EXPECT_EQ(cut_int_upper(1.9999999999), 2.0);
}

}  // namespace

namespace {

// A refused allocation anywhere in a pass ends it with 10001 and leaves nothing behind.
TEST(SeparationPassMemory, RefusedAllocationsEndThePassCleanly) {
  testalloc::Budget budget;
  TestMip t;
  t.name = "mem";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 4; ++j) t.add_col(j < 3 ? 1 : 0, 0, 1, 'B');
  const int x = t.add_col(0, 0, 20, 'C');
  t.add_row({{0, 3}, {1, 3}, {2, 3}, {3, 4}}, '<', 5);
  t.add_row({{x, 1}, {3, -10}}, '<', 0);
  t.add_row({{x, 1}, {0, 2}, {1, 2}}, '<', 3);
  CutHarness h(t, {{"Cuts", 2}}, &budget);
  h.set_point({0.9, 0.7, 0, 0, 1.0});
  // A first pass builds what outlives it (the model's row copy, the node's cut list).
  ASSERT_EQ(h.pass(0), 0);
  ASSERT_FALSE(h.cuts().empty());
  testalloc::each_refusal(budget, 400, [&] { return h.pass(0); });
}

}  // namespace

namespace {

struct Captured {
  std::vector<CutCaptureEvent> events;
  std::vector<std::vector<int>> rows;
  static void hook(void* arg, const CutCaptureEvent* e) {
    auto* c = static_cast<Captured*>(arg);
    c->events.push_back(*e);
    c->rows.emplace_back(e->ind, e->ind + e->len);
  }
};

// The capture hook sees every cut handed to the node, with its type, rank and row; the
// node keeps one copy of a cut handed twice.
TEST(CutCapture, HookSeesCutsAndTheNodeDropsDuplicates) {
  const TestMip t = small_knapsack();
  CutHarness h(t, {{"Cuts", 0}, {"CoverCuts", 2}});
  Captured cap;
  cutcapture_install(&Captured::hook, &cap);
  h.set_point({0.9, 0.7, 0, 0});
  const int rc = h.pass(0);
  const int ind[] = {0, 1};
  const double val[] = {1, 1};
  double work = 0;
  const int rc2 = sideeffect_add_cut(h.node(), 2, ind, val, '<', 3, 1, &work, 1.0, 1.0);
  const int rc3 = sideeffect_add_cut(h.node(), 2, ind, val, '<', 3, 1, &work, 1.0, 1.0);
  cutcapture_install(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(rc2, 0);
  ASSERT_EQ(rc3, 0);
  ASSERT_EQ(cap.events.size(), 3u);
  EXPECT_EQ(cap.events[0].road, CutRoad::SideEffect);
  EXPECT_EQ(cap.events[0].type, kCutIdxCover);
  EXPECT_EQ(cap.events[0].rank, 1);
  EXPECT_EQ(cap.events[0].had_incumbent, 0);
  EXPECT_EQ(cap.rows[0], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(h.collect(), 1);  // the second copy was dropped
}

// Cuts accepts -1 to 3; a value out of range is refused and the old one kept.
TEST(CutParameters, CutsOutOfRangeIsRefused) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "Cuts", 2), 0);
  EXPECT_EQ(QRXsetintparam(env, "Cuts", 4), QRX_ERROR_VALUE_OUT_OF_RANGE);
  int v = 0;
  ASSERT_EQ(QRXgetintparam(env, "Cuts", &v), 0);
  EXPECT_EQ(v, 2);
  QRXfreeenv(env);
}

}  // namespace
