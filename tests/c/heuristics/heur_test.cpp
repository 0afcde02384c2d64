// The heuristic dispatcher's rules (budgets, reference sizes, node gates, the forced
// list, the bandit), the RINS effort rules and the column floor, the incumbent
// improvement and its shift-and-repair, the repair by sub-MIP, and the Lagrangian
// penalty search, on small hand-worked models.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <vector>

#include "heur_fixture.h"
#include "heuristics/heur.h"
#include "mip/context.h"
#include "mip/heursource.h"
#include "heuristics/improve.h"
#include "heuristics/lagrange.h"
#include "heuristics/rins.h"
#include "mip/solutionset.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

TEST(HeurBudgets, Table) {
  struct Case {
    const char* what;
    double H;
    int quick, root;
    double rows, cols, W, h, n, g, d;
    int level;
    double A, B;
  };
  const Case cases[] = {
      // 1000 x 1000 is nearest to reference 0: effort H, plus the top-level extra.
      {"root k=0", 0.05, 0, 1, 1000, 1000, 1e6, 0, 0, 1, 1e100, 0, 0.05 * 1e6 + 1e7, 0.05 * 1e6 + 1e7},
      {"root k=2", 0.05, 0, 1, 10000, 20000, 1e6, 0, 0, 1, 1e100, 0, 0.1 * 1e6 + 1e7, 0.1 * 1e6 + 1e7},
      {"quick dive at 0.05", 0.05, 1, 1, 1000, 1000, 1e6, 0, 0, 1, 1e100, 0, 0, 0},
      {"quick dive off the default", 0.06, 1, 1, 1000, 1000, 1e6, 0, 0, 1, 1e100, 0, 0.06e6 + 1e7, 0.06e6 + 1e7},
      {"node H>=0.25", 0.5, 0, 0, 10, 10, 100, 80, 5, 1, 0, 0, 0.25 * 100 + 1e7, 0.25 * 100 + 1e7},
      {"node g<0.01", 0.05, 0, 0, 10, 10, 100, 0, 5, 0.005, 0, 1, 0.05 * 100 + 1e5, 0.2 * 100 + 1e5},
      {"node g<0.05", 0.05, 0, 0, 10, 10, 100, 0, 5, 0.02, 0, 0, 0.05 * 100 + 1e7, 0.1 * 100 + 1e7},
      {"node g<0.1", 0.05, 0, 0, 10, 10, 100, 0, 5, 0.07, 0, 0, 0.05 * 100 + 1e7, 0.05 * 100 + 1e7},
      {"node recent incumbent", 0.05, 0, 0, 10, 10, 100, 0, 20000, 0.5, 10, 0, 2.5 + 1e7, 0.025 * 100 + 0.025 * 100 + 1e7},
      {"node old incumbent", 0.05, 0, 0, 10, 10, 100, 0, 20000, 0.5, 1e100, 0, 2.5 + 1e7, 2.5 + 1e7},
  };
  for (const Case& c : cases) {
    const HeurBudgets b = heur_budgets(c.H, 1.0, c.quick, c.root, c.rows, c.cols, c.W, c.h, c.n, c.g, c.d, c.level);
    EXPECT_DOUBLE_EQ(b.A, c.A) << c.what;
    EXPECT_DOUBLE_EQ(b.B, c.B) << c.what;
  }
  // An equal distance later in the table wins.
  EXPECT_EQ(heur_reference_size(1000, 1000), 0);
  EXPECT_EQ(heur_reference_size(192000, 230000), 5);
}

TEST(HeurGates, NodeZeroMeetsOnlyFourRotatingEntries) {
  const int list[] = {kHeurLagrange, kHeurFixLpPoint, kHeurGreedy, kHeurRoundRepair, kHeurRinsDive, kHeurFixDive0,
                      kHeurFixDive1, kHeurFixDive2, kHeurFixRootRange, kHeurImprove, kHeurCardTwoOpt};
  std::vector<int> met;
  for (int s : list)
    if (heur_rotating_gate(s, 0, 0, 0)) met.push_back(s);
  EXPECT_EQ(met, (std::vector<int>{kHeurLagrange, kHeurRoundRepair, kHeurRinsDive, kHeurFixDive0}));
  // Root calls: the dives and the root-range fixing only in the final call.
  EXPECT_FALSE(heur_rotating_gate(kHeurFixDive1, 1, 0, 0));
  EXPECT_TRUE(heur_rotating_gate(kHeurFixDive1, 1, 1, 0));
  EXPECT_TRUE(heur_rotating_gate(kHeurFixLpPoint, 1, 0, 0));
  // Spacing past 1000 nodes.
  EXPECT_TRUE(heur_rotating_gate(kHeurFixLpPoint, 0, 0, 97 * 11 + 4));
  EXPECT_FALSE(heur_rotating_gate(kHeurFixLpPoint, 0, 0, 11 * 97 + 4 + 11));
  EXPECT_FALSE(heur_rotating_gate(kHeurRoundRepair, 0, 0, 91 * 12));
}

