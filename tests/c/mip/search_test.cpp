// The tree search driven by a synthetic node processor: a fixed seeded random tree,
// a known work per node, and the merge trace. Rounds with several threads must give
// the same trace, node count, leaves and work on every run, whatever the timing.
//
// Under ThreadSanitizer (not in CI): configure a separate build with
//   -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
//   -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
// build the test_mip target and run it with --gtest_filter='Search.*'.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <thread>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mip/branch.h"
#include "mip/context.h"
#include "mip/mipops.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "model/lifecycle.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

struct Tree {
  int max_depth = 9;
  double fail_key = -1;             // key whose processing fails with 10001
  bool fail_after_child = false;    // ... after creating its first child
  double unbounded_key = -1;        // key proved unbounded
  double postponed_key = -1;        // key whose relaxation and copy both fail
  double postponed_bound = -1;      // that node's bound
  std::vector<double> leaves[8];    // per worker: no sharing inside a round
  std::vector<std::pair<int, double>> trace;  // (worker, key) at each finish
  struct Finish {
    int worker;
    double round;    // the search's explored count at the node: one value per round
    int rins1;       // the worker's RINS variant-1 switch as the node's processing began
    bool ran;        // the node's heuristics ran RINS variant 1
  };
  bool with_rins = false;        // the processing stands in for the heuristics too
  std::vector<Finish> runs[8];  // per worker, in processing order
};

double key_of(const MipNode* n) { return n->data->branch_value >= 1e99 ? 1 : n->data->branch_value; }

int process(void* arg, WorkerContext* w, MipNode** slot, MipNode** children, int* count) {
  MipNode* n = *slot;
  auto* t = static_cast<Tree*>(arg);
  const double key = key_of(n);
  // The heuristics at the node: RINS variant 1 runs at every third key.
  if (t->with_rins) {
    const bool ran = static_cast<std::uint64_t>(key) % 3 == 0;
    t->runs[w->index].push_back({w->index, n->owner->root->explored, w->rins_switches.rins1, ran});
    if (ran) n->heur_events |= kNodeEventRins1;
  }
  if (key == t->fail_key && !t->fail_after_child) return 10001;
  if (key == t->unbounded_key) {
    node_set_status(n, NodeStatus::Unbounded);
    return 0;
  }
  // With a node to set aside the tree gets finite bounds, so its bound shows.
  if (t->postponed_key >= 0 && n->lower_bound < -1e99) n->lower_bound = 0;
  if (key == t->postponed_key) {
    node_set_status(n, NodeStatus::Postponed);
    n->owner->root->nodes->postponed += 1;
    t->postponed_bound = n->lower_bound;
    return 0;
  }
  const std::uint64_t h = mix(static_cast<std::uint64_t>(key));
  w->timer->work += 1000 + static_cast<double>(h % 500);
  w->stats[10] += 1;  // counted on the worker's copy, merged after the round
  w->meters[5].work += 2;
  n->lp_obj = n->lower_bound;
  if (n->depth >= t->max_depth || h % 5 == 0) {
    node_set_status(n, NodeStatus::Integral);
    t->leaves[w->index].push_back(key);
    return 0;
  }
  node_set_status(n, NodeStatus::Fractional);
  for (int k = 0; k < 2; ++k) {
    MipNode* c = nullptr;
    if (int rc = node_create_child(n->owner, n, &c); rc != 0) return rc;
    c->data->branch_value = 2 * key + k;
    c->lower_bound = n->lower_bound + static_cast<double>(mix(h + k) % 7) / 10.0;
    children[(*count)++] = c;
    if (key == t->fail_key) return 10001;  // a branching cut short: the child is held
  }
  return 0;
}

void on_finish(void* arg, int worker, MipNode* n) {
  static_cast<Tree*>(arg)->trace.emplace_back(worker, key_of(n));
}

int process_threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The thread count once joined threads have left the process: a join returns when the
// thread has finished, which the kernel may list for a moment longer on a busy machine.
int threads_after_join(int expected) {
  int n = process_threads();
  for (int k = 0; k < 200 && n != expected; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = process_threads();
  }
  return n;
}

struct Outcome {
  int rc;
  double nodes;
  double work;
  int status;
  double counted;  // the statistic the processor counts per node
  double metered;
  double bound;    // the store's global bound at the end
  double postponed_bound;
  std::vector<std::pair<int, double>> trace;
  std::vector<double> leaves;  // sorted
  std::vector<Tree::Finish> finishes;
};

thread_local std::mt19937 pause_rng{std::random_device{}()};
void random_pause(int) { usleep(pause_rng() % 40); }

