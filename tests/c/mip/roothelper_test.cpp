// Root helper threads: the merge by work stamps on a hand-made helper record, refused
// allocations in a start, the feasibility helper's stop work, and whole solves at four
// threads that repeat exactly and reach the one-thread optimum.
#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "mip/roothelper.h"
#include "mip/roothelper_impl.h"
#include "mip/scenserv.h"
#include "model/scenarios.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "model/lifecycle.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

// Counts the helpers started and the results merged while it lives (the hooks run on
// the main thread).
struct StartCounter {
  static inline int root = 0, feas = 0;
  static inline int merged[4] = {0, 0, 0, 0};
  StartCounter() {
    root = feas = 0;
    for (int& m : merged) m = 0;
    roothelper_test_on_start = [](int mode) {
      if (mode == kFeasHelperStartMark) ++feas;
      else if (mode >= 1 && mode <= 8) ++root;
    };
    roothelper_test_on_merge = [](int kind) { ++merged[kind]; };
  }
  ~StartCounter() {
    roothelper_test_on_start = nullptr;
    roothelper_test_on_merge = nullptr;
  }
};

// ---- Merge by work stamps, on a record no thread runs ----

class HelperMerge : public MipStateTest {
 protected:
  void SetUp() override {
    MipStateTest::SetUp();
    build(QRX_MAXIMIZE);
    ASSERT_TRUE(s_);
    env = menv();
    ASSERT_EQ(roothelper_ensure_set(s_, &set), 0);
    void* rb = malloc_calloc(env, 1, sizeof(RootHelperRecord));
    ASSERT_TRUE(rb);
    h = new (rb) RootHelperRecord();
    h->parent = s_;
    h->env = env;
    h->mode = 2;
    h->ncols = 4;
    h->bnd_cap = 8;
    h->cut_cap = 8;
    h->bnd = static_cast<QueuedBound*>(malloc_alloc(env, sizeof(QueuedBound) * 8));
    h->cut = static_cast<QueuedCut*>(malloc_alloc(env, sizeof(QueuedCut) * 8));
    h->hist = static_cast<QueuedBoundValue*>(malloc_alloc(env, sizeof(QueuedBoundValue) * kBoundHistory));
    ASSERT_TRUE(h->bnd && h->cut && h->hist);
    set->slot[0] = h;
    set->slot_count = 1;
  }
  void TearDown() override {
    roothelper_release(s_);
    MipStateTest::TearDown();
  }
  // A solution the helper found at stamp (objective in minimisation terms).
  void queue_solution(std::vector<double> x, double obj, double stamp) {
    const int k = h->sol_queued.load();
    h->sol[k].x = static_cast<double*>(malloc_alloc(env, sizeof(double) * 4));
    for (int j = 0; j < 4; ++j) h->sol[k].x[j] = x[static_cast<std::size_t>(j)];
    h->sol[k].obj = obj;
    h->sol[k].stamp = stamp;
    h->sol[k].source = 7;
    h->sol_queued.store(k + 1);
  }
  void queue_upper_bound(int j, double v, double stamp) {
    const int k = h->bnd_queued.load();
    h->bnd[k] = QueuedBound{~j, v, stamp};
    h->bnd_queued.store(k + 1);
  }
  void queue_bound(double v, double stamp) {
    const int k = h->hist_queued.load();
    h->hist[k] = QueuedBoundValue{v, stamp, -1};
    h->hist_queued.store(k + 1);
  }
  int collect_at(double w) {
    WorkTimer t{};
    t.work = w;
    return roothelper_collect(s_, &t);
  }
  double upper(int j) const { return tree_local_upper_bounds(s_)[j]; }

  SolverEnv* env = nullptr;
  RootHelperSet* set = nullptr;
  RootHelperRecord* h = nullptr;
};

// K1: max 10x1 + 13x2 + 7x3 + 8x4, 4x1 + 6x2 + 3x3 + 5x4 <= 10. The point (1, 1, 0, 0)
// has objective 23, -23 in minimisation terms.
TEST_F(HelperMerge, TakesResultsOnlyOnceTheWorkReachesTheirStamps) {
  h->progress.store(1e9);  // the helper has published enough work: no call waits
  queue_solution({1, 1, 0, 0}, -23.0, 200.0);
  queue_upper_bound(3, 0.0, 300.0);  // found after the solution: it may rest on it
  queue_bound(-24.0, 150.0);
  queue_bound(-23.5, 350.0);

  ASSERT_EQ(collect_at(100.0), 0);
  EXPECT_EQ(tree_solution_count(s_), 0);
  EXPECT_EQ(upper(3), 1.0);

  ASSERT_EQ(collect_at(250.0), 0);
  EXPECT_EQ(tree_solution_count(s_), 1);
  EXPECT_DOUBLE_EQ(tree_incumbent_objective(s_), -23.0);
  EXPECT_EQ(upper(3), 1.0);  // stamped after the merge point
  EXPECT_GE(tree_best_bound(s_, 0), -24.0);
  EXPECT_LT(tree_best_bound(s_, 0), -23.5);

  ASSERT_EQ(collect_at(400.0), 0);
  EXPECT_EQ(upper(3), 0.0);
  EXPECT_GE(tree_best_bound(s_, 0), -23.5);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], h);  // still running: kept
}

