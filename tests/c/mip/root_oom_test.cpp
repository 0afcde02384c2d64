// Memory refused at every allocation of a solve whose root runs cut passes (K1: covers
// enter the root LP): QRXoptimize answers 10001 and every block is released once the
// model is freed. A refusal before the search starts (presolve, set-up) leaves the
// model loaded (status 1); one from the root on, armed by the root's first MIP
// callback, ends the search interrupted (status 11).
#include <gtest/gtest.h>

#include "alloc_budget.h"
#include "quorix_c.h"

namespace {

QRXmodel* k1(QRXenv* env) {
  double obj[] = {10, 13, 7, 8}, a[] = {4, 6, 3, 5}, lb[] = {0, 0, 0, 0}, ub[] = {1, 1, 1, 1}, rhs[] = {10};
  int beg[] = {0, 1, 2, 3}, len[] = {1, 1, 1, 1}, ind[] = {0, 0, 0, 0};
  char sense[] = {'<'}, vtype[] = {'B', 'B', 'B', 'B'};
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &m, "k1", 4, 1, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a, lb, ub, vtype,
                         nullptr, nullptr),
            0);
  return m;
}

// Arms the budget at the first MIP callback, which the root makes before its first LP.
struct RootArm {
  testalloc::Budget* budget;
  long allowed;
  bool armed;
};

int arm_at_root(QRXmodel*, void*, int where, void* usr) {
  auto* a = static_cast<RootArm*>(usr);
  if (where == QRX_CB_MIP && !a->armed) {
    a->armed = true;
    a->budget->allowed = a->allowed;
  }
  return 0;
}

TEST(RootOutOfMemory, EveryRefusalEndsTheSolveCleanly) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_env(&budget, &env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  // Presolve alone solves K1; the refusals are meant for the search's root.
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  long total = 0;
  {
    QRXmodel* m = k1(env);
    const long calls = budget.calls.load();
    ASSERT_EQ(QRXoptimize(m), 0);
    total = budget.calls.load() - calls;
    QRXfreemodel(m);
  }
  int failed = 0;
  for (long k = 0; k < total; ++k) {
    const long live = budget.live.load();
    QRXmodel* m = k1(env);
    ASSERT_NE(m, nullptr);
    budget.allowed = k;
    const int rc = QRXoptimize(m);
    budget.allowed = -1;
    int status = -1;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0) << "k=" << k;
    if (rc != 0) {
      ++failed;
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      EXPECT_TRUE(status == 1 || status == 11) << "k=" << k << " status " << status;
    } else {
      EXPECT_EQ(status, QRX_OPTIMAL) << "k=" << k;
    }
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live) << "blocks left, k=" << k;
  }
  EXPECT_GT(failed, 0);

  // From the root on: every refusal is 10001 with status 11.
  long root_total = 0;
  {
    QRXmodel* m = k1(env);
    RootArm arm{&budget, -1, false};
    ASSERT_EQ(QRXsetcallbackfunc(m, arm_at_root, &arm), 0);
    const long calls = budget.calls.load();
    ASSERT_EQ(QRXoptimize(m), 0);
    ASSERT_TRUE(arm.armed);
    root_total = budget.calls.load() - calls;
    QRXfreemodel(m);
  }
  int root_failed = 0;
  for (long k = 0; k < root_total; ++k) {
    const long live = budget.live.load();
    QRXmodel* m = k1(env);
    ASSERT_NE(m, nullptr);
    RootArm arm{&budget, k, false};
    ASSERT_EQ(QRXsetcallbackfunc(m, arm_at_root, &arm), 0);
    const int rc = QRXoptimize(m);
    budget.allowed = -1;
    ASSERT_TRUE(arm.armed) << "k=" << k;
    int status = -1;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0) << "k=" << k;
    if (rc != 0) {
      ++root_failed;
      ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
      EXPECT_EQ(status, 11) << "k=" << k;
    } else {
      EXPECT_EQ(status, QRX_OPTIMAL) << "k=" << k;
    }
    QRXfreemodel(m);
    ASSERT_EQ(budget.live.load(), live) << "blocks left, k=" << k;
  }
  EXPECT_GT(root_failed, 0);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace
