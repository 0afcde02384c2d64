// MIP starts on model K: loading, the solution limit, an infeasible start and its
// diagnosis, numbered starts, a partial start completed by the sub-MIP, and the skip.
#include <vector>

#include "user_fixture.h"

namespace {

constexpr double kU = 1e101;  // no value
constexpr int kSolutionLimit = 10;

class Starts : public UserModelTest {
 protected:
  void start(std::vector<double> v) {
    ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, 6, v.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  void set_start_number(int k) { ASSERT_EQ(set_int("StartNumber", k), 0); }
};

TEST_F(Starts, FeasibleStartLoadsAndSearchGoesOn) {
  make_k();
  start({0, 1, 0, 0, 0, 1});  // {x2, x6}: 12 + 6
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 18"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, SolutionLimitStopsAtTheStart) {
  make_k();
  start({0, 1, 0, 0, 0, 1});
  ASSERT_EQ(set_int("SolutionLimit", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), kSolutionLimit);
  EXPECT_NEAR(dbl_attr("ObjVal"), 18, 1e-6);
}

TEST_F(Starts, InfeasibleStartIsDiagnosed) {
  make_k();
  start({1, 1, 0, 1, 0, 0});  // weight 6 + 4 + 8 = 18 > 13
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start did not produce a new incumbent solution"));
  EXPECT_TRUE(log_.has("User MIP start violates constraint R0 by 5.000000000"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, GreaterRowDiagnosedInUserOrientation) {
  make_k();
  int ind[] = {0, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '>', 1, "G"), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  start({0, 1, 0, 0, 0, 0});  // x1 + x3 = 0 < 1, but K's row holds
  ASSERT_EQ(set_int("StartNodeLimit", -2), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start violates constraint G by 1.000000000"));
}

TEST_F(Starts, NumberedStarts) {
  make_k();
  set_start_number(-1);
  start({0, 0, 1, 1, 0, 0});  // {x3, x4}: 14
  set_start_number(-1);
  start({0, 1, 0, 0, 0, 1});  // {x2, x6}: 18
  ASSERT_EQ(int_attr("NumStart"), 2);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start 0 with objective 14"));
  EXPECT_TRUE(log_.has("Loaded user MIP start 1 with objective 18"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, PartialStartIsCompleted) {
  make_k();
  // With x3 = 1 (weight 5) the rest holds 8: x2 (12) alone beats x4 (10) and x1 (5).
  start({kU, kU, 1, kU, kU, kU});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 16"));
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

TEST_F(Starts, PartialStartWithoutSubMipYieldsNothing) {
  make_k();
  start({kU, kU, 1, kU, kU, kU});
  ASSERT_EQ(set_int("StartNodeLimit", -2), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("User MIP start did not produce a new incumbent solution"));
}

TEST_F(Starts, FractionalValueIsRounded) {
  make_k();
  start({0, 0.8, 0, 1.2, 0, 0});  // rounds to the optimum {x2, x4}
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Loaded user MIP start with objective 22"));
}

TEST_F(Starts, SkippedByStartNodeLimit) {
  make_k();
  start({0, 1, 0, 0, 0, 1});
  ASSERT_EQ(set_int("StartNodeLimit", -3), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("Skipped MIP start processing due to StartNodeLimit parameter"));
  EXPECT_FALSE(log_.has_prefix("Loaded user MIP start"));
}

TEST_F(Starts, EmptyStartSaysSo) {
  make_k();
  set_start_number(-1);
  start({kU, kU, kU, kU, kU, kU});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("No start values specified in MIP start"));
}

}  // namespace

namespace {

// At the first MIPNODE call: a partial solution with x3 = 1 only.
struct Offered {
  int calls = 0;
  int rc = -1;
  double obj = -1;
};

int offer_partial(QRXmodel*, void* cbdata, int where, void* usr) {
  auto* o = static_cast<Offered*>(usr);
  if (where != QRX_CB_MIPNODE || o->calls++ > 0) return 0;
  double x[] = {kU, kU, 1, kU, kU, kU};
  o->rc = QRXcbsolution(cbdata, x, &o->obj);
  return 0;
}

TEST_F(Starts, PartialCallbackSolutionIsCompleted) {
  make_k();
  Offered o;
  ASSERT_EQ(set_int("Presolve", 0), 0);
  ASSERT_EQ(set_dbl("Heuristics", 0), 0);
  ASSERT_EQ(QRXsetcallbackfunc(model_, offer_partial, &o), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_GT(o.calls, 0);
  EXPECT_EQ(o.rc, 0);
  // The best completion with x3 = 1 is {x2, x3} (16); nothing better was known then.
  EXPECT_NEAR(o.obj, 16, 1e-6);
  EXPECT_NEAR(dbl_attr("ObjVal"), 22, 1e-6);
}

}  // namespace
