// The feasibility pump: its violation and integrality measures, the gates of
// PumpPasses and of SOS models, and pump runs on small MIPs from the real root
// relaxation, each solution checked against the rows and repeated.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/pump.h"
#include "mip/boundset.h"
#include "mip/solutionset.h"

namespace {

using divetest::DiveModel;
using divetest::dive_models;
using divetest::expect_feasible;
using divetest::solve_root;
using heurtest::HeurTest;
using storetest::Model;

TEST(PumpMeasures, ViolationAndIntegrality) {
  const char types[] = {'B', 'I', 'C', 'B'};
  const double v[] = {0.25, 2.6, 0.5, 1.0};
  EXPECT_DOUBLE_EQ(pump_int_violation(4, 1, types, v), 0.25);        // binaries only
  EXPECT_DOUBLE_EQ(pump_int_violation(4, 2, types, v), 0.25 + 0.4);  // and general integers
  EXPECT_EQ(pump_is_integral(v, 4, types), 0);
  const double w[] = {1.0, 3.000001, 0.5, 0.0};  // continuous 0.5 does not count
  EXPECT_EQ(pump_is_integral(w, 4, types), 1);
  EXPECT_EQ(pump_is_integral(nullptr, 0, types), 1);
}

class Pump : public HeurTest {
 protected:
  HeurOutcome run(const Model& m, int passes, double* best) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
    EXPECT_EQ(QRXsetintparam(qenv(), "PumpPasses", passes), 0);
    solve_root(s_, node_);
    HeurOutcome out{};
    EXPECT_EQ(pump_heuristic(node_, nullptr, best, nullptr, &out), 0);
    return out;
  }
};

TEST_F(Pump, PassesBelowOneDoNothingAndMinusTwoIsRefused) {
  const Model m = dive_models()[0].model;
  for (int passes : {-1, 0}) {
    double best = 0;
    EXPECT_EQ(run(m, passes, &best), HeurOutcome::DidNotRun);
    EXPECT_EQ(best, 1e100);
  }
  EXPECT_EQ(QRXsetintparam(qenv(), "PumpPasses", -2), 10008);
}

TEST_F(Pump, SosModelIsSkipped) {
  Model m{{-1, -1, -1}, {0, 0, 0}, {1, 1, 1}, "CCC", {{{1, 1, 1}, '<', 2}}};
  if (s_) tree_free_mip_state(menv(), &s_);
  load(m);
  int beg = 0, ind[] = {0, 1, 2}, type = 1;
  double wt[] = {1, 2, 3};
  ASSERT_EQ(QRXaddsos(model_, 1, 3, &type, &beg, ind, wt), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(qenv(), "PumpPasses", 5), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  node_ = s_->root_node;
  double best = 0;
  HeurOutcome out{};
  ASSERT_EQ(pump_heuristic(node_, nullptr, &best, nullptr, &out), 0);
  EXPECT_EQ(out, HeurOutcome::DidNotRun);
  EXPECT_EQ(best, 1e100);
}

// 2k binaries in pairs with x_a + x_b = 1 and x_a - x_b = 0: the only relaxation
// point is all 1/2, no binary point exists, and bound propagation cannot tell. Every
// pump LP returns that point, so every rounding is the same.
Model halves(int pairs) {
  const auto n = static_cast<std::size_t>(2 * pairs);
  Model m{std::vector<double>(n, 1), std::vector<double>(n, 0), std::vector<double>(n, 1), std::string(n, 'B'), {}};
  for (std::size_t a = 0; a < n; a += 2) {
    std::vector<double> sum(n, 0), diff(n, 0);
    sum[a] = sum[a + 1] = diff[a] = 1;
    diff[a + 1] = -1;
    m.rows.push_back({sum, '=', 1});
    m.rows.push_back({diff, '=', 0});
  }
  return m;
}

class PumpRoad : public Pump {
 protected:
  PumpPath run_path(const Model& m, int passes, int seed, bool spoil_lp = false) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
    EXPECT_EQ(QRXsetintparam(qenv(), "PumpPasses", passes), 0);
    EXPECT_EQ(QRXsetintparam(qenv(), "Seed", seed), 0);
    solve_root(s_, node_);
    // A global bound the relaxation did not see leaves the pump LPs infeasible.
    if (spoil_lp) s_->domain->ub[0] = 0;
    PumpPath path;
    EXPECT_EQ(pump_heuristic(node_, nullptr, &best_, nullptr, nullptr, nullptr, &path), 0);
    return path;
  }
  double best_ = 0;
};

TEST_F(PumpRoad, RepeatedRoundingFlipsTenToTwentyNineColumns) {
  // The second pass repeats the first rounding: it flips (random + 0.5) x 20 of the 40
  // columns, all 1/2 from an integer, so no fractionality stop cuts the count short.
  std::vector<int> seen;
  for (int seed : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    const PumpPath p = run_path(halves(20), 3, seed);
    EXPECT_EQ(best_, 1e100);
    EXPECT_EQ(p.cycles, 1);
    EXPECT_GE(p.first_flips, 10);
    EXPECT_LE(p.first_flips, 29);
    seen.push_back(p.first_flips);
  }
  EXPECT_NE(*std::min_element(seen.begin(), seen.end()), *std::max_element(seen.begin(), seen.end()));
}

TEST_F(PumpRoad, AnLpEndingOtherwiseEndsThePumpAfterThatPass) {
  struct Case {
    const char* what;
    int passes;
    bool spoil;
    int lp_solves, reported;
  };
  const Case cases[] = {
      {"one pass solves no LP", 1, false, 0, 1},
      {"optimal LPs run every pass", 6, false, 5, 6},
      {"an infeasible LP ends the pump", 6, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PumpPath p = run_path(halves(3), c.passes, 0, c.spoil);
    EXPECT_EQ(p.lp_solves, c.lp_solves);
    EXPECT_EQ(p.passes, c.reported);
    EXPECT_EQ(best_, 1e100);
  }
}

TEST_F(PumpRoad, OnlyIntegersOfMoreThanTwoValuesGetATwinColumn) {
  // A binary, integers over {3, 4}, {0, 1, 2} and {-1 .. 5}, a continuous column: two
  // twins.
  const PumpPath p = run_path(Model{{1, 1, 1, 1, 1},
                                    {0, 3, 0, -1, 0},
                                    {1, 4, 2, 5, 1},
                                    "BIIIC",
                                    {{{1, 1, 1, 1, 1}, '>', 4.5}}},
                              1, 0);
  EXPECT_EQ(p.twins, 2);
}

class PumpRuns : public Pump, public ::testing::WithParamInterface<DiveModel> {};

TEST_P(PumpRuns, OnePassTestsThePointAloneAndMorePassesFindAFeasiblePoint) {
  // The root relaxation of every model here is fractional: one pass finds nothing.
  double best = 0;
  EXPECT_EQ(run(GetParam().model, 1, &best), HeurOutcome::NotFound);
  EXPECT_EQ(tree_solution_count(s_), 0);
  // With the penalty-search repair of the roundings the pump succeeds on every model,
  // the general-integer one included (flips alone cycle there between two roundings).
  EXPECT_EQ(run(GetParam().model, 30, &best), HeurOutcome::Found);
  ASSERT_LT(best, 1e100);
  const std::vector<double> inc(tree_incumbent_vector(s_), tree_incumbent_vector(s_) + model()->Data->NumVars);
  expect_feasible(GetParam().model, inc.data());
  double again = 0;
  run(GetParam().model, 30, &again);
  EXPECT_EQ(again, best);
  EXPECT_EQ(std::vector<double>(tree_incumbent_vector(s_), tree_incumbent_vector(s_) + model()->Data->NumVars), inc);
}

INSTANTIATE_TEST_SUITE_P(Models, PumpRuns, ::testing::ValuesIn(dive_models()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
