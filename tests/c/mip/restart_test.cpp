// Restarts: the decision on hand-set states, the restart model, and searches that
// restart (the node-count path, QUOR_PAR_MIPLIM 1) keeping the optima of the small
// fixtures and of the MIPLIM models of tests/data, repeatably.
#include "mip/restart.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "feasible.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/root.h"
#include "mip/solutionset.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "netlib_optima.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "small_mips.h"

namespace {

// Restarts performed since the counter was cleared (the test hook counts them), with
// the log length and the explored count at each.
int g_restarts = 0;
testlog::LogLines* g_log = nullptr;
std::vector<std::pair<std::size_t, double>> g_marks;
int count_restart(MipState* s) {
  ++g_restarts;
  if (g_log) g_marks.emplace_back(g_log->lines.size(), s->root->explored);
  return 0;
}

// A node line written after line `from` whose Expl column is `explored`.
bool node_line_after(const std::vector<std::string>& lines, std::size_t from, double explored) {
  for (std::size_t k = from; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l.size() < 13 || l[0] == '*' || l[0] == 'H') continue;
    char* end = nullptr;
    const double expl = std::strtod(l.c_str(), &end);
    if (end == l.c_str() || expl != explored) continue;
    char* end2 = nullptr;
    (void)std::strtod(end, &end2);
    if (end2 != end) return true;  // an Unexpl column follows
  }
  return false;
}

class RestartSearch : public SmallMips {
 protected:
  void SetUp() override {
    SmallMips::SetUp();
    g_restarts = 0;
    g_log = &log_;
    g_marks.clear();
    restart_test_fail = count_restart;
  }
  void TearDown() override {
    restart_test_fail = nullptr;
    g_log = nullptr;
    SmallMips::TearDown();
  }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  // Restarts of the last solve.
  int restarts() {
    const int k = g_restarts;
    g_restarts = 0;
    return k;
  }
  // Enough nodes for the node-count path: no cuts, no heuristics.
  void bare() {
    set_int("Cuts", 0);
    set_dbl("Heuristics", 0);
  }
};

struct Fixture {
  const char* model;
  double optimum;
};

class RestartOptima : public RestartSearch, public ::testing::WithParamInterface<Fixture> {};

// QUOR_PAR_MIPLIM 1 restarts after the first node and keeps the optimum, with presolve
// and on the model itself (Presolve 0); 1e100 never restarts. At OutputFlag 2 each
// restart logs its root line, Expl the nodes explored when it came.
TEST_P(RestartOptima, NodeCountRestartKeepsTheOptimum) {
  const Fixture& c = GetParam();
  for (double miplim : {1.0, 1e100}) {
    for (int presolve : {-1, 0}) {
      build(c.model);
      bare();
      set_int("Presolve", presolve);
      set_dbl("QUOR_PAR_MIPLIM", miplim);
      param_int<kParOutputFlag>(menv()) = 2;  // every line, as a verbose log asks
      g_restarts = 0;
      g_marks.clear();
      log_.lines.clear();
      ASSERT_EQ(QRXoptimize(model_), 0);
      ASSERT_EQ(status(), QRX_OPTIMAL) << miplim << " " << presolve;
      EXPECT_NEAR(dbl("ObjVal"), c.optimum, 1e-6) << miplim << " " << presolve;
      EXPECT_EQ(mipcheck::violation(model_), "");
      int lines = 0;
      for (const auto& [line, explored] : g_marks) {
        if (explored > 0) {
          EXPECT_TRUE(node_line_after(log_.lines, line, explored)) << presolve << " at " << explored;
          ++lines;
        }
      }
      if (miplim >= 1e100) {
        EXPECT_EQ(restarts(), 0);
      } else if (dbl("NodeCount") > 1) {
        EXPECT_GE(restarts(), 1) << presolve;
        EXPECT_GE(lines, 1) << presolve;  // the node-count path restarts in the tree
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RestartOptima,
                         ::testing::Values(Fixture{"K", 22}, Fixture{"K2", 35}, Fixture{"BP", 2}, Fixture{"M", 7}),
                         [](const auto& info) { return std::string(info.param.model); });

// BP and the two-block K2 restart in their trees (searched as built: presolve would
// close them at the root; the restart model is presolved all the same); two runs at
// one and at four threads give the same figures.
TEST_F(RestartSearch, RunsRepeatWithRestarts) {
  for (const char* name : {"BP", "K2"}) {
    for (int threads : {1, 4}) {
      double first[5] = {};
      for (int run = 0; run < 2; ++run) {
        build(name);
        bare();
        set_int("Presolve", 0);
        set_dbl("QUOR_PAR_MIPLIM", 1);
        set_int("Threads", threads);
        g_restarts = 0;
        ASSERT_EQ(QRXoptimize(model_), 0);
        const double got[5] = {dbl("ObjVal"), dbl("NodeCount"), dbl("IterCount"), dbl("Work"),
                               static_cast<double>(restarts())};
        EXPECT_GE(got[4], 1) << name << " " << threads;
        if (run == 0) {
          for (int k = 0; k < 5; ++k) first[k] = got[k];
        } else {
          for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], first[k]) << name << " threads " << threads << " figure " << k;
        }
      }
    }
  }
}

// Each restarted state records its own root relaxation: the kept-cut test at its nodes
// and the cut levels of a later restart measure what its root cuts gained against it.
std::vector<std::pair<double, double>> g_nested_roots;
void note_nested_root(MipState* s, int leaving) {
  MipState* o = s->root->origin;
  if (leaving && o && o != s->root) g_nested_roots.emplace_back(o->root_lp_obj, o->root_bound_after_cuts);
}

TEST_F(RestartSearch, RestartedStateRecordsItsRootRelaxation) {
  build("BP");
  bare();
  set_int("Presolve", 0);
  set_dbl("QUOR_PAR_MIPLIM", 1);
  g_nested_roots.clear();
  restart_test_phase = note_nested_root;
  const int rc = QRXoptimize(model_);
  restart_test_phase = nullptr;
  ASSERT_EQ(rc, 0);
  ASSERT_GE(restarts(), 1);
  ASSERT_FALSE(g_nested_roots.empty());
  for (const auto& [lp, cuts] : g_nested_roots) {
    EXPECT_GT(lp, -1e100);
    EXPECT_LE(lp, cuts + 1e-6 * (1.0 + std::fabs(cuts)));
  }
}

// An allocation failure in the restart ends the solve with 10001; the nested state is
// gone (the search is back on its first state). Without presolve: since presolve
// strengthens its rows, the presolved BP no longer reaches a restart.
TEST_F(RestartSearch, FailureInTheRestartIsReported) {
  build("BP");
  bare();
  set_int("Presolve", 0);
  set_dbl("QUOR_PAR_MIPLIM", 1);
  static int calls;
  calls = 0;
  restart_test_fail = [](MipState*) { return ++calls == 1 ? 10001 : 0; };
  EXPECT_EQ(QRXoptimize(model_), 10001);
  EXPECT_EQ(calls, 1);
}

// ---- The decision on hand-set states ----

class RestartDecision : public MipStateTest {
 protected:
  void SetUp() override {
    MipStateTest::SetUp();
    build(QRX_MAXIMIZE);
    par("QUOR_PAR_MIPLIM", 510);
  }
  void par(const char* p, double v) { ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), p, v), 0); }
  void ipar(const char* p, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), p, v), 0); }
};