TEST_F(HelperMerge, BoundChangesWaitForTheSolutionTheyMayRestOn) {
  h->progress.store(1e9);
  // A helper solution the state refuses (infeasible: weight 13 > 10) leaves the cutoff
  // above its objective, so the bound change stamped after it must wait.
  queue_solution({1, 1, 1, 0}, -30.0, 200.0);
  queue_upper_bound(0, 0.0, 300.0);
  ASSERT_EQ(collect_at(400.0), 0);
  EXPECT_EQ(tree_solution_count(s_), 0);
  EXPECT_EQ(upper(0), 1.0);
}

TEST_F(HelperMerge, FinishedHelperIsFreedOnceTheWorkPassedItsEnd) {
  queue_solution({0, 1, 1, 0}, -20.0, 100.0);
  h->result = 0;
  h->progress.store(500.0);
  h->done.store(1);
  ASSERT_EQ(collect_at(400.0), 0);
  EXPECT_EQ(tree_solution_count(s_), 1);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], h);
  ASSERT_EQ(collect_at(600.0), 0);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], nullptr);
}

TEST_F(HelperMerge, HelperErrorIsReturnedAndTheHelperStays) {
  h->result = QRX_ERROR_OUT_OF_MEMORY;
  h->progress.store(10.0);
  h->done.store(1);
  EXPECT_EQ(collect_at(20.0), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], h);
}

// ---- Starts that cannot get their memory ----

class HelperStart : public MipStateTest {
 protected:
  void TearDown() override {
    roothelper_test_start_fault = nullptr;
    if (s_) roothelper_release(s_);
    MipStateTest::TearDown();
  }
  static inline int refused_step = -1;
  RootHelperSet* set_ = nullptr;
};

TEST_F(HelperStart, RefusedAllocationFreesThePartialRecord) {
  build(QRX_MAXIMIZE);
  WorkTimer t{};
  // The first refusal makes the state's helper set; what follows must leave the
  // memory exactly as it was.
  refused_step = 0;
  roothelper_test_start_fault = [](int step) { return step == refused_step ? 1 : 0; };
  ASSERT_EQ(roothelper_start_helpers(s_, 2, 1, &t), QRX_ERROR_OUT_OF_MEMORY);
  ASSERT_TRUE(roothelper_set_of(s_));
  for (int step : {0, 1, 2, 3, 4}) {
    roothelper_set_of(s_)->slot_count = 0;
    const std::int64_t before = malloc_bytes_in_use(menv());
    refused_step = step;
    EXPECT_EQ(roothelper_start_helpers(s_, 2, 1, &t), QRX_ERROR_OUT_OF_MEMORY) << step;
    EXPECT_EQ(roothelper_set_of(s_)->slot[0], nullptr) << step;
    EXPECT_EQ(malloc_bytes_in_use(menv()), before) << step;
  }
  // A start that succeeds and a reap come back to the same memory too.
  roothelper_test_start_fault = nullptr;
  roothelper_set_of(s_)->slot_count = 0;
  const std::int64_t before = malloc_bytes_in_use(menv());
  ASSERT_EQ(roothelper_start_helpers(s_, 2, 1, &t), 0);
  ASSERT_NE(roothelper_set_of(s_)->slot[0], nullptr);
  roothelper_reap_finished(s_);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], nullptr);
  // The pool's idle worker is the pool's, not the helper's.
  thread_pool_shutdown(menv(), model_pool(model()), 1);
  EXPECT_EQ(malloc_bytes_in_use(menv()), before);
}

TEST_F(HelperStart, LazyConstraintsStartNoHelper) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "LazyConstraints", 1), 0);
  WorkTimer t{};
  StartCounter count;
  ASSERT_EQ(roothelper_start_helpers(s_, 2, 2, &t), 0);
  EXPECT_EQ(StartCounter::root, 0);
  EXPECT_EQ(roothelper_held_threads(s_), 0);
}

// ---- Feasibility helper: its result counts only within the caller's work ----

TEST_F(HelperStart, FeasibilityHelperSolutionCountsOnlyBeforeTheStopWork) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "SolutionLimit", 1), 0);
  for (double stop : {1.0, 1e15}) {
    WorkTimer t{};
    ASSERT_EQ(roothelper_start_feasibility_helper(s_, nullptr, &t), 0);
    ASSERT_EQ(roothelper_feasibility_helper_pending(s_), 1);
    std::vector<double> x(4, -1.0);
    int taken = -1;
    t.work = stop;
    ASSERT_EQ(roothelper_poll_feasibility_helper(s_, x.data(), 0, &taken, &t), 0);
    EXPECT_EQ(roothelper_feasibility_helper_pending(s_), 0);
    if (stop < 10.0) {
      // Any solve needs more work than this: the helper's point came later and is ignored.
      EXPECT_EQ(taken, 0);
    } else {
      ASSERT_EQ(taken, 1);
      EXPECT_LE(4 * x[0] + 6 * x[1] + 3 * x[2] + 5 * x[3], 10.0 + 1e-6);
      for (double v : x) EXPECT_NEAR(v, std::round(v), 1e-5);
    }
    // The main solve's work stop is gone with the helper.
    EXPECT_EQ(menv()->OuterLimitLink, nullptr);
  }
}

// ---- Parallel presolve helper: its model reaches the state only through the join ----

TEST_F(HelperStart, PresolveHelperIsKeptOnlyByTheJoinWithinTheWork) {
  ASSERT_EQ(QRXreadmodel(env_, (kData + "/miplib/p0033.mps.gz").c_str(), &model_), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  const int rows = model()->Data->NumConstrs, cols = model()->Data->NumVars;
  WorkTimer t{};
  ASSERT_EQ(roothelper_start_parallel_presolve(s_, &t), 0);
  RootHelperSet* set = roothelper_set_of(s_);
  ASSERT_TRUE(set && set->presolve);
  // The helper needs more work than the caller has done: no join, nothing kept.
  ASSERT_EQ(roothelper_collect_parallel_presolve(s_, 0, &t), 0);
  EXPECT_TRUE(set->presolve);
  EXPECT_EQ(set->kept_model, nullptr);
  // Past its work the join keeps the clearly smaller model.
  t.work = 1e15;
  ASSERT_EQ(roothelper_collect_parallel_presolve(s_, 0, &t), 0);
  EXPECT_EQ(set->presolve, nullptr);
  ASSERT_TRUE(set->kept_model && set->kept_model->Presolved);
  const ModelData* d = set->kept_model->Presolved->Data;
  EXPECT_TRUE(d->NumConstrs < 0.98 * rows || d->NumVars < 0.98 * cols) << d->NumConstrs << " " << d->NumVars;
}

// ---- Fixing helpers (modes 7 and 8) ----

// Over the S open scenarios in turn, helper k of a batch of a starts at the last but k
// and steps down by a with wrap-around, skipping what it took; a restart shifts every
// start down by a. Closed scenarios (bound 1e100) are never taken.
TEST(HelperScenarioPick, EachHelperRunsThroughTheOpenScenariosInItsOwnOrder) {
  struct Case {
    int restarts, a, k;
    std::vector<int> closed;
    int count;
    std::vector<int> order;
  };
  const Case cases[] = {
      {0, 3, 0, {}, 7, {6, 3, 0, 4, 1, 5, 2}},
      {0, 3, 1, {}, 7, {5, 2, 6, 3, 0, 4, 1}},
      {0, 3, 2, {}, 7, {4, 1, 5, 2, 6, 3, 0}},
      {1, 3, 0, {}, 7, {3, 0, 4, 1, 5, 2, 6}},
      {0, 2, 0, {}, 4, {3, 1}},  // steps of 2 over 4 scenarios meet taken ones early
      {0, 1, 0, {}, 1, {0}},
      // Open 0 1 3 4 6: positions 4 2 0 3 1 for helper 0, 3 1 4 2 0 for helper 1.
      {0, 2, 0, {2, 5}, 7, {6, 3, 0, 4, 1}},
      {0, 2, 1, {2, 5}, 7, {4, 1, 6, 3, 0}},
      {0, 1, 0, {0, 1, 2}, 4, {3}},  // one open scenario left for a single helper
      {0, 2, 0, {0, 1}, 2, {}},      // none open
  };
  for (const Case& c : cases) {
    std::vector<double> bound(static_cast<std::size_t>(c.count), -5.0);
    for (int e : c.closed) bound[static_cast<std::size_t>(e)] = 1e100;
    std::vector<int> scratch(static_cast<std::size_t>(c.count)), order(static_cast<std::size_t>(c.count), -1);
    const int got = roothelper_scenario_order(bound.data(), c.count, c.restarts, c.a, c.k, scratch.data(), order.data());
    ASSERT_GE(got, 0);
    order.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(order, c.order) << "R " << c.restarts << " S " << c.count << " a " << c.a << " k " << c.k;
  }
}

// Mode 7 on K1 (max 10x1 + 13x2 + 7x3 + 8x4, 4x1 + 6x2 + 3x3 + 5x4 <= 10): the copy
// fixes the strongly hinted x2 at 1, not the weakly hinted x1; its bounds prove
// nothing, and its solution (1, 1, 0, 0) of 23 reaches the parent.
TEST_F(HelperStart, HintFixingHelperFixesStrongHintsAndHandsBackItsSolution) {
  build(QRX_MAXIMIZE);
  SolverEnv* env = menv();
  s_->hint_val = static_cast<double*>(malloc_alloc(env, sizeof(double) * 4));
  s_->hint_pri = static_cast<int*>(malloc_alloc(env, sizeof(int) * 4));
  ASSERT_TRUE(s_->hint_val && s_->hint_pri);
  const double hv[] = {1, 1, 1e101, 1e101};
  const int hp[] = {1, 5, 0, 0};
  for (int j = 0; j < 4; ++j) s_->hint_val[j] = hv[j], s_->hint_pri[j] = hp[j];
  WorkTimer t{};
  StartCounter count;
  ASSERT_EQ(roothelper_start_helpers(s_, 7, 1, &t), 0);
  ASSERT_EQ(StartCounter::root, 1);
  RootHelperRecord* h = roothelper_set_of(s_)->slot[0];
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mode, 7);
  EXPECT_EQ(h->bounds_valid, 0);
  auto* copy = reinterpret_cast<QRXmodel*>(h->copy);
  double lb[4], ub[4];
  ASSERT_EQ(QRXgetdblattrarray(copy, "LB", 0, 4, lb), 0);
  ASSERT_EQ(QRXgetdblattrarray(copy, "UB", 0, 4, ub), 0);
  EXPECT_EQ(lb[1], 1);
  EXPECT_EQ(ub[1], 1);
  EXPECT_EQ(lb[0], 0);
  EXPECT_EQ(ub[0], 1);
  // Far past the helper's work: everything merged and the helper freed.
  t.work = 1e15;
  ASSERT_EQ(roothelper_collect(s_, &t), 0);
  EXPECT_EQ(roothelper_set_of(s_)->slot[0], nullptr);
  EXPECT_NEAR(tree_incumbent_objective(s_), -23, 1e-9);
  EXPECT_EQ(StartCounter::merged[3], 0) << "no proven bound from fixed bounds";
}

