// One allocation refused at a time, at every point of a pool-completing search of K
// (max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13,
// binaries; 15 feasible points with distinct values): the pool inserts and the node
// queue among them. A refusal ends the solve with 10001 and keeps the incumbent found
// before it, with every solution it counts readable; a solve that succeeds lost nothing
// (all 15 pool values); no block is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorix_c.h"

namespace {

// Refuses exactly one allocation: the one that finds the countdown at zero.
struct OneRefusal {
  std::atomic<long> countdown{-1};
  std::atomic<long> live{0};
  std::atomic<long> calls{0};
  std::atomic<int> refused{0};
};

bool take(OneRefusal* b) {
  ++b->calls;
  if (b->countdown.fetch_sub(1) == 0) {
    b->refused = 1;
    return false;
  }
  return true;
}
void* one_malloc(size_t n, void* usr) {
  auto* b = static_cast<OneRefusal*>(usr);
  if (!take(b)) return nullptr;
  void* p = std::malloc(n);
  if (p) ++b->live;
  return p;
}
void* one_calloc(size_t n, size_t s, void* usr) {
  void* p = one_malloc(n * s, usr);
  if (p) std::memset(p, 0, n * s);
  return p;
}
void* one_realloc(void* old, size_t n, void* usr) {
  auto* b = static_cast<OneRefusal*>(usr);
  if (!take(b)) return nullptr;
  void* p = std::realloc(old, n);
  if (p && !old) ++b->live;
  return p;
}
void one_free(void* p, void* usr) {
  if (!p) return;
  --static_cast<OneRefusal*>(usr)->live;
  std::free(p);
}

// The status a solve ended by an error reports.
constexpr int kInterrupted = 11;

const double kObj[] = {5, 12, 4, 10, 3, 6};
const double kRow[] = {6, 4, 5, 8, 8, 9};
const double kValues[] = {22, 18, 17, 16, 15, 14, 12, 10, 9, 7, 6, 5, 4, 3, 0};

QRXmodel* knapsack(QRXenv* env) {
  double obj[6], a[6], lb[6] = {}, ub[] = {1, 1, 1, 1, 1, 1}, rhs[] = {13};
  int beg[] = {0, 1, 2, 3, 4, 5}, len[] = {1, 1, 1, 1, 1, 1}, ind[6] = {};
  char sense[] = {'<'}, vtype[] = {'B', 'B', 'B', 'B', 'B', 'B'};
  std::copy(kObj, kObj + 6, obj);
  std::copy(kRow, kRow + 6, a);
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &m, "k", 6, 1, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub, vtype,
                         nullptr, nullptr),
            0);
  return m;
}

// X and Xn 0 are the same feasible point of K, worth ObjVal and PoolObjVal 0.
void expect_incumbent(QRXmodel* m, long k) {
  double x[6], xn[6], obj = 0, pool_obj = 0;
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 6, x), 0) << "k=" << k;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0) << "k=" << k;
  ASSERT_EQ(QRXgetdblattrarray(m, "Xn", 0, 6, xn), 0) << "k=" << k;
  ASSERT_EQ(QRXgetdblattr(m, "PoolObjVal", &pool_obj), 0) << "k=" << k;
  double value = 0, weight = 0;
  for (int j = 0; j < 6; ++j) {
    EXPECT_TRUE(x[j] == 0 || x[j] == 1) << "k=" << k;
    EXPECT_EQ(xn[j], x[j]) << "k=" << k;
    value += kObj[j] * x[j];
    weight += kRow[j] * x[j];
  }
  EXPECT_LE(weight, 13) << "k=" << k;
  EXPECT_DOUBLE_EQ(obj, value) << "k=" << k;
  EXPECT_DOUBLE_EQ(pool_obj, value) << "k=" << k;
}

TEST(PoolOutOfMemory, OneRefusalAnywhereEndsTheSearchKeepingTheIncumbent) {
  OneRefusal budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, one_malloc,
                           one_calloc, one_realloc, one_free, nullptr, nullptr, &budget),
            0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "PoolSearchMode", 2), 0);
  ASSERT_EQ(QRXsetintparam(env, "PoolSolutions", 20), 0);
  // The refusals are counted through the search alone.
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);

  long total = 0;
  {
    QRXmodel* m = knapsack(env);
    ASSERT_NE(m, nullptr);
    const long calls = budget.calls.load();
    ASSERT_EQ(QRXoptimize(m), 0);
    total = budget.calls.load() - calls;
    QRXfreemodel(m);
  }
  ASSERT_GT(total, 10);
  // Every point while there are few; an even spread over the solve beyond.
  const long stride = std::max(1L, total / 1500);
  int failed = 0, kept = 0;
  for (long k = 0; k < total; k += stride) {
    const long live = budget.live.load();
    QRXmodel* m = knapsack(env);
    ASSERT_NE(m, nullptr);
    budget.refused = 0;
    budget.countdown = k;
    const int rc = QRXoptimize(m);
    budget.countdown = -1;
    int status = -1, count = -1;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0) << "k=" << k;
    ASSERT_EQ(QRXgetintattr(m, "SolCount", &count), 0) << "k=" << k;
    if (rc == 0) {
      // A refusal the solve gets past must not cost a solution.
      ASSERT_EQ(status, QRX_OPTIMAL) << "k=" << k;
      ASSERT_EQ(count, 15) << "k=" << k;
      for (int s = 0; s < 15; ++s) {
        double v = 0;
        ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "SolutionNumber", s), 0);
        ASSERT_EQ(QRXgetdblattr(m, "PoolObjVal", &v), 0) << "k=" << k;
        EXPECT_DOUBLE_EQ(v, kValues[s]) << "k=" << k << " solution " << s;
      }
      ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "SolutionNumber", 0), 0);
    } else {
      ++failed;
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      EXPECT_TRUE(status == QRX_LOADED || status == kInterrupted) << "k=" << k << " status " << status;
      if (count > 0) {
        ++kept;
        expect_incumbent(m, k);
        // Every counted solution stays readable, best first.
        double prev = kValues[0];
        for (int s = 0; s < count; ++s) {
          double v = -1;
          ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "SolutionNumber", s), 0);
          ASSERT_EQ(QRXgetdblattr(m, "PoolObjVal", &v), 0) << "k=" << k << " solution " << s;
          EXPECT_NE(std::find(kValues, kValues + 15, v), kValues + 15) << "k=" << k << " solution " << s;
          EXPECT_LE(v, prev) << "k=" << k << " solution " << s;
          prev = v;
        }
        ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "SolutionNumber", 0), 0);
      }
    }
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live) << "blocks left, k=" << k;
    if (HasFailure()) break;
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(kept, 0);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace
