// Infeasibility proofs: the margin by which made-up certificates prove an LP
// infeasible, worked by hand, and the confirmation of an INFEASIBLE status on the LP
// road: a proof row that stands keeps the verdict, one that proves nothing makes the
// primal simplex solve on from the basis at hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solve/sopt.h"
#include "lp/soptadv.h"
#include "lp_support.h"
#include "runtime/timer.h"

namespace {

using lptest::Lp;

constexpr double kInf = 1e100;

// r0: x0 + x1 + x2 <= 1, r1: x0 + x1 >= 2, x0, x1 >= 0, -0.5 <= x2 <= 3. The rows
// give 2 <= x0 + x1 <= 1 - x2 <= 1.5: infeasible by 0.5. Stored, r1 is negated:
// -x0 - x1 + s1 = -2, and the logicals s0, s1 lie in [0, inf).
Lp short_by_half() {
  Lp lp;
  lp.obj = {1, 1, 0};
  lp.lb = {0, 0, -0.5};
  lp.ub = {kInf, kInf, 3};
  lp.rows = {{1, 1, 1}, {1, 1, 0}};
  lp.senses = {'<', '>'};
  lp.rhs = {1, 2};
  return lp;
}

struct MarginCase {
  const char* name;
  std::vector<double> y;  // over the stored rows
  double margin;
};

// y'[A I] x over the bounds against y'b, by hand. y = (1, 1): x2 + s0 + s1 reaches
// down to -0.5 while y'b = -1. y = (-1, -1): -x2 - s0 - s1 reaches up to 0.5 while
// y'b = 1. y = (1, 0): x0 + x1 + x2 + s0 takes every value from -0.5 up, y'b = 1 among
// them. y = (1, 0.5): 0.5 x0 + 0.5 x1 + x2 + s0 + 0.5 s1 likewise, y'b = 0. An entry
// of 1e-12 on x0 and x1 (infinite above) is rounding; one of 1e-6 lets the sum take
// any value (the margin is then minus the infinite bound).
const MarginCase kMargins[] = {
    {"both_rows", {1, 1}, 0.5},
    {"scaled", {2, 2}, 1.0},
    {"from_above", {-1, -1}, 0.5},
    {"one_row", {1, 0}, -1.5},
    {"takes_the_value", {1, 0.5}, -0.5},
    {"rounding_noise", {1, 1 + 1e-12}, 0.5},
    {"beyond_noise", {1, 1 + 1e-6}, -1e30},
};

class FarkasMargin : public lptest::LpTest, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(FarkasMargin, WorkedByHand) {
  const MarginCase& c = GetParam();
  load(short_by_half());
  install({3, 4}, {-1, -1, -1, 0, 1}, 3);  // the slack basis: only the data counts here
  double mag = 0;
  const double got = soptadv_farkas_margin(*work_model_simplex(model_), c.y.data(), &mag);
  EXPECT_NEAR(got, c.margin, 1e-9 * (1 + std::fabs(c.margin)));
  EXPECT_GT(mag, 0);
}

INSTANTIATE_TEST_SUITE_P(MadeUp, FarkasMargin, ::testing::ValuesIn(kMargins),
                         [](const auto& info) { return std::string(info.param.name); });

class FarkasConfirm : public lptest::LpTest {
 protected:
  int confirm() {
    WorkTimer t;
    timer_init(&t, 1);
    return sopt_confirm_infeasible(model_, &t);
  }
  int holds() {
    int h = -1;
    EXPECT_EQ(soptadv_farkas_holds(model_, &h), 0);
    return h;
  }
};

// Basis {x0, s1} of the LP short by half: s1 = x0 + x1 - 2 = -0.5 at position 1, and
// row 1 of B^-1 is (1, 1), the proof of the table above. Row 0, (1, 0), proves nothing.
TEST_F(FarkasConfirm, AProofRowKeepsTheVerdictAnotherRowIsSolvedAgain) {
  for (int row : {1, 0}) {
    SCOPED_TRACE(row);
    load(short_by_half());
    install({0, 4}, {0, -1, -1, -1, 1}, 3);
    work_model_simplex(model_)->LeaveRow = row;
    model_->Stats->IterCount = 5;
    EXPECT_EQ(holds(), row == 1 ? 1 : 0);
    ASSERT_EQ(confirm(), 0);
    EXPECT_EQ(model_->Status, QRX_INFEASIBLE);
    // The primal decides again and leaves a proof of its own; the iterations of both
    // runs count.
    EXPECT_EQ(holds(), 1);
    if (row == 1) {
      EXPECT_EQ(model_->Stats->IterCount, 5);
    } else {
      EXPECT_GE(model_->Stats->IterCount, 5);
    }
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// min -2x0 + x1 - x2 s.t. -x0 + x1 = 10, 2x0 + 3x1 + 3x2 = 15, -3 <= x0 <= 1,
// 3 <= x1 <= 7, 0 <= x2 <= 1: the only feasible point is (-3, 7, 0), objective 13.
// With x1, x0 basic and x2 at its upper bound, x0 = -3.6 lies 0.6 below its bound, and
// flipping x2 removes exactly that: a dual that reported this row as infeasible (it
// once did, on rounding) is overruled, and the primal finds the optimum.
TEST_F(FarkasConfirm, AVerdictOnAViolationTheBoundsRemoveIsOverruled) {
  Lp lp;
  lp.obj = {-2, 1, -1};
  lp.lb = {-3, 3, 0};
  lp.ub = {1, 7, 1};
  lp.rows = {{-1, 1, 0}, {2, 3, 3}};
  lp.senses = {'=', '='};
  lp.rhs = {10, 15};
  load(lp);
  install({1, 0}, {1, 0, -2, -4, -4}, 3);
  work_model_simplex(model_)->LeaveRow = 1;
  EXPECT_EQ(holds(), 0);
  ASSERT_EQ(confirm(), 0);
  ASSERT_EQ(model_->Status, QRX_OPTIMAL);
  EXPECT_NEAR(model_->Stats->ObjVal, 13, 1e-9);
  const std::vector<double> x = dbl_attr("X", 3);
  const double want[] = {-3, 7, 0};
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], want[j], 1e-9) << "x" << j;
}

// A verdict without a row to check, and statuses other than INFEASIBLE, pass
// untouched.
TEST_F(FarkasConfirm, NoRowToCheckAndOtherStatusesPassUntouched) {
  for (int status : {3, 2}) {
    SCOPED_TRACE(status);
    load(short_by_half());
    install({0, 4}, {0, -1, -1, -1, 1}, status);
    work_model_simplex(model_)->LeaveRow = status == 3 ? -1 : 0;
    model_->Stats->IterCount = 5;
    int h = -1;
    EXPECT_EQ(soptadv_farkas_holds(model_, &h), QRX_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(confirm(), 0);
    EXPECT_EQ(model_->Status, status);
    EXPECT_EQ(model_->Stats->IterCount, 5);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// Solved on the LP road in either number type, an infeasible model keeps the dual's
// verdict with a proof row that holds.
TEST_F(FarkasConfirm, TheRoadKeepsAVerdictWhoseRowHolds) {
  for (int quad : {0, 1}) {
    SCOPED_TRACE(quad);
    load(short_by_half());
    ASSERT_EQ(QRXsetintparam(model_->Env, "Quad", quad), 0);
    // x and y are parallel columns: merged, presolve alone proves the verdict.
    ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_PREPARALLEL", 0), 0);
    WorkTimer t;
    timer_init(&t, 1);
    ASSERT_EQ(sopt_lp_optimize(model_, &t), 0);
    EXPECT_EQ(model_->Status, QRX_INFEASIBLE);
    EXPECT_EQ(work_model_simplex(model_)->Precision, quad);
    EXPECT_EQ(holds(), 1);
    EXPECT_NEAR(dbl("FarkasProof"), 0.5, 1e-9);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

}  // namespace