// Refused allocations of a mode-7 start, its own step included, leave nothing behind.
TEST_F(HelperStart, RefusedAllocationOfAFixingHelperFreesThePartialRecord) {
  build(QRX_MAXIMIZE);
  WorkTimer t{};
  ASSERT_EQ(roothelper_ensure_set(s_, &set_), 0);
  for (int step : {0, 1, 2, 3, 4, 5}) {
    set_->slot_count = 0;
    const std::int64_t before = malloc_bytes_in_use(menv());
    refused_step = step;
    roothelper_test_start_fault = [](int st) { return st == refused_step ? 1 : 0; };
    EXPECT_EQ(roothelper_start_helpers(s_, 7, 1, &t), QRX_ERROR_OUT_OF_MEMORY) << step;
    EXPECT_EQ(set_->slot[0], nullptr) << step;
    EXPECT_EQ(malloc_bytes_in_use(menv()), before) << step;
  }
}

// Mode 8 on an extended model of three scenarios (columns x, z in [0, 10], indicators
// y0..y2; min -x - z, y0 + y1 + y2 = 1, x + 10 y0 <= 13, z + 8 y1 <= 12, x + 6 y2 <= 11;
// scenario optima -13, -14, -15).
class ScenarioHelpers : public HelperStart {
 protected:
  void build_scenarios() {
    double obj[] = {-1, -1, 0, 0, 0};
    double ub[] = {10, 10, 1, 1, 1};
    char vtype[] = "IIBBB";
    ASSERT_EQ(QRXnewmodel(env_, &model_, "ext", 5, obj, nullptr, ub, vtype, nullptr), 0);
    int r0[] = {0, 2}, r1[] = {1, 3}, r2[] = {0, 4}, r3[] = {2, 3, 4};
    double v0[] = {1, 10}, v1[] = {1, 8}, v2[] = {1, 6}, v3[] = {1, 1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 2, r0, v0, '<', 13, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, r1, v1, '<', 12, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, r2, v2, '<', 11, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 3, r3, v3, '=', 1, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(scenarios_set_marker(model(), 2, 3), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_NE(s_->scen, nullptr);
  }
  static constexpr double kWant[] = {-13, -14, -15};
};

// Two helpers each solve every scenario with its indicator held at 1, so every
// scenario gets its optimum and its own proven bound.
TEST_F(ScenarioHelpers, ScenarioHelpersSolveEveryScenario) {
  build_scenarios();
  ScenarioSearch* sc = s_->scen;
  WorkTimer t{};
  StartCounter count;
  ASSERT_EQ(roothelper_start_helpers(s_, 8, 2, &t), 0);
  ASSERT_EQ(StartCounter::root, 2);
  t.work = 1e15;
  ASSERT_EQ(roothelper_collect(s_, &t), 0);
  EXPECT_EQ(roothelper_held_threads(s_), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(sc->obj[k], kWant[k], 1e-9) << "scenario " << k;
    EXPECT_NEAR(sc->bound[k], kWant[k], 1e-6) << "scenario " << k;
  }
}

// With scenario 1 closed the automatic choice starts one helper per open scenario, and
// the two share the open scenarios 0 and 2 out between them, one each: the closed one
// is never solved again.
TEST_F(ScenarioHelpers, OnlyOpenScenariosAreSharedOutAmongTheScenarioHelpers) {
  build_scenarios();
  ScenarioSearch* sc = s_->scen;
  double w = 0;
  ASSERT_EQ(boundset_tighten_bound(s_, sc->first + 1, '<', &w, 0.0), 0);
  scenarios_close_root_entries(s_);
  ASSERT_EQ(sc->bound[1], 1e100);
  ASSERT_EQ(scenarios_count_open(s_), 2);
  WorkTimer t{};
  StartCounter count;
  ASSERT_EQ(roothelper_start_helpers(s_, -1, 3, &t), 0);
  ASSERT_EQ(StartCounter::root, 2);
  RootHelperSet* set = roothelper_set_of(s_);
  ASSERT_TRUE(set && set->slot[0] && set->slot[1]);
  EXPECT_EQ(set->slot[2], nullptr);
  const std::vector<int> first(set->slot[0]->scen_order, set->slot[0]->scen_order + set->slot[0]->scen_count);
  const std::vector<int> second(set->slot[1]->scen_order, set->slot[1]->scen_order + set->slot[1]->scen_count);
  EXPECT_EQ(first, std::vector<int>{2});
  EXPECT_EQ(second, std::vector<int>{0});
  t.work = 1e15;
  ASSERT_EQ(roothelper_collect(s_, &t), 0);
  EXPECT_NEAR(sc->obj[0], kWant[0], 1e-9);
  EXPECT_NEAR(sc->obj[2], kWant[2], 1e-9);
  EXPECT_EQ(sc->bound[1], 1e100);
}

// ---- Whole solves ----

struct Counts {
  double obj, nodes, iters, work;
  int status;
};

class HelperSolve : public MipTest {
 protected:
  // A fresh model each time (a solved model would start from its last solution).
  Counts solve(int threads, const std::function<void()>& make, const std::function<void()>& setup = {}) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    make();
    if (setup) setup();
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", threads), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    Counts c{NAN, NAN, NAN, NAN, -1};
    EXPECT_EQ(QRXgetintattr(model_, "Status", &c.status), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &c.obj), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "NodeCount", &c.nodes), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "IterCount", &c.iters), 0);
    EXPECT_EQ(QRXgetdblattr(model_, "Work", &c.work), 0);
    return c;
  }
  void load(const char* name, int n, int m, int sense, const std::vector<double>& obj,
            const std::vector<std::vector<std::pair<int, double>>>& rows, const std::vector<char>& senses,
            const std::vector<double>& rhs) {
    std::vector<double> lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 1.0);
    std::vector<char> vtype(static_cast<std::size_t>(n), 'B');
    ASSERT_EQ(QRXnewmodel(env_, &model_, name, n, const_cast<double*>(obj.data()), lb.data(), ub.data(), vtype.data(),
                          nullptr),
              0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", sense), 0);
    for (int i = 0; i < m; ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (auto [j, v] : rows[static_cast<std::size_t>(i)]) ind.push_back(j), val.push_back(v);
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(),
                             senses[static_cast<std::size_t>(i)], rhs[static_cast<std::size_t>(i)], nullptr),
                0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    watch();
  }
  void keep_root_open() {
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PREPREHEUR", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_BLINDHEUR", 0), 0);
  }
  // K, optionally beside K2 (columns 6 to 8).
  void knapsacks(bool with_k2) {
    std::vector<double> obj = {5, 12, 4, 10, 3, 6};
    std::vector<std::vector<std::pair<int, double>>> rows = {{{0, 6}, {1, 4}, {2, 5}, {3, 8}, {4, 8}, {5, 9}}};
    if (with_k2) {
      obj.insert(obj.end(), {7, 9, 4});
      rows.push_back({{6, 3}, {7, 5}, {8, 2}});
    }
    load("k", static_cast<int>(obj.size()), static_cast<int>(rows.size()), QRX_MAXIMIZE, obj, rows,
         std::vector<char>(rows.size(), '<'), with_k2 ? std::vector<double>{13, 7} : std::vector<double>{13});
  }
  // BP: items 6, 5, 4, 3 into 3 bins of capacity 10; columns y_b (0..2), then x_ib at
  // 3 + 3i + b.
  void bins() {
    const double w[] = {6, 5, 4, 3};
    std::vector<double> obj(15, 0.0);
    obj[0] = obj[1] = obj[2] = 1.0;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<char> senses;
    std::vector<double> rhs;
    for (int i = 0; i < 4; ++i) {
      rows.push_back({{3 + 3 * i, 1}, {4 + 3 * i, 1}, {5 + 3 * i, 1}});
      senses.push_back('=');
      rhs.push_back(1);
    }
    for (int b = 0; b < 3; ++b) {
      std::vector<std::pair<int, double>> r = {{b, -10}};
      for (int i = 0; i < 4; ++i) r.push_back({3 + 3 * i + b, w[i]});
      rows.push_back(r);
      senses.push_back('<');
      rhs.push_back(0);
    }
    load("bp", 15, 7, QRX_MINIMIZE, obj, rows, senses, rhs);
  }
};

