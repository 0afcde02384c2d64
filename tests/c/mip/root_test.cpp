// The root loop: the stall rule pass by pass (fresh and after an in-tree restart) and its
// constants after a restart, the progress check after a restart, the slack-cut countdown, cover cuts
// entering the root LP of K1, a root with no cut pass, limits reached inside the root,
// probe-only branching tries, the removal of slack cut rows and the root LP step over an
// unchanged relaxation.
#include <cmath>
#include <string>

#include "mip/boundset.h"
#include "mip/branch.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/probe.h"
#include "mip/relsolve.h"
#include "mip/root.h"
#include "mip/solutionset.h"
#include "mip/symmetry.h"
#include "runtime/param.h"
#include "simplex/work.h"
#include "mip_fixture.h"
#include "store_fixture.h"

namespace {

TEST(RootStall, StopsAfterFiveStallingPassesAndResetsOnProgress) {
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0, false};
  // Good progress: the gain beats both the scale term and w (G + 0.1) D.
  EXPECT_EQ(root_stall_step(&st, 10.0, 11.0, 18, 0.0, 1, 2), 0);
  EXPECT_EQ(st.stall, 0);
  EXPECT_EQ(st.frac_ref, 18);
  // No gain, but the fractional count falls below 0.9 of the reference: no stall.
  EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, 2, 2), 0);
  EXPECT_EQ(st.stall, 0);
  EXPECT_EQ(st.frac_ref, 16);
  // Then five passes without progress: the fifth stops (limit 5 <= 5 x (p / 10 + 1)).
  for (int pass = 3; pass <= 6; ++pass) EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, pass, 2), 0) << pass;
  EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, 7, 2), 1);
  EXPECT_EQ(st.stall, 5);
}

// Passes whose gain 1e-6 is below both progress thresholds (2e-5 x 11 and
// 0.01 x 0.1 x D): before an in-tree restart each still counts as progress, while a pass
// that moves the bound by no more than 1e-13 relative stalls; after one they all stall.
TEST(RootStall, FreshTreeStallsOnlyWhenTheBoundStandsStill) {
  for (const bool fresh : {true, false}) {
    RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0, fresh};
    double obj = 10.0;
    int stopped_at = 0;
    for (int pass = 1; pass <= 12 && stopped_at == 0; ++pass) {
      if (root_stall_step(&st, obj, obj + 1e-6, 20, 0.0, pass, 2)) stopped_at = pass;
      obj += 1e-6;
    }
    EXPECT_EQ(stopped_at, fresh ? 0 : 6) << fresh;
    if (fresh) {
      int pass = 13;
      while (!root_stall_step(&st, obj, obj + 1e-13, 20, 0.0, pass, 2) && pass < 30) ++pass;
      EXPECT_EQ(pass, 15);  // 5 <= 3 x (15 / 10 + 1)
    }
  }
}

// A fresh tree's loop that has cost many first root LPs and whose last five passes
// moved the bound by under 5% of its whole movement stops on the first pass below the
// progress thresholds; while it is cheap, or while its recent passes still move the
// bound, gains below those thresholds keep it going.
TEST(RootStall, FreshTreeStopsOnceAnExpensiveLoopTailsOff) {
  struct Case {
    double lp_share;
    double late_gain;
    int stops_at;  // 0: runs through pass 30
  };
  for (const Case c : {Case{6.0, 0.1, 6}, Case{4.0, 0.1, 0}, Case{6.0, 2.0, 0}}) {
    RootStall st{0.01, 1.0, 0.0, -1e100, 20, 0, 0, true};
    st.lp_share = c.lp_share;
    double obj = 0.0;
    int stopped_at = 0;
    for (int pass = 1; pass <= 30 && stopped_at == 0; ++pass) {
      const double next = pass == 1 ? 100.0 : obj + c.late_gain;
      // Growth 4: the late gains stay below w (G + 0.1) D, and a single stalled pass
      // meets 5 <= stall x (pass / 10 + 1 + 40).
      if (root_stall_step(&st, obj, next, 20, 4.0, pass, 2)) stopped_at = pass;
      obj = next;
    }
    EXPECT_EQ(stopped_at, c.stops_at) << c.lp_share << " " << c.late_gain;
  }
}

TEST(RootStall, NoStallBeforeTheMinimumPasses) {
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0, false};
  for (int pass = 1; pass < 8; ++pass) EXPECT_EQ(root_stall_step(&st, 10.0, 10.0, 20, 0.0, pass, 8), 0);
  EXPECT_EQ(st.stall, 0);
}

TEST(RootStall, GrowthOfTheRelaxationDemandsMoreStallingPasses) {
  // With G = 1 the test is 5 <= stall x (1 + 10): a single stalling pass stops.
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0, false};
  EXPECT_EQ(root_stall_step(&st, 10.0, 10.0, 20, 1.0, 1, 1), 1);
}

// The constants after a restart, branch by branch: prior bound B, the first root's cut
// gain delta, the search's restart gain g, symmetry in the restarted state, objective
// step, restart in the tree.
struct AfterRestartCase {
  const char* name;
  double prior, delta, gain;
  bool orbits;
  double step;
  bool tree_restarted;
  double w, f;
};

class StallAfterRestart : public ::testing::TestWithParam<AfterRestartCase> {};

TEST_P(StallAfterRestart, ChoosesWeightAndFactor) {
  const AfterRestartCase& c = GetParam();
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 1, false};
  root_stall_after_restart(&st, c.prior, c.delta, c.gain, c.orbits, c.step, c.tree_restarted);
  EXPECT_TRUE(st.watch);
  EXPECT_EQ(st.prior_bound, c.prior);
  EXPECT_NEAR(st.w, c.w, 1e-9 * c.w);
  EXPECT_NEAR(st.f, c.f, 1e-9 * c.f);
}

INSTANTIATE_TEST_SUITE_P(
    Root, StallAfterRestart,
    ::testing::Values(
        // Neither the tree nor the cuts gained, the restarted state had symmetry.
        AfterRestartCase{"symmetric", 100.0, 0.0, 0.0, true, 0.0, false, 4e-5, 0.2},
        // Both gains below 1e-4 (|B| + 1) = 0.0101.
        AfterRestartCase{"nothing_gained", 100.0, 0.0, 0.0, false, 0.0, false, 2e-4, 1.0},
        AfterRestartCase{"little_gained", 100.0, 0.01, 0.01, true, 0.0, false, 2e-4, 1.0},
        // Steps of 1 and cuts that gained under 1e-4, however much the tree gained.
        AfterRestartCase{"stepped", 100.0, 5e-5, 50.0, false, 1.0, false, 2e-4, 1.0},
        // A root restart after cuts that gained 500: the factor's floor, w = 2e-4 x 0.02.
        AfterRestartCase{"cuts_gained", 39000.0, 500.0, 0.0, false, 0.0, false, 4e-6, 0.02},
        // The tree gained five times the cuts: f = 10 x 50 / 10.
        AfterRestartCase{"tree_gained", 1000.0, 10.0, 50.0, false, 0.0, false, 0.01, 50.0},
        AfterRestartCase{"tree_gained_tree_restart", 1000.0, 10.0, 50.0, false, 0.0, true, 2e-4, 1.0},
        AfterRestartCase{"factor_cap", 1000.0, 1.0, 1e4, false, 0.0, false, 0.02, 100.0},
        // A factor below 1 stays after a restart in the tree.
        AfterRestartCase{"small_factor_tree_restart", 1000.0, 100.0, 1.0, false, 0.0, true, 2e-4 * 0.1, 0.1}),
    [](const ::testing::TestParamInfo<AfterRestartCase>& i) { return std::string(i.param.name); });

// A pass whose gain beats the weight thresholds is still no progress after a restart
// when it gains at most 0.05 of the restart gain, or when its LP lies below the bound
// root helpers proved.
TEST(RootStall, RestartGainAndHelperBoundHoldBackProgress) {
  struct Case {
    double restart_gain, ref_bound;
    int stall;
  };
  for (const Case c : {Case{0.0, -1e100, 0}, Case{19.0, -1e100, 0}, Case{20.0, -1e100, 1}, Case{0.0, 11.0, 0},
                       Case{0.0, 11.5, 1}}) {
    RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0, false};
    st.restart_gain = c.restart_gain;
    st.ref_bound = c.ref_bound;
    EXPECT_EQ(root_stall_step(&st, 10.0, 11.0, 20, 0.0, 3, 2), 0);
    EXPECT_EQ(st.stall, c.stall) << c.restart_gain << " " << c.ref_bound;
  }
}