TEST(HeurGates, ForcedList) {
  for (int s = 0; s < kHeurSourceCount; ++s) EXPECT_FALSE(heur_forced(23, s)) << s;
  EXPECT_TRUE(heur_forced(8, kHeurFixLpPoint));
  EXPECT_FALSE(heur_forced(8, kHeurFixContinuous));
  EXPECT_TRUE(heur_forced(-1, kHeurLurkingBound));
  EXPECT_FALSE(heur_forced(-1, kHeurRins));
  EXPECT_FALSE(heur_forced(0, kHeurFixLpPoint));
}

TEST(HeurGates, Bandit) {
  struct Case {
    double s0, s1, c0, c1;
    int v;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1},    // variant 1 untried
      {0, 0, 0, 3, 0},    // variant 0 untried
      {1, 3, 4, 4, 1},    // equal counts: the better rate
      {3, 1, 4, 4, 0},
      {2, 0, 2, 20, 0},   // exploration term of the rarely tried variant
      {5, 5, 10, 10, 0},  // a tie keeps variant 0
  };
  for (const Case& c : cases) EXPECT_EQ(heur_bandit_choose(c.s0, c.s1, c.c0, c.c1), c.v) << c.s0 << c.s1 << c.c0;
}

TEST(HeurTable, RowsAndStandins) {
  for (int s = 0; s < kHeurSourceCount; ++s)
    if (const HeurEntry* e = heur_entry(s)) {
      EXPECT_EQ(e->source, s);
    }
  for (int s : {kHeurLowerBoundFix, kHeurPump, kHeurGreedy, kHeurRinsDive, kHeurFixDive0, kHeurFixDive1, kHeurFixDive2,
                kHeurRins, kHeurRinsRandom, kHeurRins2, kHeurPoolAverage, kHeurGuidedRins, kHeurHailMary, kHeurZeroObj,
                kHeurMinRel, kHeurHint, kHeurBlind, kHeurBinary, kHeurShort, kHeurObjFix, kHeurIntToBin, kHeurRelax,
                kHeurLurkingBound})
    EXPECT_EQ(heur_entry(s)->built, 1) << s;
  EXPECT_EQ(heur_entry(-1), nullptr);
  EXPECT_EQ(heur_entry(kHeurSourceCount), nullptr);
  EXPECT_EQ(heur_entry(127), nullptr);
}

TEST(HeurBefore, AllowanceLimit) { EXPECT_DOUBLE_EQ(heur_before_limit(0, 10000, 1000, 2000), 4e8); }

TEST(RinsEffort, FractionSteps) {
  struct Case {
    double f;
    int s;
    double out;
  };
  const Case cases[] = {{0.98, 3, 0.99}, {0.12, -5, 0.1}, {0.5, 0, 0.5}, {0.5, 2, 0.52}, {0.05, 1, 0.06}};
  for (const Case& c : cases) EXPECT_NEAR(rins_adapt_fraction(c.f, c.s), c.out, 1e-12) << c.f << " " << c.s;
  EXPECT_EQ(rins_step_up(-3), -2);
  EXPECT_EQ(rins_step_up(2), 1);
  EXPECT_EQ(rins_step_down(3), 2);
  EXPECT_EQ(rins_step_down(-2), -1);
}

// ---- On a state ----

