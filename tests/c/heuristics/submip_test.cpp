// Sub-MIP environments, model copies and neighbourhood solves, each case worked by hand:
// the copy's columns, constant, rows and SOS; the environment's seed and limits; the
// solve's early outcomes (one point, seen fixings, too large an LP, nothing better).
#include <cmath>
#include <vector>

#include "heur_fixture.h"
#include "mip/heursource.h"
#include "heuristics/submip.h"
#include "mip/solutionset.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

class SubmipCopy : public HeurTest {
 protected:
  void TearDown() override {
    if (copy_) model_free(&copy_);
    malloc_free(menv(), map_);
    HeurTest::TearDown();
  }
  int copy(const std::vector<double>& lb, const std::vector<double>& ub, const double* slack_ub = nullptr) {
    if (copy_) model_free(&copy_);
    malloc_free(menv(), map_);
    map_ = nullptr;
    const std::string types(model()->Data->NumVars, 'C');
    return submip_copy_model(menv(), model(), types.c_str(), slack_ub, nullptr, nullptr, &copy_, &map_, lb.data(),
                             ub.data(), nullptr);
  }
  double attr(const char* name) {
    double v = NAN;
    EXPECT_EQ(QRXgetdblattr(reinterpret_cast<QRXmodel*>(copy_), name, &v), 0) << name;
    return v;
  }
  int iattr(const char* name) {
    int v = -1;
    EXPECT_EQ(QRXgetintattr(reinterpret_cast<QRXmodel*>(copy_), name, &v), 0) << name;
    return v;
  }
  SolverModel* copy_ = nullptr;
  int* map_ = nullptr;
};

TEST_F(SubmipCopy, EveryColumnFixedGivesTheObjectiveAsConstant) {
  // min 3x - 2y + 5, x + y <= 4 at x = 1, y = 2: objective 4.
  load(Model{{3, -2}, {0, 0}, {10, 10}, "CC", {{{1, 1}, '<', 4}}});
  ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", 5), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(copy({1, 2}, {1, 2}), 0);
  ASSERT_NE(copy_, nullptr);
  EXPECT_EQ(iattr("NumVars"), 0);
  EXPECT_EQ(iattr("NumConstrs"), 0);
  EXPECT_DOUBLE_EQ(attr("ObjCon"), 4.0);
  EXPECT_EQ(map_[0], -1);
  EXPECT_EQ(map_[1], -1);
  // The same box violating the row admits nothing: no copy.
  ASSERT_EQ(copy({3, 2}, {3, 2}), 0);
  EXPECT_EQ(copy_, nullptr);
  EXPECT_EQ(map_, nullptr);
  // Crossing bounds admit nothing either.
  ASSERT_EQ(copy({1, 2}, {0.5, 2}), 0);
  EXPECT_EQ(copy_, nullptr);
}

TEST_F(SubmipCopy, NegativeCostTakesTheLowerBoundOfANearlyFixedColumn) {
  load(Model{{-2, 1}, {0, 0}, {10, 10}, "CC", {}});
  ASSERT_EQ(copy({3, 0}, {3 + 1e-11, 10}), 0);
  ASSERT_NE(copy_, nullptr);
  EXPECT_EQ(iattr("NumVars"), 1);
  EXPECT_DOUBLE_EQ(attr("ObjCon"), -6.0);
  EXPECT_EQ(map_[0], -1);
  EXPECT_EQ(map_[1], 0);
}

