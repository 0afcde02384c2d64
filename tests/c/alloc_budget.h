#pragma once
// An allocation budget for environments made with QRXemptyenvadv: the hooks refuse the
// allocation once the budget is spent and count the blocks alive, so a test can run a
// call with the k-th allocation refused for k = 0, 1, ... and see that nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "quorix_c.h"

namespace testalloc {

struct Budget {
  std::atomic<long> allowed{-1};  // allocations left before refusing; -1 no limit
  std::atomic<long> live{0};
  std::atomic<long> calls{0};     // allocation requests, granted or not
};

// Takes one allocation from the budget: false once it is spent.
inline bool budget_take(Budget* b) {
  ++b->calls;
  long left = b->allowed.load();
  while (left > 0 && !b->allowed.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

inline void* budget_malloc(size_t n, void* usr) {
  auto* b = static_cast<Budget*>(usr);
  if (!budget_take(b)) return nullptr;
  void* p = std::malloc(n);
  if (p) ++b->live;
  return p;
}

inline void* budget_calloc(size_t n, size_t s, void* usr) {
  void* p = budget_malloc(n * s, usr);
  if (p) std::memset(p, 0, n * s);
  return p;
}

inline void* budget_realloc(void* old, size_t n, void* usr) {
  auto* b = static_cast<Budget*>(usr);
  if (!budget_take(b)) return nullptr;
  void* p = std::realloc(old, n);
  if (p && !old) ++b->live;
  return p;
}

inline void budget_free(void* p, void* usr) {
  if (!p) return;
  --static_cast<Budget*>(usr)->live;
  std::free(p);
}

// Which allocator hooks an environment takes from the budget: malloc and free alone
// (the library then makes calloc and realloc from them), or all four.
enum class Hooks { MallocFree, All };

// An empty (not started) environment whose allocations go through the budget. The
// code of QRXemptyenvadv.
inline int budget_env(Budget* b, QRXenv** env, Hooks hooks = Hooks::MallocFree) {
  const bool all = hooks == Hooks::All;
  return QRXemptyenvadv(env, -1, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, budget_malloc,
                        all ? budget_calloc : nullptr, all ? budget_realloc : nullptr, budget_free, nullptr,
                        nullptr, b);
}

// The same with output off, started. 0 or the first failing call's code.
inline int budget_started_env(Budget* b, QRXenv** env, Hooks hooks = Hooks::MallocFree) {
  if (int rc = budget_env(b, env, hooks); rc != 0) return rc;
  if (int rc = QRXsetintparam(*env, "OutputFlag", 0); rc != 0) return rc;
  return QRXstartenv(*env);
}

// Runs step with `allowed` allocations granted (-1: no limit) and the limit lifted
// afterwards; *calls (when given) counts the allocation requests it made. step's code.
inline int with_allowance(Budget& b, long allowed, const std::function<int()>& step, long* calls = nullptr) {
  const long before = b.calls.load();
  b.allowed = allowed;
  const int rc = step();
  b.allowed = -1;
  if (calls) *calls = b.calls.load() - before;
  return rc;
}

// Refusals spread over a run: run(allowed, &calls) once without a limit to count its
// requests, then with k = 0 .. dense-1 granted and every total/parts after. Each run
// must give 0 or 10001 and leave as many blocks as it found, and one must be refused.
inline void spread_refusals(Budget& b, long dense, long parts, const std::function<int(long, long*)>& run) {
  const long live = b.live.load();
  long total = 0;
  ASSERT_EQ(run(-1, &total), 0);
  ASSERT_GT(total, 10);
  ASSERT_EQ(b.live.load(), live);
  const long stride = std::max(1L, total / parts);
  int failed = 0;
  for (long k = 0; k < total; k += (k < dense ? 1 : stride)) {
    long calls = 0;
    const int rc = run(k, &calls);
    EXPECT_TRUE(rc == 0 || rc == QRX_ERROR_OUT_OF_MEMORY) << "k=" << k << " rc " << rc;
    failed += rc == QRX_ERROR_OUT_OF_MEMORY;
    ASSERT_EQ(b.live.load(), live) << "blocks left, k=" << k;
  }
  EXPECT_GT(failed, 0);
}

// Runs attempt with 0, 1, 2, ... allocations allowed, at most `most` times. attempt
// returns its code and checks its own state; on success it also releases what it made.
// Each failure must be 10001 and every run must leave as many blocks as it found.
inline void each_refusal(Budget& budget, long most, const std::function<int()>& attempt) {
  for (long k = 0; k < most; ++k) {
    const long before = budget.live.load();
    budget.allowed = k;
    const int rc = attempt();
    budget.allowed = -1;
    if (::testing::Test::HasFatalFailure()) return;
    if (rc == 0) {
      EXPECT_EQ(budget.live.load(), before) << "blocks left after success, k=" << k;
      EXPECT_GT(k, 0) << "succeeded without allocating";
      return;
    }
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
    ASSERT_EQ(budget.live.load(), before) << "blocks left after failure, k=" << k;
  }
  FAIL() << "never succeeded";
}

}  // namespace testalloc