// After a restart the root damps the tree's cuts when its cuts gained less than half
// of what the search had gained beyond the first root (prior less that root's bound).
TEST(RootRestartCheck, CutsGainedLittle) {
  EXPECT_TRUE(root_cuts_gained_little(100.0, 100.5, 110.0, 108.0));
  EXPECT_FALSE(root_cuts_gained_little(100.0, 101.5, 110.0, 108.0));
  EXPECT_FALSE(root_cuts_gained_little(-1e100, 100.5, 110.0, 108.0));
  EXPECT_FALSE(root_cuts_gained_little(100.0, -1e100, 110.0, 108.0));
}

// After a restart the small weights let gains of 0.01 a pass count as progress on a
// cheap loop, until the last five passes moved the bound by under 5% of the loop's
// movement (1 from the first bound 10): then the passes stall and the loop stops.
// Without the watch flag (a fresh search's cheap loop) they keep counting.
TEST(RootStall, AfterARestartALoopWhoseWindowMovesLittleStalls) {
  for (const bool watch : {true, false}) {
    RootStall st{4e-6, 0.02, 10.0, -1e100, 20, 0, 1, false};
    st.watch = watch;
    double obj = 11.0;
    EXPECT_EQ(root_stall_step(&st, 10.0, obj, 20, 0.0, 1, 2), 0);
    int stopped_at = 0;
    for (int pass = 2; pass <= 40 && stopped_at == 0; ++pass) {
      if (root_stall_step(&st, obj, obj + 0.01, 20, 0.0, pass, 2)) stopped_at = pass;
      obj += 0.01;
    }
    // From pass 5 the window (11 to 11.04) moved 0.04 < 0.05 x 1.04: the passes stall,
    // and at pass 10 the sixth meets 10 <= 6 x (10 / 10 + 1).
    EXPECT_EQ(stopped_at, watch ? 10 : 0) << watch;
  }
}

struct CountdownCase {
  const char* name;
  int before;
  double improvement, step;
  int after;
};

class SlackCountdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(SlackCountdown, FollowsProgressAndTheObjectiveStep) {
  const CountdownCase& c = GetParam();
  EXPECT_EQ(root_slack_countdown(c.before, c.improvement, c.step), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlackCountdown,
    ::testing::Values(CountdownCase{"progress_restarts", 0, 1e-10, 0.0, 3},
                      CountdownCase{"integral_step_keeps_slack_cuts", 3, 0.0, 2.0, 0},
                      CountdownCase{"fractional_step_counts_down", 3, 0.0, 0.5, 2},
                      CountdownCase{"no_step_counts_down", 1, 1e-11, 0.0, 0},
                      CountdownCase{"zero_comes_back_to_one", 0, 0.0, 0.0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class RootLoop : public MipTest {};

TEST_F(RootLoop, CoverCutsEnterTheRootLpOfK1) {
  k1();
  // Without an objective step and reduced-cost fixing: with either, the bound of this
  // small model closes at the root (the row's dual holds its integral slack at 0).
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_OBJGCD", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_RCFIX", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double obj = 0, bound = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_NEAR(obj, 23.0, 1e-9);
  EXPECT_GE(bound, 23.0 - 1e-9);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: objective 2.350000e+01, "));
  ASSERT_NE(state(), nullptr);
  EXPECT_GT(state()->cuts->active.count, 0);
}

TEST_F(RootLoop, WithoutCutPassesTheFinalRootLpIsTheFirst) {
  k1();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CutPasses", 0), 0);
  // The search starts here without a solution from before presolve.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 23.0, 1e-9);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: objective 2.350000e+01, "));
  EXPECT_EQ(state()->cuts->active.count, 0);
}

// The two-row model below: the try on x finds x >= 3 infeasible, so x <= 2 holds for
// the whole search and the root LP becomes integral. With heuristics the root finds the
// optimum first, the root node's head still grows while it sits in the open store.
class RootTries : public RootLoop, public ::testing::WithParamInterface<double> {};

TEST_P(RootTries, BranchingTriesMakeAFailedSideGlobal) {
  double obj[] = {-1, 0}, lb[] = {0, 0}, ub[] = {5, 10}, a[] = {1, 1, 1, -1}, rhs[] = {3.6, 1.4};
  int beg[] = {0, 2}, len[] = {2, 2}, ind[] = {0, 1, 0, 1};
  char sense[] = {'<', '<'}, vtype[] = {'I', 'C'};
  ASSERT_EQ(QRXloadmodel(env_, &model_, "tries", 2, 2, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub,
                         vtype, nullptr, nullptr),
            0);
  watch();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", GetParam()), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double val = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &val), 0);
  EXPECT_NEAR(val, -2.0, 1e-9);
  ASSERT_NE(state(), nullptr);
  if (GetParam() == 0) {
    EXPECT_EQ(state()->domain->ub[0], 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Heuristics, RootTries, ::testing::Values(0.0, 0.05));

TEST_F(RootLoop, IterationLimitInTheRootLeavesAValidBound) {
  k1();
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IterationLimit", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double bound = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 7);  // ITERATION_LIMIT
  ASSERT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
  EXPECT_GE(bound, 23.0 - 1e-9);  // a maximisation: the bound lies above the optimum
}

// min -x, x integer in [0, 5], y in [0, 10]: x + y <= 3.6 and x - y <= 1.4. Together
// the rows give x <= 2.5, which neither gives alone: the root LP has x = 2.5, y = 1.1;
// x >= 3 is infeasible, x <= 2 costs 0.5.
storetest::Model two_row_model() {
  return storetest::Model{{-1, 0}, {0, 0}, {5, 10}, "IC", {{{1, 1}, '<', 3.6}, {{1, -1}, '<', 1.4}}};
}

class RootSteps : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(two_row_model());
  }
  void TearDown() override {
    if (w_) w_->relax = nullptr;
    context_free(menv(), &w_);
    relsolve_free(menv(), &rel_);
    StoreTest::TearDown();
  }
  // The relaxation (holding the active cuts) and the root solved on it.
  void solve_root() {
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(node_setup_bounds(s_->root_node, nullptr), 0);
    s_->root_node->data->keeps_bounds = 1;
    ASSERT_EQ(relsolve_solve_relaxation(s_->root_node, rel_, nullptr), 0);
    ASSERT_EQ(s_->root_node->status, NodeStatus::Fractional);
    ASSERT_NEAR(s_->root_node->lp_obj, -2.5, 1e-9);
  }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

TEST_F(RootSteps, ProbeOnlyBranchingKeepsTheRootAndItsProvenBound) {
  solve_root();
  ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
  w_->relax = rel_;
  // The head may move when branching appends bound changes to it: keep its id, not it.
  const double root_id = s_->root_node->id;
  MipNode* children[2] = {nullptr, nullptr};
  int count = -1;
  ASSERT_EQ(branch_node(&s_->root_node, w_, children, &count, 0, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(children[0], nullptr);
  MipNode* node = s_->root_node;
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(node->id, root_id);
  // The up side failed: the head holds x <= 2, valid for the whole search.
  ASSERT_EQ(node->ngen, 1);
  EXPECT_EQ(node_general_changes(node)[0].col, 0);
  EXPECT_EQ(node_general_changes(node)[0].sense, '<');
  EXPECT_EQ(node_general_changes(node)[0].value, 2.0);
  // The down side was solved: gain 0.5 for a change of 0.5.
  const PseudocostTable* t = s_->pcost[0];
  EXPECT_EQ(t->count[0][0], 1);
  EXPECT_NEAR(t->sum[0][0], 0.5 / 0.501, 1e-9);
  EXPECT_EQ(t->count[1][0], 0);

  // The next root LP makes the head global and solves x = 2.
  WorkTimer timer{};
  ASSERT_EQ(root_solve_root_lp(node, rel_, 0, 1, 0, 0, 0, &timer), 0);
  EXPECT_EQ(s_->domain->ub[0], 2.0);
  EXPECT_EQ(node->ngen + node->nzero + node->none, 0);
  EXPECT_EQ(node->status, NodeStatus::Integral);
  EXPECT_NEAR(node->lp_obj, -2.0, 1e-9);
}

TEST_F(RootSteps, SlackCutRowsLeaveTheRootLp) {
  // 2x + y <= 7 has slack 0.9 at the root point; x + 0.5y <= 3.05 is tight there.
  const int ind[] = {0, 1};
  const double slack_cut[] = {2, 1}, tight_cut[] = {1, 0.5};
  ASSERT_EQ(cutset_add_global_cut(s_, 2, ind, slack_cut, '<', 4, 1, 0, 7.0, nullptr, nullptr), 0);
  ASSERT_EQ(cutset_add_global_cut(s_, 2, ind, tight_cut, '<', 4, 1, 0, 3.05, nullptr, nullptr), 0);
  ASSERT_EQ(s_->cuts->candidates.count, 2);
  ASSERT_EQ(cutset_activate_candidates(menv(), s_->cuts, 0), 0);
  solve_root();
  ASSERT_EQ(rel_->model->Data->NumConstrs, 4);
  CutRecord* slack = s_->cuts->active.records[0];
  CutRecord* tight = s_->cuts->active.records[1];
  ASSERT_EQ(cutset_drop_slack_root_cuts(s_->root_node, rel_, nullptr), 0);
  EXPECT_EQ(s_->cuts->active.count, 1);
  EXPECT_EQ(s_->cuts->active.records[0], tight);
  EXPECT_EQ(tight->lp_slot, 0);
  EXPECT_EQ(slack->lp_slot, -1);
  EXPECT_EQ(s_->cuts->candidates.count, 2);  // still a candidate
  EXPECT_EQ(rel_->model->Data->NumConstrs, 3);
  // Solved again over the rows that remain: the same point.
  EXPECT_EQ(s_->root_node->result->rows, 3);
  EXPECT_EQ(s_->root_node->status, NodeStatus::Fractional);
  EXPECT_NEAR(s_->root_node->lp_obj, -2.5, 1e-9);
  // A second call finds nothing more to drop.
  ASSERT_EQ(cutset_drop_slack_root_cuts(s_->root_node, rel_, nullptr), 0);
  EXPECT_EQ(s_->cuts->active.count, 1);
}

TEST_F(RootSteps, CutRowsBasicForLongLeaveTheTreeLpInOneBatch) {
  // x + 0.5y <= 3 moves the point to x = 2.4667, y = 1.0667, where it binds; cuts with
  // slack 3 at x = 2.5, y = 1.1 (those the pool takes) stay slack.
  const int ind[] = {0, 1};
  const double slack_cuts[][2] = {{1, 0.2}, {0.2, 1}, {1, 2}, {2, 1}, {1, 3}, {3, 1}, {2, 3}, {1, 4}, {4, 1}, {3, 2}};
  for (const auto& a : slack_cuts) {
    const double rhs = a[0] * 2.5 + a[1] * 1.1 + 3.0;
    ASSERT_EQ(cutset_add_global_cut(s_, 2, ind, a, '<', 4, 1, 0, rhs, nullptr, nullptr), 0);
  }
  const double tight_cut[] = {1, 0.5};
  ASSERT_EQ(cutset_add_global_cut(s_, 2, ind, tight_cut, '<', 4, 1, 0, 3.0, nullptr, nullptr), 0);
  const int count = s_->cuts->candidates.count;
  ASSERT_GE(count, 9);
  ASSERT_EQ(cutset_activate_candidates(menv(), s_->cuts, 0), 0);
  CutRecord* tight = s_->cuts->active.records[count - 1];
  s_->cut_aging = 1;
  ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
  ASSERT_EQ(node_setup_bounds(s_->root_node, nullptr), 0);
  s_->root_node->data->keeps_bounds = 1;
  const double z = -3.7 / 1.5;
  ASSERT_EQ(rel_->model->Data->NumConstrs, 2 + count);
  // Nineteen solves with the slack rows basic: not yet aged.
  for (int t = 0; t < 19; ++t) ASSERT_EQ(relsolve_solve_relaxation(s_->root_node, rel_, nullptr), 0);
  ASSERT_NEAR(s_->root_node->lp_obj, z, 1e-9);
  ASSERT_EQ(cutset_drop_aged_cuts(s_, rel_, nullptr), 0);
  EXPECT_EQ(s_->cuts->active.count, count);
  EXPECT_EQ(s_->cut_epoch, 0);
  // The twentieth ages them; the binding row's count stayed at 0.
  ASSERT_EQ(relsolve_solve_relaxation(s_->root_node, rel_, nullptr), 0);
  EXPECT_EQ(tight->slack_age, 0);
  ASSERT_EQ(cutset_drop_aged_cuts(s_, rel_, nullptr), 0);
  ASSERT_EQ(s_->cuts->active.count, 1);
  EXPECT_EQ(s_->cuts->active.records[0], tight);
  EXPECT_EQ(tight->lp_slot, 0);
  EXPECT_EQ(s_->cuts->candidates.count, count);  // the others wait as candidates
  for (int k = 0; k + 1 < count; ++k) EXPECT_EQ(s_->cuts->candidates.records[k]->lp_slot, -1);
  EXPECT_EQ(rel_->model->Data->NumConstrs, 3);
  EXPECT_EQ(s_->cut_epoch, 1);
  // The node's stored basis belongs to the old rows: the next solve starts from the
  // relaxation's own basis and finds the same point.
  EXPECT_NE(s_->root_node->data->basis_epoch, s_->cut_epoch);
  ASSERT_EQ(relsolve_solve_relaxation(s_->root_node, rel_, nullptr), 0);
  EXPECT_EQ(s_->root_node->result->rows, 3);
  EXPECT_NEAR(s_->root_node->lp_obj, z, 1e-9);
  EXPECT_EQ(s_->root_node->data->basis_epoch, 1);
  // The binding cut never ages.
  for (int t = 0; t < 25; ++t) ASSERT_EQ(relsolve_solve_relaxation(s_->root_node, rel_, nullptr), 0);
  ASSERT_EQ(cutset_drop_aged_cuts(s_, rel_, nullptr), 0);
  EXPECT_EQ(s_->cuts->active.count, 1);
}

TEST_F(RootSteps, AnUnchangedRootLpAnswersWithoutASolveAndAChangedOneSolvesAgain) {
  // Probing would settle x <= 2 inside the step: the relaxation is to stay as it is.
  param_int<param_row("QUOR_PAR_ROOTPROBE")>(menv()) = 0;
  solve_root();
  MipNode* node = s_->root_node;
  // Every simplex run starts its count of factorizations afresh: a mark left in it
  // shows that no run took place.
  constexpr int kNoRun = -7;
  work_model_simplex(rel_->model)->RefactorCount = kNoRun;
  WorkTimer timer{};
  ASSERT_EQ(root_solve_root_lp(node, rel_, 0, 1, 0, 0, 0, &timer), 0);
  EXPECT_EQ(work_model_simplex(rel_->model)->RefactorCount, kNoRun);
  EXPECT_EQ(node->status, NodeStatus::Fractional);
  EXPECT_NEAR(node->lp_obj, -2.5, 1e-9);
  EXPECT_NEAR(node->result->solution[0], 2.5, 1e-9);
  EXPECT_NEAR(node->result->solution[1], 1.1, 1e-9);
  // Degenerate moves start from a fresh solve.
  ASSERT_EQ(root_solve_root_lp(node, rel_, 5, 1, 0, 0, 0, &timer), 0);
  EXPECT_GE(work_model_simplex(rel_->model)->RefactorCount, 0);
  EXPECT_NEAR(node->lp_obj, -2.5, 1e-9);
  // A global bound the step takes into the node: solved again, x = 2.
  ASSERT_EQ(boundset_tighten_bound(s_, 0, '<', nullptr, 2.0), 0);
  ASSERT_EQ(root_solve_root_lp(node, rel_, 0, 1, 0, 0, 0, &timer), 0);
  EXPECT_NEAR(node->lp_obj, -2.0, 1e-9);
  EXPECT_EQ(node->status, NodeStatus::Integral);
}

// 20 binaries under one loose row: a restart pays off once more than 20 / 5 + 10 = 14
// columns are fixed globally, column links counting as fixed columns.
class RestartPaysOff : public storetest::StoreTest {
 protected:
  void SetUp() override {
    storetest::StoreTest::SetUp();
    storetest::Model m{std::vector<double>(20, 1.0), std::vector<double>(20, 0.0), std::vector<double>(20, 1.0),
                       std::string(20, 'B'), {{std::vector<double>(20, 1.0), '<', 20}}};
    state_of(m);
  }
  void fix_first(int count) {
    for (int j = 0; j < count; ++j) ASSERT_EQ(boundset_tighten_bound(s_, j, '<', nullptr, 0.0), 0);
    ASSERT_EQ(boundset_propagate_all(menv(), s_->domain, nullptr), 0);
  }
};

TEST_F(RestartPaysOff, MoreThanAFifthOfTheColumnsFixed) {
  EXPECT_FALSE(root_restart_pays_off(s_));
  fix_first(14);
  EXPECT_FALSE(root_restart_pays_off(s_));
  fix_first(15);
  EXPECT_TRUE(root_restart_pays_off(s_));
}

TEST_F(RestartPaysOff, ColumnLinksCountAsFixedColumns) {
  fix_first(14);
  int stored = 0;
  ASSERT_EQ(probe_record_column_link(s_, 18, 19, &stored, 1.0, 0.0), 0);
  ASSERT_EQ(stored, 1);
  EXPECT_TRUE(root_restart_pays_off(s_));
}

// With Aggregate on, the columns the symmetry structure's kinds 3 to 5 move count
// too: 10 fixed and 5 moved exceed 14.
TEST_F(RestartPaysOff, SymmetricColumnsCountWhenAggregating) {
  fix_first(10);
  SymmetryState* sy = symmetry_state_of(s_);
  ASSERT_NE(sy, nullptr);
  sy->structure = symmetry_new_structure(menv(), 1, 1, 0, 2, 0, 20);
  ASSERT_NE(sy->structure, nullptr);
  sy->structure->moved_by_kind[0] = 2;
  sy->structure->moved_by_kind[1] = 2;
  EXPECT_FALSE(root_restart_pays_off(s_));
  sy->structure->moved_by_kind[2] = 1;
  EXPECT_TRUE(root_restart_pays_off(s_));
  param_int<param_row("Aggregate")>(s_->model->Env) = 0;
  EXPECT_FALSE(root_restart_pays_off(s_));
}

// x0 + x1 = 1, x1 + x2 = 1 over binaries, minimising x0 + 2 x1 + 3 x2 (objective step 1):
// the flag needs the incumbent one step above the bound, or no objective, and the pure
// form (binaries, equations with right-hand side and coefficients 1).
struct PartitionCase {
  const char* name;
  std::vector<double> obj;
  storetest::Row second_row;
  char type0;
  double ub0;
  double root_bound;
  int expected;
};

class SetPartitioning : public storetest::StoreTest, public ::testing::WithParamInterface<PartitionCase> {};

TEST_P(SetPartitioning, FlagOnlyForAPureModelOneStepFromItsIncumbent) {
  const PartitionCase& c = GetParam();
  state_of(storetest::Model{c.obj, {0, 0, 0}, {c.ub0, 1, 1}, std::string(1, c.type0) + "BB",
                            {{{1, 1, 0}, '=', 1}, c.second_row}});
  ASSERT_EQ(tree_compute_objective_step(s_), 0);
  const double x[] = {1, 0, 1};
  int result = -1;
  ASSERT_EQ(solutionset_install_incumbent(s_, nullptr, x, 0, 5, 0, 0, 0, &result, nullptr), 0);
  if (c.obj[0] != 0) {
    ASSERT_EQ(result, 1);  // without objective the incumbent is not read
  }
  EXPECT_EQ(root_set_partitioning_flag(s_, c.root_bound), c.expected);
}

const storetest::Row kPartRow{{0, 1, 1}, '=', 1};

INSTANTIATE_TEST_SUITE_P(
    Table, SetPartitioning,
    ::testing::Values(PartitionCase{"one_step_above", {1, 2, 3}, kPartRow, 'B', 1, 3.0, 1},
                      PartitionCase{"two_steps_above", {1, 2, 3}, kPartRow, 'B', 1, 2.0, 0},
                      PartitionCase{"no_objective", {0, 0, 0}, kPartRow, 'B', 1, -1e100, 1},
                      PartitionCase{"right_hand_side_2", {0, 0, 0}, {{0, 1, 1}, '=', 2}, 'B', 1, -1e100, 0},
                      PartitionCase{"coefficient_2", {0, 0, 0}, {{0, 2, 1}, '=', 2}, 'B', 1, -1e100, 0},
                      PartitionCase{"covering_row", {0, 0, 0}, {{0, 1, 1}, '>', 1}, 'B', 1, -1e100, 0},
                      PartitionCase{"continuous_column", {0, 0, 0}, kPartRow, 'C', 1, -1e100, 0},
                      PartitionCase{"general_integer", {0, 0, 0}, kPartRow, 'I', 2, -1e100, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
