// The simplex self-checks: silent on the work area a solve leaves, and each one's
// warning once the quantity it recomputes is corrupted.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "log_lines.h"
#include "simplex/pwsopt.h"
#include "lp/soptdebug.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

// min -x0 - 2 x1 with x0 + x1 <= 4 and x0 + 3 x1 <= 6, x in [0, 10]: x = (3, 1), both
// columns basic and both logicals at their bound.
class SoptDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  SimplexWork& solve(int method, bool pwl = false) {
    double obj[2] = {-1, -2}, lb[2] = {0, 0}, ub[2] = {10, 10};
    int beg[2] = {0, 2}, len[2] = {2, 2}, ind[4] = {0, 1, 0, 1};
    double val[4] = {1, 1, 1, 3}, rhs[2] = {4, 6};
    char sense[2] = {'<', '<'};
    EXPECT_EQ(QRXloadmodel(env_, &model_, "d", 2, 2, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub, nullptr,
                           nullptr, nullptr),
              0);
    QRXenv* menv = QRXgetenv(model_);
    if (pwl) {
      // x0's cost -1 up to 2, then +1: the optimum moves to x0 = 2 on the breakpoint.
      double px[3] = {0, 2, 10}, py[3] = {0, -2, 6};
      EXPECT_EQ(QRXsetpwlobj(model_, 0, 3, px, py), 0);
    }
    EXPECT_EQ(QRXsetintparam(menv, "Method", method), 0);
    EXPECT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetintparam(menv, "ScaleFlag", 0), 0);
    EXPECT_EQ(QRXoptimize(model_), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log_), 0);
    EXPECT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
    log_.lines.clear();
    return *work_model_simplex(model_);
  }
  int warnings() const { return log_.count_prefix("Warning in "); }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

TEST_F(SoptDebug, DualSideChecks) {
  SimplexWork& w = solve(1);
  ASSERT_EQ(w.Side, 1);
  EXPECT_EQ(beqlu(w), 0);
  dckrhs(w);
  ckdualeud(w);
  EXPECT_EQ(cksol(w), 0);
  EXPECT_EQ(warnings(), 0);
  EXPECT_TRUE(log_.has_prefix("Obj=-5.000000, SumInf=0.000000, NPvt="));
  EXPECT_NEAR(w.ObjValue, -5.0, 1e-9);

  // A wrong basic value.
  w.Bank.BasicValue[0] += 1.0;
  dckrhs(w);
  EXPECT_TRUE(log_.has_prefix("Warning in dckrhs: i=0, val="));
  w.Bank.BasicValue[0] -= 1.0;

  // A wrong reduced cost of a nonbasic logical: its multiplier and its reduced cost.
  const int n = w.Cols;
  int k = n;
  while (w.VarStatus[k] >= 0) ++k;
  w.Bank.RedCost[k] += 1.0;
  log_.lines.clear();
  ckdualeud(w);
  EXPECT_EQ(log_.count_prefix("Warning in ckdualeud: diff = "), 1);
  EXPECT_TRUE(log_.has_prefix("Warning in dckrdc: j=" + std::to_string(k) + ", TCbar="));
  w.Bank.RedCost[k] -= 1.0;

  // Header and factor out of step.
  int* header = w.Factor->Header;
  std::swap(header[0], header[1]);
  testing::internal::CaptureStdout();
  EXPECT_EQ(beqlu(w), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning in beqlu: i=0, o="), std::string::npos);
  std::swap(header[0], header[1]);
}

TEST_F(SoptDebug, PrimalSideChecks) {
  SimplexWork& w = solve(0);
  ASSERT_NE(w.Side, 1);
  ckrdcupd(w);
  EXPECT_EQ(cksol(w), 0);
  EXPECT_EQ(warnings(), 0);

  const int n = w.Cols;
  int k = n;
  while (w.VarStatus[k] >= 0) ++k;
  const double kept = w.Bank.RedCost[k];
  w.Bank.RedCost[k] += 1.0;
  ckrdcupd(w);
  EXPECT_TRUE(log_.has_prefix("Warning in ckrdcupd: Cbar1="));
  EXPECT_NEAR(w.Bank.RedCost[k], kept, 1e-9);  // the recomputed value replaces it

  w.Bank.BasicValue[0] += 1.0;
  EXPECT_EQ(cksol(w), 1);
  EXPECT_TRUE(log_.has("Warning in cksol"));
  w.Bank.BasicValue[0] -= 1.0;
}

TEST_F(SoptDebug, PiecewiseLinearReducedCosts) {
  SimplexWork& w = solve(0, true);
  ASSERT_NE(w.Pwl, nullptr);
  pwdcheck(w);
  ckrdcupd(w);
  EXPECT_EQ(cksol(w), 0);
  EXPECT_EQ(warnings(), 0);
  int j = 0;
  while (j < w.Cols && (w.VarStatus[j] >= 0 || w.Pwl->SegCount[j] == 0)) ++j;
  ASSERT_LT(j, w.Cols) << "no nonbasic column with segments";
  // The wrong sign for its side.
  const bool trueCosts = w.PricingScheme > 0;
  const bool upper = w.VarStatus[j] == -2;
  w.Bank.RedCost[j] = (upper && trueCosts) ? 5.0 : -5.0;
  pwdcheck(w);
  EXPECT_TRUE(log_.has_prefix("Warning in pwdcheck: j=" + std::to_string(j) + ", Cbar="));
}

}  // namespace