struct SolveCase {
  const char* name;
  double optimum;
  bool open_root;  // heuristics and cuts off, so that the root stays open and helpers start
};

class HelperSolveRepeat : public HelperSolve, public ::testing::WithParamInterface<SolveCase> {
 protected:
  void make() {
    const std::string n = GetParam().name;
    if (n == "K") knapsacks(false);
    else if (n == "K_K2") knapsacks(true);
    else bins();
    if (GetParam().open_root) keep_root_open();
  }
};

TEST_P(HelperSolveRepeat, FourThreadsRepeatAndMatchOneThread) {
  const auto make = [this] { this->make(); };
  StartCounter count;
  const Counts a = solve(4, make);
  const int started = StartCounter::root;
  const Counts b = solve(4, make);
  ASSERT_EQ(a.status, QRX_OPTIMAL);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(a.obj, b.obj);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.iters, b.iters);
  EXPECT_EQ(a.work, b.work);
  EXPECT_EQ(StartCounter::root, 2 * started);  // the same helpers both times
  if (GetParam().open_root) {
    EXPECT_GT(started, 0);
  }
  EXPECT_NEAR(a.obj, GetParam().optimum, 1e-9);
  EXPECT_EQ(mipcheck::violation(model_), "");
  const Counts one = solve(1, make);
  EXPECT_NEAR(one.obj, a.obj, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Small, HelperSolveRepeat,
                         ::testing::Values(SolveCase{"K", 22, false}, SolveCase{"BP", 2, false},
                                           SolveCase{"K_K2", 35, false}, SolveCase{"K", 22, true},
                                           SolveCase{"BP", 2, true}, SolveCase{"K_K2", 35, true}),
                         [](const auto& info) {
                           return std::string(info.param.name) + (info.param.open_root ? "_open_root" : "");
                         });

