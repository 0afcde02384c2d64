// Zero-half and mod-k cuts: odd cycles of packing rows and a mod-3 system closed by the
// cut loop and by a solve, the cuts' ranks, and validity with each family alone on the
// seeded models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/modk.h"
#include "log_lines.h"
#include "mip/cutset.h"
#include "models.h"

namespace {

using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// Max sum x over binaries with x_i + x_(i+1) <= 1 around a cycle of length k: the LP
// puts every column at 1/2 (k/2), an odd cycle's integer optimum is (k-1)/2.
TestMip odd_cycle(int k) {
  TestMip t;
  t.name = "cycle" + std::to_string(k);
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < k; ++j) t.add_col(1.0, 0.0, 1.0, 'B');
  for (int j = 0; j < k; ++j) t.add_row({{j, 1.0}, {(j + 1) % k, 1.0}}, '<', 1.0);
  return t;
}

// 2 x1 + x2 <= 2 and x1 + 2 x2 <= 2 on integers in [0, 1]: the LP reaches 4/3 at
// x = 2/3; a third of the sum, rounded, is x1 + x2 <= 1 (a mod-3 cut). A third column
// in no row: pivot rows must have fewer columns than the model.
TestMip thirds() {
  TestMip t;
  t.name = "thirds";
  t.sense = QRX_MAXIMIZE;
  t.add_col(1.0, 0.0, 1.0, 'I');
  t.add_col(1.0, 0.0, 1.0, 'I');
  t.add_col(0.0, 0.0, 1.0, 'I');
  t.add_row({{0, 2.0}, {1, 1.0}}, '<', 2.0);
  t.add_row({{0, 1.0}, {1, 2.0}}, '<', 2.0);
  return t;
}

TEST(ModK, ThirdsClosedByTheModThreeCut) {
  const TestMip t = thirds();
  CutHarness h(t, {{"Cuts", 0}, {"ModKCuts", 2}});
  auto [first, last] = h.run_rounds(3);
  EXPECT_NEAR(first, -4.0 / 3.0, 1e-9);
  EXPECT_NEAR(last, -1.0, 1e-6);
  ASSERT_FALSE(h.cuts().empty());
  EXPECT_EQ(h.cuts()[0].type, 15);
  EXPECT_EQ(h.cuts()[0].rank, 1);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

// The sum of the thirds rows reads 3 x1 + 3 x2 <= 4: residue 1 modulo 3. With the first
// row tight (the pivot) and the second at slack s, the point is x1 = (2 + s) / 3,
// x2 = (2 - 2 s) / 3 and the combination's slack is s. It is a cut candidate only while
// residue - slack >= 0.75: s = 0.2 gives x1 + x2 <= 1, s = 0.3 nothing, though the point
// violates that cut too.
TEST(ModK, ResidueMinusSlackThreshold) {
  struct {
    double slack;
    bool cut;
  } cases[] = {{0.0, true}, {0.2, true}, {0.3, false}, {0.6, false}};
  const TestMip t = thirds();
  for (auto c : cases) {
    CutHarness h(t, {{"Cuts", 0}, {"ModKCuts", 2}});
    h.set_point({(2.0 + c.slack) / 3.0, (2.0 - 2.0 * c.slack) / 3.0, 0.0});
    int cuts = 0;
    double work = 0;
    std::vector<int> lo(5, -1), up(5, -1);
    ASSERT_EQ(modk_separate(h.node(), h.state(), h.point(), lo.data(), up.data(), 1, 3, &cuts, &work), 0);
    EXPECT_EQ(h.collect(), cuts);
    EXPECT_EQ(cuts > 0, c.cut) << "slack " << c.slack;
    for (const auto& cut : h.cuts()) {
      ASSERT_EQ(cut.ind.size(), 2u);
      EXPECT_NEAR(cut.rhs / cut.val[0], 1.0, 1e-9);
    }
  }
}

// The multiplier cancels a against the pivot coefficient c; k without a table gives 0.
TEST(ModK, Multipliers) {
  struct {
    int a, c, k, want;
  } cases[] = {{1, 1, 2, 1}, {1, 2, 3, 1}, {2, 2, 3, 2}, {1, 1, 3, 2}, {3, 2, 5, 1}, {1, 1, 4, 0}, {1, 1, 6, 0}};
  for (auto c : cases) {
    EXPECT_EQ(modk_multiplier(c.a, c.c, c.k), c.want) << c.a << " " << c.c << " " << c.k;
    if (c.want) {
      EXPECT_EQ((c.a + c.want * c.c) % c.k, 0);
    }
  }
}

// A cut made of pool cuts of ranks r1 and r2 gets rank 1 + max(r1, r2), in both
// families: the rank limits that guard numerics see how deep the cut is.
struct RankCase {
  const char* name;
  const char* family;
  TestMip model;
  std::vector<std::pair<std::vector<std::pair<int, double>>, int>> pool;  // row (<= rhs) and rank
  double rhs;
  std::vector<double> x;
  int rank;
};

TestMip packing(int n, std::vector<std::vector<std::pair<int, double>>> rows, bool integer, double rhs) {
  TestMip t;
  t.name = "pool";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < n; ++j) t.add_col(1.0, 0.0, 1.0, integer ? 'I' : 'B');
  for (auto& r : rows) t.add_row(r, '<', rhs);
  return t;
}

class PoolRank : public ::testing::TestWithParam<RankCase> {};

