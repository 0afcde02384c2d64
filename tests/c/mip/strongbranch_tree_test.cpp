// Strong branching inside the library: the candidate runs (serial and split over
// threads) against hand-worked child values, and full strong branching (VarBranch 3)
// in the tree on small fixtures and the MIPLIB models of tests/data.
//
// KL (min -5x1 - 12x2 - 4x3 - 10x4 - 3x5 - 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13,
// 0 <= x <= 1) has the LP optimum -137/6 at (1/6, 1, 0, 1, 0, 0); each child is worked
// by the greedy ratio rule (12/4 > 10/8 > 5/6 > 4/5 > 6/9 > 3/8) on what the fixed
// column leaves of the row: x1 <= 0: -22.8; x1 >= 1: -20.75; x3 >= 1: -21;
// x5 >= 1: -16.25; x6 >= 1: -18; x2 >= 2 and x4 >= 2 are infeasible; every other down
// child is the parent.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/branch.h"
#include "mip/solutionset.h"
#include "mip/strongbranch.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "small_mips.h"
#include "netlib_optima.h"
#include "runtime/timer.h"

namespace {

constexpr double kP = -137.0 / 6;
constexpr double kInfeasible = 1e100;

class StrongBranchRuns : public MipTest, public ::testing::WithParamInterface<int> {
 protected:
  void kl() {
    double obj[] = {-5, -12, -4, -10, -3, -6}, lb[6] = {0, 0, 0, 0, 0, 0}, ub[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "kl", 6, obj, lb, ub, nullptr, nullptr), 0);
    int ind[] = {0, 1, 2, 3, 4, 5};
    double val[] = {6, 4, 5, 8, 8, 9};
    ASSERT_EQ(QRXaddconstr(model_, 6, ind, val, QRX_LESS_EQUAL, 13, nullptr), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
  }
};

// Threads 1 and 2 with five candidates run serially, 2 with six split three and three,
// 4 with six split 1-2-1-2: every run gives the same hand-worked values.
TEST_P(StrongBranchRuns, AllCandidatesOfKl) {
  const int threads = GetParam();
  kl();
  const double down_want[6] = {-22.8, kP, kP, kP, kP, kP};
  const double up_want[6] = {-20.75, kInfeasible, -21, kInfeasible, -16.25, -18};
  for (int num : {5, 6}) {
    int cand[6] = {0, 1, 2, 3, 4, 5};
    double down[6], up[6], iters = -1;
    WorkTimer timer{};
    ASSERT_EQ(strongbranch_parallel(model(), num, cand, threads, nullptr, down, up, &iters, &timer), 0);
    EXPECT_GT(iters, 0);
    for (int k = 0; k < num; ++k) {
      EXPECT_NEAR(down[k], down_want[k], 1e-9) << num << " " << k;
      if (up_want[k] >= kInfeasible) {
        EXPECT_GE(up[k], kInfeasible) << num << " " << k;
      } else {
        EXPECT_NEAR(up[k], up_want[k], 1e-9) << num << " " << k;
      }
    }
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, kP, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, StrongBranchRuns, ::testing::Values(1, 2, 4));

// The re-solve before strong branching: a solved LP is ready as it is; a changed one is
// solved again (x1 <= 0 moves KL to -22.8); one made infeasible (x2 + x4 >= 3) is
// reported so and warns.
TEST_F(StrongBranchRuns, SerialPreparesTheRelaxation) {
  kl();
  watch();
  int outcome = 7;
  WorkTimer timer{};
  ASSERT_EQ(strongbranch_serial(nullptr, model(), &outcome, &timer), 0);
  EXPECT_EQ(outcome, kStrongReady);
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 0.0), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(strongbranch_serial(nullptr, model(), &outcome, &timer), 0);
  EXPECT_TRUE(outcome == kStrongReady || outcome == kStrongChanged) << outcome;
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, -22.8, 1e-9);
  int ind[] = {1, 3};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, QRX_GREATER_EQUAL, 3, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(strongbranch_serial(nullptr, model(), &outcome, &timer), 0);
  EXPECT_EQ(outcome, kStrongInfeasible);
  EXPECT_TRUE(log_.has_prefix("Warning: relaxation becomes infeasible in strong branch."));
}

TEST(StrongBranchChunks, SplitsByFloorOfShares) {
  struct Case {
    int num, threads, k, first, last;
  };
  for (const Case& c : {Case{6, 2, 0, 0, 3}, Case{6, 2, 1, 3, 6}, Case{6, 4, 0, 0, 1}, Case{6, 4, 1, 1, 3},
                        Case{6, 4, 3, 4, 6}, Case{7, 3, 2, 4, 7}}) {
    int first = -1, last = -1;
    strongbranch_chunk(c.num, c.threads, c.k, &first, &last);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

// Which branchings strong-branch: mode 3 always; mode 0 when VarBranch 0 was asked for,
// and under the automatic choice only once a cutoff exists (an incumbent, or Cutoff);
// modes 1 and 2 never.
TEST_F(MipStateTest, StrongBranchingDueByModeAndCutoff) {
  struct Case {
    int var_branch;  // the parameter
    int mode;        // the mode the search resolved
    bool cutoff;
    bool due;
  };
  const Case cases[] = {
      {-1, 0, false, false}, {-1, 0, true, true}, {0, 0, false, true}, {0, 0, true, true},
      {-1, 1, true, false},  {1, 1, true, false}, {2, 2, true, false}, {3, 3, false, true},
  };
  build(QRX_MAXIMIZE);
  for (const Case& c : cases) {
    set_int("VarBranch", c.var_branch);
    s_->root->cut.var_branch = c.mode;
    ASSERT_NE(s_->root->pool, nullptr);
    s_->root->pool->cutoff = c.cutoff ? -20.0 : 1e100;
    EXPECT_EQ(branch_strong_branching_due(s_), c.due) << c.var_branch << " " << c.mode << " " << c.cutoff;
  }
}

struct TreeCase {
  const char* model;
  double optimum;
};

class StrongBranchOptima : public SmallMips, public ::testing::WithParamInterface<TreeCase> {};

// Full (3) and reliability (0) strong branching, with and without the fixings of
// failed sides (QUOR_PAR_SBFIX).
TEST_P(StrongBranchOptima, StrongBranchingKeepsTheOptimum) {
  const TreeCase& c = GetParam();
  for (int var_branch : {3, 0}) {
    for (int sbfix : {1, 0}) {
      for (int presolve : {0, -1}) {
        build(c.model);
        set_int("VarBranch", var_branch);
        set_int("QUOR_PAR_SBFIX", sbfix);
        set_int("Presolve", presolve);
        set_int("Cuts", 0);
        ASSERT_EQ(QRXoptimize(model_), 0);
        int status = 0;
        ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
        ASSERT_EQ(status, QRX_OPTIMAL);
        EXPECT_NEAR(dbl("ObjVal"), c.optimum, 1e-6) << var_branch << " " << sbfix << " " << presolve;
        EXPECT_EQ(mipcheck::violation(model_), "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StrongBranchOptima,
                         ::testing::Values(TreeCase{"K", 22}, TreeCase{"K2", 35}, TreeCase{"BP", 2},
                                           TreeCase{"M", 7}),
                         [](const auto& info) { return std::string(info.param.model); });

// Four threads twice, with full and with reliability strong branching: the same
// search, to the iteration and the work unit.
TEST_F(SmallMips, FourThreadsRepeat) {
  struct Case {
    int var_branch;
    const char* name;
  };
  for (const Case& c : {Case{3, "BP"}, Case{3, "K2"}, Case{0, "BP"}, Case{0, "K2"}}) {
    double first[4] = {};
    for (int run = 0; run < 2; ++run) {
      build(c.name);
      set_int("VarBranch", c.var_branch);
      set_int("Threads", 4);
      ASSERT_EQ(QRXoptimize(model_), 0);
      const double got[4] = {dbl("ObjVal"), dbl("NodeCount"), dbl("IterCount"), dbl("Work")};
      if (run == 0) {
        for (int k = 0; k < 4; ++k) first[k] = got[k];
      } else {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], first[k]) << c.var_branch << " " << c.name << " figure " << k;
      }
    }
  }
}

// A work limit that strikes while the root strong-branches: the solve ends at the limit
// with a valid bound. Thirty rows 3a + 4b + 5c <= 6 over binaries (min -w.x) have more
// candidates than one block, and any two items of a row exceed 6, so each row is worth
// its largest weight alone: the optimum is minus the sum of those. A child or a parent
// re-solve stopped by the limit once left the objective 0 behind, the next block read
// it as the parent's, every candidate failed on both sides and the root was closed as
// infeasible: OPTIMAL with the incumbent found so far.
TEST_F(MipTest, WorkLimitDuringStrongBranchingEndsAtTheLimit) {
  constexpr int kGroups = 30;
  double opt = 0;
  std::vector<double> obj, lb(3 * kGroups, 0.0), ub(3 * kGroups, 1.0);
  for (int g = 0; g < kGroups; ++g) {
    const double w[3] = {3.0 + g % 5, 4.0 + g % 3, 5.0 + g % 7};
    opt -= std::max({w[0], w[1], w[2]});
    for (double v : w) obj.push_back(-v);
  }
  auto build = [&]() {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    std::string types(3 * kGroups, 'B');
    ASSERT_EQ(QRXnewmodel(env_, &model_, "groups", 3 * kGroups, obj.data(), lb.data(), ub.data(), types.data(),
                          nullptr),
              0);
    for (int g = 0; g < kGroups; ++g) {
      int ind[3] = {3 * g, 3 * g + 1, 3 * g + 2};
      double val[3] = {3, 4, 5};
      ASSERT_EQ(QRXaddconstr(model_, 3, ind, val, '<', 6, nullptr), 0);
    }
    set_int("Threads", 1);
    set_int("VarBranch", 3);
    set_int("Cuts", 0);
  };
  // The work of the first three nodes; every limit below it strikes in the root's or
  // the first children's strong branching or before.
  build();
  set_dbl("NodeLimit", 3);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(integer("Status"), 8);
  const double w = dbl("Work");
  ASSERT_GT(w, 0);
  constexpr int kSteps = 40;
  for (int k = 1; k < kSteps; ++k) {
    build();
    set_dbl("WorkLimit", w * k / kSteps);
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(integer("Status"), 16) << k;
    EXPECT_LE(dbl("ObjBound"), opt + 1e-6) << k;
    if (integer("SolCount") > 0) {
      EXPECT_GE(dbl("ObjVal"), opt - 1e-6) << k;
    }
  }
}

class StrongBranchMiplib : public SmallMips, public ::testing::WithParamInterface<const char*> {
 protected:
  void solve(int var_branch);
};

TEST_P(StrongBranchMiplib, VarBranchThreeReachesThePublishedOptimum) {
  solve(3);
}

TEST_P(StrongBranchMiplib, ReliabilityBranchingReachesThePublishedOptimum) {
  solve(0);
}

void StrongBranchMiplib::solve(int var_branch) {
  const std::string name = GetParam();
  const double opt = testdata::miplib_optimum(name);
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(name);
  set_int("VarBranch", var_branch);
  set_dbl("MIPGap", 1e-6);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

INSTANTIATE_TEST_SUITE_P(Models, StrongBranchMiplib,
                         ::testing::Values("p0033", "flugpl", "egout", "stein27", "bell5", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
