// The piecewise-linear record on small work areas: segments applied from a fresh record,
// starts on and around breakpoints, segment search by basic value, segment moves and
// their offset, the snapshot of segments, and the VBasis of a column on an interior
// breakpoint.
#include <gtest/gtest.h>

#include <vector>

#include "lp/lpsol.h"
#include "simplex/pwsopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/lpini.h"
#include "simplex/work.h"

namespace {

// x0 in [0, 3] with f = x on [0, 1], 2x - 1 on [1, 2], 4x - 5 on [2, 3]; x1 in [0, 4]
// linear with cost 1. One row x0 + x1 <= 10 ('<') and one x0 - x1 = 0 ('=').
constexpr int kN = 2, kM = 2;

class PwsoptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    double obj[kN] = {0, 1}, lb[kN] = {0, 0}, ub[kN] = {3, 4};
    int beg[kN] = {0, 2}, len[kN] = {2, 2}, ind[4] = {0, 1, 0, 1};
    double val[4] = {1, 1, 1, -1}, rhs[kM] = {10, 0};
    char sense[kM] = {'<', '='};
    ASSERT_EQ(QRXloadmodel(env_, &model_, "pw", kN, kM, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                           nullptr, nullptr),
              0);
    double px[4] = {0, 1, 2, 3}, py[4] = {0, 1, 3, 7};
    ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, px, py), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "ScaleFlag", 0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(lpini_build_work(model_, 0, nullptr), 0);
    w_ = work_model_simplex(model_);
    ASSERT_EQ(pwsopt_alloc_pwl(model_), 0);
    p_ = w_->Pwl;
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  SimplexWork* w_ = nullptr;
  PwlObjective* p_ = nullptr;
};

TEST_F(PwsoptTest, FreshRecordThenSegmentZero) {
  // Logicals: the equality row's upper bound is 0, the other row's infinite.
  EXPECT_EQ(w_->Upper[kN + 0], w_->InfBound);
  EXPECT_EQ(w_->Upper[kN + 1], 0.0);
  EXPECT_EQ(w_->Lower[kN + 1], 0.0);
  EXPECT_EQ(pwsopt_apply_segments(model_), kPwlToDerive);
  EXPECT_EQ(p_->CurSeg[0], -1);
  EXPECT_EQ(w_->Upper[0], 3.0);
  EXPECT_EQ(w_->Obj[0], 0.0);
  EXPECT_EQ(p_->ObjOffset, 0.0);
  EXPECT_EQ(pwsopt_apply_segments(model_), kPwlConsistent);
  EXPECT_EQ(p_->CurSeg[0], 0);
  EXPECT_EQ(w_->Lower[0], 0.0);
  EXPECT_EQ(w_->Upper[0], 1.0);
  EXPECT_EQ(w_->Obj[0], 1.0);
  EXPECT_EQ(p_->CurSeg[1], -1);
  EXPECT_EQ(w_->Obj[1], 1.0);
  EXPECT_EQ(pwsopt_apply_segments(model_), kPwlConsistent);  // nothing more to do
}

TEST_F(PwsoptTest, ShiftAndEnterKeepOffset) {
  pwsopt_apply_segments(model_);
  pwsopt_apply_segments(model_);
  // Constants of the three lines: 0, -1, -5.
  EXPECT_DOUBLE_EQ(pwsopt_shift_segment(p_, 0, 0, 1), -1.0);
  EXPECT_EQ(w_->Lower[0], 1.0);
  EXPECT_EQ(w_->Upper[0], 2.0);
  EXPECT_EQ(w_->Obj[0], 2.0);
  pwsopt_enter_segment(*w_, 0, 2);
  EXPECT_DOUBLE_EQ(p_->ObjOffset, -5.0);
  EXPECT_EQ(w_->Obj[0], 4.0);
  pwsopt_snapshot(*w_);
  pwsopt_enter_segment(*w_, 0, 0);
  pwsopt_restore_snapshot(*w_);
  EXPECT_EQ(p_->CurSeg[0], 2);
  EXPECT_DOUBLE_EQ(p_->ObjOffset, -5.0);
}

TEST_F(PwsoptTest, SegmentSearch) {
  // A value on a breakpoint belongs to the segment on its left; beyond the ends, the
  // end segments.
  const std::vector<std::pair<double, int>> cases = {{-1, 0}, {0, 0}, {0.5, 0}, {1, 0}, {1.5, 1},
                                                     {2, 1},  {2.5, 2}, {3, 2}, {9, 2}};
  for (auto [v, k] : cases) EXPECT_EQ(pwsopt_find_segment(p_, 0, v), k) << v;
}

struct StartCase {
  const char* name;
  int status;       // column status of x0 in the start (>= 0 basic)
  double x;         // primal start of x0
  bool dual;        // a dual start is given
  double y0, y1;    // the dual start
  int keep;         // CurSeg of x0 before the start (-1: none)
  int segment;      // expected CurSeg
  int newStatus;    // expected status
};

class PwsoptStart : public PwsoptTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PwsoptStart, ChoosesSegment) {
  const StartCase& c = GetParam();
  pwsopt_apply_segments(model_);
  if (c.keep >= 0) {
    p_->CurSeg[0] = c.keep;
    p_->State = kPwlToDerive;
    pwsopt_apply_segments(model_);
  }
  int cs[kN] = {c.status, -1}, rs[kM] = {c.status >= 0 ? 1 : 0, 1};
  if (c.status >= 0) rs[1] = -1;
  double x[kN] = {c.x, 0};
  double y[kM] = {c.y0, c.y1};
  ASSERT_EQ(pwsopt_load_start(model_, cs, rs, x, c.dual ? y : nullptr), 0);
  EXPECT_EQ(p_->CurSeg[0], c.segment);
  EXPECT_EQ(w_->VarStatus[0], c.newStatus);
  EXPECT_EQ(p_->State, kPwlConsistent);
  EXPECT_EQ(w_->Lower[0], static_cast<double>(c.segment));
  EXPECT_EQ(w_->Upper[0], static_cast<double>(c.segment + 1));
}

