// The dual simplex across breakpoints: the small convex model solved by the dual, starts
// on and around breakpoints on a hand-worked model, a leaving column that crosses two of
// its own breakpoints without a basis change, and seeded random LPs with convex
// separable terms checked against the expanded LP (one bounded column per segment with
// the segment's slope as cost) solved by the ordinary simplex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "simplex/pwdual.h"
#include "simplex/pwsopt.h"
#include "lp/soptrun.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/timer.h"
#include "simplex/duallp.h"
#include "simplex/lpini.h"
#include "simplex/work.h"

namespace {

struct Env {
  QRXenv* env = nullptr;
  Env() {
    QRXemptyenv(&env);
    QRXsetintparam(env, "OutputFlag", 0);
    QRXstartenv(env);
  }
  ~Env() { QRXfreeenv(env); }
};

double attr(QRXmodel* m, const char* name) {
  double v = NAN;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name;
  return v;
}
double elem(QRXmodel* m, const char* name, int j) {
  double v = NAN;
  EXPECT_EQ(QRXgetdblattrelement(m, name, j, &v), 0) << name;
  return v;
}
int status(QRXmodel* m) {
  int s = -1;
  EXPECT_EQ(QRXgetintattr(m, "Status", &s), 0);
  return s;
}

// ---- the small convex model ----------------------------------------------------------

struct Setting {
  const char* name;
  int quad;
};

class PwdualSmall : public ::testing::TestWithParam<Setting> {};

TEST_P(PwdualSmall, ConvexTermAndFixedColumn) {
  Env e;
  QRXmodel* m = nullptr;
  // x in [0, 2], f through (0, 0), (1, 1), (2, 4), x >= 1.5: f(1.5) = 1 + 3 * 0.5 = 2.5.
  double lb = 0, ub = 2, obj = 0, one = 1, rhs = 1.5;
  int beg = 0, len = 1, ind = 0;
  char sense = '>';
  ASSERT_EQ(QRXloadmodel(e.env, &m, "pw", 1, 1, 1, 0.0, &obj, &sense, &rhs, &beg, &len, &ind, &one, &lb, &ub,
                         nullptr, nullptr, nullptr),
            0);
  double px[3] = {0, 1, 2}, py[3] = {0, 1, 4};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, px, py), 0);
  QRXenv* me = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(me, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(me, "Quad", GetParam().quad), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(status(m), QRX_OPTIMAL);
  EXPECT_NEAR(attr(m, "ObjVal"), 2.5, 1e-9);
  EXPECT_NEAR(elem(m, "X", 0), 1.5, 1e-9);
  EXPECT_EQ(elem(m, "Obj", 0), 0.0);
  QRXfreemodel(m);

  // A fixed column: f through (0, 5), (2, 9) at x = 1 is 7; the constant is not ObjCon.
  QRXmodel* f = nullptr;
  double fl = 1, fu = 1, fo = 0;
  ASSERT_EQ(QRXnewmodel(e.env, &f, "fx", 1, &fo, &fl, &fu, nullptr, nullptr), 0);
  double qx[2] = {0, 2}, qy[2] = {5, 9};
  ASSERT_EQ(QRXsetpwlobj(f, 0, 2, qx, qy), 0);
  QRXenv* fe = QRXgetenv(f);
  ASSERT_EQ(QRXsetintparam(fe, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(fe, "Quad", GetParam().quad), 0);
  ASSERT_EQ(QRXoptimize(f), 0) << QRXgetmerrormsg(f);
  EXPECT_NEAR(attr(f, "ObjVal"), 7.0, 1e-9);
  EXPECT_EQ(attr(f, "ObjCon"), 0.0);
  QRXfreemodel(f);
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, PwdualSmall, ::testing::Values(Setting{"Double", 0}, Setting{"Quad", 1}),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// The results of the dual road for a column with terms: min f(x0) - 3 x1 with
// x1 - x0 <= 0.5, x0 in [0, 3], x1 in [0, 4], f through (0, 5), (1, 6), (2, 8), (3, 12)
// (slopes 1, 2, 4 and the constant 5). x0 = 2 on a breakpoint, x1 = 2.5, objective
// 8 - 7.5 = 0.5. The dual keeps x0 at the lower end of its last segment: at-lower, its
// reduced cost the slope 4 less the row's dual -3 times its entry -1: 1. Method -1 takes
// the same road.
class PwdualResults : public ::testing::TestWithParam<int> {};

TEST_P(PwdualResults, DualRoadReadings) {
  Env e;
  QRXmodel* m = nullptr;
  double obj[2] = {0, -3}, lb[2] = {0, 0}, ub[2] = {3, 4}, val[2] = {-1, 1}, rhs = 0.5;
  int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
  char sense = '<';
  ASSERT_EQ(QRXloadmodel(e.env, &m, "pw", 2, 1, 1, 0.0, obj, &sense, &rhs, beg, len, ind, val, lb, ub, nullptr,
                         nullptr, nullptr),
            0);
  double px[4] = {0, 1, 2, 3}, py[4] = {5, 6, 8, 12};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 4, px, py), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Method", GetParam()), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  ASSERT_EQ(status(m), QRX_OPTIMAL);
  EXPECT_NEAR(attr(m, "ObjVal"), 0.5, 1e-9);
  EXPECT_EQ(attr(m, "ObjCon"), 0.0);
  EXPECT_NEAR(elem(m, "X", 0), 2.0, 1e-9);
  EXPECT_NEAR(elem(m, "X", 1), 2.5, 1e-9);
  EXPECT_EQ(elem(m, "Obj", 0), 0.0);
  EXPECT_EQ(elem(m, "Obj", 1), -3.0);
  EXPECT_NEAR(elem(m, "RC", 0), 1.0, 1e-9);
  EXPECT_NEAR(elem(m, "RC", 1), 0.0, 1e-9);
  EXPECT_NEAR(elem(m, "Pi", 0), -3.0, 1e-9);
  int vb[2] = {9, 9};
  ASSERT_EQ(QRXgetintattrarray(m, "VBasis", 0, 2, vb), 0);
  EXPECT_EQ(vb[0], -1);
  EXPECT_EQ(vb[1], 0);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Methods, PwdualResults, ::testing::Values(1, -1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param < 0 ? std::string("Automatic") : "Method" + std::to_string(i.param);
                         });

// Outcomes other than optimal: x in [0, 2] with x >= 3 is infeasible; x >= 0 with the
// convex f through (0, 0), (1, -2), (2, -3) falls without end (its last slope is -1).
struct OutcomeCase {
  const char* name;
  double ub, rhs;
  std::vector<double> y;
  int status;
};

class PwdualOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(PwdualOutcome, Status) {
  const OutcomeCase& c = GetParam();
  Env e;
  QRXmodel* m = nullptr;
  double lb = 0, ub = c.ub, obj = 0, one = 1, rhs = c.rhs;
  int beg = 0, len = 1, ind = 0;
  char sense = '>';
  ASSERT_EQ(QRXloadmodel(e.env, &m, "pw", 1, 1, 1, 0.0, &obj, &sense, &rhs, &beg, &len, &ind, &one, &lb, &ub,
                         nullptr, nullptr, nullptr),
            0);
  double px[3] = {0, 1, 2};
  std::vector<double> py = c.y;
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, px, py.data()), 0);
  QRXenv* me = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(me, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(me, "InfUnbdInfo", 1), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  EXPECT_EQ(status(m), c.status);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PwdualOutcome,
                         ::testing::Values(OutcomeCase{"Infeasible", 2, 3, {0, 1, 4}, 3},
                                           OutcomeCase{"Unbounded", QRX_INFINITY, 0, {0, -2, -3}, 5}),
                         [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

// ---- starts on a hand-worked model, through the core library ---------------------------

// min f(x0) - 3 x1 with x1 - x0 <= 0.5, x0 in [0, 3], x1 in [0, 4]; f has slopes 1, 2, 4
// on [0, 1], [1, 2], [2, 3] (points (0,0), (1,1), (2,3), (3,7)). Raising x0 pays while its
// slope is below 3: x0 = 2 (a breakpoint), x1 = 2.5, objective 3 - 7.5 = -4.5.
class PwdualStart : public ::testing::Test {
 protected:
  void SetUp() override {
    double obj[2] = {0, -3}, lb[2] = {0, 0}, ub[2] = {3, 4}, val[2] = {-1, 1}, rhs = 0.5;
    int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
    char sense = '<';
    ASSERT_EQ(QRXloadmodel(e_.env, &model_, "pw", 2, 1, 1, 0.0, obj, &sense, &rhs, beg, len, ind, val, lb, ub,
                           nullptr, nullptr, nullptr),
              0);
    double px[4] = {0, 1, 2, 3}, py[4] = {0, 1, 3, 7};
    ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, px, py), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "ScaleFlag", 0), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(lpini_build_work(model_, 1, nullptr), 0);
    w_ = work_model_simplex(model_);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
  }
  void expect_optimum() {
    w_ = work_model_simplex(model_);
    EXPECT_EQ(w_->Status, 2);
    EXPECT_NEAR(w_->ObjValue, -4.5, 1e-9);
    EXPECT_NEAR(pwsopt_column_value(*w_, 0), 2.0, 1e-9);
    EXPECT_NEAR(pwsopt_column_value(*w_, 1), 2.5, 1e-9);
  }
  Env e_;
  QRXmodel* model_ = nullptr;
  SimplexWork* w_ = nullptr;
};

