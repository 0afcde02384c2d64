#pragma once
// An allocation budget for environments made with QRXemptyenvadv: the hooks refuse the
// allocation once the budget is spent and count the blocks alive, so a test can run a
// call with the k-th allocation refused for k = 0, 1, ... and see that nothing leaks.
#include <gtest/gtest.h>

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
