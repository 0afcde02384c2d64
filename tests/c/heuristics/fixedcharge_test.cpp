// The fixed-charge network heuristic: recognition (and the models it must refuse), a
// cycle move that reroutes the flow of a small network to its cheaper path, a start
// that violates a row giving no solution, the solution improvement's call behind its
// switch, and the optimum of a whole solve with the heuristic on.
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/fixedcharge.h"
#include "heuristics/improve.h"
#include "mip/heursource.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

// Columns a, b, c (arcs 0->1, 0->2, 2->1, capacity 10, cost 1 per unit), ya, yb, yc
// (their switches, fixed charges 10, 1, 1). Two units go from node 0 to node 1:
// directly a = 2 costs 2 + 10 = 12, through node 2 b = c = 2 costs 4 + 2 = 6 (the
// optimum: any split pays both charges of its paths).
Model network() {
  Model m{{1, 1, 1, 10, 1, 1}, {0, 0, 0, 0, 0, 0}, {10, 10, 10, 1, 1, 1}, "CCCBBB", {}};
  m.rows = {{{-1, -1, 0, 0, 0, 0}, '=', -2},
            {{1, 0, 1, 0, 0, 0}, '=', 2},
            {{0, 1, -1, 0, 0, 0}, '=', 0},
            {{1, 0, 0, -10, 0, 0}, '<', 0},
            {{0, 1, 0, 0, -10, 0}, '<', 0},
            {{0, 0, 1, 0, 0, -10}, '<', 0}};
  return m;
}

class FixedCharge : public HeurTest {};

struct DetectCase {
  const char* name;
  Model model;
  int found;
};

class FixedChargeDetect : public HeurTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(FixedChargeDetect, Structure) {
  setup(GetParam().model);
  ASSERT_EQ(fixedcharge_detect(s_), 0);
  EXPECT_EQ(s_->fixed_charge, GetParam().found);
}

Model with_general_integer() {
  // A general integer in a three-entry row.
  Model m = network();
  m.obj.push_back(0);
  m.lb.push_back(0);
  m.ub.push_back(5);
  m.types += 'I';
  for (auto& r : m.rows) r.a.push_back(0);
  m.rows.push_back({{1, 1, 0, 0, 0, 0, -1}, '<', 0});
  return m;
}

Model with_lower_bound() {
  Model m = network();
  m.lb[1] = 1;
  return m;
}

Model with_continuous_inequality() {
  Model m = network();
  m.rows.push_back({{0, 1, 1, 0, 0, 0}, '<', 15});
  return m;
}

INSTANTIATE_TEST_SUITE_P(Models, FixedChargeDetect,
                         ::testing::Values(DetectCase{"Network", network(), 1},
                                           DetectCase{"GeneralIntegerInThreeEntryRow", with_general_integer(), 0},
                                           DetectCase{"ArcWithLowerBound", with_lower_bound(), 0},
                                           DetectCase{"ContinuousInequality", with_continuous_inequality(), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixedCharge, CycleMoveReroutesTheFlow) {
  setup(network());
  std::vector<double> x = {2, 0, 0, 1, 0, 0};
  double obj = 12;
  ASSERT_EQ(fixedcharge_improve_solution(s_, x.data(), &obj), 0);
  EXPECT_NEAR(obj, 6, 1e-9);
  const std::vector<double> want = {0, 2, 2, 0, 1, 1};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(x[j], want[j], 1e-9) << j;
  // Already optimal: the search reports the rebuilt start, which nothing beats.
  ASSERT_EQ(fixedcharge_improve_solution(s_, x.data(), &obj), 0);
  EXPECT_NEAR(obj, 6, 1e-9);
}

// The solution improvement hands the network to the search only when the hidden switch
// is on: its own moves cannot leave the direct arc (equalities hold every flow column),
// the search reroutes it (12 to 6, as above).
TEST_F(FixedCharge, ImprovementStepBehindItsSwitch) {
  for (const int on : {0, 1}) {
    SCOPED_TRACE(on);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(network());
    ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_FIXEDCHARGE", on), 0);
    ASSERT_EQ(fixedcharge_detect(s_), 0);
    ASSERT_EQ(s_->fixed_charge, 1);
    const std::vector<double> x = {2, 0, 0, 1, 0, 0};
    double best = 0;
    ASSERT_EQ(improve_solution(s_, node_, nullptr, x.data(), kHeurRoundLp, &best, nullptr, 12), 0);
    if (!on) {
      EXPECT_EQ(best, 1e100);
      continue;
    }
    EXPECT_NEAR(best, 6, 1e-9);
    const double* inc = tree_incumbent_vector(s_);
    ASSERT_NE(inc, nullptr);
    const std::vector<double> want = {0, 2, 2, 0, 1, 1};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(inc[j], want[j], 1e-9) << j;
    EXPECT_EQ(s_->pool->entries[0].source, kHeurRoundLp + kHeurImprovedOffset);
  }
}

TEST_F(FixedCharge, ViolatedStartGivesNothing) {
  setup(network());
  FixedChargeNetwork* net = nullptr;
  int found = 0;
  ASSERT_EQ(fixedcharge_build(s_, &found, &net), 0);
  ASSERT_EQ(found, 1);
  const std::vector<double> x = {1, 0, 0, 1, 0, 0};  // node 0 sends one unit, not two
  std::copy(x.begin(), x.end(), fixedcharge_solution(net));
  double obj = 0;
  EXPECT_EQ(fixedcharge_network_search(model(), net, &obj), 0);
  EXPECT_EQ(obj, 1e100);
  fixedcharge_free(&net);
  EXPECT_EQ(net, nullptr);
}

TEST_F(FixedCharge, WholeSolveKeepsTheOptimum) {
  load(network());
  ASSERT_EQ(QRXsetintparam(qenv(), "QUOR_PAR_FIXEDCHARGE", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
  EXPECT_NEAR(v, 6, 1e-9);
}

}  // namespace