// The paths that do not depend on the tree's shape.
TEST_F(RestartDecision, NodeCountLevelAndLimit) {
  struct Case {
    double miplim;
    double explored;
    int level;
    int restarts_done;  // restart count, at the limit when 50
    int presolve;
    int want;
  };
  // K1 has four columns: the node-count path needs explored >= miplim and a node since
  // the last restart; the trigger level needs presolve; the limit stops the level.
  const Case cases[] = {
      {1e100, 100, 1, 0, -1, 0},  // restarts off
      {1, 1, 0, 0, -1, 1},        // node-count path
      {1, 1, 0, 50, -1, 1},       // the limit leaves the node-count path
      {1, 0, 0, 0, -1, 0},        // no node yet: only the reduction score
      {510, 0, 1, 0, -1, 1},      // trigger level
      {510, 0, 1, 0, 0, 0},       // ... not without presolve
      {510, 0, 1, 50, -1, 0},     // ... nor at the limit
      {510, 0, 0, 0, -1, 0},      // nothing learnt
  };
  for (const Case& c : cases) {
    par("QUOR_PAR_MIPLIM", c.miplim);
    ipar("Presolve", c.presolve);
    s_->explored = c.explored;
    s_->explored_at_restart = -1;
    s_->restart_level = c.level;
    s_->restart_count = c.restarts_done;
    s_->restart_limit = 50;
    EXPECT_EQ(restart_should_restart(s_), c.want) << c.miplim << " " << c.explored << " " << c.level << " "
                                                  << c.restarts_done << " " << c.presolve;
  }
}

// The node-count and growth gates of the default budget (510 nodes per root of the
// worker count, no incumbent): below five budgets a restart needs the workers to have
// taken at least two nodes each from their dealt heaps; past the gates a first tree
// restart is due.
TEST_F(RestartDecision, NodeCountGates) {
  struct Case {
    int workers;
    double nodes;  // since the last restart
    double takes;  // heap takes
    double growth;
    int want;
  };
  // One worker: v = 510. Four workers: v = floor(2 x 510) = 1020, 2w = 8.
  const Case cases[] = {
      {1, 600, 0, 1.0, 0},    // young tree: no heap takes yet
      {1, 600, 1, 1.0, 0},    // one take is below 2w
      {1, 600, 2, 1.0, 1},    // two takes: the plain gates pass
      {1, 2549, 0, 1.0, 0},   // just under 5v
      {1, 2550, 0, 1.0, 1},   // 5v nodes need no heap takes
      {1, 400, 5, 1.0, 0},    // under v
      {1, 600, 5, 0.4, 0},    // v <= N < 2v wants growth 0.5
      {1, 1100, 5, 0.25, 0},  // under 3v wants growth 0.3
      {1, 1100, 5, 0.3, 1},
      {1, 2550, 0, -0.1, 0},  // a shrinking tree never restarts
      {4, 2000, 7, 1.0, 0},   // 7 < 2w
      {4, 2000, 8, 1.0, 1},
      {4, 1000, 8, 1.0, 0},   // under v = 1020
  };
  par("QUOR_PAR_MIPLIM", 510);
  ipar("Presolve", -1);
  for (const Case& c : cases) {
    s_->workers_in_use = c.workers;
    s_->explored = c.nodes + 7;
    s_->explored_at_restart = 7;
    s_->heap_takes = c.takes;
    s_->growth_avg = c.growth;
    s_->restart_level = 0;
    s_->restart_count = 0;
    s_->restart_limit = 50;
    s_->tree_restarts = 0;
    EXPECT_EQ(restart_should_restart(s_), c.want)
        << c.workers << " " << c.nodes << " " << c.takes << " " << c.growth;
  }
  s_->workers_in_use = 1;
}

// A positive branching count (the root's reliability count of the main pseudocost
// table) makes the node budget five times the default one, also over the doubled
// budget of an incumbent close to the best bound; no count yet (0) or an automatic one
// (-1) keeps the default.
TEST_F(RestartDecision, BranchingCountWidensTheBudget) {
  struct Case {
    int count;
    double nodes;
    int want;
  };
  // One worker, t = 510, two heap takes, growth 1: the first tree restart is due at v.
  const Case far[] = {{0, 510, 1}, {-1, 510, 1}, {1, 510, 0}, {10, 2549, 0}, {10, 2550, 1}};
  // Incumbent -10 (minimisation form), best bound -11, root bound -30: gap under a tenth.
  const Case near[] = {{0, 1019, 0}, {0, 1020, 1}, {-1, 1020, 1}, {1, 1020, 0}, {1, 2550, 1}};
  ipar("Presolve", -1);
  ASSERT_NE(s_->pcost[0], nullptr);
  auto check = [&](const Case& c) {
    s_->pcost[0]->reliability = c.count;
    s_->workers_in_use = 1;
    s_->explored = c.nodes + 3;
    s_->explored_at_restart = 3;
    s_->heap_takes = 2;
    s_->growth_avg = 1.0;
    s_->restart_level = 0;
    s_->restart_count = 0;
    s_->restart_limit = 50;
    s_->tree_restarts = 0;
    EXPECT_EQ(restart_branching_count(s_), c.count);
    EXPECT_EQ(restart_should_restart(s_), c.want) << c.count << " " << c.nodes << " " << tree_incumbent_objective(s_);
  };
  for (const Case& c : far) check(c);
  s_->root_bound_after_cuts = -30;
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, -10), 0);
  s_->nodes->global_bound = -11;
  for (const Case& c : near) check(c);
}

// Failing node relaxations restart while Gomory cuts run automatically; the restart
// turns the automatic families off (a family with its own setting keeps it), which
// ends that path.
TEST_F(RestartDecision, FailedRelaxationsTurnAutomaticCutsOff) {
  ipar("Presolve", -1);
  ipar("CoverCuts", 2);
  tree_cut_settings(menv(), 0, &s_->cut);
  ASSERT_NE(s_->cut.gomory, 0);
  par("QUOR_PAR_MIPLIM", 510);
  s_->restart_limit = 50;
  s_->explored = 30;
  s_->explored_at_restart = 25;
  s_->failed_relaxations = 10;
  EXPECT_EQ(restart_should_restart(s_), 0);  // not above max(30 / 10, 10)
  s_->failed_relaxations = 11;
  EXPECT_EQ(restart_should_restart(s_), 1);
  restart_cuts_off(s_);
  EXPECT_EQ(s_->cut.gomory, 0);
  EXPECT_EQ(s_->cut.level[kCutCover], 2);
  EXPECT_EQ(s_->cut.level[kCutMIR], 0);
  EXPECT_EQ(s_->cut.level[kCutClique], 0);
  EXPECT_EQ(restart_should_restart(s_), 0);
}

// The cut levels of the continuation on hand-set inputs. Every level starts at 7 so
// that a change shows; only the listed ones may differ afterwards.
TEST_F(RestartDecision, CutLevelsAfterARestart) {
  struct Change {
    int family;  // -1 Gomory, -2 aggregation
    int level;
  };
  struct Case {
    const char* name;
    int cuts;
    int own_mir;  // MIRCuts; -1 automatic
    int own_gomory;
    double failed;  // against a limit of 10
    int first_tree;
    double a, k, g;
    int switches, columns, rows, ints, bins, bilinear, quick_dive;
    int carry;
    std::vector<Change> changes;
  };
  constexpr int kG = -1, kAgg = -2;
  std::vector<Change> cuts2;
  for (int f : {kCutClique, kCutProjImplied, kCutStrongCG, kCutFlowCover, kCutFlowPath, kCutGUBCover, kCutMIPSep,
                kCutProbeLift, kCutRLT, kCutRelaxLift, kCutBQP, kCutPSD, kCutLiftProject, kCutSymmetry,
                kCutPairVars, kCutZeroHalf, kCutModK, kCutNetwork})
    cuts2.push_back({f, 1});
  for (int f : {kCutCover, kCutImplied, kCutInfProof}) cuts2.push_back({f, 2});
  cuts2.push_back({kG, -3});
  cuts2.push_back({kAgg, 5});
  std::vector<Change> off;
  for (int f : {kCutCover, kCutClique, kCutImplied, kCutProjImplied, kCutStrongCG, kCutFlowCover, kCutFlowPath,
                kCutGUBCover, kCutMIPSep, kCutProbeLift, kCutInfProof, kCutRLT, kCutRelaxLift, kCutBQP, kCutPSD,
                kCutLiftProject, kCutSymmetry, kCutPairVars, kCutZeroHalf, kCutModK, kCutNetwork})
    off.push_back({f, 0});
  auto with = [](std::vector<Change> v, Change c) {
    v.push_back(c);
    return v;
  };
  const Case cases[] = {
      {"cuts 0, many failed", 0, -1, -1, 50, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, {}},
      {"cuts 1, first tree restart", 1, -1, -1, 0, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, {}},
      // MIRCuts set by the user keeps the family's level.
      {"cuts 2", 2, 0, -1, 0, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, cuts2},
      {"cuts 2, MIR automatic", 2, -1, -1, 0, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, with(cuts2, {kCutMIR, 1})},
      {"cuts 3", 3, -1, -1, 0, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, {{kAgg, 5}}},
      {"not reconsidered", -1, -1, -1, 10, 0, 0, 5, 0, 0, 10, 5, 10, 10, 0, 0, 1, {}},
      {"quick dive", -1, -1, -1, 50, 1, 0, 5, 0, 0, 10, 5, 10, 10, 0, 1, 1, {}},
      // Automatic: many failed relaxations turn the cuts off and keep nothing.
      {"many failed", -1, -1, -1, 11, 0, 1, 0, 0, 0, 10, 5, 10, 10, 0, 0, 0,
       with(with(off, {kCutMIR, 0}), {kG, 0})},
      // The tree gained more than twice the cuts: off, the parent's cuts kept unless the
      // relaxation grew much.
      {"tree gain", -1, -1, 2, 0, 1, 1, 5, 0.1, 0, 10, 5, 10, 10, 0, 0, 1, with(off, {kCutMIR, 0})},
      {"tree gain, grown", -1, -1, -1, 0, 1, 1, 5, 0.6, 0, 10, 5, 10, 10, 0, 0, 0,
       with(with(off, {kCutMIR, 0}), {kG, 0})},
      // ... but a wide binary model keeps Gomory cuts at 5 whatever GomoryPasses says.
      {"tree gain, wide binary", -1, 0, 2, 0, 1, 1, 5, 0.1, 0, 200, 10, 200, 190, 0, 0, 1, {{kG, 5}}},
      // Root gain: Gomory -3 and projected implied cuts; much gain per growth adds more.
      {"root gain", -1, -1, -1, 0, 1, 5, 5, 1, 0, 10, 5, 10, 10, 0, 0, 1, {{kG, -3}, {kCutProjImplied, 1}}},
      {"root gain, switches", -1, -1, -1, 0, 1, 5, 2, 1, 5, 10, 5, 10, 10, 0, 0, 1,
       {{kG, -3}, {kCutProjImplied, 1}, {kCutFlowCover, 2}, {kAgg, 5}}},
      {"root gain, large", -1, -1, -1, 0, 1, 5, 2, 0.1, 0, 10, 5, 10, 10, 1, 0, 1,
       {{kG, -3}, {kCutProjImplied, 1}, {kAgg, 5}, {kCutMIR, 2}, {kCutStrongCG, 2}, {kCutFlowCover, 2},
        {kCutFlowPath, 2}, {kCutSymmetry, 2}, {kCutRLT, 2}}},
      {"root gain, large, no bilinear rows", -1, 0, -1, 0, 1, 5, 2, 0.1, 0, 10, 5, 10, 10, 0, 0, 1,
       {{kG, -3}, {kCutProjImplied, 1}, {kAgg, 5}, {kCutStrongCG, 2}, {kCutFlowCover, 2}, {kCutFlowPath, 2},
        {kCutSymmetry, 2}}},
  };
  for (const Case& c : cases) {
    ipar("Cuts", c.cuts);
    ipar("MIRCuts", c.own_mir);
    ipar("GomoryPasses", c.own_gomory);
    CutSettings cut{};
    for (int f = 0; f < kNumCutFamilies; ++f) cut.level[f] = 7;
    cut.gomory = cut.agg_passes = 7;
    RestartCutInputs in{};
    in.nodes = 100;
    in.failed = c.failed;
    in.failed_limit = 10;
    in.first_tree_restart = c.first_tree;
    in.root_gain = c.a;
    in.tree_gain = c.k;
    in.growth = c.g;
    in.switch_count = c.switches;
    in.columns = c.columns;
    in.rows = c.rows;
    in.int_columns = c.ints;
    in.bin_columns = c.bins;
    in.bilinear = c.bilinear;
    in.quick_dive = c.quick_dive;
    EXPECT_EQ(restart_choose_cut_levels(menv(), in, &cut), c.carry) << c.name;
    int want[kNumCutFamilies];
    int want_g = 7, want_agg = 7;
    for (int& v : want) v = 7;
    for (const Change& ch : c.changes) {
      if (ch.family == kG) want_g = ch.level;
      else if (ch.family == kAgg) want_agg = ch.level;
      else want[ch.family] = ch.level;
    }
    for (int f = 0; f < kNumCutFamilies; ++f) EXPECT_EQ(cut.level[f], want[f]) << c.name << " family " << f;
    EXPECT_EQ(cut.gomory, want_g) << c.name;
    EXPECT_EQ(cut.agg_passes, want_agg) << c.name;
  }
}

// The growth the choice reads is that of the state's relaxation, its model plus the
// active cuts as rows, also when no worker holds a relaxation any more (after the tree,
// at every tree restart): read as 0 it asked for cuts at every node.
TEST_F(RestartDecision, CutInputsGrowthCountsTheActiveCuts) {
  EXPECT_EQ(restart_cut_inputs(s_, s_, 100, 100, 5.0).growth, 0.0);
  const int i1[] = {0, 1}, i2[] = {1, 2, 3};
  const double v1[] = {1, 1}, v2[] = {1, 1, 1};
  ASSERT_EQ(cutset_add_new_cut(s_, 2, i1, v1, '<', 3, 0, &s_->cuts->active, 1.0, 1.0, nullptr), 0);
  ASSERT_EQ(cutset_add_new_cut(s_, 3, i2, v2, '<', 3, 0, &s_->cuts->active, 2.0, 1.0, nullptr), 0);
  // No worker has solved a node: none holds a relaxation.
  ASSERT_TRUE(!s_->workers || !s_->workers[0] || !s_->workers[0]->relax);
  // k1: 1 row, 4 nonzeros; with the cuts 3 rows and 9 nonzeros:
  // 1009 / 1004 + 103 / 101 - 2.
  EXPECT_NEAR(restart_cut_inputs(s_, s_, 100, 100, 5.0).growth, 1009.0 / 1004 + 103.0 / 101 - 2, 1e-12);
}

// The event level rises only while restarts may still come.
TEST_F(RestartDecision, EventLevelRises) {
  ipar("Presolve", -1);
  s_->restart_limit = 50;
  restart_note_event_level(s_, 2);
  EXPECT_EQ(s_->restart_level, 2);
  restart_note_event_level(s_, 1);
  EXPECT_EQ(s_->restart_level, 2);
  s_->restart_count = 50;
  restart_note_event_level(s_, 3);
  EXPECT_EQ(s_->restart_level, 2);
  s_->restart_count = 0;
  par("QUOR_PAR_MIPLIM", 1e100);
  restart_note_event_level(s_, 4);
  EXPECT_EQ(s_->restart_level, 2);
}

// The model built for a restart: the model's bounds, an implied equation, a direct cut.
TEST_F(RestartDecision, RestartModelTakesBoundsEquationsAndCuts) {
  // K1 row 4x1 + 6x2 + 3x3 + 5x4 <= 10; with x2 = 1, x3 = 0 and x1 >= 1 in the model:
  // the least activity 10 meets the rhs, so the row becomes an equation.
  ModelData* md = s_->model->Data;
  md->Lb[0] = 1;
  md->Lb[1] = 1;
  md->Ub[2] = 0;
  int ind[] = {0, 3};
  double val[] = {1, 1};
  ASSERT_EQ(cutset_add_new_cut(s_, 2, ind, val, '<', 0, 1, &s_->cuts->direct, 1.0, 1.0, nullptr), 0);
  SolverModel* nm = nullptr;
  ASSERT_EQ(restart_build_model(s_, 0, &nm, nullptr), 0);
  ASSERT_NE(nm, nullptr);
  const ModelData* d = nm->Data;
  EXPECT_EQ(d->NumVars, 4);
  ASSERT_EQ(d->NumConstrs, 2);
  EXPECT_EQ(d->Sense[0], '=');
  EXPECT_EQ(d->Lb[0], 1);
  EXPECT_EQ(d->Lb[1], 1);
  EXPECT_EQ(d->Ub[2], 0);
  EXPECT_EQ(d->Ub[3], 1);
  EXPECT_EQ(d->Sense[1], '<');
  EXPECT_NEAR(d->Rhs[1], 1.0, 1e-12);
  EXPECT_EQ(d->ObjSense, QRX_MAXIMIZE);
  model_free(&nm);
  // An empty domain gives no model.
  s_->domain->infeasible = 1;
  ASSERT_EQ(restart_build_model(s_, 0, &nm, nullptr), 0);
  EXPECT_EQ(nm, nullptr);
}

// The accumulated restart gain: best bound less the state's root bound, plus the
// parent's; a state without a root bound (or a bound of 1e100) adds nothing.
TEST(RestartGain, AddsTheParentsGain) {
  MipState parent{}, t{};
  parent.restart_gain = 2.0;
  t.root_bound_after_cuts = 10.0;
  EXPECT_DOUBLE_EQ(restart_accumulated_gain(&t, 13.0), 3.0);
  t.parent = &parent;
  EXPECT_DOUBLE_EQ(restart_accumulated_gain(&t, 13.0), 5.0);
  EXPECT_DOUBLE_EQ(restart_accumulated_gain(&t, 1e100), 2.0);
  t.root_bound_after_cuts = -1e100;
  EXPECT_DOUBLE_EQ(restart_accumulated_gain(&t, 13.0), 2.0);
}

// A restart whose global domain is empty ends the search: no open node, the bound
// closed.
TEST_F(RestartDecision, EmptyDomainEndsTheSearch) {
  ASSERT_GT(s_->nodes->count, 0);  // the root waits in the store
  s_->domain->infeasible = 1;
  ASSERT_EQ(restart_restart_root(s_, nullptr, nullptr), 0);
  EXPECT_EQ(s_->nodes->count, 0);
  EXPECT_GE(s_->nodes->global_bound, 1e100);
  EXPECT_EQ(s_->restart_count, 1);
  EXPECT_EQ(s_->num_helpers, 0);  // no nested state
}

}  // namespace

// ---- The objective cut ----

// min x1 + 2x2 + 1e-11 x3 + 10 (constant), x1 + x2 >= 1, integers in [0, 5]: an incumbent
// of objective 13 (in the model's terms) and step 1 give x1 + 2x2 + 1e-11 x3 <= 13 - 10 - 1
// = 2; the tiny term stays. Step 0.5 gives no cut.
TEST_F(MipTest, RestartObjectiveCut) {
  double obj[] = {1, 2, 1e-11}, lb[] = {0, 0, 0}, ub[] = {5, 5, 5};
  char vt[] = "III";
  ASSERT_EQ(QRXnewmodel(env_, &model_, "oc", 3, obj, lb, ub, vt, nullptr), 0);
  ASSERT_EQ(QRXsetdblattr(model_, "ObjCon", 10), 0);
  int ind[] = {0, 1};
  double one[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, QRX_GREATER_EQUAL, 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  double x[] = {1, 1, 0};  // objective 13
  ASSERT_EQ(solutionset_pool_insert(s, x, nullptr, 0, 0, 0, nullptr, 13.0), 0);
  for (double step : {1.0, 0.5}) {
    s->obj_step = step;
    SolverModel* nm = nullptr;
    ASSERT_EQ(restart_build_model(s, 1, &nm, nullptr), 0);
    ASSERT_NE(nm, nullptr);
    const ModelData* d = nm->Data;
    if (step == 1.0) {
      ASSERT_EQ(d->NumConstrs, 2);
      EXPECT_EQ(d->Sense[1], '<');
      EXPECT_NEAR(d->Rhs[1], 2.0, 1e-12);
      int nz = 0;
      for (int j = 0; j < 3; ++j)
        for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
          if (d->RowIndex[k] == 1) {
            ++nz;
            EXPECT_EQ(d->ColValue[k], obj[j]);
          }
      EXPECT_EQ(nz, 3);
    } else {
      EXPECT_EQ(d->NumConstrs, 1);
    }
    model_free(&nm);
  }
  tree_free_mip_state(menv(), &s);
}

// ---- MIPLIB ----

class RestartMiplib : public RestartSearch, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestartMiplib, NodeCountRestartReachesThePublishedOptimum) {
  const std::string name = GetParam();
  const double opt = testdata::miplib_optimum(name);
  ASSERT_FALSE(std::isnan(opt));
  // The search on the model itself reads stored data that is scaled and keeps '>' rows
  // negated (flugpl's restart model once came out infeasible from it); vpm2 is too
  // long a search without presolve for the suite.
  for (int presolve : {-1, 0}) {
    if (presolve == 0 && name == "vpm2") continue;
    read_miplib(name);
    set_int("Presolve", presolve);
    set_dbl("QUOR_PAR_MIPLIM", 1);
    set_dbl("MIPGap", 1e-6);
    ASSERT_EQ(QRXoptimize(model_), 0);
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_NEAR(dbl("ObjVal"), opt, tol) << presolve;
    EXPECT_LE(dbl("ObjBound"), opt + tol) << presolve;
    EXPECT_EQ(mipcheck::violation(model_), "") << presolve;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, RestartMiplib,
                         ::testing::Values("p0033", "flugpl", "egout", "stein27", "bell5", "vpm2"),
                         [](const auto& info) { return std::string(info.param); });

// blend2 at the default node budget restarts after 510 nodes; the root LP of its
// restart model once sent the dual simplex round a cycle (shifts removed at the same
// basis again and again) that never ended. The work limit only bounds a failing run.
TEST_F(RestartSearch, Blend2RestartModelRootSolves) {
  const double opt = testdata::miplib_optimum("blend2");
  ASSERT_FALSE(std::isnan(opt));
  if (model_) QRXfreemodel(model_);
  model_ = nullptr;
  ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/blend2.mps.gz").c_str(), &model_), 0);
  set_int("Presolve", -1);
  set_int("Threads", 1);
  set_dbl("QUOR_PAR_MIPLIM", 510);
  set_dbl("MIPGap", 1e-6);
  set_dbl("WorkLimit", 10);
  // The search path that reaches the restart: lifted and sparsified cuts end it sooner.
  set_int("QUOR_PAR_CUTLIFT", 0);
  set_int("QUOR_PAR_CUTSPARSIFY", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_GE(restarts(), 1);
  EXPECT_NEAR(dbl("ObjVal"), opt, 1e-6 * std::max(1.0, std::fabs(opt)));
  EXPECT_EQ(mipcheck::violation(model_), "");
}

// qiu under four threads restarts once at the default node budget, after the first
// state found orbits. Its pool's implied-bound cuts came along into the nested state,
// whose own orbit search ran on the restart model without them and kept other orbit
// members: the nested search closed at -36.46 as "optimal". Pool cuts stay behind
// after symmetry handling; the optimum (MIPLIB's -132.873137) must come out.
TEST_F(RestartSearch, QiuRestartAfterSymmetryKeepsTheOptimum) {
  const double opt = -132.873136947;
  read_miplib("qiu");
  set_int("Threads", 4);
  set_dbl("QUOR_PAR_MIPLIM", 510);
  set_dbl("MIPGap", 1e-6);
  // Only bounds a failing run; the search takes about 4 work units.
  set_dbl("WorkLimit", 60);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_GE(restarts(), 1);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  const double tol = 1e-6 * std::fabs(opt);
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

// Under the smallest node budget the in-tree test runs every ten nodes. The restart
// model keeps every column, so its presolve found the same removals each time and
// blend2 restarted every ten nodes until the restart limit: only removals beyond those
// of the last restart count now.
TEST_F(RestartSearch, Blend2InTreeTestsDoNotRepeatARestart) {
  const double opt = testdata::miplib_optimum("blend2");
  ASSERT_FALSE(std::isnan(opt));
  if (model_) QRXfreemodel(model_);
  model_ = nullptr;
  ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/blend2.mps.gz").c_str(), &model_), 0);
  set_int("Threads", 1);
  set_dbl("QUOR_PAR_MIPLIM", 1);
  set_dbl("MIPGap", 1e-6);
  set_dbl("WorkLimit", 10);
  (void)restarts();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  const int k = restarts();
  EXPECT_GE(k, 1);
  EXPECT_LE(k, 3);
  EXPECT_NEAR(dbl("ObjVal"), opt, 1e-6 * std::max(1.0, std::fabs(opt)));
  EXPECT_EQ(mipcheck::violation(model_), "");
}

// ---- The restart model's memory ----

namespace {

// The scratch of the restart model counts against the environment, so that MemLimit
// holds while it is built: the peak passes what the built model keeps by at least the
// rows' triplet copy (16 bytes a nonzero), and under a limit that leaves room for the
// model but not for the scratch the build answers out of memory, leaving nothing.
TEST(RestartModel, ScratchCountsAgainstMemLimit) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 100.0), 0);  // accounting on
  ASSERT_EQ(QRXstartenv(env), 0);
  // A dense knapsack-like block: 300 binaries, 300 rows, every entry nonzero.
  constexpr int n = 300, m = 300;
  std::vector<double> obj(n, 1.0), lb(n, 0.0), ub(n, 1.0), rhs(m, 40.0), val;
  std::vector<char> vtype(n, 'B'), sense(m, '<');
  std::vector<int> beg(n), len(n, m), ind;
  for (int j = 0; j < n; ++j) {
    beg[static_cast<std::size_t>(j)] = j * m;
    for (int i = 0; i < m; ++i) {
      ind.push_back(i);
      val.push_back(1.0 + (i * 7 + j * 3) % 11);
    }
  }
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXloadmodel(env, &model, "dense", n, m, QRX_MAXIMIZE, 0.0, obj.data(), sense.data(), rhs.data(),
                         beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), vtype.data(), nullptr,
                         nullptr),
            0);
  auto* sm = reinterpret_cast<SolverModel*>(model);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr), 0);
  SolverEnv* e = sm->Env;
  SolverEnv* master = e->Master ? e->Master : e;
  const std::int64_t nz = std::int64_t{n} * m;

  const std::int64_t before = malloc_bytes_in_use(e);
  master->PeakBytes = before;
  SolverModel* nm = nullptr;
  ASSERT_EQ(restart_build_model(s, 0, &nm, nullptr), 0);
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(nm->Data->NumNZs, nz);
  const std::int64_t kept = malloc_bytes_in_use(e) - before;
  EXPECT_GE(malloc_peak_bytes(e) - before - kept, 16 * nz);
  model_free(&nm);

  param_dbl<kParMemLimit>(master) = static_cast<double>(before + kept + 4 * nz) / 1e9;
  EXPECT_EQ(restart_build_model(s, 0, &nm, nullptr), 10001);
  EXPECT_EQ(nm, nullptr);
  if (nm) model_free(&nm);
  EXPECT_EQ(malloc_bytes_in_use(e), before);
  param_dbl<kParMemLimit>(master) = 100.0;

  tree_free_mip_state(e, &s);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

}  // namespace

// ---- The in-tree test ----

namespace {

// The limits of the in-tree test: a fifth of the columns and rows (10 each on small
// models), divided by the progress of the bound towards the incumbent.
TEST(RestartInTree, Limits) {
  struct Case {
    int columns, rows;
    double inc, bb, last, root;
    int lc, lr;
  };
  const Case cases[] = {
      {54, 54, 1e100, 0, -1e100, 0, 10, 10},  // small model, no incumbent
      {100, 55, 1e100, 0, -1e100, 0, 20, 11},
      {100, 60, 100, 0.01, 0, 0, 2, 1},     // bound stood still since the last attempt: /10
      {100, 60, 100, 5, -1e100, 0, 5, 3},     // gained 5, gap 95: /4
      {100, 60, 100, 20, -1e100, 0, 6, 4},    // 20, gap 80: /3
      {100, 60, 100, 30, -1e100, 0, 10, 6},   // 30, gap 70: /2
      {100, 60, 100, 40, -1e100, 0, 20, 12},  // 40, gap 60: undivided
  };
  for (const Case& c : cases) {
    int lc = -1, lr = -1;
    (void)restart_intree_limits(c.columns, c.rows, c.inc, c.bb, c.last, c.root, &lc, &lr);
    EXPECT_EQ(lc, c.lc) << c.columns << " " << c.bb;
    EXPECT_EQ(lr, c.lr) << c.rows << " " << c.bb;
  }
}

// Sixty binaries on a chain of packing rows x_j + x_{j+1} <= 1. Fixing forty of them
// in the global domain lets presolve remove more than the 12 columns a fifth allows:
// restart. An empty domain ends the search: no open node, no incumbent so infeasible.
class RestartInTreeState : public MipTest {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    const int n = 60;
    std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> vt(n, 'B');
    for (int j = 0; j < n; ++j) obj[static_cast<std::size_t>(j)] = 1 + j % 7;
    ASSERT_EQ(QRXnewmodel(env_, &model_, "chain", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    for (int j = 0; j + 1 < n; ++j) {
      int ind[] = {j, j + 1};
      double one[] = {1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, QRX_LESS_EQUAL, 1, nullptr), 0);
    }
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 510), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Presolve", -1), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  }
  void TearDown() override {
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  MipState* s_ = nullptr;
};

TEST_F(RestartInTreeState, PresolvedDomainDecides) {
  s_->explored = 1000;
  for (int j = 0; j < 40; ++j) s_->domain->ub[j] = 0;
  EXPECT_EQ(restart_restart_in_tree(s_, nullptr), 1);
  EXPECT_EQ(s_->intree_mark, 1000);
  EXPECT_EQ(s_->status, kMipInProgress);
  // Learnt cuts wait for a restart: nothing is tried, the mark stays.
  s_->explored = 2000;
  int ind[] = {0, 2};
  double val[] = {1, 1};
  ASSERT_EQ(cutset_add_new_cut(s_, 2, ind, val, '<', 0, 1, &s_->cuts->direct, 1.0, 1.0, nullptr), 0);
  EXPECT_EQ(restart_restart_in_tree(s_, nullptr), 0);
  EXPECT_EQ(s_->intree_mark, 1000);
}

TEST_F(RestartInTreeState, EmptyDomainEndsTheSearch) {
  ASSERT_GT(s_->nodes->count, 0);
  s_->domain->infeasible = 1;
  EXPECT_EQ(restart_restart_in_tree(s_, nullptr), 0);
  EXPECT_EQ(s_->nodes->count, 0);
  EXPECT_GE(s_->nodes->global_bound, 1e100);
  EXPECT_EQ(s_->status, kMipInfeasible);
}

}  // namespace

// ---- A restart right after the root ----

namespace {

// Restarts on at the default budget, presolve automatic, no cuts and no heuristics
// (dual reductions off on request): *out is the search state after its root.
void solve_root_for_restart(QRXmodel* m, SolverModel* sm, bool dual_off, MipState** out) {
  QRXenv* e = QRXgetenv(m);
  ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_MIPLIM", 510), 0);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", -1), 0);
  ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
  ASSERT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
  if (dual_off) {
    ASSERT_EQ(QRXsetintparam(e, "DualReductions", 0), 0);
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, out, nullptr), 0);
  ASSERT_EQ(node_install_processor(*out), 0);
  ASSERT_EQ(root_solve_root(*out, nullptr), 0);
  ASSERT_EQ((*out)->status, kMipInProgress);
}

}  // namespace

// Six knapsack rows over 36 binaries, cuts and heuristics off so the root stays open.
// Once the root is solved it waits in the store holding its result; a restart then
// must leave only the nested root to search: the first level's root goes with the rest
// of its tree, or the search would run both trees.
TEST_F(MipTest, RootRestartLeavesOnlyTheNestedRoot) {
  const int n = 36;
  std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
  std::vector<char> vt(n, 'B');
  for (int j = 0; j < n; ++j) obj[static_cast<std::size_t>(j)] = 5 + (j * 7) % 13;
  ASSERT_EQ(QRXnewmodel(env_, &model_, "knaps", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  for (int r = 0; r < 6; ++r) {
    std::vector<int> ind;
    std::vector<double> val;
    double sum = 0;
    for (int j = r; j < n; j += 3) {
      ind.push_back(j);
      val.push_back(3 + (j * 5 + r) % 11);
      sum += val.back();
    }
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), QRX_LESS_EQUAL,
                           std::floor(sum / 2) + 0.5, nullptr),
              0);
  }
  MipState* s = nullptr;
  solve_root_for_restart(model_, model(), false, &s);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(s->nodes->count, 1);
  ASSERT_EQ(s->nodes->open[0], s->root_node);
  ASSERT_NE(s->root_node->result, nullptr);
  const double bb = tree_best_bound(s, 0), root_bound = s->root_bound_after_cuts;
  ASSERT_GT(root_bound, -1e100);

  ASSERT_EQ(restart_restart_root(s, nullptr, nullptr), 0);
  ASSERT_EQ(s->status, kMipInProgress);
  MipState* nested = s->origin;
  ASSERT_NE(nested, s);
  // The restart recorded what the search had gained beyond the root, and the nested
  // root's stall rule runs with the after-restart constants.
  EXPECT_DOUBLE_EQ(s->restart_gain, bb - root_bound);
  RootStall st{0.01, 1.0, 0.0, -1e100, 0, 0, 0, false};
  root_stall_constants(nested, &st);
  EXPECT_TRUE(st.watch);
  EXPECT_LT(st.w, 0.01);
  EXPECT_EQ(s->root_node, nullptr);
  ASSERT_GE(s->nodes->count, 1);
  for (int k = 0; k < s->nodes->count; ++k) EXPECT_EQ(s->nodes->open[k]->owner, nested) << k;
  tree_free_mip_state(menv(), &s);
}