// n binaries, min -sum x subject to x0 + x1 <= 1.
Model binaries(int n) {
  Model m{std::vector<double>(n, -1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'),
          {}};
  std::vector<double> a(n, 0.0);
  a[0] = a[1] = 1;
  m.rows.push_back({a, '<', 1});
  return m;
}

class HeurState : public HeurTest {
 protected:
  int install(const std::vector<double>& x) {
    int res = 0;
    EXPECT_EQ(solutionset_install_incumbent(s_, nullptr, x.data(), 0, kHeurRoundLp, 0, 0, 0, &res, nullptr), 0);
    return res;
  }
  double stat_calls() const {
    double c = 0;
    for (int s = 0; s < kHeurSourceCount; ++s) c += s_->stats[kHeurStatCalls + s];
    return c;
  }
};

TEST_F(HeurState, HeuristicsZeroRunsNothingAndLeavesThePhaseStopped) {
  setup(binaries(4));
  set_result({0.5, 0.5, 1, 1}, {}, -3);
  ASSERT_EQ(QRXsetdblparam(qenv(), "Heuristics", 0), 0);
  WorkTimer t{};
  EXPECT_EQ(heur_dispatch_node(node_, nullptr, 1, &t), 0);
  EXPECT_EQ(stat_calls(), 0);
  EXPECT_FALSE(meter_is_running(&s_->meters[kHeurPhaseMeter]));
  EXPECT_EQ(heur_run_before_relaxation(node_, nullptr, 1, s_->meters + kHeurMeterBase, s_->stats, &t), 0);
  EXPECT_EQ(stat_calls(), 0);
  // With the default the roundings run and find the optimum.
  ASSERT_EQ(QRXsetdblparam(qenv(), "Heuristics", 0.05), 0);
  EXPECT_EQ(heur_dispatch_node(node_, nullptr, 1, &t), 0);
  EXPECT_EQ(s_->stats[kHeurStatCalls + kHeurRoundLp], 1);
  EXPECT_FALSE(meter_is_running(&s_->meters[kHeurPhaseMeter]));
  ASSERT_NE(tree_incumbent_vector(s_), nullptr);
  EXPECT_DOUBLE_EQ(tree_incumbent_objective(s_), -3);
}

// The improvement phase (MIPFocus 4, reached only through the ImproveStart settings)
// with QUOR_PAR_IMPROVEMETHOD set: a node call with a start vector runs the roundings,
// the rotating list and the guided RINS, and nothing after them. The same call outside
// the phase runs RINS (node count 0 is a multiple of RINS) but not yet the guided RINS.
TEST_F(HeurState, ImprovementPhaseNodeCallsRunGuidedRinsOnly) {
  constexpr int n = 40;
  const auto ran = [&](int s) { return s_->stats[kHeurStatCalls + s]; };
  for (int focus : {0, 4}) {
    SCOPED_TRACE(focus);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(n));
    std::vector<double> x(n, 1.0), lp(n, 1.0);
    x[0] = x[1] = 0;  // one short of the optimum, so the search is not over
    lp[0] = lp[1] = 0.5;
    ASSERT_EQ(install(x), kInstallAccepted);
    MipNode* child = nullptr;
    ASSERT_EQ(node_create_child(s_, node_, &child), 0);
    ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
    child->data->keeps_bounds = 1;
    MipNode* root = node_;
    node_ = child;
    set_result(lp, {}, -static_cast<double>(n - 1));
    node_ = root;
    param_int<param_row("MIPFocus")>(menv()) = focus;
    param_int<param_row("QUOR_PAR_IMPROVEMETHOD")>(menv()) = 1;
    ASSERT_EQ(QRXsetintparam(qenv(), "RINS", 10), 0);
    WorkTimer t{};
    EXPECT_EQ(heur_dispatch_node(child, nullptr, 0, &t), 0);
    EXPECT_EQ(ran(kHeurRoundLp), 1);
    EXPECT_EQ(ran(kHeurGuidedRins), focus == 4 ? 1 : 0);
    EXPECT_EQ(ran(kHeurRins), focus == 4 ? 0 : 1);
    if (focus == 4) {
      const int allowed[] = {kHeurRoundLp,  kHeurRoundRepair, kHeurLowerBoundFix, kHeurQubo,        kHeurShort,
                             kHeurLagrange, kHeurFixLpPoint,  kHeurGreedy,        kHeurRinsDive,    kHeurFixDive0,
                             kHeurFixDive1, kHeurFixDive2,    kHeurFixRootRange,  kHeurImprove,     kHeurCardTwoOpt,
                             kHeurGuidedRins};
      for (int s = 0; s < kHeurSourceCount; ++s)
        if (std::find(std::begin(allowed), std::end(allowed), s) == std::end(allowed)) {
          EXPECT_EQ(ran(s), 0) << s;
        }
    }
    child->parent->live_children -= 1;
    node_free_parts(menv(), child, 0);
  }
}

// A final root call on a model whose relaxation leaves two columns fractional, with
// each allocation in turn refused (sampled past the first ones): the call ends with 0
// or 10001, and once the state is freed nothing the heuristics took is left.
TEST_F(HeurState, RefusedMemoryEndsTheCallWith10001AndLeaksNothing) {
  constexpr int n = 40;
  std::vector<double> lp(n, 1.0);
  lp[0] = lp[1] = 0.5;
  const auto prepare = [&] {
    setup(binaries(n));
    set_result(lp, {}, -static_cast<double>(n - 1));
  };
  const auto call = [&] {
    WorkTimer t{};
    return heur_dispatch_node(node_, nullptr, 1, &t);
  };
  const auto drop = [&] {
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  };
  const long live = budget_.live.load();
  prepare();
  const long calls = budget_.calls.load();
  ASSERT_EQ(call(), 0);
  const long total = budget_.calls.load() - calls;
  drop();
  ASSERT_EQ(budget_.live.load(), live);
  int failed = 0;
  const long stride = std::max(1L, total / 100);
  for (long k = 0; k < total; k += (k < 30 ? 1 : stride)) {
    prepare();
    budget_.allowed = k;
    const int rc = call();
    budget_.allowed = -1;
    EXPECT_TRUE(rc == 0 || rc == 10001) << "k=" << k << " rc=" << rc;
    failed += rc == 10001;
    drop();
    ASSERT_EQ(budget_.live.load(), live) << "k=" << k;
  }
  EXPECT_GT(failed, 0);
}

// Rows in place of the table's: each records its call, and the row of source `failing`
// answers `code`.
struct RecordingRows {
  static inline int failing = -1;
  static inline int code = 0;
  static inline std::vector<int> called;
  static inline std::vector<double> budgets;  // of the calls, in order
  static int run(HeurCall* c) {
    called.push_back(c->source);
    budgets.push_back(c->budget);
    return c->source == failing ? code : 0;
  }
  static const HeurEntry* lookup(int s) {
    static HeurEntry rows[kHeurSourceCount];
    if (!heur_entry(s)) return nullptr;
    rows[s] = HeurEntry{s, "recording", run, 1};
    return &rows[s];
  }
};

