// The run loop's check of an optimal end in user units: the unscaled continuation that
// ends optimal, the rescale that ends one that does not, the same on data that was never
// scaled, and the solves that follow on the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solve/sopt.h"
#include "lp_support.h"
#include "runtime/timer.h"

namespace {

// max x s.t. 1e4 x <= 1e4, 0 <= x <= 1 + 1e-9. Scaled by row maxima the row becomes
// 2^-14 (1e4 x) <= 2^-14 1e4, where x at its upper bound misses it by 6e-10, inside the
// tolerance: the dual simplex ends at once with x = 1 + 1e-9, which violates the row by
// 1e-5 in the caller's units (FeasibilityTol 1e-6). The only point within tolerance is
// x = 1 (the row binding), one dual iteration away.
class Unscaled : public lptest::LpTest {
 protected:
  void SetUp() override {
    LpTest::SetUp();
    lptest::Lp lp;
    lp.sense = -1;
    lp.obj = {1};
    lp.lb = {0};
    lp.ub = {1 + 1e-9};
    lp.rows = {{1e4}};
    lp.senses = {'<'};
    lp.rhs = {1e4};
    load(lp);
    ASSERT_EQ(QRXsetintparam(model_->Env, "ScaleFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "Method", 1), 0);
    // The run loop is under test: presolve would turn the row into a bound.
    ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);
  }
  int solve() {
    WorkTimer t;
    timer_init(&t, 1);
    return sopt_lp_optimize(model_, &t);
  }
  double x() {
    double v = -7;
    EXPECT_EQ(QRXgetdblattrelement(model_, "X", 0, &v), 0);
    return v;
  }
};

TEST_F(Unscaled, ContinuationEndsWithinTheCallersTolerances) {
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_UNSCALEDVIO", 1), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1.0, 1e-10);
  EXPECT_NEAR(dbl("ObjVal"), 1.0, 1e-10);
  EXPECT_LE(dbl("ConstrVio"), 1e-6);
  double pi = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "Pi", 0, &pi), 0);
  EXPECT_NEAR(pi, 1e-4, 1e-12);
  // The run finished on the unscaled data: the work area holds no factors, the data
  // keeps them for its next scaling.
  const SimplexWork* w = work_model_simplex(model_);
  EXPECT_EQ(w->RunState, 5);
  EXPECT_EQ(w->SnapSide, 1);  // a violation beyond FeasibilityTol goes to the dual
  EXPECT_EQ(w->ColScale, nullptr);
  EXPECT_EQ(w->ObjScale, 1.0);
  EXPECT_EQ(model_->Data->ColScale, nullptr);
  EXPECT_EQ(model_->Data->NumKeptScale, 2);
  EXPECT_EQ(model_->Data->ColValue[0], 1e4);
  EXPECT_EQ(w->RowValue[0], 1e4);
  EXPECT_EQ(w->Upper[0], 1 + 1e-9);
  EXPECT_EQ(model_->Stats->IterCount, 1);

  // A changed bound is solved on the data as it now stands.
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 0.5), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 0.5, 1e-12);
}

// x <= 1 + 5e-11 misses the row by 5e-7 in the caller's units: inside FeasibilityTol,
// yet not small against it. The continuation still runs, on the primal side, to the
// binding row, with tolerances tightened for it alone.
TEST_F(Unscaled, ViolationInsideTheToleranceButNotSmallIsContinued) {
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 1 + 5e-11), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_UNSCALEDVIO", 1), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1.0, 1e-13);
  EXPECT_LE(dbl("ConstrVio"), 1e-9);
  EXPECT_EQ(work_model_simplex(model_)->RunState, 5);
  EXPECT_EQ(work_model_simplex(model_)->SnapSide, 0);
  EXPECT_EQ(model_->Stats->IterCount, 1);
  EXPECT_EQ(work_model_simplex(model_)->FeasTol, 1e-6);
  EXPECT_EQ(work_model_simplex(model_)->OptTol, 1e-6);
}

