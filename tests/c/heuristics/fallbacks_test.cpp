// Greedy fixing, lower-bound fixing, the voting rounding and the RINS dive: their gates,
// the hand-worked choices that show their order, and runs on small MIPs from the real
// root relaxation whose solutions are checked against the rows and repeated.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dive_models.h"
#include "heuristics/divenode.h"
#include "heur_fixture.h"
#include "heuristics/greedy.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/pump2.h"
#include "heuristics/rinsdive.h"
#include "mip/solutionset.h"
#include "runtime/malloc.h"

namespace {

using divetest::DiveModel;
using divetest::dive_models;
using divetest::expect_feasible;
using divetest::solve_root;
using heurtest::HeurTest;
using storetest::Model;

TEST(Pump2LowerValue, Table) {
  struct Case {
    double v, l, u, lower;
  };
  const Case cases[] = {
      {2.3, 0, 5, 2},       // fractional: the nearest integer rounds down to 2
      {2.7, 0, 5, 3},       // fractional: the vote is between 3 and 4
      {3.0, 0, 5, 2},       // integral: between 2 and 3
      {2.000001, 0, 5, 1},  // within 1e-5 of 2 counts as integral
      {0.0, 0, 5, 0},       // at the lower bound: between 0 and 1
      {4.0, 4, 4, 4},       // fixed
  };
  for (const Case& c : cases) EXPECT_EQ(pump2_lower_value(c.v, c.l, c.u), c.lower) << c.v;
}

class Fallbacks : public HeurTest {
 protected:
  void fresh(const Model& m) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
  }
  std::vector<double> incumbent() {
    const double* x = tree_incumbent_vector(s_);
    return x ? std::vector<double>(x, x + model()->Data->NumVars) : std::vector<double>{};
  }
};

TEST_F(Fallbacks, GreedyCoverMovesTheLargerScoreAwayFirst) {
  // x1 + x2 <= 1 at (0.9, 0.1): the cover stage fixes x2 (score 1 - 0.1) at 0 and the
  // row is settled; x1 rounds to 1 later. The sub-MIP has nothing left, so the
  // better point (0, 1) of min -x1 - 2 x2 is not found by greedy: its value -1 proves
  // the order. The incumbent's improvement on arrival then swaps to (0, 1).
  setup(Model{{-1, -2}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}}});
  set_result({0.9, 0.1}, {0, 0}, -1.1);
  double best = 0;
  HeurOutcome out{};
  ASSERT_EQ(greedy_heuristic(node_, nullptr, 0, &best, nullptr, 1e12, &out), 0);
  EXPECT_EQ(out, HeurOutcome::Found);
  EXPECT_EQ(best, -1.0);
  EXPECT_EQ(incumbent(), (std::vector<double>{0, 1}));
}