class Search : public MipTest {
 protected:
  Outcome run(int threads, double fail_key = -1, double node_limit = -1, bool fail_after_child = false,
              double unbounded_key = -1, int entry_status = kMipInProgress, double postponed_key = -1) {
    Outcome o{};
    if (model_) {
      QRXfreemodel(model_);
      model_ = nullptr;
    }
    k1();
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", threads), 0);
    if (node_limit >= 0) {
      EXPECT_EQ(QRXsetdblparam(QRXgetenv(model_), "NodeLimit", node_limit), 0);
    }
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    MipState* s = nullptr;
    const auto bytes0 = malloc_bytes_in_use(menv());
    WorkTimer work;
    timer_init(&work, 0);
    EXPECT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, &work), 0);
    if (!s) return o;
    Tree t;
    t.fail_key = fail_key;
    t.fail_after_child = fail_after_child;
    t.unbounded_key = unbounded_key;
    t.postponed_key = postponed_key;
    s->node_proc = process;
    s->node_proc_arg = &t;
    s->merge_hook = on_finish;
    s->merge_hook_arg = &t;
    t.with_rins = with_rins_;
    s->status = entry_status;
    EXPECT_EQ(s->workers_in_use, threads);
    EXPECT_GE(s->workers_created, threads);
    const double w0 = work.work;
    o.rc = mipsolve_tree_search(s, &work);
    o.nodes = s->explored;
    o.work = work.work - w0;
    o.counted = s->stats[10];
    o.status = s->status;
    o.metered = s->meters[5].work;
    o.bound = s->nodes->global_bound;
    o.postponed_bound = t.postponed_bound;
    o.trace = t.trace;
    for (auto& r : t.runs) o.finishes.insert(o.finishes.end(), r.begin(), r.end());
    for (auto& l : t.leaves) o.leaves.insert(o.leaves.end(), l.begin(), l.end());
    std::sort(o.leaves.begin(), o.leaves.end());
    tree_free_mip_state(menv(), &s);
    EXPECT_EQ(malloc_bytes_in_use(menv()), bytes0) << "leaked";
    return o;
  }
  bool with_rins_ = false;
};

TEST_F(Search, OptimizeInstallsTheNodeSolve) {
  k1();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(state()->root->node_proc != nullptr, true);
}

// The branching of tree nodes counts among the search meters (whose sum the heuristic
// and cut budgets take shares of), on one thread and merged from the workers' rounds.
TEST_F(Search, NodeBranchingRunsInTheBranchingMeter) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    k1();
    set_int("Threads", threads);
    set_int("Cuts", 0);
    set_dbl("Heuristics", 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_GT(dbl("NodeCount"), 0);
    EXPECT_GT(state()->meters[kMipMeterBranch].work, 0);
  }
}

TEST_F(Search, OneThreadExploresTheTreeAndStopsAtTheNodeLimit) {
  Outcome a = run(1);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.nodes, static_cast<double>(a.trace.size()));
  EXPECT_GT(a.nodes, 20);
  EXPECT_EQ(a.counted, a.nodes);
  EXPECT_FALSE(a.leaves.empty());
  Outcome b = run(1, -1, 7);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.nodes, 7);
}

TEST_F(Search, RoundsAreDeterministic) {
  const Outcome one = run(1);
  mipsolve_test_worker_pause = random_pause;
  for (int threads : {2, 3, 4}) {
    const Outcome first = run(threads);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.leaves, one.leaves) << threads;  // the same tree, every leaf found
    EXPECT_EQ(first.nodes, one.nodes) << threads;
    EXPECT_EQ(first.counted, first.nodes) << threads;  // every worker's count merged once
    EXPECT_NEAR(first.metered, 2 * first.nodes, 1e-6) << threads;
    // Every worker took part.
    for (int w = 0; w < threads; ++w)
      EXPECT_TRUE(std::any_of(first.trace.begin(), first.trace.end(), [&](const auto& e) { return e.first == w; }))
          << threads << " worker " << w;
    for (int k = 1; k < 20; ++k) {
      const Outcome again = run(threads);
      ASSERT_EQ(again.rc, 0);
      ASSERT_EQ(again.trace, first.trace) << threads << " run " << k;
      EXPECT_EQ(again.nodes, first.nodes);
      EXPECT_EQ(again.leaves, first.leaves);
      EXPECT_EQ(again.work, first.work);
    }
  }
  mipsolve_test_worker_pause = nullptr;
}

// A worker's RINS switch goes off after a node of a round where the heuristic ran and
// stays off for the worker's further nodes of that round; every round starts with it
// on, and a worker that has not run it keeps it on. One worker never switches it off:
// its nodes finish one at a time, so the heuristic's spacing sees every run at once.
TEST_F(Search, RinsSwitchesAreClearedForTheRestOfARound) {
  with_rins_ = true;
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    const Outcome o = run(threads);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(static_cast<double>(o.finishes.size()), o.nodes);
    int cleared = 0, reset = 0;
    bool any_ran = false;
    for (std::size_t k = 0; k < o.finishes.size(); ++k) {
      const Tree::Finish& f = o.finishes[k];
      bool ran_before = false, ran_earlier_round = false;
      for (std::size_t i = 0; i < k; ++i) {
        const Tree::Finish& e = o.finishes[i];
        if (e.worker != f.worker || !e.ran) continue;
        if (e.round == f.round) ran_before = true;
        else ran_earlier_round = true;
      }
      any_ran = any_ran || f.ran;
      const int expected = threads > 1 && ran_before ? 0 : 1;
      EXPECT_EQ(f.rins1, expected) << "finish " << k << " worker " << f.worker;
      cleared += f.rins1 == 0;
      reset += f.rins1 == 1 && ran_earlier_round && !ran_before;
    }
    EXPECT_TRUE(any_ran);
    if (threads > 1) {
      EXPECT_GT(cleared, 0);
      EXPECT_GT(reset, 0);
    }
  }
  with_rins_ = false;
}

