// The piecewise-linear pass on one column x in [0, 10] through (0, 0), (1, 1), (2, 3),
// (3, 6): pieces of slopes 1, 2, 3 (intercepts 0, -1, -3) starting at 0, 1, 2, with a
// linear cost 0.5 folded into them first, after its bounds were tightened.
#include <gtest/gtest.h>

#include <string>

#include "prep_fixture.h"
#include "presolve/preputil_build.h"
#include "presolve/prepnonlin.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

struct PwlCase {
  const char* name;
  double lb, ub;
  int count;            // pieces left; 0: linear
  double obj, obj_const;  // afterwards (obj_const: the change)
  double first_start;
};

class PwlPass : public PrepTest, public ::testing::WithParamInterface<PwlCase> {
 protected:
  PwlPass() { check_blocks_ = false; }  // the model keeps blocks on the environment
  void TearDown() override {
    QRXfreemodel(model_);
    PrepTest::TearDown();
  }
  QRXmodel* model_ = nullptr;
};

TEST_P(PwlPass, TrimsAndLinearises) {
  const PwlCase& c = GetParam();
  double lb = 0, ub = 10, obj = 0;
  ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 1, &obj, &lb, &ub, nullptr, nullptr), 0);
  int ind = 0;
  double val = 1;
  ASSERT_EQ(QRXaddconstr(model_, 1, &ind, &val, '<', 9, nullptr), 0);
  double x[] = {0, 1, 2, 3}, y[] = {0, 1, 3, 6};
  ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, x, y), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  WorkOwner o(env_);
  ASSERT_EQ(preputil_build_working_model(model_, nullptr, 1, nullptr, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_NE(w->pwl_count, nullptr);
  ASSERT_EQ(w->pwl_count[0], 3);
  // Bounds that other passes tightened after the build.
  w->lb[0] = c.lb;
  w->ub[0] = c.ub;
  w->obj[0] = 0.5;
  const double const0 = w->obj_const;
  ASSERT_EQ(prepnonlin_pwl_pass(w, env_), 0);
  EXPECT_EQ(w->pwl_count[0], c.count);
  EXPECT_DOUBLE_EQ(w->obj[0], c.obj);
  EXPECT_DOUBLE_EQ(w->obj_const - const0, c.obj_const);
  EXPECT_EQ(w->num_pwl_cols, c.count > 0 ? 1 : 0);
  EXPECT_EQ((w->col_flags[0] & kColPwl) != 0, c.count > 0);
  EXPECT_EQ(w->pwl_reductions, c.count == 0 ? 1 : 0);
  if (c.count > 0 && c.lb <= c.ub) {
    const int b = w->pwl_begin[0];
    EXPECT_EQ(w->pwl_start[b], c.first_start);
    EXPECT_DOUBLE_EQ(w->pwl_slope[b + c.count - 1], 3.5);  // the last piece, cost folded in
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PwlPass,
    ::testing::Values(PwlCase{"MiddlePieceBecomesLinear", 1, 1.5, 0, 2.5, -1, 0},
                      PwlCase{"BoundsInsideTheOuterPiecesKeepAll", 0.5, 2.5, 3, 0, 0, 0.5},
                      PwlCase{"LowerBoundPastTheFirstBreakpoint", 1.5, 3, 2, 0, 0, 1.5},
                      PwlCase{"LastPieceBecomesLinear", 2.5, 5, 0, 3.5, -3, 0},
                      PwlCase{"CrossedBoundsLeftAlone", 2, 1, 3, 0.5, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