// K with hints under unit commitment: the root loop adds a mode-7 helper, and the
// solve still repeats exactly at four threads and reaches the optimum 22.
TEST_F(HelperSolve, HintFixingHelperRepeatsAtFourThreads) {
  const auto make = [this] {
    knapsacks(false);
    keep_root_open();
    double hint[] = {0, 1, 0, 1, 0, 0};
    int pri[] = {5, 5, 5, 5, 5, 5};
    ASSERT_EQ(QRXsetdblattrarray(model_, "VarHintVal", 0, 6, hint), 0);
    ASSERT_EQ(QRXsetintattrarray(model_, "VarHintPri", 0, 6, pri), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_UNITCOMMITMENT", 1), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  };
  StartCounter count;
  const Counts a = solve(4, make);
  const int started = StartCounter::root;
  const Counts b = solve(4, make);
  ASSERT_EQ(a.status, QRX_OPTIMAL);
  EXPECT_GT(started, 0);
  EXPECT_EQ(StartCounter::root, 2 * started);
  EXPECT_EQ(a.obj, b.obj);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.iters, b.iters);
  EXPECT_EQ(a.work, b.work);
  EXPECT_NEAR(a.obj, 22, 1e-9);
}

TEST_F(HelperSolve, LazyConstraintsStartNoHelperInASolve) {
  const auto make = [this] {
    knapsacks(true);
    keep_root_open();
  };
  const auto forced = [this] { ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ROOTHELPER", 2), 0); };
  StartCounter count;
  (void)solve(4, make, forced);
  const int with = StartCounter::root;
  EXPECT_GT(with, 0);
  const Counts c = solve(4, make, [&] {
    forced();
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "LazyConstraints", 1), 0);
  });
  EXPECT_EQ(StartCounter::root, with);
  EXPECT_NEAR(c.obj, 35.0, 1e-9);
}