// The second heuristic of a final root call fails: out of memory and a callback error
// end the call with their code, any other error ends it with 0 and leaves the search
// running; either way nothing after it runs and the meters are stopped. The next call
// runs the whole sequence again.
TEST_F(HeurState, HeuristicErrorsEndTheCall) {
  struct Case {
    int code, returned;
  };
  const Case cases[] = {{10001, 10001}, {10011, 10011}, {10003, 0}, {10005, 0}, {10024, 0}, {1, 0}};
  const auto dispatch = [&] {
    WorkTimer t{};
    int rins_step = 0, guided_step = 0;
    RinsSwitches sw{1, 1, 1, 1};
    return heur_dispatch_rows(RecordingRows::lookup, node_, nullptr, nullptr, 0, 1, &rins_step, &sw, &guided_step, 0,
                              s_->meters, s_->meters + kHeurMeterBase, s_->stats, &t);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(4));
    set_result({0.5, 0.5, 1, 1}, {}, -3);
    RecordingRows::failing = kHeurRoundRepair;
    RecordingRows::code = c.code;
    RecordingRows::called.clear();
    EXPECT_EQ(dispatch(), c.returned);
    EXPECT_EQ(RecordingRows::called, (std::vector<int>{kHeurRoundLp, kHeurRoundRepair}));
    EXPECT_EQ(s_->stats[kHeurStatCalls + kHeurRoundRepair], 1);
    EXPECT_EQ(s_->stats[kHeurStatFound + kHeurRoundRepair], 0);
    EXPECT_FALSE(meter_is_running(&s_->meters[kHeurPhaseMeter]));
    EXPECT_FALSE(meter_is_running(&s_->meters[kHeurMeterBase + kHeurRoundRepair]));
    EXPECT_EQ(s_->status, kMipInProgress);
  }
  RecordingRows::code = 0;
  RecordingRows::called.clear();
  EXPECT_EQ(dispatch(), 0);
  EXPECT_GT(RecordingRows::called.size(), 2u);
  EXPECT_EQ(RecordingRows::called[2], kHeurLowerBoundFix);
  RecordingRows::failing = -1;
}

// A root call inside the cut loop runs the sequence with the root's gates, not just the
// roundings: lower-bound fixing and the rotating list's root entries, while the
// final-only heuristics (the dives, fixing by branching scores or integral first, the
// pump) wait for the final call. Once the heuristics' phase work passes the root budget
// A, a cut-loop call is back to steps 1-5, and a final call without incumbent keeps
// only the dives of the list.
TEST_F(HeurState, RootCutLoopCallsRunTheSequenceWithinTheRootBudget) {
  struct Case {
    int final_root;
    double phase_work;
    std::vector<int> expected;
  };
  const std::vector<int> head = {kHeurRoundLp, kHeurRoundRepair, kHeurLowerBoundFix};
  const std::vector<int> list = {kHeurLagrange, kHeurFixLpPoint, kHeurGreedy, kHeurRoundRepair};
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<int> dives = {kHeurFixDive0, kHeurFixDive1, kHeurFixDive2};
  const Case cases[] = {
      {0, 0, cat(head, list)},
      {0, 1e8, head},
      {1, 1e8, cat(head, dives)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.final_root << " " << c.phase_work);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(4));
    set_result({0.5, 0.5, 1, 1}, {}, -3);
    s_->meters[kHeurPhaseMeter].work = c.phase_work;
    RecordingRows::failing = -1;
    RecordingRows::called.clear();
    WorkTimer t{};
    int rins_step = 0, guided_step = 0;
    RinsSwitches sw{1, 1, 1, 1};
    ASSERT_EQ(heur_dispatch_rows(RecordingRows::lookup, node_, nullptr, nullptr, 0, c.final_root, &rins_step, &sw,
                                 &guided_step, 0, s_->meters, s_->meters + kHeurMeterBase, s_->stats, &t),
              0);
    std::vector<int> got = RecordingRows::called;
    if (c.final_root) {
      // The final call's own steps after the list are checked elsewhere: keep steps 1-6.
      got.erase(std::remove_if(got.begin(), got.end(),
                               [&](int s) {
                                 return std::find(c.expected.begin(), c.expected.end(), s) == c.expected.end();
                               }),
                got.end());
      EXPECT_NE(std::find(RecordingRows::called.begin(), RecordingRows::called.end(), kHeurFixBranchScores),
                RecordingRows::called.end());
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(meter_is_running(&s_->meters[kHeurPhaseMeter]));
  }
  RecordingRows::called.clear();
}

