// The piecewise-linear pass on one column x in [0, 10] (row x <= 9) through (0, 0),
// (1, 1), (2, 3), (3, 6): pieces of slopes 1, 2, 3 (intercepts 0, -1, -3) starting at
// 0, 1, 2, with a linear cost 0.5 folded into them first, after other passes moved its
// bounds. A case may raise one piece's intercept to make the function jump at its start.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "prep_fixture.h"
#include "presolve/preputil_build.h"
#include "presolve/prepnonlin.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

struct PwlCase {
  const char* name;
  double lb, ub;
  int dual;                 // DualReductions
  int jump_piece;           // -1: none; else this piece's intercept becomes jump_intercept
  double jump_intercept;
  int count;                // pieces left; 0: linear or fixed
  double obj, obj_const;    // afterwards (obj_const: the change)
  double lb_after, ub_after;
  int moved;                // bounds snapped onto a breakpoint
  bool removed;             // the column left the model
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

TEST_P(PwlPass, SnapsTrimsLinearisesAndFixes) {
  const PwlCase& c = GetParam();
  double lb = 0, ub = 10, obj = 0;
  ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 1, &obj, &lb, &ub, nullptr, nullptr), 0);
  int ind = 0;
  double val = 1;
  ASSERT_EQ(QRXaddconstr(model_, 1, &ind, &val, '<', 9, nullptr), 0);
  double x[] = {0, 1, 2, 3}, y[] = {0, 1, 3, 6};
  ASSERT_EQ(QRXsetpwlobj(model_, 0, 4, x, y), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", c.dual), 0);
  WorkOwner o(QRXgetenv(model_));
  ASSERT_EQ(preputil_build_working_model(model_, nullptr, 1, nullptr, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_NE(w->pwl_count, nullptr);
  ASSERT_EQ(w->pwl_count[0], 3);
  const int b = w->pwl_begin[0];
  if (c.jump_piece >= 0) w->pwl_intercept[b + c.jump_piece] = c.jump_intercept;
  // Bounds and a cost that other passes left.
  w->lb[0] = c.lb;
  w->ub[0] = c.ub;
  w->obj[0] = 0.5;
  const double const0 = w->obj_const;
  ASSERT_EQ(prepnonlin_pwl_pass(w, QRXgetenv(model_)), 0);
  EXPECT_EQ(w->pwl_count[0], c.count);
  EXPECT_DOUBLE_EQ(w->obj[0], c.obj);
  EXPECT_NEAR(w->obj_const - const0, c.obj_const, 1e-12);
  EXPECT_EQ(w->num_pwl_cols, c.count > 0 ? 1 : 0);
  EXPECT_EQ((w->col_flags[0] & kColPwl) != 0, c.count > 0);
  EXPECT_EQ(w->pwl_moved_bounds, c.moved);
  EXPECT_EQ(w->col_len[0] < 0, c.removed);
  if (!c.removed) {
    EXPECT_DOUBLE_EQ(w->lb[0], c.lb_after);
    EXPECT_DOUBLE_EQ(w->ub[0], c.ub_after);
  }
  if (c.count > 0 && c.lb <= c.ub) {
    EXPECT_EQ(w->pwl_start[b], c.lb_after);
    EXPECT_DOUBLE_EQ(w->pwl_slope[b + c.count - 1], 3.5);  // the last piece, cost folded in
  }
}

// Snap distances lie inside FeasibilityTol (1e-6); the jumps of 4 and -7 exceed the
// tolerance term 10 * 1e-6 * d / 1e-6 = 1e-6 at d = 1e-7 by far.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwlPass,
    ::testing::Values(
        PwlCase{"MiddlePieceBecomesLinear", 1, 1.5, 0, -1, 0, 0, 2.5, -1, 1, 1.5, 0, false},
        PwlCase{"BoundsInsideTheOuterPiecesKeepAll", 0.5, 2.5, 0, -1, 0, 3, 0, 0, 0.5, 2.5, 0, false},
        PwlCase{"LowerBoundPastTheFirstBreakpoint", 1.5, 3, 0, -1, 0, 2, 0, 0, 1.5, 3, 0, false},
        PwlCase{"LastPieceBecomesLinear", 2.5, 5, 0, -1, 0, 0, 3.5, -3, 2.5, 5, 0, false},
        PwlCase{"CrossedBoundsLeftAlone", 2, 1, 0, -1, 0, 3, 0.5, 0, 2, 1, 0, false},
        // f jumps from 1.5 to 5.5 at 1: a lower bound just past 1 moves back onto it,
        // which keeps the first piece as the point x = 1.
        PwlCase{"LowerBoundSnapsOntoJump", 1 + 1e-7, 10, 0, 1, 3, 3, 0, 0, 1, 10, 1, false},
        // Without the jump the bound stays where it is.
        PwlCase{"LowerBoundNearBreakpointWithoutJump", 1 + 1e-7, 10, 0, -1, 0, 2, 0, 0, 1 + 1e-7, 10, 0, false},
        // f falls from 4 to -3 at 2: an upper bound just below 2 moves up onto it.
        PwlCase{"UpperBoundSnapsOntoJump", 0, 2 - 1e-7, 0, 2, -10, 3, 0, 0, 0, 2, 1, false},
        // Rising f is smallest at the lower bound 1 and the row lets x fall: x is fixed
        // at 1 and the constant gains f(1) = 1 + 0.5.
        PwlCase{"DualFixAtLowerBound", 1, 10, 1, -1, 0, 0, 0, 1.5, 1, 1, 0, true},
        // Bounds far out on both sides: no dual step.
        PwlCase{"FarBoundsNoDualStep", -2e6, 2e6, 1, -1, 0, 3, 0, 0, -2e6, 2e6, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

// A row that needs x to stay up keeps the column and its function under dual reductions.
TEST_F(PrepTest, PwlDualStepBlockedByRow) {
  QRXmodel* model = nullptr;
  double lb = 1, ub = 10, obj = 0;
  ASSERT_EQ(QRXnewmodel(env_, &model, "m", 1, &obj, &lb, &ub, nullptr, nullptr), 0);
  int ind = 0;
  double val = 1;
  ASSERT_EQ(QRXaddconstr(model, 1, &ind, &val, '>', 2, nullptr), 0);
  double x[] = {0, 1, 2, 3}, y[] = {0, 1, 3, 6};
  ASSERT_EQ(QRXsetpwlobj(model, 0, 4, x, y), 0);
  ASSERT_EQ(QRXupdatemodel(model), 0);
  {
    WorkOwner o(QRXgetenv(model));
    ASSERT_EQ(preputil_build_working_model(model, nullptr, 1, nullptr, &o.w), 0);
    ASSERT_EQ(prepnonlin_pwl_pass(o.w, QRXgetenv(model)), 0);
    EXPECT_GE(o.w->col_len[0], 0);
    EXPECT_EQ(o.w->pwl_count[0], 2);
    EXPECT_NE(o.w->col_flags[0] & kColPwl, 0u);
    EXPECT_EQ(o.w->obj[0], 0.0);
  }
  QRXfreemodel(model);
}

// Whole solves of min f(x) + y over integers x in [lo, 10], y in [0, 5] with one row
// x + y (sense) rhs, f through (0, 0), (2, -2), (5, 4), (10, 4) (non-convex) or (10, 20)
// (convex). The optima are worked by hand over the integer points.
struct RoadCase {
  const char* name;
  double lo;
  char sense;
  double rhs;
  double y_last;      // f(10)
  double objval, x, y;
  bool binaries;      // the presolved model has breakpoint binaries
};

class PwlSolve : public PrepTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(PwlSolve, PresolvedAndSolved) {
  const RoadCase& c = GetParam();
  QRXmodel* model = nullptr;
  double lb[] = {c.lo, 0}, ub[] = {10, 5}, obj[] = {0, 1};
  char vtype[] = {'I', 'I'};
  ASSERT_EQ(QRXnewmodel(env_, &model, "m", 2, obj, lb, ub, vtype, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model, 2, ind, val, c.sense, c.rhs, nullptr), 0);
  double px[] = {0, 2, 5, 10}, py[] = {0, -2, 4, c.y_last};
  ASSERT_EQ(QRXsetpwlobj(model, 0, 4, px, py), 0);
  QRXenv* e = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
  ASSERT_EQ(QRXupdatemodel(model), 0);

  QRXmodel* pre = nullptr;
  ASSERT_EQ(QRXpresolvemodel(model, &pre), 0) << QRXgetmerrormsg(model);
  if (pre) {
    int pwl = -1, bins = -1;
    ASSERT_EQ(QRXgetintattr(pre, "NumPWLObjVars", &pwl), 0);
    ASSERT_EQ(QRXgetintattr(pre, "NumBinVars", &bins), 0);
    EXPECT_EQ(pwl, 0);
    EXPECT_EQ(bins > 0, c.binaries);
    QRXfreemodel(pre);
  } else {
    EXPECT_FALSE(c.binaries);
  }

  ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double v = 0, x[2] = {0, 0};
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &v), 0);
  ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, 2, x), 0);
  EXPECT_NEAR(v, c.objval, 1e-6);
  EXPECT_NEAR(x[0], c.x, 1e-6);
  EXPECT_NEAR(x[1], c.y, 1e-6);
  QRXfreemodel(model);
}