// Without the check the scaled run's point stands.
TEST_F(Unscaled, CheckOffKeepsTheScaledRunsPoint) {
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_UNSCALEDVIO", 0), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1 + 1e-9, 1e-15);
  EXPECT_NE(work_model_simplex(model_)->ColScale, nullptr);
  EXPECT_EQ(work_model_simplex(model_)->RunState, 0);
  EXPECT_EQ(model_->Stats->IterCount, 0);
}

// The automatic check (-1) gives the continuation 0.2 (m + n/3) iterations, here 0.2:
// its one iteration reaches the limit, so the data is scaled again with its kept
// factors and the dual ends from the basis the continuation started at.
TEST_F(Unscaled, ContinuationAtItsLimitIsRescaledAndFinishedByTheDual) {
  const double lb = model_->Data->Lb[0];
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1 + 1e-9, 1e-15);
  const SimplexWork* w = work_model_simplex(model_);
  EXPECT_EQ(w->RunState, 5);
  EXPECT_EQ(w->SnapRestored, 0);
  ASSERT_NE(w->ColScale, nullptr);
  EXPECT_EQ(w->ColScale, model_->Data->ColScale);
  EXPECT_EQ(w->RowScale[0], std::ldexp(1.0, -14));
  EXPECT_EQ(w->RowValue[0], model_->Data->ColValue[0]);
  EXPECT_EQ(model_->Data->ColValue[0], 1e4 * w->RowScale[0] * w->ColScale[0]);
  EXPECT_EQ(model_->Data->Lb[0], lb);
  EXPECT_EQ(w->IterLimit, 1e100);
  EXPECT_EQ(w->Side, 1);
  EXPECT_EQ(w->VarStatus[0], -2);  // the snapshot: x at its upper bound
  EXPECT_EQ(model_->Stats->IterCount, 1);
}

// Data left unscaled (ScaleFlag 0) is in the caller's units already: x <= 1 + 5e-11
// misses the row 1e4 x <= 1e4 by 5e-7 there, inside FeasibilityTol but not small
// against it. The continuation runs on the data as it stands, to the binding row.
TEST_F(Unscaled, UnscaledDataIsContinuedAsItStands) {
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 1 + 5e-11), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_UNSCALEDVIO", 1), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1.0, 1e-13);
  EXPECT_LE(dbl("ConstrVio"), 1e-9);
  const SimplexWork* w = work_model_simplex(model_);
  EXPECT_EQ(w->RunState, 5);
  EXPECT_EQ(model_->Stats->IterCount, 1);
  EXPECT_EQ(w->FeasTol, 1e-6);
  EXPECT_EQ(w->OptTol, 1e-6);
  EXPECT_EQ(model_->Data->ColScale, nullptr);
  EXPECT_EQ(model_->Data->NumKeptScale, 0);
  EXPECT_EQ(model_->Data->ColValue[0], 1e4);
}

// The same continuation at its automatic limit goes back to the basis it started from
// and leaves the data unscaled, as the caller asked.
TEST_F(Unscaled, UnscaledDataAtTheLimitIsNotScaled) {
  ASSERT_EQ(QRXsetdblattrelement(model_, "UB", 0, 1 + 5e-11), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "ScaleFlag", 0), 0);
  ASSERT_EQ(solve(), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(x(), 1 + 5e-11, 1e-15);
  const SimplexWork* w = work_model_simplex(model_);
  EXPECT_EQ(w->RunState, 5);
  EXPECT_EQ(w->SnapRestored, 0);
  EXPECT_EQ(w->ColScale, nullptr);
  EXPECT_EQ(w->ObjScale, 1.0);
  EXPECT_EQ(model_->Data->ColScale, nullptr);
  EXPECT_EQ(model_->Data->NumKeptScale, 0);
  EXPECT_EQ(model_->Data->ColValue[0], 1e4);
  EXPECT_EQ(w->RowValue[0], 1e4);
  EXPECT_EQ(w->IterLimit, 1e100);
  EXPECT_EQ(w->VarStatus[0], -2);
}

}  // namespace