// 24 binaries and 12 integers in [0, 5] over six rows. After the root, half the
// binaries are fixed in the global domain: the restart model takes those bounds, so its
// presolve drops them and the nested state's columns are renumbered. Its column types
// must be read from its own model: taken from the restart model by position, integer
// columns of range [0, 5] were typed binary and the cut loop cut off feasible points.
TEST_F(MipTest, RestartModelFromTheDomainKeepsColumnTypes) {
  const int nb = 24, ni = 12, n = nb + ni;
  std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
  std::vector<char> vt(n, 'B');
  for (int j = 0; j < n; ++j) {
    obj[static_cast<std::size_t>(j)] = 3 + (j * 5) % 9 - (j % 3 == 0 ? 9 : 0);
    if (j >= nb) {
      ub[static_cast<std::size_t>(j)] = 5;
      vt[static_cast<std::size_t>(j)] = 'I';
    }
  }
  ASSERT_EQ(QRXnewmodel(env_, &model_, "mixed", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  for (int r = 0; r < 12; ++r) {
    std::vector<int> ind;
    std::vector<double> val;
    double sum = 0;
    for (int j = r % 3; j < n; j += 3) {
      ind.push_back(j);
      val.push_back(j < nb ? 2 + (j * 3 + r) % 7 : 3 + (j + r) % 5);
      sum += val.back() * ub[static_cast<std::size_t>(j)];
    }
    // Packing rows and covering rows: neither side of any column is free.
    const bool cover = r % 2 == 1;
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(),
                           cover ? QRX_GREATER_EQUAL : QRX_LESS_EQUAL,
                           cover ? std::floor(sum / 4) + 0.5 : std::floor(sum / 2) + 0.5, nullptr),
              0);
  }
  // Fixings made by hand below stand for the search's own: no reduction of the root
  // may rest on the columns' freedom.
  MipState* s = nullptr;
  solve_root_for_restart(model_, model(), true, &s);
  ASSERT_FALSE(HasFatalFailure());
  int fixed = 0;
  for (int j = 0; j < nb; j += 4, ++fixed) s->domain->ub[j] = 0;

  ASSERT_EQ(restart_restart_root(s, nullptr, nullptr), 0);
  ASSERT_EQ(s->status, kMipInProgress);
  MipState* nested = s->origin;
  ASSERT_NE(nested, s) << s->nodes->count << " " << s->nodes->global_bound << " " << s->restart_count;
  const ModelData* d = nested->model->Data;
  EXPECT_LE(d->NumVars, n - fixed);  // the fixed binaries are gone
  int integers = 0;
  for (int j = 0; j < d->NumVars; ++j) {
    const char t = nested->col_types[j];
    if (t == 'B') {
      EXPECT_GE(nested->domain->lb[j], 0.0) << j;
      EXPECT_LE(nested->domain->ub[j], 1.0) << j;
    }
    EXPECT_EQ(t == 'C', d->VType[j] == 'C') << j;
    integers += d->VType[j] == 'I' && d->Ub[j] > 1;
  }
  EXPECT_GT(integers, 0);
  tree_free_mip_state(menv(), &s);
}

namespace {

// Two copies of one knapsack that share an integer column z: copy a over x0..x5, copy
// b over x6..x11, each row sum w x - 4 z <= 9, z in [0, 3] at cost 3, maximise the
// values of both copies (even weights against odd capacities keep the LP fractional). Swapping the copies (z fixed) maps the model onto itself and
// no row holds columns of both: a restart presolve may merge copy b into copy a.
constexpr double kCopyWeight[6] = {4, 6, 8, 10, 12, 14};
constexpr double kCopyValue[6] = {5, 7, 10, 12, 15, 16};

void two_copies(QRXenv* env, QRXmodel** m) {
  std::vector<double> obj(13), lb(13, 0.0), ub(13, 1.0);
  std::string vt(12, 'B');
  vt += 'I';
  for (int j = 0; j < 12; ++j) obj[static_cast<std::size_t>(j)] = -kCopyValue[j % 6];
  obj[12] = 3;
  ub[12] = 3;
  ASSERT_EQ(QRXnewmodel(env, m, "copies", 13, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
  for (int c = 0; c < 2; ++c) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int i = 0; i < 6; ++i) ind.push_back(6 * c + i), val.push_back(kCopyWeight[i]);
    ind.push_back(12), val.push_back(-4);
    ASSERT_EQ(QRXaddconstr(*m, 7, ind.data(), val.data(), QRX_LESS_EQUAL, 9, nullptr), 0);
  }
}

// The optimum by enumeration: for each z the best knapsack of capacity 9 + 4z, twice
// (-41: z = 3 and in each copy the items of weights 8 and 12, values 10 + 15).
double two_copies_optimum() {
  double best = 1e100;
  for (int z = 0; z <= 3; ++z) {
    double one = 0;
    for (int s = 0; s < 64; ++s) {
      double w = 0, v = 0;
      for (int i = 0; i < 6; ++i)
        if (s >> i & 1) w += kCopyWeight[i], v += kCopyValue[i];
      if (w <= 9 + 4 * z) one = std::max(one, v);
    }
    best = std::min(best, 3.0 * z - 2 * one);
  }
  return best;
}

}  // namespace

// The root's symmetry search finds the copy swap (a row-disjoint involution moving the
// twelve copy columns); the restart presolve merges the six columns of copy b into
// copy a (its row goes) and keeps the optimum. A global change that broke the symmetry
// (counted on the record) leaves the copies apart: a fixing that kept one member of an
// orbit would, through the merge, hold for its image too.
TEST_F(MipTest, RestartMergesTheColumnsOfASymmetricCopy) {
  for (const int breaks : {0, 1}) {
    two_copies(env_, &model_);
    ASSERT_FALSE(HasFatalFailure());
    MipState* s = nullptr;
    solve_root_for_restart(model_, model(), false, &s);
    ASSERT_FALSE(HasFatalFailure());
    const SymmetryStructure* st = symmetry_structure_of(s);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->moved_by_kind[0], 12);
    // The root found no solution (heuristics off): what the restart ends with is its own.
    ASSERT_GT(tree_incumbent_objective(s), two_copies_optimum() + 1e-6);
    s->symm->breaks = breaks;
    ASSERT_EQ(restart_restart_root(s, nullptr, nullptr), 0);
    if (breaks == 0) {
      EXPECT_EQ(s->symm->merged, 6);
      // Copy a with z is one row: the restart presolve solves it exactly and the search
      // takes its solution, the enumerated optimum.
      EXPECT_EQ(s->origin, s);
      EXPECT_NEAR(tree_incumbent_objective(s), two_copies_optimum(), 1e-9);
    } else {
      EXPECT_EQ(s->symm->merged, 0);
    }
    tree_free_mip_state(menv(), &s);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}
