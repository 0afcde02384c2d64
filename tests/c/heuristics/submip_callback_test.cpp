// The user's callback inside a sub-MIP: a node that asks for polling has the copy poll
// the user; the user's nonzero answer there ends the heuristic (and so the optimize)
// with 10011 and leaves nothing allocated; an unmarked node's sub-MIP never calls it.
// Through the same polls: rows filed during a root sub-MIP repeat the step, and memory
// running out inside a sub-MIP ends the optimize with 10001.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "heur_fixture.h"
#include "mip/heursource.h"
#include "heuristics/submip.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

struct Polled {
  int polls = 0;
  int answer = 0;  // returned at every POLLING call
  bool slow = false;
};

int polled_fn(QRXmodel*, void*, int where, void* usrdata) {
  auto* p = static_cast<Polled*>(usrdata);
  // Polls closer than a millisecond to the start of the last call are skipped. A slow
  // answer at every call, polls included, lets the next poll through whatever the
  // machine's load, so the first poll inside a sub-MIP always reaches the user.
  if (p->slow) std::this_thread::sleep_for(std::chrono::microseconds(1200));
  if (where != QRX_CB_POLLING) return 0;
  ++p->polls;
  return p->answer;
}

struct PollCase {
  const char* name;
  int mark;    // the node asks for polling
  int answer;  // the user's answer at POLLING
  int rc;      // submip_solve's result
};