TEST_P(PoolRank, CutRankFollowsThePoolCuts) {
  const RankCase& c = GetParam();
  // Strengthening and lifting would tighten the pool cuts on the way in; the ranks are
  // what is tested.
  CutHarness h(c.model, {{"Cuts", 0}, {c.family, 2}, {"QUOR_PAR_MIPCOESTRENGTH", 0}, {"QUOR_PAR_CUTLIFT", 0}});
  double work = 0;
  for (const auto& [row, rank] : c.pool) {
    std::vector<int> ind;
    std::vector<double> val;
    for (auto [j, a] : row) {
      ind.push_back(j);
      val.push_back(a);
    }
    // Type 1 (learned) enters both families' systems.
    ASSERT_EQ(cutset_add_global_cut(h.state(), static_cast<int>(ind.size()), ind.data(), val.data(), '<', 1, rank, 0,
                                    c.rhs, nullptr, &work),
              0);
  }
  h.set_point(c.x);
  ASSERT_EQ(h.pass(0), 0);
  int best = 0;
  for (const auto& cut : h.cuts()) best = std::max(best, cut.rank);
  EXPECT_EQ(best, c.rank);
}

const RankCase kRankCases[] = {
    {"ZeroHalfRanks2And3", "ZeroHalfCuts", packing(3, {{{0, 1.0}, {1, 1.0}}}, false, 1.0),
     {{{{1, 1.0}, {2, 1.0}}, 2}, {{{0, 1.0}, {2, 1.0}}, 3}}, 1.0, {0.5, 0.5, 0.5}, 4},
    {"ModKRank2", "ModKCuts", packing(3, {{{0, 2.0}, {1, 1.0}}}, true, 2.0), {{{{0, 1.0}, {1, 2.0}}, 2}}, 2.0,
     {2.0 / 3, 2.0 / 3, 0.0}, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, PoolRank, ::testing::ValuesIn(kRankCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Family alone at 2, each with its expected bound after the loop.
struct CycleCase {
  int k;
  const char* family;
};

class OddCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(OddCycle, CutLoopClosesTheBound) {
  const CycleCase c = GetParam();
  const TestMip t = odd_cycle(c.k);
  CutHarness h(t, {{"Cuts", 0}, {c.family, 2}});
  auto [first, last] = h.run_rounds(3);
  // Minimisation form: -k/2 before, -(k-1)/2 once the odd-cycle cut is in.
  EXPECT_NEAR(first, -0.5 * c.k, 1e-9);
  EXPECT_NEAR(last, -0.5 * (c.k - 1), 1e-6);
  ASSERT_FALSE(h.cuts().empty());
  for (const auto& cut : h.cuts()) {
    EXPECT_EQ(cut.type, std::string(c.family) == "ZeroHalfCuts" ? 12 : 15);
    EXPECT_EQ(cut.rank, 1);  // made of model rows only
  }
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cycles, OddCycle,
                         ::testing::Values(CycleCase{3, "ZeroHalfCuts"}, CycleCase{5, "ZeroHalfCuts"},
                                           CycleCase{7, "ZeroHalfCuts"}),
                         [](const auto& info) {
                           return std::string(info.param.family) + "_" + std::to_string(info.param.k);
                         });

// A solve of the triangle with only zero-half cuts reports them and ends at the
// optimum. The weights keep the cut x1 + x2 + x3 <= 1 from being parallel to the
// objective (the pool does not take such cuts into the LP): the LP gives 3.5 at
// x = 1/2, the best point x3 = 1 gives 3.
TEST(ZeroHalfSolve, TriangleReportsCutsAndOptimum) {
  TestMip t = odd_cycle(3);
  t.obj = {2.0, 2.0, 3.0};
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = cutharness::load(env, t, true);
  QRXenv* menv = QRXgetenv(model);
  testlog::LogLines log;
  ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log), 0);
  for (auto [name, v] : {std::pair{"Cuts", 0}, {"ZeroHalfCuts", 2}, {"Presolve", 0},
                         {"Threads", 1}})
    ASSERT_EQ(QRXsetintparam(menv, name, v), 0) << name;
  ASSERT_EQ(QRXsetdblparam(menv, "Heuristics", 0.0), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  double obj = 0, root = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 3.0, 1e-9);
  int nodes = -1;
  ASSERT_EQ(QRXgetdblattr(model, "NodeCount", &root), 0);
  (void)nodes;
  EXPECT_TRUE(log.has_prefix("  Zero half:"));
  QRXfreemodel(model);
  QRXfreeenv(env);
}

// Each family alone: every cut of the loop and of passes at random points holds for
// every feasible point (fractional integer bounds and wide ranges among the models).
struct FamilySetting {
  const char* name;
  const char* family;
};
const FamilySetting kFamilies[] = {
    {"ZeroHalf", "ZeroHalfCuts"}, {"ModK", "ModKCuts"}, {"LiftProject", "LiftProjectCuts"},
    {"RelaxLift", "RelaxLiftCuts"}};

class OwnFamilyValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

TEST_P(OwnFamilyValidity, EveryCutHoldsForEveryFeasiblePoint) {
  const TestMip& t = std::get<0>(GetParam());
  const FamilySetting& f = kFamilies[std::get<1>(GetParam())];
  CutHarness h(t, {{"Cuts", 0}, {f.family, 2}});
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  auto [first, last] = h.run_rounds(3);
  (void)first;
  if (std::isfinite(opt)) {
    EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  }
  cutharness::pass_at_random_points(h, t, 4242, 4);
  cutharness::expect_cuts_valid(h, oracle, 1e-6);
}

std::vector<std::tuple<TestMip, int>> family_cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < static_cast<int>(std::size(kFamilies)); ++s) v.push_back({t, s});
  for (int k : {3, 5, 9})
    for (int s = 0; s < static_cast<int>(std::size(kFamilies)); ++s) v.push_back({odd_cycle(k), s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, OwnFamilyValidity, ::testing::ValuesIn(family_cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kFamilies[std::get<1>(info.param)].name;
});

}  // namespace
