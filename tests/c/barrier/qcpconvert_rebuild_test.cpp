// One run of the rebuild of quadratic parts on small models worked by hand: what stays
// (convex rows, cones with the right term first, tightened bounds), what is linearized,
// what NonConvex 2 rewrites with product columns, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/qcpconvert_rebuild.h"
#include "barrier_fixture.h"

namespace {

class Rebuild : public BarrierTest {
 public:
  Rebuild() : BarrierTest(true) {}

 protected:
  void vars(std::vector<double> lb, std::vector<double> ub, std::vector<char> type) {
    ASSERT_EQ(QRXaddvars(model_, static_cast<int>(lb.size()), 0, nullptr, nullptr, nullptr, nullptr, lb.data(),
                         ub.data(), type.data(), nullptr),
              0);
  }
  void qc(std::vector<int> li, std::vector<double> lv, std::vector<int> qi, std::vector<int> qj,
          std::vector<double> qv, char sense, double rhs) {
    ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(li.size()), li.data(), lv.data(), static_cast<int>(qv.size()),
                            qi.data(), qj.data(), qv.data(), sense, rhs, nullptr),
              0);
  }
  int run() {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    return qcpconvert_rebuild(model(), 0, &obj_flag_, &readd_flag_);
  }
  const ModelData* d() const { return model()->Data; }
  int obj_flag_ = -1, readd_flag_ = -1;
};

// -x^2 + y^2 <= 0 with x >= 0: a cone, its negative square first.
TEST_F(Rebuild, NegativeSquareStaysAsConeHeadFirst) {
  vars({0, -5}, {4, 5}, {'C', 'C'});
  qc({}, {}, {1, 0}, {1, 0}, {1.0, -1.0}, '<', 0.0);
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(d()->NumQConstrs, 1);
  EXPECT_EQ(d()->QCQuadRow[0], 0);
  EXPECT_LT(d()->QCQuadVal[0], 0);
  EXPECT_EQ(d()->NumVars, 2);
}

// -x y <= 0 with x >= 1 and y free stays with y >= 0; with both free it is refused.
TEST_F(Rebuild, ProductOfKnownSignTightensTheOtherBound) {
  vars({1, -1e100}, {3, 1e100}, {'C', 'C'});
  qc({}, {}, {0}, {1}, {-1.0}, '<', 0.0);
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(d()->NumQConstrs, 1);
  EXPECT_EQ(d()->Lb[1], 0.0);
}

TEST_F(Rebuild, ProductOfUnknownSignRefused) {
  vars({-1e100, -1e100}, {1e100, 1e100}, {'C', 'C'});
  qc({}, {}, {0}, {1}, {-1.0}, '<', 0.0);
  EXPECT_EQ(run(), QRX_ERROR_Q_NOT_PSD);
}

// x1 x2 + x3 <= 0 with binaries x1, x2 and PreQLinearize 0: not convex, nothing to fold
// (x3 is not binary), no ratio form: refused, or with NonConvex 2 linearized.
// (The plain test: the binary-aware one would convexify the product through x^2 = x.)
TEST_F(Rebuild, BinaryProductFallsBackToLinearization) {
  set_int("PreQLinearize", 0);
  set_int("QUOR_PAR_QPSDADJUST", 0);
  vars({0, 0, -2}, {1, 1, 2}, {'B', 'B', 'C'});
  qc({2}, {1.0}, {0}, {1}, {1.0}, '<', 0.0);
  EXPECT_EQ(run(), QRX_ERROR_Q_NOT_PSD);
}

TEST_F(Rebuild, BinaryProductLinearizedWithNonConvex2) {
  set_int("PreQLinearize", 0);
  set_int("QUOR_PAR_QPSDADJUST", 0);
  set_int("NonConvex", 2);
  vars({0, 0, -2}, {1, 1, 2}, {'B', 'B', 'C'});
  qc({2}, {1.0}, {0}, {1}, {1.0}, '<', 0.0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(d()->NumQConstrs, 0);
  // z >= x1 x2 by one row (z in [0, 1] for two binaries), plus the row z + x3 <= 0.
  ASSERT_EQ(d()->NumVars, 4);
  EXPECT_EQ(d()->VType[3], 'B');
  EXPECT_EQ(d()->NumConstrs, 2);
}

// min 3 x1 x2 - x1 - x2 over binaries, the product stated in two halves (x1 x2 and
// x2 x1), linearized: one product column carrying the whole coefficient.
TEST_F(Rebuild, LinearizedObjectiveKeepsTheProductsWeight) {
  set_int("PreQLinearize", 1);
  vars({0, 0}, {1, 1}, {'B', 'B'});
  double obj[2] = {-1.0, -1.0};
  ASSERT_EQ(QRXsetdblattrarray(model_, "Obj", 0, 2, obj), 0);
  int qi[2] = {0, 1}, qj[2] = {1, 0};
  double qv[2] = {1.0, 2.0};
  ASSERT_EQ(QRXaddqpterms(model_, 2, qi, qj, qv), 0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(d()->NumQNZs, 0);
  ASSERT_EQ(d()->NumVars, 3);
  EXPECT_DOUBLE_EQ(d()->Obj[2], 3.0);
  EXPECT_DOUBLE_EQ(d()->Obj[0], -1.0);
  EXPECT_DOUBLE_EQ(d()->Obj[1], -1.0);
}

// Semi-continuous and semi-integer columns in [0, 1] are not binary: their squares and
// products are not folded as binary ones.
TEST(RebuildBinary, SemiColumnsAreNotBinary) {
  const double lb[2] = {0.5, 0.0}, ub[2] = {1.0, 1.0};
  for (const char t : {'S', 'N'}) {
    const char types[2] = {t, 'B'};
    int other = -2;
    EXPECT_EQ(qcpconvert_nonbinary_factor(types, lb, ub, 0, 0, &other), 0) << t;
    EXPECT_EQ(qcpconvert_nonbinary_factor(types, lb, ub, 0, 1, &other), 1) << t;
    EXPECT_EQ(other, 0) << t;
  }
  const char types[2] = {'I', 'B'};
  int other = -2;
  EXPECT_EQ(qcpconvert_nonbinary_factor(types, lb, ub, 0, 0, &other), 1);
  EXPECT_EQ(other, -1);
}

// A binary fixed at 0 times y leaves no entry: 0 <= r holds for r = 1, not for r = -1.
TEST_F(Rebuild, LinearizedRowWithoutEntries) {
  set_int("PreQLinearize", 1);
  vars({0, 0}, {0, 4}, {'B', 'C'});
  qc({}, {}, {0}, {1}, {1.0}, '<', 1.0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(d()->NumQConstrs, 0);
  EXPECT_EQ(d()->NumConstrs, 0);
}

TEST_F(Rebuild, LinearizedRowWithoutEntriesInfeasible) {
  set_int("PreQLinearize", 1);
  vars({0, 0}, {0, 4}, {'B', 'C'});
  qc({}, {}, {0}, {1}, {1.0}, '<', -1.0);
  EXPECT_EQ(run(), 3);
}

// 2 x^2 - y z <= 3 with NonConvex 2: 2 x^2 stays, y z becomes a product column w with
// w <= y z, and the constraint 2 x^2 - w <= 3 goes back for another run.
TEST_F(Rebuild, GeneralConstraintKeepsItsConvexSquares) {
  set_int("NonConvex", 2);
  vars({-1, 0, 0}, {1, 2, 3}, {'C', 'C', 'C'});
  qc({}, {}, {0, 1}, {0, 2}, {2.0, -1.0}, '<', 3.0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readd_flag_, 1);
  ASSERT_EQ(d()->NumVars, 4);
  EXPECT_EQ(d()->Lb[3], 0.0);
  EXPECT_EQ(d()->Ub[3], 6.0);
  ASSERT_EQ(d()->NumQConstrs, 1);
  EXPECT_EQ(d()->QCQuadStart[1] - d()->QCQuadStart[0], 1);
  ASSERT_EQ(d()->NumBilinear, 1);  // w - y z <= 0
  EXPECT_EQ(d()->BLSense[0], '<');
  EXPECT_DOUBLE_EQ(d()->BLCoef[0], -1.0);
}

// x^2 + y^2 >= 1 is read as -x^2 - y^2 <= -1: each square becomes a column z <= x^2 and
// the constraint the row -z_x - z_y <= -1.
TEST_F(Rebuild, ReversedRingRewrittenWithSquareColumns) {
  set_int("NonConvex", 2);
  vars({0, 0}, {2, 2}, {'C', 'C'});
  qc({}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '>', 1.0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(readd_flag_, 0);
  EXPECT_EQ(d()->NumQConstrs, 0);
  ASSERT_EQ(d()->NumVars, 4);
  EXPECT_EQ(d()->Ub[2], 4.0);
  ASSERT_EQ(d()->NumBilinear, 2);
  ASSERT_EQ(d()->NumConstrs, 1);
}

// A nonconvex objective moves into x y - t <= 0 (t with half weight) and ends the run;
// t is unbounded when the box is.
TEST_F(Rebuild, NonconvexObjectiveMovedIntoAConstraint) {
  set_int("NonConvex", 2);
  vars({-1, -1e100, 0}, {1, 1e100, 1}, {'C', 'C', 'C'});
  int qi = 0, qj = 1;
  double qv = 1.0;
  ASSERT_EQ(QRXaddqpterms(model_, 1, &qi, &qj, &qv), 0);
  qc({}, {}, {2}, {2}, {1.0}, '<', 1.0);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(obj_flag_, 1);
  EXPECT_EQ(d()->NumQNZs, 0);
  ASSERT_EQ(d()->NumVars, 4);
  EXPECT_LE(d()->Lb[3], -1e30);
  EXPECT_GE(d()->Ub[3], 1e30);
  EXPECT_DOUBLE_EQ(d()->Obj[3], 0.5);
  EXPECT_EQ(d()->NumQConstrs, 2);
}

// x1^2 + ... + x6^2 + y <= 10 with PreMIQCPForm -1: six columns z_j >= x_j^2 and one
// row with coefficients sqrt(6); the product columns are then rescaled by sqrt(6), so
// the row holds them with 1 and each tie reads sqrt(6) x_j^2 - z_j <= 0.
TEST_F(Rebuild, LongSeparableConstraintSplit) {
  vars({0, 0, 0, 0, 0, 0, 0}, {3, 3, 3, 3, 3, 3, 3}, {'C', 'C', 'C', 'C', 'C', 'C', 'C'});
  qc({6}, {1.0}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '<', 10.0);
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(d()->NumVars, 13);
  ASSERT_EQ(d()->NumConstrs, 1);
  EXPECT_EQ(d()->NumQConstrs, 6);  // x_j^2 - z_j <= 0
  double a = 0;
  ASSERT_EQ(QRXgetcoeff(model_, 0, 7, &a), 0);
  EXPECT_NEAR(a, 1.0, 1e-12);
  ASSERT_EQ(QRXgetcoeff(model_, 0, 6, &a), 0);
  EXPECT_NEAR(a, std::sqrt(6.0), 1e-12);
  EXPECT_NEAR(d()->QCQuadVal[0], std::sqrt(6.0), 1e-12);
  EXPECT_NEAR(d()->Ub[7], 9 * std::sqrt(6.0), 1e-12);
  double rhs = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "RHS", 0, &rhs), 0);
  EXPECT_NEAR(rhs, 10 * std::sqrt(6.0), 1e-12);
}

TEST_F(Rebuild, QuadraticEqualityRefusedWithoutNonConvex2) {
  vars({0, 0}, {2, 2}, {'C', 'C'});
  qc({}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '=', 1.0);
  EXPECT_EQ(run(), QRX_ERROR_QCP_EQUALITY_CONSTRAINT);
}

}  // namespace