TEST_F(PwdualStart, FreshRecordStartsOnFirstSegment) {
  ASSERT_EQ(pwsopt_alloc_pwl(model_), 0);
  pwdual_init_segments(model_);
  EXPECT_EQ(w_->Pwl->CurSeg[0], 0);  // finite upper bound: the first segment
  EXPECT_EQ(w_->Pwl->CurSeg[1], -1);
  EXPECT_EQ(w_->Pwl->State, kPwlConsistent);
  EXPECT_EQ(w_->Upper[0], 1.0);
  // At the upper end of a segment that is not the last: the lower end of the next.
  w_->VarStatus[0] = -2;
  pwdual_fix_segment_status(model_);
  EXPECT_EQ(w_->VarStatus[0], -1);
  EXPECT_EQ(w_->Pwl->CurSeg[0], 1);
  EXPECT_EQ(w_->Lower[0], 1.0);
  EXPECT_DOUBLE_EQ(w_->Pwl->ObjOffset, -1.0);
  ASSERT_EQ(pwdual_solve(model_, nullptr), 0);
  expect_optimum();
}

// After the optimum (x0 nonbasic at breakpoint 2, the lower end of its last segment with
// slope 4), stored reduced costs are set by hand and the column moves to the breakpoint
// where its reduced cost changes sign. Slopes 1, 2, 4: with the true reduced cost D on
// the current segment, the one on segment k is D - 4 + slope(k).
TEST_F(PwdualStart, BreakpointMovesAfterRecomputation) {
  ASSERT_EQ(pwdual_solve(model_, nullptr), 0);
  expect_optimum();
  ASSERT_EQ(w_->VarStatus[0], -1);
  ASSERT_EQ(w_->Pwl->CurSeg[0], 2);
  w_->Pwl->Stage = kPwlStageDual;
  double* d = w_->Bank.RedCost;
  int count = -1;
  // D = -2 on segment 2: it wants to rise; the last segment's upper end (stored +2).
  d[0] = -2;
  EXPECT_EQ(pwdual_update_breakpoints<double>(*w_, 0, &count), 1);
  EXPECT_EQ(w_->VarStatus[0], -2);
  EXPECT_EQ(w_->Pwl->CurSeg[0], 2);
  EXPECT_DOUBLE_EQ(d[0], 2.0);
  EXPECT_EQ(count, 0);
  // Stored -3 at the upper end: D = 3, so -1 + slope(k): 3, 1, 0 on segments 2, 1, 0.
  // Segment 1 still has a positive reduced cost, segment 0 none: breakpoint 1.
  d[0] = -3;
  EXPECT_EQ(pwdual_update_breakpoints<double>(*w_, 0, &count), 1);
  EXPECT_EQ(w_->VarStatus[0], -1);
  EXPECT_EQ(w_->Pwl->CurSeg[0], 1);
  EXPECT_DOUBLE_EQ(d[0], 1.0);
  EXPECT_EQ(w_->Lower[0], 1.0);
  EXPECT_DOUBLE_EQ(w_->Pwl->ObjOffset, -1.0);
  // Feasible on both sides of the breakpoint: nothing moves.
  EXPECT_EQ(pwdual_update_breakpoints<double>(*w_, 0, &count), 0);
  w_->Pwl->Stage = kPwlStagePrimal;
}

