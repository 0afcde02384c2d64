// One-step objective estimates for branching on a basic variable, worked by hand.
#include <gtest/gtest.h>

#include "alloc_budget.h"
#include "lp/lpsa.h"
#include "lp/soptadv.h"
#include "lp_support.h"

namespace {

// min -x - 0.75y  s.t.  r0: 2x + y <= 3,  0 <= x <= 10,  0 <= y <= 1. Optimum: y = 1 at its
// upper bound, x = 1 basic, objective -1.75; the dual of r0 is -0.5, so the slack's
// reduced cost is 0.5 and y's is -0.75 + 0.5 = -0.25. x's tableau row has 0.5 for both.
class Branching : public lptest::LpTest {
 protected:
  void SetUp() override {
    LpTest::SetUp();
    build();
  }
  void build() {
    lptest::Lp lp;
    lp.obj = {-1, -0.75};
    lp.lb = {0, 0};
    lp.ub = {10, 1};
    lp.rows = {{2, 1}};
    lp.senses = {'<'};
    lp.rhs = {3};
    load(lp);
    install({0}, {0, -2, -1});
  }
};

TEST_F(Branching, EstimatesOfBothBranches) {
  double down = -1, up = -1;
  // x <= 0: the slack enters (ratio 0.5 / 0.5 = 1) and takes the whole unit: 1, which is
  // the true change (x = 0, y = 1, objective -0.75).
  ASSERT_EQ(soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.0, 2.0), 0);
  EXPECT_NEAR(down, 1.0, 1e-12);
  // x >= 2: flipping y to 0 (ratio 0.25 / 0.5, capacity 0.5) leaves x short by 0.5, and
  // nothing else can move it: infeasible (x is at most 1.5).
  EXPECT_EQ(up, 1e100);
  ASSERT_EQ(lpsa_row_objective_bounds(model_, 0, &down, &up, nullptr, 0.0, 2.0), 0);
  EXPECT_NEAR(down, -1.75 + 1.0, 1e-12);
  // x <= 0.9 and x >= 1.2: the slack takes 0.1 (ratio 1); y's flip covers the 0.2 the
  // other way (ratio 0.5): 0.1 each, the true changes (y = 0.6 for x = 1.2).
  ASSERT_EQ(soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.9, 1.2), 0);
  EXPECT_NEAR(down, 0.1, 1e-12);
  EXPECT_NEAR(up, 0.1, 1e-12);
  // A nonbasic variable, or bounds the value already meets, give no estimate.
  ASSERT_EQ(soptadv_tableau_row(model_, 1, &down, &up, nullptr, 0.0, 1.0), 0);
  EXPECT_EQ(down, 0.0);
  EXPECT_EQ(up, 0.0);
  ASSERT_EQ(soptadv_tableau_row(model_, 0, &down, &up, nullptr, 1.0, 2.0), 0);
  EXPECT_EQ(down, 0.0);
  EXPECT_EQ(up, 0.0);
}

// The same basis in an environment whose allocator can be made to refuse: with the
// step's breakpoint lists refused the call gives no estimate (both 0) and returns 0,
// and once memory is back the estimates are those worked above.
class BranchingRefused : public Branching {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_), 0);
    build();
  }
  testalloc::Budget budget_;
};

TEST_F(BranchingRefused, RefusedListsGiveOutOfMemoryAndNoEstimate) {
  double down = -1, up = -1;
  budget_.allowed = 0;
  const int rc = soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.9, 1.2);
  budget_.allowed = -1;
  ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(down, 0.0);
  EXPECT_EQ(up, 0.0);
  ASSERT_EQ(soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.9, 1.2), 0);
  EXPECT_NEAR(down, 0.1, 1e-12);
  EXPECT_NEAR(up, 0.1, 1e-12);
}

// The lists stay with the work area: once they exist, estimates for every variable are
// made without a further block (the search asks at every node).
TEST_F(BranchingRefused, KeptListsServeLaterCallsWithoutMemory) {
  double down = -1, up = -1;
  ASSERT_EQ(soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.9, 1.2), 0);
  budget_.allowed = 0;
  const int first = soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.0, 2.0);
  const double down1 = down, up1 = up;
  const int second = soptadv_tableau_row(model_, 0, &down, &up, nullptr, 0.9, 1.2);
  budget_.allowed = -1;
  ASSERT_EQ(first, 0);
  EXPECT_NEAR(down1, 1.0, 1e-12);
  EXPECT_EQ(up1, 1e100);
  ASSERT_EQ(second, 0);
  EXPECT_NEAR(down, 0.1, 1e-12);
  EXPECT_NEAR(up, 0.1, 1e-12);
}

}  // namespace