// x + y >= 3: f(2) + 1 = -1 beats f(3) = 0 and f(1) + 2 = 1. x + y <= 8 lets x fall, and
// f rising from lo = 3 (f(3) = 0) is smallest there: presolve fixes x at 3 (y = 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, PwlSolve,
    ::testing::Values(RoadCase{"NonConvexNeedsBinaries", 0, '>', 3, 4, -1, 2, 1, true},
                      RoadCase{"ConvexSegmentsOnly", 0, '>', 3, 20, -1, 2, 1, false},
                      RoadCase{"DualFixedAtLowerBound", 3, '<', 8, 20, 0, 3, 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

// The search runs on the presolved MIP form under the user's environment: the user's
// callback hears of the solutions it finds.
TEST_F(PrepTest, PwlSearchReachesTheUserCallback) {
  QRXmodel* model = nullptr;
  double lb[] = {0, 0}, ub[] = {10, 5}, obj[] = {0, 1};
  char vtype[] = {'I', 'I'};
  ASSERT_EQ(QRXnewmodel(env_, &model, "m", 2, obj, lb, ub, vtype, nullptr), 0);
  int ind[] = {0, 1};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(model, 2, ind, val, '>', 3, nullptr), 0);
  double px[] = {0, 2, 5, 10}, py[] = {0, -2, 4, 4};
  ASSERT_EQ(QRXsetpwlobj(model, 0, 4, px, py), 0);
  QRXenv* e = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(e, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
  int solutions = 0;
  auto cb = [](QRXmodel*, void*, int where, void* usrdata) -> int {
    if (where == QRX_CB_MIPSOL) ++*static_cast<int*>(usrdata);
    return 0;
  };
  ASSERT_EQ(QRXsetcallbackfunc(model, cb, &solutions), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &v), 0);
  EXPECT_NEAR(v, -1, 1e-6);
  EXPECT_GT(solutions, 0);
  QRXfreemodel(model);
}

// Seeded MIPs over integers x0, x1 in [0, 6] with piecewise-linear costs through four
// points spread over [0, 6] (convex or not) and y in [0, 4] at a linear cost, under two
// random rows: the solve through presolve reaches the optimum found by enumerating every
// integral point, with and without dual reductions.
double interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  for (std::size_t k = 1; k < xs.size(); ++k)
    if (x <= xs[k]) return ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / (xs[k] - xs[k - 1]);
  return ys.back();
}

TEST_F(PrepTest, PwlSeededMipsReachTheEnumeratedOptimum) {
  std::mt19937 gen(108);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  int solved = 0;
  for (int model_no = 0; model_no < 40; ++model_no) {
    std::vector<double> xs[2], ys[2];
    for (auto t = 0; t < 2; ++t) {
      const int a = pick(1, 4), b = pick(a + 1, 5);
      xs[t] = {0, static_cast<double>(a), static_cast<double>(b), 6};
      for (int k = 0; k < 4; ++k) ys[t].push_back(pick(-6, 6));
    }
    const double ycost = pick(-2, 3);
    double row[2][3], rhs[2];
    char sense[2];
    for (auto& r : row)
      for (double& v : r) v = pick(-3, 3);
    for (int i = 0; i < 2; ++i) {
      rhs[i] = pick(-2, 8);
      sense[i] = pick(0, 1) ? '<' : '>';
    }
    // Enumeration.
    double best = 1e100;
    for (int x0 = 0; x0 <= 6; ++x0)
      for (int x1 = 0; x1 <= 6; ++x1)
        for (int y = 0; y <= 4; ++y) {
          bool ok = true;
          for (int i = 0; i < 2 && ok; ++i) {
            const double act = row[i][0] * x0 + row[i][1] * x1 + row[i][2] * y;
            ok = sense[i] == '<' ? act <= rhs[i] + 1e-9 : act >= rhs[i] - 1e-9;
          }
          if (ok) best = std::min(best, interpolate(xs[0], ys[0], x0) + interpolate(xs[1], ys[1], x1) + ycost * y);
        }
    for (int dual : {1, 0}) {
      const std::string label = "model " + std::to_string(model_no) + " DualReductions " + std::to_string(dual);
      QRXmodel* model = nullptr;
      double lb[] = {0, 0, 0}, ub[] = {6, 6, 4}, obj[] = {0, 0, ycost};
      char vtype[] = {'I', 'I', 'I'};
      ASSERT_EQ(QRXnewmodel(env_, &model, "m", 3, obj, lb, ub, vtype, nullptr), 0);
      QRXenv* e = QRXgetenv(model);
      QRXsetintparam(e, "OutputFlag", 0);
      QRXsetintparam(e, "Threads", 1);
      QRXsetintparam(e, "DualReductions", dual);
      int ind[] = {0, 1, 2};
      for (int i = 0; i < 2; ++i) ASSERT_EQ(QRXaddconstr(model, 3, ind, row[i], sense[i], rhs[i], nullptr), 0);
      for (int t = 0; t < 2; ++t) ASSERT_EQ(QRXsetpwlobj(model, t, 4, xs[t].data(), ys[t].data()), 0);
      ASSERT_EQ(QRXoptimize(model), 0) << label << ": " << QRXgetmerrormsg(model);
      int status = 0;
      QRXgetintattr(model, "Status", &status);
      if (best >= 1e100) {
        EXPECT_TRUE(status == QRX_INFEASIBLE || status == QRX_INF_OR_UNBD) << label << " status " << status;
      } else {
        ASSERT_EQ(status, QRX_OPTIMAL) << label;
        double v = 0, x[3] = {0, 0, 0};
        QRXgetdblattr(model, "ObjVal", &v);
        QRXgetdblattrarray(model, "X", 0, 3, x);
        EXPECT_NEAR(v, best, 1e-6) << label;
        EXPECT_NEAR(interpolate(xs[0], ys[0], x[0]) + interpolate(xs[1], ys[1], x[1]) + ycost * x[2], v, 1e-6)
            << label;
        ++solved;
      }
      QRXfreemodel(model);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(solved, 20);  // the rows leave most models feasible
}

}  // namespace