// Cost shifts on x0 at the optimum (at -1, the lower end 2 of its last segment [2, 3]):
// the infeasible reduced cost d becomes -d * r with r in [0, 1) drawn from the model's
// generator; the cost shift and the objective shift follow the side.
struct CostShiftCase {
  const char* name;
  int status;     // of x0 while shifted
  int left;       // the reduced cost is the one left of the column
  double d;       // stored reduced cost handed over
  int perturb;    // PerturbState afterwards (from 0)
  double sign;    // the cost shift is sign * s
  double bound;   // ObjShift is -sign * s * bound
};

class PwdualCostShift : public PwdualStart, public ::testing::WithParamInterface<CostShiftCase> {};

TEST_P(PwdualCostShift, ShiftsToAFeasibleReducedCost) {
  const CostShiftCase& c = GetParam();
  ASSERT_EQ(pwdual_solve(model_, nullptr), 0);
  expect_optimum();
  ASSERT_EQ(w_->VarStatus[0], -1);
  DualPricing<double>* dp = w_->dual_pricing<double>();
  ASSERT_NE(dp, nullptr);
  const auto shift = [&](double* dAfter, double* cs, double* objShift) {
    w_->VarStatus[0] = c.status;
    w_->Bank.RedCost[0] = c.d;
    dp->CostShift[0] = 0;
    w_->ObjShift = 0;
    w_->PerturbState = 0;
    model_->Seed = 12345;
    const double s = pwdual_cost_shift<double>(*w_, 0, c.left, c.d, -1.0);
    *dAfter = w_->Bank.RedCost[0];
    *cs = dp->CostShift[0];
    *objShift = w_->ObjShift;
    w_->VarStatus[0] = -1;
    return s;
  };
  double d1, cs1, o1, d2, cs2, o2;
  const double s = shift(&d1, &cs1, &o1);
  EXPECT_EQ(shift(&d2, &cs2, &o2), s);  // the same generator state, the same shift
  if (c.d >= 0) {
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(d1, c.d);
    EXPECT_EQ(w_->PerturbState, 0);
    return;
  }
  EXPECT_GE(s, -c.d);
  EXPECT_LT(s, -2 * c.d);
  // The reduced cost the shift is for (stored at the left segment's upper end with left):
  // -d * r, not below zero and below -d.
  EXPECT_GE(c.d + s, 0.0);
  EXPECT_LT(c.d + s, -c.d);
  EXPECT_DOUBLE_EQ(d1, c.left ? c.d - s : c.d + s);
  EXPECT_DOUBLE_EQ(cs1, c.sign * s);
  EXPECT_DOUBLE_EQ(o1, -c.sign * s * c.bound);
  EXPECT_EQ(w_->PerturbState, c.perturb);
}

