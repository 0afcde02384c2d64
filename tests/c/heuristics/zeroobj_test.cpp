// The zero-objective heuristic: nothing under ZeroObjNodes 0, the explicit root run
// with its lines (a solution of the model, a proof of infeasibility), the reduced-cost
// variant from the real root relaxation, and the quiet budgeted run that gives up when
// presolve leaves the sub-model as large as the model.
#include <string>
#include <vector>

#include "dive_models.h"
#include "heur_fixture.h"
#include "heuristics/zeroobj.h"
#include "log_lines.h"
#include "mip/tree.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

class ZeroObj : public HeurTest {
 protected:
  void fresh(const Model& m, int nodes) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(m);
    QRXenv* e = qenv();
    ASSERT_EQ(QRXsetintparam(e, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(e, "ZeroObjNodes", nodes), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log_), 0);
    log_.lines.clear();
  }
  ZeroObjEnd run(int variant, int* infeasible, double* best) {
    ZeroObjEnd end{};
    EXPECT_EQ(zeroobj_heuristic(node_, nullptr, infeasible, best, variant, nullptr, 1e12, &end), 0);
    return end;
  }
  testlog::LogLines log_;
};

TEST_F(ZeroObj, NoNodesNothingRuns) {
  fresh(divetest::dive_models()[0].model, 0);
  int infeasible = -1;
  double best = 0;
  EXPECT_EQ(run(0, &infeasible, &best), ZeroObjEnd::NotRun);
  EXPECT_EQ(infeasible, 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(ZeroObj, ExplicitRootRunFindsASolution) {
  for (const auto& dm : divetest::dive_models()) {
    SCOPED_TRACE(dm.name);
    fresh(dm.model, 10);
    int infeasible = -1;
    double best = 0;
    EXPECT_EQ(run(0, &infeasible, &best), ZeroObjEnd::Solution);
    EXPECT_EQ(infeasible, 0);
    EXPECT_TRUE(log_.has("Exploring 10 nodes in zero objective heuristic"));
    ASSERT_LT(best, 1e100);
    EXPECT_TRUE(log_.has_prefix("Feasible solution found by zero objective heuristic at node "));
    const double* x = tree_incumbent_vector(s_);
    ASSERT_NE(x, nullptr);
    divetest::expect_feasible(dm.model, x);
  }
}

TEST_F(ZeroObj, ExplicitRootRunProvesInfeasibility) {
  fresh(divetest::odd_cycles_cover(2, 7), 10);
  int infeasible = -1;
  double best = 0;
  EXPECT_EQ(run(0, &infeasible, &best), ZeroObjEnd::NoSolution);
  EXPECT_EQ(infeasible, 1);
  EXPECT_EQ(best, 1e100);
  EXPECT_TRUE(log_.has("Exploring 10 nodes in zero objective heuristic"));
  EXPECT_TRUE(log_.has("Model proven infeasible by zero objective heuristic"));
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(ZeroObj, RefusedMemoryLeavesNothing) {
  // The infeasible model: the copy, its presolve and the sub-MIP allocate, and nothing
  // is submitted.
  fresh(divetest::odd_cycles_cover(2, 7), 10);
  sampled_refusals(
      [&] {
        int infeasible = 0;
        return zeroobj_heuristic(node_, nullptr, &infeasible, nullptr, 0, nullptr, 1e12);
      },
      7);
}

TEST_F(ZeroObj, ReducedCostVariantFromTheRootRelaxation) {
  for (const auto& dm : divetest::dive_models()) {
    SCOPED_TRACE(dm.name);
    fresh(dm.model, 10);
    divetest::solve_root(s_, node_);
    int infeasible = -1;
    double best = 0;
    EXPECT_EQ(run(1, &infeasible, &best), ZeroObjEnd::Solution);
    ASSERT_LT(best, 1e100);
    const double* x = tree_incumbent_vector(s_);
    ASSERT_NE(x, nullptr);
    divetest::expect_feasible(dm.model, x);
  }
}

TEST_F(ZeroObj, BudgetedRunGivesUpOnAnUnshrunkSubModel) {
  // ZeroObjNodes -1 and Heuristics 0.05: the size test. Every column has both signs
  // among the '<' rows and no two columns are parallel, so presolve finds nothing to fix
  // or merge: nothing is solved or logged.
  fresh(Model{{1, 2, 3, 1},
              {0, 0, 0, 0},
              {5, 5, 5, 5},
              "IIII",
              {{{1, 1, -1, -1}, '<', 2}, {{-1, -1, 1, 1}, '<', 2}, {{1, -1, 2, -1}, '<', 2}, {{-1, 1, -1, 2}, '<', 2}}},
        -1);
  int infeasible = -1;
  double best = 0;
  EXPECT_EQ(run(0, &infeasible, &best), ZeroObjEnd::TooLarge);
  EXPECT_EQ(infeasible, 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
}

}  // namespace