// Slopes 1, 2, 4; the column's entries are 1 and 1, so r = y0 + y1.
INSTANTIATE_TEST_SUITE_P(
    Starts, PwsoptStart,
    ::testing::Values(
        StartCase{"BasicOnBreakpointKeeps", 0, 1.0, false, 0, 0, 1, 1, 0},
        StartCase{"BasicOnBreakpointKeepsLeft", 0, 1.0, false, 0, 0, 0, 0, 0},
        // r = -1.9: |r + 1| = 0.9 > |r + 2| = 0.1, the right segment.
        StartCase{"DualPicksRight", 0, 1.0, true, -1.0, -0.9, 0, 1, 0},
        // r = -1.1: |r + 1| = 0.1 < 0.9.
        StartCase{"DualPicksLeft", 0, 1.0, true, -1.0, -0.1, 1, 0, 0},
        // r = -1.5: a tie goes right.
        StartCase{"DualTieRight", 0, 1.0, true, -1.0, -0.5, 0, 1, 0},
        StartCase{"BasicInsideSegment", 0, 2.4, false, 0, 0, -1, 2, 0},
        StartCase{"BelowLowerBound", -2, -5.0, false, 0, 0, -1, 0, -1},
        StartCase{"AboveEveryEnd", -1, 9.0, false, 0, 0, -1, 2, -2},
        StartCase{"AtUpperOnBreakpoint", -2, 1.1, false, 0, 0, -1, 0, -2},
        StartCase{"AtLowerOnBreakpoint", -1, 1.1, false, 0, 0, -1, 1, -1},
        // A superbasic start with a finite lower bound becomes at-lower.
        StartCase{"SuperbasicToLower", -3, 0.2, false, 0, 0, -1, 0, -1}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

TEST_F(PwsoptTest, ResegmentBasicsAndList) {
  pwsopt_apply_segments(model_);
  pwsopt_apply_segments(model_);
  int* header = w_->Factor->Header;
  header[0] = 0;  // x0 basic at position 0
  header[1] = kN + 1;
  double values[kM] = {2.0, 0.0};  // exactly the right end of segment 1
  pwsopt_resegment_basics(*w_, values);
  EXPECT_EQ(p_->CurSeg[0], 1);
  EXPECT_DOUBLE_EQ(p_->ObjOffset, -1.0);
  values[0] = 2.7;
  int pos = 0;
  pwsopt_resegment_list(*w_, 1, &pos, values);
  EXPECT_EQ(p_->CurSeg[0], 2);
  EXPECT_DOUBLE_EQ(p_->ObjOffset, -5.0);
}

TEST_F(PwsoptTest, VBasisOfInteriorBreakpoint) {
  pwsopt_apply_segments(model_);
  pwsopt_apply_segments(model_);
  pwsopt_enter_segment(*w_, 0, 1);  // nonbasic on the middle segment: neither end
  w_->VarStatus[0] = -1;
  int vb[kN];
  ASSERT_EQ(lpsol_get_basis(model_, vb, nullptr), 0);
  EXPECT_EQ(vb[0], -3);
  pwsopt_enter_segment(*w_, 0, 2);
  w_->VarStatus[0] = -2;
  ASSERT_EQ(lpsol_get_basis(model_, vb, nullptr), 0);
  EXPECT_EQ(vb[0], -2);
}

// A superbasic start column goes to its finite lower bound, else to its finite upper
// bound, else stays superbasic (free). Columns with segments on [0, 3] and (-inf, 3],
// and a free linear one; one row holding them all.
TEST(PwsoptSuperbasic, StartGoesToFiniteBound) {
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  double obj[3] = {0, 0, 0}, lb[3] = {0, -1e100, -1e100}, ub[3] = {3, 3, 1e100};
  int beg[3] = {0, 1, 2}, len[3] = {1, 1, 1}, ind[3] = {0, 0, 0};
  double val[3] = {1, 1, 1}, rhs[1] = {10};
  char sense[1] = {'<'};
  ASSERT_EQ(QRXloadmodel(env, &model, "pw", 3, 1, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                         nullptr, nullptr),
            0);
  double px[3] = {0, 1, 3}, py[3] = {0, 1, 5};
  for (int j = 0; j < 2; ++j) ASSERT_EQ(QRXsetpwlobj(model, j, 3, px, py), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXupdatemodel(model), 0);
  ASSERT_EQ(lpini_build_work(model, 0, nullptr), 0);
  SimplexWork* w = work_model_simplex(model);
  ASSERT_EQ(pwsopt_alloc_pwl(model), 0);
  pwsopt_apply_segments(model);
  pwsopt_apply_segments(model);
  int cs[3] = {-3, -3, -3}, rs[1] = {0};
  ASSERT_EQ(pwsopt_load_start(model, cs, rs, nullptr, nullptr), 0);
  EXPECT_EQ(w->VarStatus[0], -1);
  EXPECT_EQ(w->VarStatus[1], -2);
  EXPECT_EQ(w->VarStatus[2], -3);
  QRXfreemodel(model);
  QRXfreeenv(env);
}

}  // namespace