INSTANTIATE_TEST_SUITE_P(Sides, PwdualCostShift,
                         ::testing::Values(CostShiftCase{"AtLower", -1, 0, -1e-3, 2, 1, 2},
                                           CostShiftCase{"AtUpper", -2, 0, -1e-3, 2, -1, 3},
                                           CostShiftCase{"LeftSegment", -1, 1, -1e-3, 2, -1, 2},
                                           CostShiftCase{"Tiny", -1, 0, -1e-10, 1, 1, 2},
                                           CostShiftCase{"Feasible", -1, 0, 0.5, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<CostShiftCase>& i) { return std::string(i.param.name); });

// The segment a column reaches at dual step theta (t = -theta), slopes 1, 2, 4.
struct FindCase {
  const char* name;
  int cur, end;
  double theta, alpha, d, cost;
  int want;
};

class PwdualFindBreakpoint : public ::testing::TestWithParam<FindCase> {};

TEST_P(PwdualFindBreakpoint, SegmentReached) {
  const FindCase& c = GetParam();
  const double slopes[5] = {99, 1, 2, 4, 99};  // the column's segments start at 1
  EXPECT_EQ(pwdual_find_breakpoint(1, c.cur, c.end, slopes, -c.theta, c.alpha, c.d, c.cost, 1e-12), c.want);
}

// Upwards from segment 0 with d = 1 on it: reduced costs 1, 2, 4 against theta * |alpha|.
// Downwards from the last segment at its upper end (true d -4: 7, 6, 4 negated) and a
// left mover (alpha > 0, d 0.5 on the last: -2.5, -1.5, 0.5 against -theta * alpha).
INSTANTIATE_TEST_SUITE_P(
    Walks, PwdualFindBreakpoint,
    ::testing::Values(FindCase{"UpStaysOnItsSegment", 0, 2, 0.5, -1, 1, 1, 0},
                      FindCase{"UpCrossesOne", 0, 2, 1.5, -1, 1, 1, 1},
                      FindCase{"UpOnTheBreakpoint", 0, 2, 2.0, -1, 1, 1, 1},
                      FindCase{"UpPastEveryOne", 0, 2, 5.0, -1, 1, 1, 2},
                      FindCase{"DownFromTheUpperEnd", 2, 0, 5.0, -1, -4, 4, 1},
                      FindCase{"LeftMover", 2, 0, 1.0, 2, 0.5, 4, 0}),
    [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

struct StartCase {
  const char* name;
  int colStatus;  // of x0 (0 basic); x1 starts at its lower bound
  double x;       // primal start of x0
  bool dual;      // with a dual start
};

class PwdualStarts : public PwdualStart, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PwdualStarts, ReachTheOptimum) {
  const StartCase& c = GetParam();
  int cs[2] = {c.colStatus, -1}, rs[1] = {c.colStatus >= 0 ? -1 : 0};
  double x[2] = {c.x, 0}, y[1] = {-1.5};
  ASSERT_EQ(pwsopt_load_start(model_, cs, rs, x, c.dual ? y : nullptr), 0);
  ASSERT_EQ(pwdual_solve(model_, nullptr), 0);
  expect_optimum();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PwdualStarts,
    ::testing::Values(StartCase{"MiddleBreakpointBasic", 0, 1.0, false},
                      StartCase{"MiddleBreakpointDualStart", 0, 1.0, true},
                      StartCase{"BelowLowerBound", -1, -5.0, false}, StartCase{"AboveEveryRightEnd", -2, 9.0, false},
                      StartCase{"BasicAtRightEnd", 0, 2.0, false}, StartCase{"BasicPastTheOptimum", 0, 2.9, false}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// x0 = 2.5 by an equality row, f with points (0,0), (1,1), (2,3), (3,7), unscaled, its
// work area loaded with x0 basic at 0.5 (first segment).
void load_kinked_equality(Env& e, QRXmodel** out) {
  QRXmodel*& m = *out;
  double obj = 0, lb = 0, ub = 3, one = 1, rhs = 2.5;
  int beg = 0, len = 1, ind = 0;
  char sense = '=';
  ASSERT_EQ(QRXloadmodel(e.env, &m, "pw", 1, 1, 1, 0.0, &obj, &sense, &rhs, &beg, &len, &ind, &one, &lb, &ub,
                         nullptr, nullptr, nullptr),
            0);
  double px[4] = {0, 1, 2, 3}, py[4] = {0, 1, 3, 7};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 4, px, py), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(lpini_build_work(m, 1, nullptr), 0);
  int cs[1] = {0}, rs[1] = {-1};
  double x[1] = {0.5};
  ASSERT_EQ(pwsopt_load_start(m, cs, rs, x, nullptr), 0);
}

// x0 = 2.5 by an equality row, x0 basic on its first segment: the row holds no candidate
// (the row's logical is fixed), so the step moves x0 across two of its own breakpoints
// to the segment holding 2.5 without a basis change. f(2.5) = 4 * 2.5 - 5 = 5.
TEST(PwdualLeaving, CrossesTwoSegmentsWithoutBasisChange) {
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_NO_FATAL_FAILURE(load_kinked_equality(e, &m));
  EXPECT_EQ(work_model_simplex(m)->Pwl->CurSeg[0], 0);
  ASSERT_EQ(pwdual_solve(m, nullptr), 0);
  SimplexWork* w = work_model_simplex(m);
  EXPECT_EQ(w->Status, 2);
  EXPECT_EQ(w->Pwl->CurSeg[0], 2);
  EXPECT_GE(w->VarStatus[0], 0);  // still basic
  EXPECT_NEAR(w->ObjValue, 5.0, 1e-9);
  QRXfreemodel(m);
}

// The same model with the counter of consecutive segment moves already at 500: the
// move that makes it 501 asks for a fresh factor and clears both counters; the run still
// ends optimal on the segment holding 2.5. Without the count the move needs no factor.
struct ShiftCase {
  const char* name;
  int before;   // ShiftSteps when the run starts
  int refactor; // factorizations beyond those of the run without the count
};

class PwdualShiftSteps : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PwdualShiftSteps, FiveHundredMovesForceARefactorization) {
  const auto run = [](int before, double* refactors, int* steps) {
    Env e;
    QRXmodel* m = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_kinked_equality(e, &m));
    SimplexWork* w = work_model_simplex(m);
    // The road's dual without its reset of the counters.
    w->Pwl->Stage = kPwlStageDual;
    w->Pwl->ShiftSteps = before;
    ASSERT_EQ(sopt_dispatch_dual(m, nullptr), 0);
    w = work_model_simplex(m);
    w->Pwl->Stage = kPwlStagePrimal;
    EXPECT_EQ(w->Status, 2);
    EXPECT_EQ(w->Pwl->CurSeg[0], 2);
    EXPECT_NEAR(w->ObjValue, 5.0, 1e-9);
    EXPECT_EQ(w->Pwl->BadShiftSteps, 0);
    *refactors = static_cast<double>(w->RefactorCount);
    *steps = w->Pwl->ShiftSteps;
    QRXfreemodel(m);
  };
  double plain = 0, counted = 0;
  int plainSteps = -1, countedSteps = -1;
  run(0, &plain, &plainSteps);
  run(GetParam().before, &counted, &countedSteps);
  EXPECT_EQ(plainSteps, 1);
  EXPECT_EQ(countedSteps, GetParam().refactor ? 0 : GetParam().before + 1);
  EXPECT_EQ(counted, plain + GetParam().refactor);
}

INSTANTIATE_TEST_SUITE_P(Counts, PwdualShiftSteps,
                         ::testing::Values(ShiftCase{"FourHundredNinetyNine", 499, 0},
                                           ShiftCase{"FiveHundred", 500, 1}),
                         [](const ::testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.name); });

// A candidate whose next segment is infinite stops the long step at its breakpoint: its
// slope change counts 2 delta. min f(x0) + 5 x1 with x0 + x1 >= 10, x0 from 0 on
// segment 0 (slope 1 on [0, 1]) and slope 2 beyond 1, x1 >= 0. The row leaves with
// delta 10; x0's breakpoints lie at dual steps 1 and 2, x1's at 5. Crossing [0, 1] adds
// 1 to the slope -10; the infinite piece adds 20: x0 enters there, at 10, in one
// iteration: 1 + 2 * 9 = 19. With x0 <= 3 the piece [1, 3] adds only 2, the step goes on
// to x1, which enters with x0 flipped to 3: 1 + 2 * 2 + 5 * 7 = 40.
struct LongStepCase {
  const char* name;
  double ub0;
  int basic;  // the column that enters
  double obj;
};

class PwdualLongStep : public ::testing::TestWithParam<LongStepCase> {};