TEST_F(Search, AnErrorEndsTheSearchWithEveryThreadJoined) {
  k1();
  const int before = process_threads();
  for (int threads : {1, 3}) {
    // Key 5 is a grandchild of the root: its failure comes after the first rounds.
    for (bool after_child : {false, true}) {
      Outcome o = run(threads, 5, -1, after_child);
      EXPECT_EQ(o.rc, 10001) << threads;
      EXPECT_GT(o.nodes, 0) << threads;  // the rounds before the failing one were merged
      thread_pool_shutdown(menv(), model_pool(model()), 1);
      EXPECT_EQ(threads_after_join(before), before) << threads;
    }
  }
}

}  // namespace

namespace {

TEST_F(Search, EndsAndEntries) {
  k1();
  const int before = process_threads();
  // A node proved unbounded ends the search with status 5, on one thread or in rounds.
  for (int threads : {1, 3}) {
    Outcome o = run(threads, -1, -1, false, 6);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, kMipUnbounded) << threads;
    thread_pool_shutdown(menv(), model_pool(model()), 1);
  }
  // A node that can be neither solved nor branched is set aside, not dropped: the
  // search ends without a proof (13) and its bound stays the global bound.
  for (int threads : {1, 3}) {
    Outcome o = run(threads, -1, -1, false, -1, kMipInProgress, 5);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, kMipSuboptimal) << threads;
    ASSERT_GT(o.postponed_bound, 0) << threads;  // below the bounds of the other leaves
    EXPECT_EQ(o.bound, o.postponed_bound) << threads;
    thread_pool_shutdown(menv(), model_pool(model()), 1);
  }
  // A search whose status is not 1 at entry processes nothing and starts no thread.
  mipsolve_test_worker_pause = [](int) { ADD_FAILURE() << "a worker ran"; };
  Outcome o = run(4, -1, -1, false, -1, kMipTimeLimit);
  mipsolve_test_worker_pause = nullptr;
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.nodes, 0);
  EXPECT_EQ(o.status, kMipTimeLimit);
  EXPECT_EQ(threads_after_join(before), before);
}

}  // namespace

namespace {

// More threads than processors: waiting threads must block rather than spin, so the
// working ones progress; the outcome is the same as with free processors.
TEST_F(Search, FourThreadsOnOneProcessor) {
  const Outcome free_run = run(4);
  cpu_set_t old, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &old)) {
      CPU_SET(c, &one);
      break;
    }
  // Pool threads started from here inherit the single processor.
  thread_pool_shutdown(menv(), model_pool(model()), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const Outcome pinned = run(4);
  thread_pool_shutdown(menv(), model_pool(model()), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(pinned.rc, 0);
  EXPECT_EQ(pinned.trace, free_run.trace);
  EXPECT_EQ(pinned.work, free_run.work);
}

}  // namespace

namespace {

// What the heuristics see of the search's work at each call of theirs.
struct BudgetSight {
  int node_calls = 0;
  double relaxation = 0;  // the relaxation meter at the last node call
  double metered = 0;     // the sum of the search meters there
  double counted = 0;     // the work counter there
};
BudgetSight g_sight;
int (*g_dispatch)(MipNode*, WorkerContext*, int, WorkTimer*) = nullptr;

int seeing_dispatch(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* r = s->root ? s->root : s;
  if (node != s->root_node && work) {
    g_sight.node_calls += 1;
    g_sight.relaxation = meter_current_work(&r->meters[kMipMeterRelaxation], &work->work);
    g_sight.metered = 0;
    for (int k = 0; k < kMipSearchMeters; ++k) g_sight.metered += meter_current_work(&r->meters[k], &work->work);
    g_sight.counted = work->work;
  }
  return g_dispatch(node, worker, final_root, work);
}

// The heuristic budgets are shares of the metered search work: the node relaxations,
// most of a search's work, must be on its meters, or every heuristic starves.
TEST_F(Search, HeuristicBudgetsSeeTheRelaxationWork) {
  read_miplib("bell5");
  set_int("Threads", 1);
  g_sight = BudgetSight{};
  g_dispatch = mip_ops.heur_dispatch_node;
  mip_ops.heur_dispatch_node = seeing_dispatch;
  const int rc = QRXoptimize(model_);
  mip_ops.heur_dispatch_node = g_dispatch;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  ASSERT_GT(g_sight.node_calls, 10);
  EXPECT_GT(g_sight.relaxation, 0);
  EXPECT_GT(g_sight.metered, 0.5 * g_sight.counted) << g_sight.relaxation << " of " << g_sight.counted;
}

}  // namespace
