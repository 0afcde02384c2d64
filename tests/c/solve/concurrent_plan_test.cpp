// The concurrent LP's plan record on given thread counts, its winner rules on filled
// outcomes, and its spin-time lines on an injected clock (the instance solves are the
// doubles, which end OPTIMAL at once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/savedsols.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "solve/concurrent.h"
#include "solve_fixture.h"

namespace {

// A started environment that sees `cores` logical and physical processors.
class ConcurrentPlan : public SolveTest {
 protected:
  void start_with_cores(int cores) {
    QRXfreeenv(env_);
    env_ = nullptr;
    const std::string text = std::to_string(cores);
    setenv("QRX_CORES", text.c_str(), 1);
    setenv("QRX_PHYSICALCORES", text.c_str(), 1);
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    const int rc = QRXstartenv(env_);
    unsetenv("QRX_CORES");
    unsetenv("QRX_PHYSICALCORES");
    ASSERT_EQ(rc, 0);
  }
  // A concurrent environment of the model with the given Method and Threads.
  void add_env(int index, int method, int threads) {
    QRXenv* ce = QRXgetconcurrentenv(model_, index);
    ASSERT_NE(ce, nullptr);
    ASSERT_EQ(QRXsetintparam(ce, "Method", method), 0);
    ASSERT_EQ(QRXsetintparam(ce, "Threads", threads), 0);
  }
  ConcurrentLpPlan plan() {
    ConcurrentLpPlan p{};
    EXPECT_EQ(concurrent_lp_plan(model_, &p), 0);
    return p;
  }
  void TearDown() override {
    if (model_) QRXdiscardconcurrentenvs(model_);
    SolveTest::TearDown();
  }
};

struct Expected {
  int method, threads, predual;
};

void expect_instances(const ConcurrentLpPlan& p, const std::vector<Expected>& want) {
  ASSERT_EQ(p.count, static_cast<int>(want.size()));
  for (int k = 0; k < p.count; ++k) {
    EXPECT_EQ(p.method[k], want[k].method) << "instance " << k;
    EXPECT_EQ(p.threadCount[k], want[k].threads) << "instance " << k;
    EXPECT_EQ(p.predual[k], want[k].predual) << "instance " << k;
  }
}

constexpr int K = kConcurrentKeep;

// Without environments: barrier takes what the simplex instances leave.
TEST_F(ConcurrentPlan, DefaultPlansByThreads) {
  struct Case {
    int cores, method, plan;
    std::vector<Expected> instances;
  };
  const std::vector<Case> cases = {
      {8, 4, 3, {{2, 6, K}, {1, 1, K}, {0, 1, K}}},
      {8, 3, 3, {{2, 6, K}, {1, 1, K}, {0, 1, K}}},
      {2, 4, 2, {{2, 1, K}, {1, 1, K}}},
      {4, 4, 2, {{2, 3, K}, {1, 1, K}}},
      {4, 5, -2, {{0, 1, K}, {1, 1, K}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cores " + std::to_string(c.cores) + " Method " + std::to_string(c.method));
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    start_with_cores(c.cores);
    load_wide(600);
    ASSERT_EQ(set_int("Method", c.method), 0);
    const ConcurrentLpPlan p = plan();
    EXPECT_EQ(p.plan, c.plan);
    EXPECT_EQ(p.threads, c.cores);
    expect_instances(p, c.instances);
  }
}

// 499 columns or one thread: no concurrent run at all.
TEST_F(ConcurrentPlan, SmallModelOrOneThreadRunsAlone) {
  for (const auto& [cores, cols] : {std::pair{8, 499}, std::pair{1, 600}}) {
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    start_with_cores(cores);
    load_wide(cols);
    ASSERT_EQ(set_int("Method", 4), 0);
    EXPECT_EQ(plan().count, 0) << cores << " cores, " << cols << " columns";
  }
}

// Two barrier environments with Threads 0 share what the dual simplex leaves:
// (9 - 3) / 2 + 1 = 4 each; a barrier environment with Threads 2 runs on one.
TEST_F(ConcurrentPlan, UserEnvironmentsShareTheThreads) {
  start_with_cores(9);
  load();
  add_env(0, 2, 0);
  add_env(1, 2, 0);
  add_env(2, 1, 0);
  ConcurrentLpPlan p = plan();
  EXPECT_EQ(p.plan, 0);
  EXPECT_EQ(p.barrierThreads, 4);
  expect_instances(p, {{2, 4, K}, {2, 4, K}, {1, 1, K}});

  add_env(1, 2, 2);
  p = plan();
  EXPECT_EQ(p.barrierThreads, 7);  // (9 - 3) / 1 + 1
  expect_instances(p, {{2, 7, K}, {2, 1, K}, {1, 1, K}});
}

// One environment is solved alone; a missing one or one without a method fails.
TEST_F(ConcurrentPlan, UserEnvironmentChecks) {
  start_with_cores(4);
  load();
  add_env(0, 1, 0);
  EXPECT_EQ(plan().count, 0);
  QRXenv* ce = QRXgetconcurrentenv(model_, 1);
  ASSERT_NE(ce, nullptr);  // Method -1
  ConcurrentLpPlan p{};
  EXPECT_EQ(concurrent_lp_plan(model_, &p), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(QRXgeterrormsg(menv()), "Concurrent sub-algorithm must be simplex or barrier");
}

TEST(ConcurrentWinner, Rules) {
  struct Case {
    const char* name;
    int mode;
    std::vector<ConcurrentOutcome> outcomes;
    int winner;
  };
  const std::vector<Case> cases = {
      {"least work", -1, {{2, 50, 0}, {2, 30, 0}, {2, 40, 0}}, 1},
      {"tie keeps the first", -1, {{2, 30, 0}, {2, 30, 0}}, 0},
      {"infeasible with less work wins", -1, {{2, 50, 0}, {3, 10, 0}}, 1},
      {"optimal only: infeasible loses", 1, {{3, 10, 0}, {2, 50, 0}}, 1},
      {"optimal only: least work among optimal", 1, {{2, 60, 0}, {3, 1, 0}, {2, 50, 0}}, 2},
      {"optimal only: none optimal, least work", 1, {{5, 60, 0}, {3, 20, 0}}, 1},
      {"limits do not compete", -1, {{9, 1, 0}, {11, 1, 0}, {2, 99, 0}}, 2},
      {"an error never wins", -1, {{2, 1, 10001}, {2, 5, 0}}, 1},
      {"none", -1, {{9, 1, 0}, {16, 1, 0}}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(concurrent_choose_winner(c.outcomes.data(), static_cast<int>(c.outcomes.size()), c.mode), c.winner)
        << c.name;
}

// The spin time is the time from the first finish to the winner's choice; with Method 4
// a spin above a tenth of the run earns the advice.
double g_finish = 0;
double fake_clock(int which) { return which == 0 ? 0.0 : which == 1 ? g_finish : 2.0; }

TEST_F(ConcurrentPlan, SpinTimeLines) {
  struct Case {
    int method;
    double finish;
    const char* line;
  };
  const Case cases[] = {
      {4, 1.7, "Concurrent spin time: 0.30s (can be avoided by choosing Method=3)\n"},
      {4, 1.95, "Concurrent spin time: 0.05s\n"},
      {5, 1.7, "Concurrent spin time: 0.30s\n"},
  };
  start_with_cores(4);
  for (const Case& c : cases) {
    if (model_) {
      QRXdiscardconcurrentenvs(model_);
      QRXfreemodel(model_);
    }
    load();
    add_env(0, 0, 0);
    add_env(1, 1, 0);
    ASSERT_EQ(set_int("Method", c.method), 0);
    lines_.clear();
    g_finish = c.finish;
    concurrent_set_clock(fake_clock);
    const int rc = QRXoptimize(model_);
    concurrent_set_clock(nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(status(), 2);
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_EQ(count_logged("Concurrent spin time: "), 1);
  }
}

// Method 3 and QUOR_PAR_CONCURRENTMODE 1 print no spin time.
TEST_F(ConcurrentPlan, NoSpinLineForMethodThreeOrOptimalOnly) {
  start_with_cores(4);
  for (const auto& [method, mode] : {std::pair{3, -1}, std::pair{4, 1}}) {
    if (model_) {
      QRXdiscardconcurrentenvs(model_);
      QRXfreemodel(model_);
    }
    load();
    add_env(0, 0, 0);
    add_env(1, 1, 0);
    ASSERT_EQ(set_int("Method", method), 0);
    ASSERT_EQ(set_int("QUOR_PAR_CONCURRENTMODE", mode), 0);
    lines_.clear();
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(count_logged("Concurrent spin time: "), 0);
    EXPECT_EQ(count_logged("Solved with "), 1);
  }
}

// Concurrent MIP on 8 threads with ConcurrentMIP 3: three searches of two threads each,
// seeded Seed, Seed + 1 and Seed + 2, instances 1 and 2 logging to the log file's name
// with ".1" and ".2".
TEST_F(ConcurrentPlan, MipInstancesSeedsThreadsAndWorkerLogs) {
  start_with_cores(8);
  load(1, "II");
  const std::string logName = ::testing::TempDir() + "concurrent_mip_plan.log";
  for (const char* suffix : {"", ".1", ".2"}) std::remove((logName + suffix).c_str());
  ASSERT_EQ(QRXsetstrparam(menv(), "LogFile", logName.c_str()), 0);
  ASSERT_EQ(set_int("ConcurrentMIP", 3), 0);
  ASSERT_EQ(set_int("Seed", 5), 0);
  ASSERT_EQ(set_int("QUOR_PAR_WORKERLOG", 1), 0);
  std::mutex lock;
  std::vector<std::pair<int, int>> seen;  // (Seed, Threads) of each search
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    std::lock_guard<std::mutex> g(lock);
    seen.emplace_back(param_int<param_row("Seed")>(m->Env), param_int<kParThreads>(m->Env));
    return 0;
  };
  lines_.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(logged("Concurrent MIP optimizer: 3 concurrent instances (2 threads per instance)\n"));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 2}, {6, 2}, {7, 2}}));
  ASSERT_EQ(QRXsetstrparam(menv(), "LogFile", ""), 0);
  for (const char* suffix : {".1", ".2"}) {
    std::FILE* f = std::fopen((logName + suffix).c_str(), "r");
    EXPECT_NE(f, nullptr) << logName << suffix;
    if (f) std::fclose(f);
    std::remove((logName + suffix).c_str());
  }
  std::remove(logName.c_str());
}

// The merged result of a concurrent MIP: every distinct solution of all searches, the
// best objective, and the best bound of any search even where the winner's is weaker.
TEST_F(ConcurrentPlan, MipMergesSolutionsAndBounds) {
  start_with_cores(4);
  load(1, "II");  // min x + 2y, x + y >= 1
  ASSERT_EQ(set_int("ConcurrentMIP", 3), 0);
  struct Found {
    std::vector<std::vector<double>> x;
    double bound;
  };
  // By seed: search 0 wins (least work) with the weakest bound.
  const Found found[3] = {{{{1, 0}}, 0.5}, {{{0, 1}, {1, 0}}, 0.9}, {{{2, 0}}, 0.7}};
  doubles().mip = [&](SolverModel* m, WorkTimer* t) {
    const Found& f = found[param_int<param_row("Seed")>(m->Env)];
    if (savedsols_init(m) != 0) return QRX_ERROR_OUT_OF_MEMORY;
    int added = 0;
    for (const std::vector<double>& x : f.x)
      if (savedsols_add_solution(m, x.data(), &added) != 0) return QRX_ERROR_OUT_OF_MEMORY;
    SavedSolutionStore* s = m->Saved;
    s->Status = 2;
    s->SolCount = s->Count;
    s->ObjVal = f.x[0][0] + 2 * f.x[0][1];
    s->ObjBound = f.bound;
    if (t) t->work += 10.0 * (1 + param_int<param_row("Seed")>(m->Env));
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  // The record itself: the MIP summary that binds the attributes is a double here.
  const SavedSolutionStore* s = model_->Saved;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->SolCount, 3);
  EXPECT_DOUBLE_EQ(s->ObjVal, 1.0);
  EXPECT_DOUBLE_EQ(s->ObjBound, 0.9);
  EXPECT_EQ(s->Status, 2);
  EXPECT_EQ(s->ConcurrentWinner, 0);
  EXPECT_TRUE(logged("Instance 0 was solved\n"));
}

}  // namespace