// The set-partitioning search runs on a worker's call once the root has found the
// model to be pure set partitioning, 100 nodes are solved, QUOR_PAR_BINHEUR is on and
// half the total work less its own reaches 1e8; any one condition missing keeps it off.
TEST_F(HeurState, SetPartitioningSearchGate) {
  struct Case {
    int flag;
    double solved;
    int binheur;
    double total;
    bool runs;
  };
  const Case cases[] = {
      {1, 100, 1, 3e8, true},  {0, 100, 1, 3e8, false}, {1, 99, 1, 3e8, false},
      {1, 100, 0, 3e8, false}, {1, 100, 1, 1.9e8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flag << " " << c.solved << " " << c.binheur << " " << c.total);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(4));
    set_result({0.5, 0.5, 1, 1}, {}, -3);
    ASSERT_GT(s_->workers_created, 0);
    s_->set_partitioning = c.flag;
    s_->finished = c.solved;
    s_->meters[0].work = c.total;
    param_int<param_row("QUOR_PAR_BINHEUR")>(menv()) = c.binheur;
    RecordingRows::failing = -1;
    RecordingRows::called.clear();
    WorkTimer t{};
    int rins_step = 0, guided_step = 0;
    RinsSwitches sw{1, 1, 1, 1};
    ASSERT_EQ(heur_dispatch_rows(RecordingRows::lookup, node_, s_->workers[0], nullptr, 0, 1, &rins_step, &sw,
                                 &guided_step, 0, s_->meters, s_->meters + kHeurMeterBase, s_->stats, &t),
              0);
    const auto& called = RecordingRows::called;
    EXPECT_EQ(std::count(called.begin(), called.end(), kHeurSetPartition), c.runs ? 1 : 0);
  }
  RecordingRows::called.clear();
}

// A tree node's call runs on its worker's records: the worker's statistics and meters
// take the heuristics' calls and work (the state's stay untouched until the merge), and
// the worker's RINS switches decide which RINS heuristics may run. At node count 1000
// (the node's sequence 999) with an incumbent, RINS variant 1, variant 0 (both source
// 23) and the guided RINS are all due; a switch that is off keeps its heuristic out,
// and the node's events name exactly the heuristics that ran.
TEST_F(HeurState, NodeCallsUseTheWorkersMetersStatisticsAndSwitches) {
  constexpr int n = 40;
  struct Case {
    RinsSwitches sw;
    double rins_calls, guided_calls;
    int events;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 2, 1, kNodeEventRins0 | kNodeEventRins1 | kNodeEventGuided},
      {{1, 0, 1, 1}, 1, 1, kNodeEventRins0 | kNodeEventGuided},
      {{0, 1, 1, 1}, 1, 1, kNodeEventRins1 | kNodeEventGuided},
      {{1, 1, 1, 0}, 2, 0, kNodeEventRins0 | kNodeEventRins1},
      {{0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw.rins0 << c.sw.rins1 << c.sw.guided);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(n));
    std::vector<double> x(n, 1.0), lp(n, 1.0);
    x[0] = x[1] = 0;
    lp[0] = lp[1] = 0.5;
    ASSERT_EQ(install(x), kInstallAccepted);
    MipNode* child = nullptr;
    ASSERT_EQ(node_create_child(s_, node_, &child), 0);
    ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
    child->data->keeps_bounds = 1;
    child->seq = 999;
    MipNode* root = node_;
    node_ = child;
    set_result(lp, {}, -static_cast<double>(n - 1));
    node_ = root;
    ASSERT_GT(s_->workers_created, 0);
    WorkerContext* w = s_->workers[0];
    w->rins_switches = c.sw;
    const std::vector<double> state_stats(s_->stats, s_->stats + kMipStatistics);
    std::vector<double> state_work;
    for (const WorkMeter& m : s_->meters) state_work.push_back(m.work);
    WorkTimer t{};
    EXPECT_EQ(heur_dispatch_node(child, w, 0, &t), 0);
    EXPECT_EQ(w->stats[kHeurStatCalls + kHeurRoundLp], 1);
    EXPECT_EQ(w->stats[kHeurStatCalls + kHeurRins], c.rins_calls);
    EXPECT_EQ(w->stats[kHeurStatCalls + kHeurGuidedRins], c.guided_calls);
    EXPECT_EQ(child->heur_events, c.events);
    EXPECT_EQ(std::vector<double>(s_->stats, s_->stats + kMipStatistics), state_stats);
    EXPECT_GT(w->meters[kHeurMeterBase + kHeurRoundLp].work, 0);
    EXPECT_GT(w->meters[kHeurPhaseMeter].work, 0);
    EXPECT_EQ(w->meters[kHeurPhaseRins].work > 0, c.rins_calls > 0);
    for (int k = 0; k < kMipMeters; ++k) EXPECT_EQ(s_->meters[k].work, state_work[static_cast<std::size_t>(k)]) << k;
    child->parent->live_children -= 1;
    node_free_parts(menv(), child, 0);
  }
}

