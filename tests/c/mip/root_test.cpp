// The root loop: the stall rule pass by pass, cover cuts entering the root LP of K1,
// a root with no cut pass, and limits reached inside the root.
#include <cmath>
#include <string>

#include "mip/cutset.h"
#include "mip/root.h"
#include "mip_fixture.h"

namespace {

TEST(RootStall, StopsAfterFiveStallingPassesAndResetsOnProgress) {
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0};
  // Good progress: the gain beats both the scale term and w (G + 0.1) D.
  EXPECT_EQ(root_stall_step(&st, 10.0, 11.0, 18, 0.0, 1, 2), 0);
  EXPECT_EQ(st.stall, 0);
  EXPECT_EQ(st.frac_ref, 18);
  // No gain, but the fractional count falls below 0.9 of the reference: no stall.
  EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, 2, 2), 0);
  EXPECT_EQ(st.stall, 0);
  EXPECT_EQ(st.frac_ref, 16);
  // Then five passes without progress: the fifth stops (limit 5 <= 5 x (p / 10 + 1)).
  for (int pass = 3; pass <= 6; ++pass) EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, pass, 2), 0) << pass;
  EXPECT_EQ(root_stall_step(&st, 11.0, 11.0, 16, 0.0, 7, 2), 1);
  EXPECT_EQ(st.stall, 5);
}

TEST(RootStall, NoStallBeforeTheMinimumPasses) {
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0};
  for (int pass = 1; pass < 8; ++pass) EXPECT_EQ(root_stall_step(&st, 10.0, 10.0, 20, 0.0, pass, 8), 0);
  EXPECT_EQ(st.stall, 0);
}

TEST(RootStall, GrowthOfTheRelaxationDemandsMoreStallingPasses) {
  // With G = 1 the test is 5 <= stall x (1 + 10): a single stalling pass stops.
  RootStall st{0.01, 1.0, 10.0, -1e100, 20, 0, 0};
  EXPECT_EQ(root_stall_step(&st, 10.0, 10.0, 20, 1.0, 1, 1), 1);
}

class RootLoop : public MipTest {};

TEST_F(RootLoop, CoverCutsEnterTheRootLpOfK1) {
  k1();
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double obj = 0, bound = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_NEAR(obj, 23.0, 1e-9);
  EXPECT_GE(bound, 23.0 - 1e-9);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: objective 2.350000e+01, "));
  ASSERT_NE(state(), nullptr);
  EXPECT_GT(state()->cuts->active.count, 0);
}

TEST_F(RootLoop, WithoutCutPassesTheFinalRootLpIsTheFirst) {
  k1();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CutPasses", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 23.0, 1e-9);
  EXPECT_TRUE(log_.has_prefix("Root relaxation: objective 2.350000e+01, "));
  EXPECT_EQ(state()->cuts->active.count, 0);
}

TEST_F(RootLoop, IterationLimitInTheRootLeavesAValidBound) {
  k1();
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "IterationLimit", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  double bound = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 7);  // ITERATION_LIMIT
  ASSERT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
  EXPECT_GE(bound, 23.0 - 1e-9);  // a maximisation: the bound lies above the optimum
}

}  // namespace