TEST_F(Fallbacks, WithoutAnOptimalRelaxationNothingRuns) {
  setup(Model{{-1, -2}, {0, 0}, {1, 1}, "BB", {{{1, 1}, '<', 1}}});
  double best = 0;
  HeurOutcome out{};
  ASSERT_EQ(greedy_heuristic(node_, nullptr, 0, &best, nullptr, 1e12, &out), 0);
  EXPECT_EQ(out, HeurOutcome::DidNotRun);
  EXPECT_EQ(best, 1e100);
  ASSERT_EQ(greedy_lower_bound_heuristic(node_, nullptr, &best, nullptr, 0.95, &out), 0);
  EXPECT_EQ(out, HeurOutcome::DidNotRun);
  ASSERT_EQ(pump2_heuristic(node_, nullptr, &best, nullptr, &out), 0);
  EXPECT_EQ(out, HeurOutcome::DidNotRun);
  // No reference solution: no RINS dive.
  ASSERT_EQ(rinsdive_heuristic(node_, nullptr, &best, nullptr, 1e12, &out), 0);
  EXPECT_EQ(out, HeurOutcome::DidNotRun);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(Fallbacks, RinsDiveFixesTheLeastFractionalFirstAndNoSubmipWithoutAgreement) {
  // Binaries x0..x4, continuous y0..y3; min -x - 2y, x_j + y_j <= 1 + f_j with f = 0.4,
  // 0.85, 0.3, 0.92, and x4 + y0 <= 2: the relaxation is x = f, x4 = 1, y = 1. Against
  // the reference x = 0 (a pending start vector, so no cutoff narrows the dive) no
  // integer column agrees: the first fractional fixing takes x3 (0.08 from 1) over x1
  // (0.15) and x2 (0.3), and no sub-MIP runs although that fixing went on.
  const Model m{{-1, -1, -1, -1, -1, -2, -2, -2, -2},
                std::vector<double>(9, 0),
                std::vector<double>(9, 1),
                "BBBBBCCCC",
                {{{1, 0, 0, 0, 0, 1, 0, 0, 0}, '<', 1.4},
                 {{0, 1, 0, 0, 0, 0, 1, 0, 0}, '<', 1.85},
                 {{0, 0, 1, 0, 0, 0, 0, 1, 0}, '<', 1.3},
                 {{0, 0, 0, 1, 0, 0, 0, 0, 1}, '<', 1.92},
                 {{0, 0, 0, 0, 1, 1, 0, 0, 0}, '<', 2}}};
  for (const double x4 : {0.0}) {
    SCOPED_TRACE(x4);
    fresh(m);
    solve_root(s_, node_);
    const std::vector<double> ref{0, 0, 0, 0, x4, 1, 1, 1, 1};
    s_->best_candidate = static_cast<double*>(malloc_alloc(menv(), sizeof(double) * ref.size()));
    ASSERT_NE(s_->best_candidate, nullptr);
    std::copy(ref.begin(), ref.end(), s_->best_candidate);
    double best = 0;
    DivePath path;
    ASSERT_EQ(rinsdive_heuristic(node_, nullptr, &best, nullptr, 1e12, nullptr, &path), 0);
    EXPECT_EQ(path.first_pick, 3);
    EXPECT_EQ(path.agreed > 0, x4 == 1.0);
    EXPECT_EQ(path.submip, x4 == 1.0 ? 1 : 0);
    ASSERT_LT(best, 1e100);
    expect_feasible(m, incumbent().data());
  }
}

TEST_F(Fallbacks, LowerBoundFixingNeedsItsShare) {
  // 100 binaries, sum <= 50, min -sum: k of them at 1 in the relaxation point.
  for (int above : {6, 5}) {
    SCOPED_TRACE(above);
    Model m{std::vector<double>(100, -1), std::vector<double>(100, 0), std::vector<double>(100, 1),
            std::string(100, 'B'), {{std::vector<double>(100, 1), '<', 50}}};
    fresh(m);
    std::vector<double> x(100, 0);
    for (int j = 0; j < above; ++j) x[j] = 1;
    set_result(x, std::vector<double>(100, 0), -above);
    double best = 0;
    HeurOutcome out{};
    ASSERT_EQ(greedy_lower_bound_heuristic(node_, nullptr, &best, nullptr, 0.95, &out), 0);
    if (above == 6) {
      EXPECT_EQ(out, HeurOutcome::DidNotRun);
      EXPECT_EQ(tree_solution_count(s_), 0);
    } else {
      EXPECT_EQ(out, HeurOutcome::Found);
      ASSERT_LT(best, 1e100);
      expect_feasible(m, incumbent().data());
    }
  }
}

class FallbackRuns : public Fallbacks, public ::testing::WithParamInterface<DiveModel> {
 protected:
  using Run = int (*)(MipNode*, double*, HeurOutcome*);
  // Runs h from the model's root relaxation (after installing the reference point ref
  // when given); returns the best objective and leaves the incumbent.
  double run(Run h, const std::vector<double>* ref, HeurOutcome* out) {
    fresh(GetParam().model);
    solve_root(s_, node_);
    if (ref) {
      int accepted = 0;
      EXPECT_EQ(sideeffect_submit_heuristic_solution(node_, nullptr, ref->data(), 0, kHeurRelaxation, &accepted,
                                                     nullptr),
                0);
      EXPECT_EQ(accepted, 1);
    }
    double best = 0;
    EXPECT_EQ(h(node_, &best, out), 0);
    return best;
  }
  void run_twice(Run h, const std::vector<double>* ref) {
    HeurOutcome out{}, out2{};
    const double best = run(h, ref, &out);
    const std::vector<double> inc = incumbent();
    EXPECT_NE(out, HeurOutcome::DidNotRun);
    if (out == HeurOutcome::Found) {
      ASSERT_LT(best, 1e100);
      expect_feasible(GetParam().model, inc.data());
    }
    EXPECT_EQ(run(h, ref, &out2), best);
    EXPECT_EQ(out2, out);
    EXPECT_EQ(incumbent(), inc);
  }
};

TEST_P(FallbackRuns, GreedyFindsAFeasiblePoint) {
  run_twice([](MipNode* n, double* b, HeurOutcome* o) { return greedy_heuristic(n, nullptr, 0, b, nullptr, 1e12, o); },
            nullptr);
}

TEST_P(FallbackRuns, VotingRoundingFindsAFeasiblePoint) {
  run_twice([](MipNode* n, double* b, HeurOutcome* o) { return pump2_heuristic(n, nullptr, b, nullptr, o); }, nullptr);
}

TEST_P(FallbackRuns, RinsDiveFromAWorseReference) {
  // The reference: a feasible point each model has, worse than its optimum.
  const std::string name = GetParam().name;
  std::vector<double> ref;
  if (name == "knapsack") ref = {0, 0, 1, 1};
  if (name == "equalities") ref = {2, 1, 0, 0, 5.5};
  if (name == "cover") ref = {1, 1, 1, 1, 1, 1};
  run_twice([](MipNode* n, double* b, HeurOutcome* o) { return rinsdive_heuristic(n, nullptr, b, nullptr, 1e12, o); },
            &ref);
}

INSTANTIATE_TEST_SUITE_P(Models, FallbackRuns, ::testing::ValuesIn(dive_models()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