TEST_F(SubmipCopy, SosKeptOnlyWhenTheBoxLeavesItOpen) {
  load(Model{{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "CCCC", {}});
  int types[] = {1}, beg[] = {0}, ind[] = {0, 1, 2};
  double w[] = {1, 2, 3};
  ASSERT_EQ(QRXaddsos(model_, 1, 3, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // Members fixed at (1, 0, 0): satisfied, dropped with its members.
  ASSERT_EQ(copy({1, 0, 0, 0}, {1, 0, 0, 1}), 0);
  ASSERT_NE(copy_, nullptr);
  EXPECT_EQ(iattr("NumVars"), 1);
  EXPECT_EQ(iattr("NumSOS"), 0);
  // x0 fixed at 1 with x1 free: open, so every member stays (free ones first).
  ASSERT_EQ(copy({1, 0, 0, 0}, {1, 1, 0, 1}), 0);
  ASSERT_NE(copy_, nullptr);
  EXPECT_EQ(iattr("NumVars"), 4);
  EXPECT_EQ(iattr("NumSOS"), 1);
  EXPECT_EQ(map_[1], 0);
  EXPECT_EQ(map_[3], 1);
  EXPECT_EQ(map_[0], 2);
  EXPECT_EQ(map_[2], 3);
}

TEST_F(SubmipCopy, RowsSubstituteAndTightSlacksBecomeEquations) {
  // r0: x + y + z <= 5; r1: x - y >= -1 (stored negated); r2: x + z = 3.
  load(Model{{0, 0, 0}, {0, 0, 0}, {9, 9, 9}, "CCC",
             {{{1, 1, 1}, '<', 5}, {{1, -1, 0}, '>', -1}, {{1, 0, 1}, '=', 3}}});
  const double slack_ub[] = {5e-11, 1e100, 0};
  ASSERT_EQ(copy({2, 0, 0}, {2, 9, 9}, slack_ub), 0);
  ASSERT_NE(copy_, nullptr);
  ASSERT_EQ(iattr("NumConstrs"), 3);
  std::vector<char> sense(3);
  std::vector<double> rhs(3);
  ASSERT_EQ(QRXgetcharattrarray(reinterpret_cast<QRXmodel*>(copy_), "Sense", 0, 3, sense.data()), 0);
  ASSERT_EQ(QRXgetdblattrarray(reinterpret_cast<QRXmodel*>(copy_), "RHS", 0, 3, rhs.data()), 0);
  EXPECT_EQ(sense, (std::vector<char>{'=', '<', '='}));
  // y + z (=) 3; -(-y) <= 1 - 2... the '>' row as stored: -x + y <= 1, so y <= 3; z = 1.
  EXPECT_DOUBLE_EQ(rhs[0], 3);
  EXPECT_DOUBLE_EQ(rhs[1], 3);
  EXPECT_DOUBLE_EQ(rhs[2], 1);
}

TEST_F(SubmipCopy, EmptiedQuadraticRowsAreTestedByTheirSense) {
  struct Case {
    char sense;
    bool copied;
  };
  // q: x*y + x (sense) 2e-6 + 2 at x = 1, y = 1 (the row reads 2 (sense) 2 + 2e-6).
  for (const Case c : {Case{'<', true}, Case{'>', false}, Case{'=', false}}) {
    SCOPED_TRACE(c.sense);
    if (copy_) model_free(&copy_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    load(Model{{0, 0, 1}, {0, 0, 0}, {1, 1, 1}, "CCC", {}});
    int li[] = {0}, qr[] = {0}, qc[] = {1};
    double lv[] = {1}, qv[] = {1};
    ASSERT_EQ(QRXaddqconstr(model_, 1, li, lv, 1, qr, qc, qv, c.sense, 2 + 2e-6, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(copy({1, 1, 0}, {1, 1, 1}), 0);
    EXPECT_EQ(copy_ != nullptr, c.copied);
    if (copy_) {
      EXPECT_EQ(iattr("NumQConstrs"), 0);
    }
  }
}

// x*y + x (sense) 2 + 2e-6 as a bilinear row: emptied at x = y = 1 it is judged with a
// fixed 1e-6, so even under FeasibilityTol 1e-5 an '=' or '>' row fails; with y free the
// product becomes an entry of y, and with both free it stays a product.
TEST_F(SubmipCopy, BilinearRowsSubstituteAndEmptiedOnesUseAFixedTolerance) {
  struct Case {
    char sense;
    std::vector<double> ub;
    bool copied;
    int linear, bilinear;  // rows of each kind in the copy
  };
  const Case cases[] = {
      {'<', {1, 1, 1}, true, 0, 0}, {'>', {1, 1, 1}, false, 0, 0}, {'=', {1, 1, 1}, false, 0, 0},
      {'=', {1, 2, 1}, true, 1, 0}, {'<', {2, 2, 1}, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sense << " " << c.ub[0] << " " << c.ub[1]);
    if (copy_) model_free(&copy_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    load(Model{{0, 0, 1}, {0, 0, 0}, {2, 2, 1}, "CCC", {}});
    ASSERT_EQ(QRXsetdblparam(qenv(), "FeasibilityTol", 1e-5), 0);
    int li[] = {0};
    double lv[] = {1};
    ASSERT_EQ(lpchg_add_qconstr_core(menv(), model(), 1, li, lv, 0, 1, c.sense, 1.0, 2 + 2e-6, nullptr, 0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(model()->Data->NumBilinear, 1);
    ASSERT_EQ(copy({1, 1, 0}, c.ub), 0);
    EXPECT_EQ(copy_ != nullptr, c.copied);
    if (copy_) {
      EXPECT_EQ(iattr("NumConstrs"), c.linear);
      EXPECT_EQ(copy_->Data->NumBilinear, c.bilinear);
    }
  }
}

TEST(SubmipEnv, SeedLevelAndLimits) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXsetintparam(env, "Seed", 7), 0);
  ASSERT_EQ(QRXsetdblparam(env, "Cutoff", 50), 0);
  ASSERT_EQ(QRXsetintparam(env, "IntegralityFocus", 1), 0);
  for (int nested : {0, 1}) {
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXnewmodel(env, &m, "sub", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    SolverEnv* sub = reinterpret_cast<SolverModel*>(m)->Env;
    const double work = 1000;
    submip_setup_env(sub, env, nested, &work, 500, 2000, 80);
    int seed = 0, threads = 0, focus = 0;
    double cutoff = 0, nodes = 0, vlimit = 0;
    QRXenv* me = QRXgetenv(m);
    ASSERT_EQ(QRXgetintparam(me, "Seed", &seed), 0);
    ASSERT_EQ(QRXgetintparam(me, "Threads", &threads), 0);
    ASSERT_EQ(QRXgetintparam(me, "IntegralityFocus", &focus), 0);
    ASSERT_EQ(QRXgetdblparam(me, "Cutoff", &cutoff), 0);
    ASSERT_EQ(QRXgetdblparam(me, "NodeLimit", &nodes), 0);
    ASSERT_EQ(QRXgetdblparam(me, "QUOR_PAR_VTIMELIMIT", &vlimit), 0);
    EXPECT_EQ(seed, 19760729);
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(focus, 1);
    EXPECT_EQ(cutoff, 50);
    EXPECT_EQ(nodes, 500);
    EXPECT_EQ(vlimit, 3000);
    EXPECT_EQ(sub->SubMipLevel, nested ? 2 : 1);
    EXPECT_EQ(QRXfreemodel(m), 0);
  }
  QRXfreeenv(env);
}

TEST(SubmipSteps, GrowWithHeuristics) {
  EXPECT_EQ(submip_step_limit(0.03), 5);
  EXPECT_EQ(submip_step_limit(0.2), 20);
  EXPECT_EQ(submip_step_limit(0.05), 5);
}

// The automatic cut mode: the root relaxation's first and latest size counts, the root
// cycle and the solved nodes.
TEST(SubmipCutMode, Table) {
  struct Case {
    int first, latest, cycle;
    double solved;
    int mode;
  };
  const Case cases[] = {
      {kSubmipNoCount, kSubmipNoCount, 1, 0, 1},  // nothing recorded yet
      {100, 130, 1, 0, 1},                        // 1.2 * 100 + 10: still small enough
      {100, 131, 1, 0, 0},                        // grown: only when cycle + solved is a multiple of 5
      {100, 131, 2, 3, 1},
      {100, 131, 5, 0, 1},
      {100, 131, 1, 7, 0},
      {0, 10, 1, 0, 1},
      {0, 11, 1, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(submip_auto_cut_mode(c.first, c.latest, c.cycle, c.solved), c.mode)
        << c.first << " " << c.latest << " " << c.cycle << " " << c.solved;
}

class SubmipSolve : public HeurTest {
 protected:
  // min -x0 - x1 - 2 x2 + y, x0 + x1 + x2 <= 2, x2 - y <= 0, binaries x, y continuous.
  // y stays continuous, the rest the relaxation settles (the type detection would make
  // it integral).
  void build() {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    setup(Model{{-1, -1, -2, 1}, {0, 0, 0, 0}, {1, 1, 1, 5}, "BBBC", {{{1, 1, 1, 0}, '<', 2}, {{0, 0, 1, -1}, '<', 0}}});
  }
  int solve(const std::vector<double>& lb, const std::vector<double>& ub, WorkTimer* t = nullptr) {
    return submip_solve(kHeurFixLpPoint, node_, nullptr, lb.data(), ub.data(), -1, 0, &best_, 1e9, &status_,
                        &nodes_, &bound_, t);
  }
  double best_ = 0, nodes_ = 0, bound_ = 0;
  int status_ = -1;
};

TEST_F(SubmipSolve, FixedBoxIsOnePointEvaluation) {
  build();
  ASSERT_EQ(solve({1, 0, 1, 1}, {1, 0, 1, 1}), 0);
  EXPECT_EQ(status_, kSubmipOptimal);
  EXPECT_DOUBLE_EQ(best_, -2.0);
  EXPECT_DOUBLE_EQ(bound_, -2.0);
  EXPECT_EQ(nodes_, -1);
  ASSERT_EQ(tree_solution_count(s_), 1);
  // A point no better than the incumbent is not submitted.
  ASSERT_EQ(solve({0, 1, 0, 0}, {0, 1, 0, 0}), 0);
  EXPECT_EQ(status_, kSubmipCutoff);
  EXPECT_EQ(best_, 1e100);
  EXPECT_EQ(tree_solution_count(s_), 1);
}

TEST_F(SubmipSolve, SameFixingsTwiceReturnAtOnce) {
  build();
  ASSERT_EQ(solve({1, 0, 0, 0}, {1, 1, 1, 5}), 0);
  EXPECT_GE(nodes_, 0);
  // x0 = 1, x2 = 1, y = 1: objective -2.
  EXPECT_DOUBLE_EQ(best_, -2.0);
  ASSERT_EQ(tree_solution_count(s_), 1);
  ASSERT_EQ(solve({1, 0, 0, 0}, {1, 1, 1, 5}), 0);
  EXPECT_EQ(nodes_, 0);
  EXPECT_EQ(status_, kSubmipNothing);
  EXPECT_EQ(best_, 1e100);
}

TEST_F(SubmipSolve, ABoxThatCannotBeatTheIncumbentIsCutOff) {
  build();
  ASSERT_EQ(solve({1, 0, 1, 1}, {1, 0, 1, 1}), 0);  // incumbent -2
  // Every binary fixed at 0: the least objective over the box is 0 > -2.
  ASSERT_EQ(solve({0, 0, 0, 0}, {0, 0, 0, 5}), 0);
  EXPECT_EQ(status_, kSubmipCutoff);
  EXPECT_EQ(bound_, 1e100);
}

// Only continuous freedom left: the relaxation solved at a child of the node. With
// x = (1, 0, 1) the row x2 - y <= 0 asks y >= 1: objective -2; with every x at 1 the
// first row fails and the box is infeasible. Nothing is left allocated either way.
TEST_F(SubmipSolve, ContinuousRestIsAnLpAtAChild) {
  struct Case {
    std::vector<double> lb, ub;
    int status;
    double best;
  };
  const Case cases[] = {
      {{1, 0, 1, 0}, {1, 0, 1, 5}, kSubmipOptimal, -2.0},
      {{1, 1, 1, 0}, {1, 1, 1, 5}, kSubmipInfeasible, 1e100},
  };
  const long live = budget_.live.load();
  for (const Case& c : cases) {
    build();
    ASSERT_EQ(solve(c.lb, c.ub), 0);
    EXPECT_EQ(status_, c.status);
    EXPECT_EQ(nodes_, 0);  // no sub-MIP ran
    EXPECT_NEAR(best_, c.best, 1e-9);
    EXPECT_EQ(tree_solution_count(s_), c.best < 1e100 ? 1 : 0);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
    EXPECT_EQ(budget_.live.load(), live);
  }
}

// A point that misses a row has its integer columns rounded and the continuous rest
// solved as an LP: (1, 0, 0.9, 0.2) becomes x2 = 1, y = 1.
TEST_F(SubmipSolve, InfeasiblePointIsRepairedByTheLp) {
  build();
  const std::vector<double> x{1, 0, 0.9, 0.2};
  double best = 1e100;
  ASSERT_EQ(submip_evaluate_point(kHeurFixLpPoint, node_, nullptr, 0, x.data(), &best, nullptr), 0);
  EXPECT_NEAR(best, -2.0, 1e-9);
  ASSERT_EQ(tree_solution_count(s_), 1);
  EXPECT_NEAR(tree_incumbent_vector(s_)[3], 1.0, 1e-9);
}

TEST_F(SubmipSolve, LargeContinuousBoxIsGivenUpWithoutWork) {
  // One binary and 13400 continuous columns (more than n / 4 + 10000 free).
  const int n = 13401;
  Model m{std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
          "B" + std::string(n - 1, 'C'), {}};
  setup(m);
  std::vector<double> lb(n, 0.0), ub(n, 1.0);
  ub[0] = 0;
  WorkTimer t;
  timer_init(&t, 0);
  ASSERT_EQ(solve(lb, ub, &t), 0);
  EXPECT_EQ(status_, kSubmipNodeLimit);
  EXPECT_EQ(t.work, 0.0);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

}  // namespace