// At a tree node the RINS family's budgets start from the root work: what the whole
// root loop summed on the search meters, not its first relaxation's work.
TEST_F(HeurState, NodeRinsBudgetsTakeTheRootLoopsWork) {
  constexpr int n = 40;
  setup(binaries(n));
  std::vector<double> x(n, 1.0), lp(n, 1.0);
  x[0] = x[1] = 0;
  lp[0] = lp[1] = 0.5;
  ASSERT_EQ(install(x), kInstallAccepted);
  MipNode* child = nullptr;
  ASSERT_EQ(node_create_child(s_, node_, &child), 0);
  ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
  child->data->keeps_bounds = 1;
  MipNode* root = node_;
  node_ = child;
  set_result(lp, {}, -static_cast<double>(n - 1));
  node_ = root;
  ASSERT_GT(s_->workers_created, 0);
  WorkerContext* w = s_->workers[0];
  s_->root_work = 1e3;
  s_->root_total_work = 5e8;
  RecordingRows::failing = -1;
  RecordingRows::called.clear();
  RecordingRows::budgets.clear();
  WorkTimer t{};
  int rins_step = 0, guided_step = 0;
  RinsSwitches sw{1, 1, 1, 1};
  ASSERT_EQ(heur_dispatch_rows(RecordingRows::lookup, child, w, nullptr, 0, 0, &rins_step, &sw, &guided_step, 1000,
                               w->meters, w->meters + kHeurMeterBase, w->stats, &t),
            0);
  int rins = 0;
  for (std::size_t k = 0; k < RecordingRows::called.size(); ++k) {
    const int src = RecordingRows::called[k];
    if (src != kHeurRins && src != kHeurGuidedRins) continue;
    EXPECT_EQ(RecordingRows::budgets[k], 5e8) << src;
    ++rins;
  }
  EXPECT_EQ(rins, 3);  // variants 1 and 0, then the guided one
  RecordingRows::called.clear();
  RecordingRows::budgets.clear();
  child->parent->live_children -= 1;
  node_free_parts(menv(), child, 0);
}

TEST_F(HeurState, RinsNeedsThirtyColumns) {
  for (int n : {29, 30}) {
    SCOPED_TRACE(n);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(binaries(n));
    std::vector<double> x(n, 1.0), lp(n, 1.0);
    x[0] = 0;
    lp[0] = lp[1] = 0.5;
    set_result(lp, {}, -static_cast<double>(n - 1));
    ASSERT_EQ(install(x), kInstallAccepted);
    std::uint64_t gen = 7;
    double best = 0;
    int step = 0;
    node_->heur_events = 0;
    EXPECT_EQ(rins_heuristic(node_, nullptr, &gen, 0, &step, &best, nullptr, 0.75, 1e9), 0);
    EXPECT_EQ(node_->heur_events, n >= kRinsMinColumns ? kNodeEventRins0 : 0);
    EXPECT_EQ(best, 1e100);  // nothing better than the incumbent exists
  }
}

TEST_F(HeurState, PoolAverageNeedsThreeVectors) {
  setup(binaries(4));
  set_result({0.5, 0.5, 1, 1}, {}, -3);
  ASSERT_EQ(install({0, 0, 0, 0}), kInstallAccepted);
  ASSERT_EQ(install({0, 0, 1, 0}), kInstallAccepted);
  std::uint64_t gen = 3;
  double best = 0;
  WorkTimer t{};
  EXPECT_EQ(rins_pool_average_heuristic(node_, nullptr, &gen, &best, &t, 1e9), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(t.work, 0);  // returned before any work
}

TEST_F(HeurState, EffortUpdate) {
  setup(binaries(4));
  s_->effort[0] = 0.98;
  s_->effort[1] = 0.12;
  s_->meters[0].work = 1000;
  rins_update_effort(s_, 3, -5);
  EXPECT_NEAR(s_->effort[0], 0.99, 1e-12);
  EXPECT_NEAR(s_->effort[1], 0.1, 1e-12);
  EXPECT_EQ(s_->rins_share[0], 0);  // no quiet incumbent and RINS automatic
  ASSERT_EQ(QRXsetintparam(qenv(), "RINS", 10), 0);
  rins_update_effort(s_, 0, 0);
  double T = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) T += s_->meters[k].work;
  EXPECT_GE(T, 1000);
  EXPECT_NEAR(s_->rins_share[0], 0.1 * 0.05 * T, 1e-9);
  EXPECT_EQ(s_->rins_share[1], 0);
}

// A restarted state's own meters stop at its root loop: the nodes of its search are
// booked on the first state's, and the work shares follow the whole search.
TEST_F(HeurState, RestartedStateSharesFollowTheWholeSearch) {
  setup(binaries(4));
  MipState* nested = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), s_, 0, 0, &nested, nullptr), 0);
  for (int k = 0; k < kMipSearchMeters; ++k) s_->meters[k].work = nested->meters[k].work = 0;
  nested->meters[0].work = 200;
  s_->meters[kHeurPhaseMeter].work = 5000;
  EXPECT_EQ(tree_search_meter_work(nested, nullptr), 5200);
  EXPECT_EQ(tree_search_meter_work(s_, nullptr), 5200);
  ASSERT_EQ(QRXsetintparam(qenv(), "RINS", 10), 0);
  rins_update_effort(nested, 0, 0);
  EXPECT_NEAR(nested->rins_share[0], 0.1 * 0.05 * 5200, 1e-9);
}