// Rows of a MIPLIB model given as lazy rows (every third row): the presolved search
// holds them out of its model, yet helpers start, and every solution they hand back
// keeps the rows; the answer is the published optimum of the model with the rows as
// ordinary rows.
struct LazySolutionWatch {
  static inline int seen = 0, broken = 0, held = 0;
  LazySolutionWatch() {
    seen = broken = held = 0;
    roothelper_test_on_solution = [](const MipState* s, const double* x) {
      ++seen;
      const CutPool* pool = s->cuts;
      if (!pool) return;
      held = std::max(held, pool->lazy.count);
      for (int k = 0; k < pool->lazy.count; ++k) {
        const CutRecord* c = pool->lazy.records[k];
        double lhs = 0.0;
        for (int e = 0; e < c->len; ++e) lhs += c->val[e] * x[c->ind[e]];
        const double gap = c->sense == '<' ? lhs - c->rhs : c->sense == '>' ? c->rhs - lhs : std::fabs(lhs - c->rhs);
        if (gap > 1e-6) ++broken;
      }
    };
  }
  ~LazySolutionWatch() { roothelper_test_on_solution = nullptr; }
};

class HelperLazyRows : public HelperSolve, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelperLazyRows, HelpersRunWithLazyRowsAndRespectThem) {
  const double opt = testdata::miplib_optimum(GetParam());
  ASSERT_FALSE(std::isnan(opt));
  const auto make = [this](int lazy) {
    read_miplib(GetParam());
    set_dbl("MIPGap", 1e-6);
    const int m = integer("NumConstrs");
    std::vector<int> lz(static_cast<std::size_t>(m), 0);
    for (int i = 0; i < m; i += 3) lz[static_cast<std::size_t>(i)] = lazy;
    ASSERT_EQ(QRXsetintattrarray(model_, "Lazy", 0, m, lz.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  };
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  for (int lazy : {1, 3}) {
    SCOPED_TRACE(lazy);
    StartCounter count;
    LazySolutionWatch watch;
    const Counts a = solve(4, [&] { make(lazy); });
    const int started = StartCounter::root;
    const int seen = LazySolutionWatch::seen, held = LazySolutionWatch::held;
    const Counts b = solve(4, [&] { make(lazy); });
    ASSERT_EQ(a.status, QRX_OPTIMAL);
    EXPECT_GT(started, 0);
    EXPECT_GT(held, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(StartCounter::root, 2 * started);
    EXPECT_EQ(LazySolutionWatch::broken, 0);
    EXPECT_NEAR(a.obj, opt, tol);
    EXPECT_EQ(mipcheck::violation(model_), "");
    EXPECT_EQ(a.obj, b.obj);
  }
}

// With held-out rows the workers of a round leave the cut pool alone (a row taken at
// one node's finish reaches the others' LPs after the merge): two runs, with and
// without root helpers, explore the same tree. Optimum from the published value.
TEST_P(HelperLazyRows, ParallelSearchWithLazyRowsIsRepeatable) {
  const double opt = testdata::miplib_optimum(GetParam());
  ASSERT_FALSE(std::isnan(opt));
  for (int helpers : {0, 1}) {
    SCOPED_TRACE(helpers);
    const auto make = [this, helpers] {
      read_miplib(GetParam());
      set_dbl("MIPGap", 1e-6);
      const int m = integer("NumConstrs");
      std::vector<int> lz(static_cast<std::size_t>(m), 0);
      for (int i = 0; i < m; i += 3) lz[static_cast<std::size_t>(i)] = 1;
      ASSERT_EQ(QRXsetintattrarray(model_, "Lazy", 0, m, lz.data()), 0);
      ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ROOTHELPER", helpers), 0);
      ASSERT_EQ(QRXupdatemodel(model_), 0);
    };
    const Counts a = solve(4, make);
    const Counts b = solve(4, make);
    ASSERT_EQ(a.status, QRX_OPTIMAL);
    EXPECT_GT(a.nodes, 1.0);  // the rounds ran
    EXPECT_NEAR(a.obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_EQ(mipcheck::violation(model_), "");
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.iters, b.iters);
    EXPECT_EQ(a.work, b.work);
    EXPECT_EQ(a.obj, b.obj);
  }
}

INSTANTIATE_TEST_SUITE_P(Miplib, HelperLazyRows, ::testing::Values("p0033", "egout"),
                         [](const auto& info) { return std::string(info.param); });

// A mode-1 helper's root starts from the main root: its basis (every model row given)
// and its cut levels. The main solve runs with Cuts 2, the helper's copy with Cuts 1,
// so the levels the helper would resolve itself differ (Gomory passes 5 against -1).
struct AdoptWatch {
  static inline int calls = 0, basis_rows = -1, mode = 0;
  static inline CutSettings seen{};
  static inline std::mutex lock;  // the helpers call in from their own threads
  AdoptWatch() {
    calls = 0;
    basis_rows = -1;
    roothelper_test_on_adopt = [](const MipState* s, const RootHelperRecord* h) {
      const std::lock_guard<std::mutex> hold(lock);
      ++calls;
      seen = s->cut;
      mode = h->mode;
      const NodeData* nd = s->root_node ? s->root_node->data : nullptr;
      basis_rows = nd && nd->col_basis ? nd->basis_rows : -1;
    };
  }
  ~AdoptWatch() { roothelper_test_on_adopt = nullptr; }
};

TEST_F(HelperSolve, HelperRootStartsFromTheMainRootsBasisAndCutLevels) {
  const auto make = [this] {
    knapsacks(true);
    keep_root_open();
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 2), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_ROOTHELPER", 1), 0);
  };
  AdoptWatch watch;
  StartCounter count;
  const Counts a = solve(4, make);
  ASSERT_EQ(a.status, QRX_OPTIMAL);
  EXPECT_NEAR(a.obj, 35.0, 1e-9);
  ASSERT_GT(StartCounter::root, 0);
  ASSERT_GT(AdoptWatch::calls, 0);
  EXPECT_EQ(AdoptWatch::mode, 1);
  EXPECT_EQ(AdoptWatch::basis_rows, 2);  // K's and K2's rows
  SolverEnv* env = QRXgetenv(model_);
  CutSettings main{}, own{};
  tree_cut_settings(env, 0, &main);
  ASSERT_EQ(QRXsetintparam(env, "Cuts", 1), 0);
  tree_cut_settings(env, 0, &own);
  ASSERT_NE(main.gomory, own.gomory);
  const CutSettings& got = AdoptWatch::seen;
  EXPECT_EQ(got.gomory, main.gomory);
  EXPECT_EQ(got.weak_symmetry, main.weak_symmetry);
  EXPECT_EQ(got.agg_passes, main.agg_passes);
  EXPECT_EQ(got.lifting, 0);
  for (int f = 0; f < kNumCutFamilies; ++f) {
    const bool off = f == kCutImplied || f == kCutGUBCover || f == kCutMIPSep || f == kCutProbeLift ||
                     f == kCutModK || f == kCutLiftProject;
    EXPECT_EQ(got.level[f], off ? 0 : main.level[f]) << "family " << f;
  }
  // The helpers still leave the four-thread solve repeatable.
  const int started = StartCounter::root;
  const Counts b = solve(4, make);
  EXPECT_EQ(StartCounter::root, 2 * started);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.iters, b.iters);
  EXPECT_EQ(a.work, b.work);
}

// MIPLIB models of tests/data at four threads: two runs alike, the published optimum.
class HelperMiplib : public HelperSolve, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelperMiplib, FourThreadsRepeatWithTheOptimum) {
  const double opt = testdata::miplib_optimum(GetParam());
  ASSERT_FALSE(std::isnan(opt));
  const auto read = [this] {
    read_miplib(GetParam());
    set_dbl("MIPGap", 1e-6);
  };
  StartCounter count;
  const Counts a = solve(4, read);
  const Counts b = solve(4, read);
  ASSERT_EQ(a.status, QRX_OPTIMAL);
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(a.obj, opt, tol);
  EXPECT_EQ(a.obj, b.obj);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.iters, b.iters);
  EXPECT_EQ(a.work, b.work);
  EXPECT_EQ(mipcheck::violation(model_), "");
  // Started helpers hand something back (p0033, egout and stein27 start them).
  const int merged = StartCounter::merged[0] + StartCounter::merged[1] + StartCounter::merged[2] +
                     StartCounter::merged[3];
  if (StartCounter::root > 0) {
    EXPECT_GT(merged, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Miplib, HelperMiplib, ::testing::Values("p0033", "flugpl", "egout", "stein27"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