class SubmipCallback : public HeurTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(SubmipCallback, PollsTheUserAndStopsOnItsError) {
  const PollCase& c = GetParam();
  // min -x0 - x1 - 2 x2 + y, x0 + x1 + x2 <= 2, x2 - y <= 0: x1 and x2 stay open, so
  // the box is solved as a sub-MIP.
  setup(Model{{-1, -1, -2, 1}, {0, 0, 0, 0}, {1, 1, 1, 5}, "BBBC", {{{1, 1, 1, 0}, '<', 2}, {{0, 0, 1, -1}, '<', 0}}});
  Polled polled;
  polled.answer = c.answer;
  ASSERT_EQ(QRXsetcallbackfunc(model_, polled_fn, &polled), 0);
  node_->callback_mark = c.mark;
  // Polls closer together than a millisecond are skipped; let the first one through.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<double> lb{1, 0, 0, 0}, ub{1, 1, 1, 5};
  double best = 0;
  int status = -1;
  EXPECT_EQ(submip_solve(kHeurFixLpPoint, node_, nullptr, lb.data(), ub.data(), 0, 0, &best, 1e9, &status, nullptr,
                         nullptr, nullptr),
            c.rc);
  if (c.mark) {
    EXPECT_GE(polled.polls, 1);
  } else {
    EXPECT_EQ(polled.polls, 0);
  }
  if (c.rc == QRX_ERROR_CALLBACK) {
    char text[kErrorMsgSize];
    EXPECT_EQ(errors_copy(menv(), text, sizeof text), QRX_ERROR_CALLBACK);
    EXPECT_EQ(tree_solution_count(s_), 0);
  } else {
    // x0 = 1, x2 = 1, y = 1: objective -2.
    EXPECT_DOUBLE_EQ(best, -2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubmipCallback,
                         ::testing::Values(PollCase{"MarkedAndAnswering0", 1, 0, 0},
                                           PollCase{"MarkedAndFailing", 1, 1, QRX_ERROR_CALLBACK},
                                           PollCase{"MarkedAndFailingWithALibraryCode", 1, 10005, QRX_ERROR_CALLBACK},
                                           PollCase{"UnmarkedIsNotPolled", 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows that reach the pool's direct list while a root sub-MIP runs (here: valid rows
// the user's poll files, as lazy rows would be) make the step run again with them in
// the root relaxation: each repetition moves the new rows into the active list. With a
// row at every poll the steps stop at max(5, 100 Heuristics) and the last step's rows
// stay where they are; without new rows the step runs once and nothing moves.
struct Filing {
  MipState* state = nullptr;
  int filed = 0;
};

int filing_fn(QRXmodel*, void*, int where, void* usrdata) {
  auto* f = static_cast<Filing*>(usrdata);
  std::this_thread::sleep_for(std::chrono::microseconds(1200));
  if (where != QRX_CB_POLLING || !f->state) return 0;
  // Distinct valid rows that the bounds alone do not satisfy (a row that can never be
  // violated is dropped on the way in): x0 + x1 - (k + 1) y <= 1.
  const int k = f->filed++;
  const int ind[] = {0, 1, 3};
  const double val[] = {1.0, 1.0, -(k + 1.0)};
  return cutset_add_global_cut(f->state, 3, ind, val, '<', kCutTypeLazy, 1, 0, 1.0, nullptr, nullptr);
}

using SubmipRoot = HeurTest;

TEST_F(SubmipRoot, StepRepeatsOnNewDirectRows) {
  for (bool file : {true, false}) {
    SCOPED_TRACE(file);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    // y stays continuous: the filed rows are what the sub-MIP's root must take in (the
    // type detection would make y integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    setup(Model{{-1, -1, -2, 1}, {0, 0, 0, 0}, {1, 1, 1, 5}, "BBBC", {{{1, 1, 1, 0}, '<', 2}, {{0, 0, 1, -1}, '<', 0}}});
    set_result({1, 1, 0, 0}, {}, -2);
    ASSERT_NE(s_->cuts, nullptr);
    Filing f;
    f.state = file ? s_ : nullptr;
    ASSERT_EQ(QRXsetcallbackfunc(model_, filing_fn, &f), 0);
    node_->callback_mark = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<double> lb{1, 0, 0, 0}, ub{1, 1, 1, 5};
    double best = 0;
    int status = -1;
    ASSERT_EQ(submip_solve(kHeurFixLpPoint, node_, nullptr, lb.data(), ub.data(), 1, 0, &best, 1e9, &status, nullptr,
                           nullptr, nullptr),
              0);
    EXPECT_DOUBLE_EQ(best, -2.0);  // x0 = 1, x2 = 1, y = 1
    const CutPool* pool = s_->cuts;
    if (file) {
      EXPECT_GE(f.filed, 5);
      EXPECT_GT(pool->active.count, 0);
      EXPECT_LT(pool->active.count, pool->direct.count);
    } else {
      EXPECT_EQ(pool->direct.count, 0);
      EXPECT_EQ(pool->active.count, 0);
    }
    ASSERT_EQ(QRXsetcallbackfunc(model_, nullptr, nullptr), 0);
  }
}

// A multi-row knapsack whose root relaxation is fractional, so that the root's
// completion of the relaxation point solves a sub-MIP over the columns it leaves open.
Model knapsacks() {
  const int n = 40, m = 4;
  Model k;
  std::uint32_t seed = 12345;
  const auto draw = [&seed](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  for (int j = 0; j < n; ++j) {
    k.obj.push_back(-draw(10, 60));
    k.lb.push_back(0);
    k.ub.push_back(1);
  }
  k.types = std::string(n, 'B');
  for (int i = 0; i < m; ++i) {
    storetest::Row r{{}, '<', 0};
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += r.a.emplace_back(draw(5, 40));
    r.rhs = std::floor(sum / 3);
    k.rows.push_back(r);
  }
  return k;
}

using SubmipCallbackOptimize = storetest::StoreTest;

// The search's own polls drop the user's answer; a sub-MIP's polls keep it, so a
// callback failing at every poll ends the optimize once the root's completion runs
// its sub-MIP.
TEST_F(SubmipCallbackOptimize, ErrorInsideASubMipEndsTheOptimize) {
  const long live = budget_.live.load();
  load(knapsacks());
  QRXenv* env = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Cuts", 0), 0);
  Polled polled;
  polled.answer = 1;
  polled.slow = true;
  ASSERT_EQ(QRXsetcallbackfunc(model_, polled_fn, &polled), 0);
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_CALLBACK);
  EXPECT_GE(polled.polls, 1);
  QRXfreemodel(model_);
  model_ = nullptr;
  EXPECT_EQ(budget_.live.load(), live);
}

// Memory running out inside a sub-MIP. A first run, failing at every poll, counts the
// polls up to the first one from inside a sub-MIP (the one that ends the optimize);
// later runs answer 0 and arm the allocation budget at that poll, so one of the next
// allocations of the sub-MIP is refused: the optimize ends with 10001 and, once the
// model is freed, nothing is left allocated.
struct Arming {
  int polls = 0;
  int answer = 0;
  int arm_at = -1;      // the poll that arms the budget
  long allowed = -1;    // allocations granted after it
  testalloc::Budget* budget = nullptr;
};

int arming_fn(QRXmodel*, void*, int where, void* usrdata) {
  auto* a = static_cast<Arming*>(usrdata);
  // Slow at every call, so that every poll passes the millisecond spacing.
  std::this_thread::sleep_for(std::chrono::microseconds(1200));
  if (where != QRX_CB_POLLING) return 0;
  if (++a->polls == a->arm_at) a->budget->allowed = a->allowed;
  return a->answer;
}

TEST_F(SubmipCallbackOptimize, MemoryRunningOutInsideASubMipEndsTheOptimizeWith10001) {
  const long live = budget_.live.load();
  const auto run = [&](Arming* a) {
    load(knapsacks());
    QRXenv* env = QRXgetenv(model_);
    EXPECT_EQ(QRXsetintparam(env, "Threads", 1), 0);
    EXPECT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetcallbackfunc(model_, arming_fn, a), 0);
    const int rc = QRXoptimize(model_);
    budget_.allowed = -1;
    QRXfreemodel(model_);
    model_ = nullptr;
    EXPECT_EQ(budget_.live.load(), live);
    return rc;
  };
  Arming first;
  first.answer = 1;
  ASSERT_EQ(run(&first), QRX_ERROR_CALLBACK);
  for (long allowed : {0L, 1L, 2L}) {
    SCOPED_TRACE(allowed);
    Arming a;
    a.arm_at = first.polls;
    a.allowed = allowed;
    a.budget = &budget_;
    EXPECT_EQ(run(&a), QRX_ERROR_OUT_OF_MEMORY);
  }
}

}  // namespace
