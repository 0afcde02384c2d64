// Memory refused at points spread over a whole branch-and-bound solve (set-up, root,
// node creation, node solves, worker rounds): QRXoptimize answers 10001 with status
// 11, every thread joined and every block released once the model is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "alloc_budget.h"
#include "quorix_c.h"

namespace {

int process_threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A joined thread may stay listed a moment longer on a busy machine.
int threads_after_join(int expected) {
  int n = process_threads();
  for (int k = 0; k < 200 && n != expected; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = process_threads();
  }
  return n;
}

// C3: min a + b + c, 5a + 7b + 11c = 47, integers >= 0 (optimum 5): a tree of some
// depth, so refusals land in node creation and node solves as well.
QRXmodel* c3(QRXenv* env) {
  double obj[] = {1, 1, 1}, a[] = {5, 7, 11}, lb[] = {0, 0, 0}, ub[] = {1e100, 1e100, 1e100}, rhs[] = {47};
  int beg[] = {0, 1, 2}, len[] = {1, 1, 1}, ind[] = {0, 0, 0};
  char sense[] = {'='}, vtype[] = {'I', 'I', 'I'};
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &m, "c3", 3, 1, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub, vtype,
                         nullptr, nullptr),
            0);
  return m;
}

class OutOfMemory : public ::testing::TestWithParam<int> {};

TEST_P(OutOfMemory, RefusedAllocationsEndTheSolveCleanly) {
  const int threads = GetParam();
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_env(&budget, &env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", threads), 0);
  // Presolve alone solves C3: the refusals must meet the search.
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  const int threads_before = process_threads();
  // The allocations of one whole solve, counted on a first run.
  long total = 0;
  {
    const long live = budget.live.load();
    QRXmodel* m = c3(env);
    ASSERT_NE(m, nullptr);
    const long calls = budget.calls.load();
    ASSERT_EQ(QRXoptimize(m), 0);
    total = budget.calls.load() - calls;
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live);
  }
  ASSERT_GT(total, 10);
  // About 150 refusal points spread evenly over the solve, the first ones all taken.
  const long stride = std::max(1L, total / 150);
  int failed = 0, in_search = 0;
  for (long k = 0; k < total; k += (k < 20 ? 1 : stride)) {
    const long live = budget.live.load();
    QRXmodel* m = c3(env);
    ASSERT_NE(m, nullptr);
    budget.allowed = k;
    const int rc = QRXoptimize(m);
    budget.allowed = -1;
    int status = -1;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0) << "k=" << k;
    if (rc != 0) {
      ++failed;
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      // A refusal before the search leaves the model unsolved (1); one in the search
      // ends it interrupted.
      EXPECT_TRUE(status == 1 || status == 11) << "k=" << k << " status " << status;
      in_search += status == 11;
    }
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live) << "blocks left, k=" << k;
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(in_search, 0);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
  EXPECT_EQ(threads_after_join(threads_before), threads_before);
}

INSTANTIATE_TEST_SUITE_P(Threads, OutOfMemory, ::testing::Values(1, 4),
                         [](const auto& info) { return "t" + std::to_string(info.param); });

}  // namespace
