// Every allocating kernel, run with the k-th allocation refused for k = 0, 1, ...:
// each failure must give 10001 and leave no block behind (and the structure it was
// changing as it was), until the call succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "alloc_budget.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/heap.h"
#include "runtime/misc_numeric.h"
#include "runtime/systhread.h"
#include "runtime/thread.h"
#include "runtime/unionfind.h"

namespace {

using testalloc::Budget;

// The environment is built around budget_, whose allowed field limits the allocations still
// granted and whose live field counts the blocks outstanding. TearDown frees the environment while
// budget_ still exists, since members are destroyed later.
class AllocFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_env(&budget_, &env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    // Started before any refusal is armed, so the refusals hit the call under test and not the
    // start.
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }

  // The attempt is run again and again, so it has to return the code of the call and, on success,
  // release all it created.
  void each_refusal(const std::function<int()>& attempt) { testalloc::each_refusal(budget_, 100, attempt); }

  SolverEnv* env_ = nullptr;
  Budget budget_;
};

TEST_F(AllocFailure, Heap) {
  for (int kind : {1, 0}) {
    each_refusal([&] {
      // A non-null start value makes the check below meaningful: h can only be null after a
      // failure if the create call wrote it.
      IndexedHeap* h = reinterpret_cast<IndexedHeap*>(0x1);
      const int rc = kind ? heap_create_int(env_, 16, &h) : heap_create_dbl(env_, 16, &h);
      if (rc != 0) {
        EXPECT_EQ(h, nullptr);
        return rc;
      }
      heap_free_core(env_, &h);
      return 0;
    });
  }
}

TEST_F(AllocFailure, UnionFind) {
  each_refusal([&] {
    UnionFind* uf = nullptr;
    const int rc = unionfind_create(env_, &uf, 12, nullptr, nullptr);
    if (rc != 0) {
      EXPECT_EQ(uf, nullptr);
      return rc;
    }
    unionfind_free(env_, &uf);
    return 0;
  });
}

TEST_F(AllocFailure, ArraySetCreateAndGrow) {
  each_refusal([&] {
    ArraySet* s = reinterpret_cast<ArraySet*>(0x1);
    const int rc = arrayset_create(env_, &s, 6, 4, 0.0);
    if (rc != 0) {
      EXPECT_EQ(s, nullptr);
      return rc;
    }
    arrayset_free(env_, &s);
    return 0;
  });

  // Failures while the set is in use leave it as it was; nothing leaks in the end.
  const long start = budget_.live.load();
  ArraySet* s = nullptr;
  ASSERT_EQ(arrayset_create(env_, &s, 6, 4, 0.0), 0);
  const int ind[] = {4, 1};
  const double val[] = {2.0, 3.0};
  ASSERT_EQ(arrayset_set_row(env_, s, 2, 2, ind, val), 0);
  double* dense = nullptr;
  // Checked out for writing, row 1 becomes the working row: its 9.0 sits only in the dense array
  // until another call stores it back.
  ASSERT_EQ(arrayset_checkout_row(env_, s, 1, 1, &dense), 0);
  dense[5] = 9.0;
  // An ASSERT inside this lambda leaves the lambda only; the test goes on after it.
  auto row_is = [&](int row, int len, int first) {
    int n = -1;
    int* ix = nullptr;
    ASSERT_EQ(arrayset_get_row(env_, s, row, &n, &ix, nullptr), 0);
    ASSERT_EQ(n, len);
    if (n > 0) {
      EXPECT_EQ(ix[0], first);
    }
  };

  // Both k = 0 and k = 1 are refused, so the store-back needs at least two allocations. After
  // either failure row 1 must still be checked out with its unsaved 9.0, or the edit would be
  // lost.
  for (long k = 0; k < 2; ++k) {  // the store-back of row 1 is refused
    budget_.allowed = k;
    double* other = nullptr;
    const int rc = arrayset_checkout_row(env_, s, 0, 0, &other);
    // A value of -1 lifts the limit. This comes before the ASSERT, which could otherwise leave the
    // test with allocations still refused.
    budget_.allowed = -1;
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(s->working_row, 1);
    EXPECT_EQ(s->dense[5], 9.0);
  }
  const int ind3[] = {0, 2, 3};
  const double val3[] = {1, 1, 1};
  for (long k = 0; k < 2; ++k) {
    budget_.allowed = k;
    const int rc = arrayset_set_row(env_, s, 2, 3, ind3, val3);
    budget_.allowed = -1;
    EXPECT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY);
    // Row 2 keeps its two old entries; index 1 comes first because the indices 4, 1 were sorted
    // when set.
    row_is(2, 2, 1);
  }
  // The limit stays in force after a refusal, so one setting covers both resizes.
  budget_.allowed = 0;
  EXPECT_EQ(arrayset_resize_width(env_, s, 40), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(arrayset_resize_rows(env_, s, 40), QRX_ERROR_OUT_OF_MEMORY);
  budget_.allowed = -1;
  EXPECT_EQ(s->width, 6);
  EXPECT_EQ(s->rows, 4);
  ASSERT_EQ(arrayset_resize_width(env_, s, 40), 0);
  ASSERT_EQ(arrayset_resize_rows(env_, s, 40), 0);
  // The 9.0 written to column 5 before all the failures is still there, now stored as the row's
  // single entry. Row 39 was added by the resize and starts empty.
  row_is(1, 1, 5);
  row_is(2, 2, 1);
  row_is(39, 0, 0);
  arrayset_free(env_, &s);
  EXPECT_EQ(budget_.live.load(), start);
}

TEST_F(AllocFailure, GcdTree) {
  const double v[] = {4, 6, 8};
  double out[3];
  each_refusal([&] {
    // Reset on each attempt, so the 0.0 expected after a failure must have been written by that
    // very call.
    out[0] = out[1] = out[2] = -1;
    const int rc = misc_gcd_excluding_each(env_, 3, v, out, nullptr);
    if (rc != 0) {
      EXPECT_EQ(out[0], 0.0);
    }
    return rc;
  });
  // Leaving out the 6 gives gcd(4, 8) = 4.
  EXPECT_EQ(out[1], 4.0);
}

TEST_F(AllocFailure, ThreadsAndPool) {
  auto noop = [](void*) -> void* { return nullptr; };
  each_refusal([&] {
    ThreadRecord* rec = nullptr;
    const int rc = systhread_create(env_, noop, nullptr, &rec, 0);
    if (rc != 0) {
      EXPECT_EQ(rec, nullptr);
      return rc;
    }
    systhread_join(env_, &rec, 0);
    return 0;
  });
  EXPECT_EQ(systhread_running_count(env_), 0);

  ThreadPool pool;
  ASSERT_EQ(thread_pool_init(env_, &pool), 0);
  std::atomic<int> ran{0};
  auto task = [](void* a) { ++*static_cast<std::atomic<int>*>(a); };
  each_refusal([&] {
    PoolTask* t = thread_pool_submit(env_, &pool, task, &ran);
    if (!t) {
      EXPECT_EQ(pool.idle + pool.busy, 0);  // the pool is as it was
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    // The task has to finish before the pool is shut down, and the shutdown belongs to the attempt
    // so that no worker is left when it returns.
    thread_pool_wait(env_, t);
    thread_pool_shutdown(env_, &pool, 1);
    return 0;
  });
  // Only the submit that succeeded ran the task; a refused one must not run it.
  EXPECT_EQ(ran.load(), 1);
  thread_pool_destroy(env_, &pool);
}

}  // namespace