TEST_P(PwdualLongStep, InfiniteSegmentStopsTheStep) {
  const LongStepCase& c = GetParam();
  Env e;
  QRXmodel* m = nullptr;
  double obj[2] = {0, 5}, lb[2] = {0, 0}, ub[2] = {c.ub0, QRX_INFINITY}, val[2] = {1, 1}, rhs = 10;
  int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
  char sense = '>';
  ASSERT_EQ(QRXloadmodel(e.env, &m, "pw", 2, 1, 1, 0.0, obj, &sense, &rhs, beg, len, ind, val, lb, ub, nullptr,
                         nullptr, nullptr),
            0);
  double px[3] = {0, 1, 2}, py[3] = {0, 1, 3};
  ASSERT_EQ(QRXsetpwlobj(m, 0, 3, px, py), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(lpini_build_work(m, 1, nullptr), 0);
  int cs[2] = {-1, -1}, rs[1] = {0};
  double x[2] = {0, 0};
  ASSERT_EQ(pwsopt_load_start(m, cs, rs, x, nullptr), 0);
  ASSERT_EQ(work_model_simplex(m)->Pwl->CurSeg[0], 0);
  ASSERT_EQ(pwdual_solve(m, nullptr), 0);
  SimplexWork* w = work_model_simplex(m);
  EXPECT_EQ(w->Status, 2);
  EXPECT_EQ(w->Iters, 1);
  EXPECT_GE(w->VarStatus[c.basic], 0);
  EXPECT_LT(w->VarStatus[1 - c.basic], 0);
  EXPECT_NEAR(w->ObjValue, c.obj, 1e-9);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Pieces, PwdualLongStep,
                         ::testing::Values(LongStepCase{"InfiniteLastPiece", QRX_INFINITY, 0, 19.0},
                                           LongStepCase{"FinitePieces", 3.0, 1, 40.0}),
                         [](const ::testing::TestParamInfo<LongStepCase>& i) { return std::string(i.param.name); });

// ---- entering choice, small pivots and zero steps on one-row work areas ----------------

// One row sum a_j x_j >= 10 over columns with costs c_j in [0, inf); x0 has the terms
// through the points px, py (the row's entry a_0). The work area is built in the asked
// arithmetic with unscaled data and every column at its lower end.
struct RowModel {
  std::vector<double> a, c, ub;
  std::vector<double> px, py;
};

QRXmodel* build_row_model(QRXenv* env, const RowModel& r, int quad) {
  QRXmodel* m = nullptr;
  const int n = static_cast<int>(r.a.size());
  std::vector<double> obj = r.c, lb(n, 0.0), ub = r.ub, val;
  std::vector<int> beg(n), len(n), ind;
  for (int j = 0; j < n; ++j) {
    beg[j] = static_cast<int>(val.size());
    len[j] = r.a[j] != 0 ? 1 : 0;
    if (r.a[j] != 0) {
      ind.push_back(0);
      val.push_back(r.a[j]);
    }
  }
  double rhs = 10;
  char sense = '>';
  EXPECT_EQ(QRXloadmodel(env, &m, "row", n, 1, 1, 0.0, obj.data(), &sense, &rhs, beg.data(), len.data(), ind.data(),
                         val.data(), lb.data(), ub.data(), nullptr, nullptr, nullptr),
            0);
  std::vector<double> px = r.px, py = r.py;
  EXPECT_EQ(QRXsetpwlobj(m, 0, static_cast<int>(px.size()), px.data(), py.data()), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScaleFlag", 0), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Quad", quad), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(lpini_build_work(m, 1, nullptr), 0);
  std::vector<int> cs(n, -1);
  int rs = 0;
  std::vector<double> x(n, 0.0);
  EXPECT_EQ(pwsopt_load_start(m, cs.data(), &rs, x.data(), nullptr), 0);
  EXPECT_EQ(work_model_simplex(m)->Precision, quad);
  return m;
}

// Ties at the step: x1 (cost 1, entry 1, no upper bound) and x2 (cost c2, entry 2) both
// have ratio near 1; x0's terms (slopes 5, 6) lie beyond. On an exact tie the larger pivot
// enters; a ratio a relative 1e-12 beyond the step is not reached, and the turning x1
// enters. A boxed x2 (upper bound 1) whose ratio lies 5e-11 below the turning x1 takes the
// step with it: the step is x2's ratio and x2 enters instead of being flipped.
struct TieCase {
  const char* name;
  double c2, ub2;
  int enters;
  int status;  // 2 optimal after one iteration, 7 stopped after it
};

class PwdualTieBand : public ::testing::TestWithParam<std::tuple<TieCase, int>> {};

TEST_P(PwdualTieBand, EnteringChoiceAtTheStep) {
  const auto& [c, quad] = GetParam();
  Env e;
  QRXmodel* m =
      build_row_model(e.env, {{1, 1, 2}, {0, 1, c.c2}, {2, QRX_INFINITY, c.ub2}, {0, 1, 2}, {0, 5, 11}}, quad);
  if (c.status == 7) work_model_simplex(m)->IterLimit = 1;  // only its first iteration matters
  ASSERT_EQ(pwdual_solve(m, nullptr), 0);
  SimplexWork* w = work_model_simplex(m);
  EXPECT_EQ(w->Status, c.status);
  EXPECT_EQ(w->Iters, 1);
  EXPECT_GE(w->VarStatus[c.enters], 0);
  EXPECT_LT(w->VarStatus[3 - c.enters], 0);
  if (c.status == 2) {
    EXPECT_NEAR(w->ObjValue, 10.0, 1e-9);
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, PwdualTieBand,
    ::testing::Combine(::testing::Values(TieCase{"ExactTieLargerPivot", 2.0, QRX_INFINITY, 2, 2},
                                         TieCase{"JustBeyondTheBand", 2.0 * (1 + 1e-12), QRX_INFINITY, 1, 2},
                                         TieCase{"WithinTheSelectionBand", 2.0 * (1 - 5e-11), 1.0, 2, 7}),
                       ::testing::Values(0, 1)),
    [](const auto& i) { return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Quad" : ""); });

// Small pivots with PivotTol 0.1: x1 (cost 1, entry 0.05) turns the step at ratio 20 after
// x0's two short segments (slopes 1, 2 on [0, 0.1], [0.1, 0.2]) were crossed. Its pivot
// rejects the row; retried as the only row, a crossed x0 with an entry at least ten times
// larger enters instead at its first breakpoint. With x0's entry 0.3 nothing replaces it:
// x2 (entry 5, ratio 100) makes the row's largest pivot big enough and the small one is
// taken; without x2 the fresh factor is refactorized once with the tight threshold and
// then the run switches to the primal.
struct SmallPivotCase {
  const char* name;
  double a0, a2;
  int status;  // after at most one iteration
  int iters;
  int basic;   // the column that entered, -1 none
};

class PwdualSmallPivot : public ::testing::TestWithParam<std::tuple<SmallPivotCase, int>> {};

TEST_P(PwdualSmallPivot, RetriedRowTakesALargerCrossedPivot) {
  const auto& [c, quad] = GetParam();
  Env e;
  QRXmodel* m =
      build_row_model(e.env, {{c.a0, 0.05, c.a2}, {0, 1, 500}, {0.2, QRX_INFINITY, QRX_INFINITY}, {0, 0.1, 0.2},
                              {0, 0.1, 0.3}},
                      quad);
  SimplexWork* w = work_model_simplex(m);
  w->PivotTol = 0.1;
  w->IterLimit = 1;
  ASSERT_EQ(pwdual_solve(m, nullptr), 0);
  w = work_model_simplex(m);
  EXPECT_EQ(w->Status, c.status);
  EXPECT_EQ(w->Iters, c.iters);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(w->VarStatus[j] >= 0, j == c.basic) << j;
  if (c.basic < 0) {
    EXPECT_EQ(w->MarkowitzTol, 0.5);
  }
  if (c.basic == 0) {
    EXPECT_EQ(w->Pwl->CurSeg[0], 0);  // entered at its first breakpoint
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(
    Pivots, PwdualSmallPivot,
    ::testing::Combine(::testing::Values(SmallPivotCase{"LargerCrossedEnters", 10, 0, 7, 1, 0},
                                         SmallPivotCase{"SmallPivotTaken", 0.3, 5, 7, 1, 1},
                                         SmallPivotCase{"NoUsablePivot", 0.3, 0, -1004, 0, -1}),
                       ::testing::Values(0, 1)),
    [](const auto& i) { return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Quad" : ""); });

// The zero step: a run stopped before its first iteration (x0 + 2 x1 >= 10, x1 cost 5),
// then stored reduced costs set by hand: x1's slightly infeasible, or x0's slightly
// infeasible and x1's zero. The immediate breakpoints absorb the violation (x1's range is
// infinite): each infeasible candidate gets a cost shift from the model's generator, and
// the Harris choice lets x1 (the larger pivot) enter at once; nothing is flipped.
struct ZeroStepCase {
  const char* name;
  double d0, d1;  // stored reduced costs handed over (NAN: as the run left it)
  int quad;
};

class PwdualZeroStep : public ::testing::TestWithParam<ZeroStepCase> {};

template <class Real>
void zero_step_iteration(SimplexWork& w, const ZeroStepCase& c) {
  Real* d = w.bank<Real>().RedCost;
  DualPricing<Real>* dp = w.dual_pricing<Real>();
  ASSERT_NE(dp, nullptr);
  if (!std::isnan(c.d0)) d[0] = Real(c.d0);
  d[1] = Real(c.d1);
  w.Status = 1;
  w.PerturbState = 0;
  w.Pwl->Stage = kPwlStageDual;
  double work = 0;
  ASSERT_EQ(pwdual_dual_iteration<Real>(w, &work), 0);
  w.Pwl->Stage = kPwlStagePrimal;
  EXPECT_EQ(w.EnterVar, 1);
  EXPECT_EQ(w.Iters, 1);
  EXPECT_EQ(w.PerturbState, 2);
  EXPECT_EQ(w.VarStatus[0], -1);
  EXPECT_EQ(w.Pwl->CurSeg[0], 0);
  const double shift[2] = {static_cast<double>(dp->CostShift[0]), static_cast<double>(dp->CostShift[1])};
  const double given[2] = {c.d0, c.d1};
  for (int j = 0; j < 2; ++j) {
    if (given[j] < -w.OptTol) {
      EXPECT_GE(shift[j], -given[j]) << j;
      EXPECT_LT(shift[j], -2 * given[j]) << j;
    } else {
      EXPECT_EQ(shift[j], 0.0) << j;
    }
  }
  EXPECT_EQ(w.ObjShift, 0.0);  // both rest on the lower bound 0
}

TEST_P(PwdualZeroStep, CostShiftThenHarrisChoice) {
  const ZeroStepCase& c = GetParam();
  Env e;
  QRXmodel* m = build_row_model(e.env, {{1, 2}, {0, 5}, {QRX_INFINITY, QRX_INFINITY}, {0, 1, 2}, {0, 1, 3}}, c.quad);
  SimplexWork* w = work_model_simplex(m);
  w->IterLimit = 0;
  ASSERT_EQ(pwdual_solve(m, nullptr), 0);
  w = work_model_simplex(m);
  ASSERT_EQ(w->Status, 7);
  ASSERT_EQ(w->Iters, 0);
  if (c.quad)
    zero_step_iteration<Quad>(*w, c);
  else
    zero_step_iteration<double>(*w, c);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Cases, PwdualZeroStep,
                         ::testing::Values(ZeroStepCase{"EnteringShifted", NAN, -1e-5, 0},
                                           ZeroStepCase{"OtherShifted", -1e-5, 0, 0},
                                           ZeroStepCase{"OtherShiftedQuad", -1e-5, 0, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// A caller's basis with start values: the loader puts x0 (nonbasic at the breakpoint 2)
// on its last segment, so the run starts at the optimum and needs no iteration.
TEST_F(PwdualStart, CallerBasisGoesThroughTheLoader) {
  int cs[2] = {-1, 0}, rs[1] = {-1};
  double x[2] = {2.0, 2.5};
  WorkTimer t;
  timer_init(&t, 1);
  ASSERT_EQ(sopt_simplex_run(model_, 1, cs, rs, x, nullptr, nullptr, nullptr, &t), 0);
  w_ = work_model_simplex(model_);
  ASSERT_NE(w_->Pwl, nullptr);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_EQ(w_->Pwl->CurSeg[0], 2);
  EXPECT_EQ(w_->Iters, 0);
  EXPECT_NEAR(attr(model_, "ObjVal"), -4.5, 1e-9);
}

// ---- seeded random LPs against the expanded LP -------------------------------------------

struct Term {
  int col;
  std::vector<double> x, y;  // points
};

struct RandomLp {
  int n = 0, m = 0;
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<char> sense;
  std::vector<double> rhs;
  std::vector<Term> terms;
};

RandomLp make_lp(unsigned seed, int scale = 1) {
  std::mt19937_64 rng(seed);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<std::uint64_t>(k)); };
  RandomLp lp;
  lp.n = scale * (5 + pick(6));
  lp.m = scale * (3 + pick(4));
  std::vector<double> x0(lp.n);
  for (int j = 0; j < lp.n; ++j) {
    const bool pwl = j % 2 == 0 || pick(3) == 0;
    if (!pwl) {
      lp.obj.push_back(std::round(uni(-4, 4)));
      lp.lb.push_back(0);
      lp.ub.push_back(10);
      x0[j] = uni(0, 10);
      continue;
    }
    lp.obj.push_back(0);
    Term t;
    t.col = j;
    const int segs = 2 + pick(5);
    std::vector<double> s(segs);
    for (double& v : s) v = std::round(uni(-3, 3) * 4) / 4;
    std::sort(s.begin(), s.end());
    s.front() = std::min(s.front(), -0.5);  // coercive, so infinite end pieces stay bounded
    s.back() = std::max(s.back(), 0.5);
    for (int k = 1; k < segs; ++k)
      if (s[k] <= s[k - 1]) s[k] = s[k - 1] + 0.25;
    t.x.push_back(std::round(uni(-5, 0) * 4) / 4);
    t.y.push_back(std::round(uni(-2, 2) * 4) / 4);
    for (int k = 0; k < segs; ++k) {
      t.x.push_back(t.x.back() + std::round(uni(0.5, 3) * 4) / 4);
      t.y.push_back(t.y.back() + s[k] * (t.x[k + 1] - t.x[k]));
    }
    const double lo = t.x.front(), hi = t.x.back();
    switch (pick(4)) {
      case 0:  // both ends infinite
        lp.lb.push_back(-QRX_INFINITY);
        lp.ub.push_back(QRX_INFINITY);
        break;
      case 1:  // outside the breakpoint range
        lp.lb.push_back(lo - 2);
        lp.ub.push_back(hi + 1.5);
        break;
      case 2:  // inside it
        lp.lb.push_back(lo + 0.25 * (t.x[1] - lo));
        lp.ub.push_back(hi - 0.25 * (hi - t.x[segs - 1]));
        break;
      default:  // one end infinite
        lp.lb.push_back(lo - 1);
        lp.ub.push_back(QRX_INFINITY);
    }
    const double a = std::max(lp.lb.back(), lo - 1), b = std::min(lp.ub.back(), hi + 1);
    x0[j] = uni(a, b);
    lp.terms.push_back(t);
  }
  for (int i = 0; i < lp.m; ++i) {
    std::vector<std::pair<int, double>> r;
    const int nz = 2 + pick(3);
    for (int k = 0; k < nz; ++k) {
      const int j = pick(lp.n);
      if (std::any_of(r.begin(), r.end(), [&](auto& e) { return e.first == j; })) continue;
      double v = std::round(uni(-3, 3));
      if (v == 0) v = 1;
      r.emplace_back(j, v);
    }
    double ax = 0;
    for (auto& [j, v] : r) ax += v * x0[j];
    const int kind = pick(5);
    const char s = kind == 0 ? '=' : (kind < 3 ? '<' : '>');
    lp.sense.push_back(s);
    lp.rhs.push_back(s == '=' ? ax : (s == '<' ? ax + uni(0, 3) : ax - uni(0, 3)));
    lp.rows.push_back(r);
  }
  return lp;
}

void add_rows(QRXmodel* m, const RandomLp& lp) {
  for (int i = 0; i < lp.m; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (auto& [j, v] : lp.rows[i]) {
      ind.push_back(j);
      val.push_back(v);
    }
    ASSERT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), lp.sense[i], lp.rhs[i], nullptr),
              0);
  }
}

// The model with its terms.
QRXmodel* build_pwl(QRXenv* env, const RandomLp& lp) {
  QRXmodel* m = nullptr;
  std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
  EXPECT_EQ(QRXnewmodel(env, &m, "pwl", lp.n, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  add_rows(m, lp);
  for (const Term& t : lp.terms) {
    std::vector<double> x = t.x, y = t.y;
    EXPECT_EQ(QRXsetpwlobj(m, t.col, static_cast<int>(x.size()), x.data(), y.data()), 0);
  }
  return m;
}

// Solves the model with its terms; returns the status.
int solve_pwl(QRXenv* env, const RandomLp& lp, int quad, double* objVal, double* iters) {
  QRXmodel* m = build_pwl(env, lp);
  QRXenv* me = QRXgetenv(m);
  QRXsetintparam(me, "Method", 1);
  QRXsetintparam(me, "Quad", quad);
  EXPECT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  const int s = status(m);
  if (s == QRX_OPTIMAL) *objVal = attr(m, "ObjVal");
  *iters = attr(m, "IterCount");
  QRXfreemodel(m);
  return s;
}

// The expanded LP: x_j = p_0 - z_left + sum z_k + z_right, z_k in [0, segment length] at
// the segment's slope, z_left and z_right the end pieces out to the bounds.
int solve_expanded(QRXenv* env, const RandomLp& lp, double* objVal) {
  QRXmodel* m = nullptr;
  std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub;
  double con = 0;
  EXPECT_EQ(QRXnewmodel(env, &m, "expanded", lp.n, obj.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  add_rows(m, lp);
  int next = lp.n;
  for (const Term& t : lp.terms) {
    const int P = static_cast<int>(t.x.size());
    con += t.y[0];
    std::vector<int> ind = {t.col};
    std::vector<double> val = {1};
    auto piece = [&](double length, double cost, double sign) {
      if (length <= 0) return;
      EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, cost, 0, length >= 1e20 ? QRX_INFINITY : length, 'C', nullptr), 0);
      ind.push_back(next++);
      val.push_back(sign);
    };
    const double s0 = (t.y[1] - t.y[0]) / (t.x[1] - t.x[0]);
    const double sl = (t.y[P - 1] - t.y[P - 2]) / (t.x[P - 1] - t.x[P - 2]);
    piece(lp.lb[t.col] <= -1e20 ? 1e30 : t.x[0] - lp.lb[t.col], -s0, 1);
    for (int k = 0; k + 1 < P; ++k) piece(t.x[k + 1] - t.x[k], (t.y[k + 1] - t.y[k]) / (t.x[k + 1] - t.x[k]), -1);
    piece(lp.ub[t.col] >= 1e20 ? 1e30 : lp.ub[t.col] - t.x[P - 1], sl, -1);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), '=', t.x[0], nullptr), 0);
  }
  EXPECT_EQ(QRXsetdblattr(m, "ObjCon", con), 0);
  EXPECT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  const int s = status(m);
  if (s == QRX_OPTIMAL) *objVal = attr(m, "ObjVal");
  QRXfreemodel(m);
  return s;
}

struct RandomCase {
  unsigned seed;
  int quad;
  int scale;  // size factor of the model
};

class PwdualRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(PwdualRandom, MatchesTheExpandedLp) {
  Env e;
  const RandomLp lp = make_lp(GetParam().seed, GetParam().scale);
  double want = NAN, got = NAN, iters = 0;
  const int sw = solve_expanded(e.env, lp, &want);
  const int sg = solve_pwl(e.env, lp, GetParam().quad, &got, &iters);
  ASSERT_EQ(sg, sw);
  if (sw != QRX_OPTIMAL) return;
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want)));
}

std::vector<RandomCase> random_cases() {
  std::vector<RandomCase> c;
  for (unsigned s = 1; s <= 40; ++s) c.push_back({s, 0, 1});
  for (unsigned s = 201; s <= 220; ++s) c.push_back({s, 0, 6});
  for (unsigned s = 101; s <= 105; ++s) c.push_back({s, 1, 3});
  return c;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PwdualRandom, ::testing::ValuesIn(random_cases()),
                         [](const ::testing::TestParamInfo<RandomCase>& i) {
                           return "Seed" + std::to_string(i.param.seed) + (i.param.quad ? "Quad" : "") +
                                  (i.param.scale > 1 ? "Size" + std::to_string(i.param.scale) : "");
                         });

TEST(PwdualRandomRepeat, IdenticalInputIdenticalRun) {
  Env e;
  const RandomLp lp = make_lp(7);
  double o1 = NAN, o2 = NAN, i1 = -1, i2 = -2;
  ASSERT_EQ(solve_pwl(e.env, lp, 0, &o1, &i1), solve_pwl(e.env, lp, 0, &o2, &i2));
  EXPECT_EQ(i1, i2);
  EXPECT_EQ(o1, o2);
}


// ---- warm start after a bound change ------------------------------------------------------

// The solved model keeps its basis and the point it ended on across an update that
// lowers the upper bound of a column with terms below its value: the second solve puts
// every column back on its segment and needs fewer iterations than a cold solve of the
// changed model, and reaches the same optimum (with the data scaled, so that the
// update's conversion of the terms meets data in solver form). Method -1 takes the dual
// road: the same run as Method 1.
struct WarmCase {
  unsigned seed;
  int method;
};

class PwdualWarm : public ::testing::TestWithParam<WarmCase> {};

TEST_P(PwdualWarm, BoundChangeStartsFromTheLastSegments) {
  const WarmCase& c = GetParam();
  Env e;
  RandomLp lp = make_lp(c.seed, 6);
  const auto solve = [&](QRXmodel* m, double* obj, double* iters) {
    QRXenv* me = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(me, "Method", c.method), 0);
    EXPECT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
    EXPECT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
    *iters = attr(m, "IterCount");
    const int s = status(m);
    *obj = s == QRX_OPTIMAL ? attr(m, "ObjVal") : NAN;
    return s;
  };
  QRXmodel* m = build_pwl(e.env, lp);
  double obj = NAN, iters = 0;
  ASSERT_EQ(solve(m, &obj, &iters), QRX_OPTIMAL);
  const int j = lp.terms[0].col;
  const double ub = elem(m, "X", j) - 0.5;
  ASSERT_GT(ub, lp.lb[j]);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", j, ub), 0);
  double warmObj = NAN, warmIters = 0;
  const int warm = solve(m, &warmObj, &warmIters);

  lp.ub[j] = ub;
  QRXmodel* cold = build_pwl(e.env, lp);
  double coldObj = NAN, coldIters = 0;
  ASSERT_EQ(solve(cold, &coldObj, &coldIters), warm);
  EXPECT_LT(warmIters, coldIters);
  if (warm == QRX_OPTIMAL) {
    EXPECT_NEAR(warmObj, coldObj, 1e-9 * std::max(1.0, std::fabs(coldObj)));
  }
  if (c.method == 1) {
    // The automatic choice runs the same dual: the same iterations, cold and warm.
    QRXmodel* a = build_pwl(e.env, lp);
    double o = NAN, it = 0;
    ASSERT_EQ(QRXsetintparam(QRXgetenv(a), "Method", -1), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(a), "Presolve", 0), 0);
    ASSERT_EQ(QRXoptimize(a), 0);
    it = attr(a, "IterCount");
    o = status(a) == QRX_OPTIMAL ? attr(a, "ObjVal") : NAN;
    EXPECT_EQ(it, coldIters);
    if (warm == QRX_OPTIMAL) {
      EXPECT_EQ(o, coldObj);
    }
    QRXfreemodel(a);
  }
  QRXfreemodel(cold);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PwdualWarm,
                         ::testing::Values(WarmCase{201, 1}, WarmCase{203, 1}, WarmCase{208, 1}, WarmCase{210, 1},
                                           WarmCase{201, 0}, WarmCase{203, 0}),
                         [](const ::testing::TestParamInfo<WarmCase>& i) {
                           return "Seed" + std::to_string(i.param.seed) + "Method" + std::to_string(i.param.method);
                         });

}  // namespace