TEST_F(HeurState, QuadraticRowsKeepBothFractionsAtEightTenths) {
  load(binaries(4));
  int qrow[] = {0}, qcol[] = {1};
  double qval[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  s_->effort[0] = 0.12;
  s_->effort[1] = 0.95;
  rins_update_effort(s_, -5, 1);
  EXPECT_NEAR(s_->effort[0], 0.8, 1e-12);
  EXPECT_NEAR(s_->effort[1], 0.96, 1e-12);
}

// x0 integer in [0, 5] with objective -1 and no row; x1, x2 binaries where x1 needs
// x2: x1 - x2 <= 0, objective -3 x1 + x2.
Model improvable() {
  return Model{{-1, -3, 1}, {0, 0, 0}, {5, 1, 1}, "IBB", {{{0, 1, -1}, '<', 0}}};
}

TEST_F(HeurState, ImprovementMovesAndShiftAndRepair) {
  setup(improvable());
  const std::vector<double> x{0, 0, 0};
  double best = 0;
  ASSERT_EQ(improve_solution(s_, node_, nullptr, x.data(), kHeurRoundLp, &best, nullptr, 0), 0);
  // x0 to its bound alone; x1 up with x2 repaired: -5 - 3 + 1.
  EXPECT_DOUBLE_EQ(best, -7);
  const double* inc = tree_incumbent_vector(s_);
  ASSERT_NE(inc, nullptr);
  EXPECT_EQ(std::vector<double>(inc, inc + 3), (std::vector<double>{5, 1, 1}));
  EXPECT_EQ(s_->pool->entries[0].source, kHeurRoundLp + kHeurImprovedOffset);
  // Nothing better exists: an equal objective is not submitted.
  const int before = tree_solution_count(s_);
  ASSERT_EQ(improve_solution(s_, node_, nullptr, inc, kHeurRoundLp, &best, nullptr, -7), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(tree_solution_count(s_), before);
}

// The improvement on quadratic models, each from the all-zero point, answers by hand:
//   QUBO: min x0 + x1 + x2 - 3 x0 x1 over binaries; no single flip pays from zero
//         (each costs 1), the pair x0, x1 gains 1: only the QUBO search finds -1.
//   Bilinear: min -x0, x0 integer in [0, 5], x1 in [0, 2] continuous (at 2), the
//         bilinear row x0 x1 <= 4: the row stops x0 at 2, so -2 at (2, 2).
TEST_F(HeurState, ImprovementOnQuadraticModels) {
  struct Case {
    const char* name;
    Model m;
    bool bilinear;
    std::vector<double> x0, x;
    double best;
  };
  const Case cases[] = {
      {"qubo", Model{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {}}, false, {0, 0, 0}, {1, 1, 0}, -1},
      {"bilinear", Model{{-1, 0}, {0, 0}, {5, 2}, "IC", {}}, true, {0, 2}, {2, 2}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    load(c.m);
    auto* sm = model();
    if (c.bilinear) {
      ASSERT_EQ(lpchg_add_qconstr_core(sm->Env, sm, 0, nullptr, nullptr, 0, 1, '<', 1.0, 4.0, nullptr, 0), 0);
    } else {
      int r[] = {0}, q[] = {1};
      double v[] = {-3};
      ASSERT_EQ(QRXaddqpterms(model_, 1, r, q, v), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(sm->Data->NumBilinear, c.bilinear ? 1 : 0);
    ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s_, nullptr), 0);
    node_ = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node_, nullptr), 0);
    double best = 0;
    ASSERT_EQ(improve_solution(s_, node_, nullptr, c.x0.data(), kHeurRoundLp, &best, nullptr, 0), 0);
    EXPECT_DOUBLE_EQ(best, c.best);
    const double* inc = tree_incumbent_vector(s_);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(std::vector<double>(inc, inc + c.x.size()), c.x);
    EXPECT_EQ(s_->pool->entries[0].source, kHeurRoundLp + kHeurImprovedOffset);
  }
}

TEST_F(HeurState, ImprovementGates) {
  setup(improvable());
  double best = 0;
  // Within 1e-10 of the bound: untouched.
  tree_raise_best_bound(s_, 0);
  const std::vector<double> x{0, 0, 0};
  ASSERT_EQ(improve_solution(s_, node_, nullptr, x.data(), kHeurRoundLp, &best, nullptr, 0), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(HeurState, ImprovementRefusesAnInfeasibleVector) {
  setup(improvable());
  double best = 0;
  const std::vector<double> bad{0, 1, 0};  // x1 - x2 = 1 > 0
  ASSERT_EQ(improve_solution(s_, node_, nullptr, bad.data(), kHeurRoundLp, &best, nullptr, -3), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(tree_solution_count(s_), 0);
}

TEST_F(HeurState, IncumbentImprovedOnce) {
  setup(improvable());
  ASSERT_EQ(install({0, 0, 0}), kInstallAccepted);
  double last = 1e101, best = 0;
  WorkTimer t{};
  ASSERT_EQ(improve_incumbent(node_, nullptr, nullptr, &last, &best, &t, 1e100), 0);
  EXPECT_DOUBLE_EQ(best, -7);
  ASSERT_EQ(improve_incumbent(node_, nullptr, nullptr, &last, &best, &t, 1e100), 0);  // the new incumbent
  EXPECT_EQ(best, 1e100);
  const double w = t.work;
  ASSERT_EQ(improve_incumbent(node_, nullptr, nullptr, &last, &best, &t, 1e100), 0);  // seen: nothing done
  EXPECT_EQ(t.work, w);
}

// x0 + x1 <= 1 (all positive), x2 + x3 = 1 apart, objective -x0 - 2 x1 - x2.
Model repairable() {
  return Model{{-1, -2, -1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{{1, 1, 0, 0}, '<', 1}, {{0, 0, 1, 1}, '=', 1}}};
}

TEST_F(HeurState, RepairBySubmip) {
  setup(repairable());
  // Integrality only: no item is violated, the vector stays.
  std::vector<double> frac{0.5, 0.5, 1, 0};
  double z = 0;
  ASSERT_EQ(improve_repair_solution(s_, frac.data(), &z, nullptr), 0);
  EXPECT_EQ(z, 1e101);
  EXPECT_EQ(frac, (std::vector<double>{0.5, 0.5, 1, 0}));
  // A '<' row with positive coefficients: only lower bounds are freed, the rest stays.
  std::vector<double> x{1, 1, 1, 0};
  ASSERT_EQ(improve_repair_solution(s_, x.data(), &z, nullptr), 0);
  EXPECT_EQ(x, (std::vector<double>{0, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(z, -3);
}

// The same row stated as -x0 - x1 >= -1: violated all the same, and again only the
// lower bounds are freed.
TEST_F(HeurState, RepairReadsGreaterRowsInTheirDirection) {
  Model m = repairable();
  m.rows[0] = {{-1, -1, 0, 0}, '>', -1};
  setup(m);
  std::vector<double> x{1, 1, 1, 0};
  double z = 0;
  ASSERT_EQ(improve_repair_solution(s_, x.data(), &z, nullptr), 0);
  EXPECT_EQ(x, (std::vector<double>{0, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(z, -3);
}

TEST_F(HeurState, RepairedVectorSubmittedOnlyWhenClipped) {
  setup(repairable());
  std::vector<double> inside{0, 1, 1, 0};
  ASSERT_EQ(heur_submit_repaired_vector(model(), s_, node_, inside.data(), nullptr), 0);
  EXPECT_EQ(tree_solution_count(s_), 0);
  std::vector<double> outside{0, 1.5, 1, 0};  // clipped to 1
  ASSERT_EQ(heur_submit_repaired_vector(model(), s_, node_, outside.data(), nullptr), 0);
  ASSERT_EQ(tree_solution_count(s_), 1);
  EXPECT_EQ(s_->pool->entries[0].source, kHeurRepaired);
}

// ---- The Lagrangian search ----

class Lagrange : public HeurTest {
 protected:
  // x0 + x1 = 3 and x0 + 2 x1 <= 5 over integers in [0, 5]; objective x0 (+ 0 x1).
  void make() {
    setup(Model{{1, 0}, {0, 0}, {5, 5}, "II", {{{1, 1}, '=', 3}, {{1, 2}, '<', 5}}});
  }
  int run(std::vector<double>& x, double T, int rounds, std::vector<double>* best = nullptr) {
    std::uint64_t gen = 11;
    int count = -1;
    const double lb[2] = {0, 0}, ub[2] = {5, 5};
    EXPECT_EQ(lagrange_penalty_search(model(), &gen, x.data(), "II", lb, ub, best ? best->data() : nullptr, &count, T,
                                      rounds, nullptr, nullptr),
              0);
    return count;
  }
};

TEST_F(Lagrange, RoundsZeroLeavesTheVector) {
  make();
  std::vector<double> x{0, 0};
  EXPECT_EQ(run(x, 1e100, 0), 1);  // the equation
  EXPECT_EQ(x, (std::vector<double>{0, 0}));
}

TEST_F(Lagrange, FeasibleStartEndsWithoutMoves) {
  make();
  std::vector<double> x{1, 2};
  EXPECT_EQ(run(x, 1, 50), 0);
  EXPECT_EQ(x, (std::vector<double>{1, 2}));
}

TEST_F(Lagrange, RepairsTheRowsAndMeetsTheTarget) {
  make();
  std::vector<double> x{0, 0}, best(2, -1);
  EXPECT_EQ(run(x, 1, 50, &best), 0);
  EXPECT_EQ(best, x);
  EXPECT_DOUBLE_EQ(x[0] + x[1], 3);
  EXPECT_LE(x[0] + 2 * x[1], 5);
  EXPECT_LE(x[0], 1);
}

TEST_F(Lagrange, ObjectiveMovesOnlyWhenRowsHold) {
  make();
  std::vector<double> x{3, 0};  // rows hold, objective 3 above the target 1
  const int count = run(x, 1, 1);
  // The round may only make objective moves: x0 down to 1 trades the objective excess
  // for an equal violation of the equation (no gain at weight 1) and is refused; x1
  // cannot change the objective.
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(x[0] + x[1], 3);
}

TEST(HeurParams, BadValuesRefused) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  EXPECT_EQ(QRXsetdblparam(env, "Heuristics", 1.5), 10008);
  EXPECT_EQ(QRXsetintparam(env, "RINS", -2), 10008);
  QRXfreeenv(env);
}

}  // namespace
