// The convexity tests and the separable reformulation on small hand-worked matrices:
// binary-aware shifts, the PSDTol edge, report mode, the negative-diagonal fast path,
// and the reformulated model's rows and terms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barqp.h"
#include "barrier_fixture.h"
#include "model/model.h"

namespace {

struct Term {
  int r, c;
  double coef;  // in the form of QRXaddqpterms
};

class BarQp : public BarrierTest {
 public:
  BarQp() : BarrierTest(true) {}

 protected:
  // n variables on [lb, ub] of the given type, objective c, quadratic terms q.
  void build(int n, char type, std::vector<double> c, const std::vector<Term>& q, double lb = 0, double ub = 1) {
    std::vector<double> l(static_cast<std::size_t>(n), lb), u(static_cast<std::size_t>(n), ub);
    std::vector<char> t(static_cast<std::size_t>(n), type);
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, c.data(), l.data(), u.data(), t.data(), nullptr), 0);
    std::vector<int> r, cc;
    std::vector<double> v;
    for (const Term& x : q) r.push_back(x.r), cc.push_back(x.c), v.push_back(x.coef);
    ASSERT_EQ(QRXaddqpterms(model_, static_cast<int>(v.size()), r.data(), cc.data(), v.data()), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  int check(int binary_aware, int* changed) {
    return barqp_check_objective_psd(model(), binary_aware, nullptr, nullptr, nullptr, nullptr, nullptr, changed,
                                     nullptr);
  }
  std::string message() { return QRXgetmerrormsg(model_); }
  bool log_contains(const std::string& part) const {
    for (const auto& l : log_.lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // c'x + q(x) / 2 of the stored data at x.
  double objective(const std::vector<double>& x) const {
    const ModelData* d = model()->Data;
    double v = 0;
    for (int j = 0; j < d->NumVars; ++j) v += d->Obj[j] * x[static_cast<std::size_t>(j)];
    for (int t = 0; t < d->NumQNZs; ++t) v += d->QVal[t] / 2 * x[static_cast<std::size_t>(d->QRow[t])] * x[static_cast<std::size_t>(d->QCol[t])];
    return v;
  }
};

// x1 x2 over binaries: H = [[0, 1/2], [1/2, 0]] is indefinite, but x_j^2 = x_j lets the
// binary diagonals move; the shifted objective agrees with x1 x2 at all four points.
TEST_F(BarQp, BinaryProductAcceptedOnlyWhenBinaryAware) {
  build(2, 'B', {0, 0}, {{0, 1, 1}});
  int changed = 0;
  ASSERT_EQ(check(1, &changed), 0) << message();
  EXPECT_EQ(changed, 1);
  for (double a : {0.0, 1.0})
    for (double b : {0.0, 1.0}) EXPECT_NEAR(objective({a, b}), a * b, 1e-12) << a << " " << b;
  // The shifted matrix is PSD: its check now needs nothing.
  changed = 0;
  ASSERT_EQ(check(0, &changed), 0) << message();
  EXPECT_EQ(changed, 0);
}

TEST_F(BarQp, BinaryProductRefusedWithoutBinaryAwareness) {
  build(2, 'B', {0, 0}, {{0, 1, 1}});
  int changed = 0;
  EXPECT_EQ(check(0, &changed), 10020);
  EXPECT_NE(message().find("would be required"), std::string::npos) << message();
  EXPECT_EQ(model()->Data->NumQNZs, 1);
  EXPECT_EQ(changed, 0);
}

// q/2 = (x0^2 + 2 x0 x1 + (1 - e) x1^2) / 2: one pivot ends at -e, shifted by e.
struct EdgeCase {
  const char* name;
  double e;
  int rc;
  const char* text;
};

class PsdTolEdge : public BarQp, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PsdTolEdge, ShiftAppliedOrRefused) {
  const EdgeCase& c = GetParam();
  set_int("Presolve", 0);
  build(2, 'C', {0, 0}, {{0, 0, 0.5}, {0, 1, 1}, {1, 1, 0.5 * (1 - c.e)}}, -1, 1);
  int changed = 0;
  const int rc = check(0, &changed);
  EXPECT_EQ(rc, c.rc) << message();
  const ModelData* d = model()->Data;
  if (rc == 0) {
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(log_contains(c.text));
    // The shift went to one diagonal, compensated by half of it in the linear part.
    double dq = 0;
    for (int t = 0; t < d->NumQNZs; ++t)
      if (d->QRow[t] == d->QCol[t]) dq += d->QVal[t];
    EXPECT_NEAR(dq - (2 - c.e), c.e, 1e-12);
    EXPECT_NEAR(d->Obj[0] + d->Obj[1], -c.e / 2, 1e-12);
  } else {
    EXPECT_NE(message().find(c.text), std::string::npos) << message();
    EXPECT_EQ(d->Obj[0] + d->Obj[1], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, PsdTolEdge,
    ::testing::Values(EdgeCase{"within", 5e-7, 0, "Warning: diagonal adjustment of 5.0e-07 performed to make Q PSD"},
                      EdgeCase{"beyond", 2e-6, 10020,
                               "Objective Q not PSD (diagonal adjustment of 2.0e-06 would be required). Set "
                               "NonConvex parameter to 2 to solve model."}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative diagonal entry: beyond -PSDTol refused before any factorization, within
// it factored and shifted to zero.
TEST_F(BarQp, NegativeDiagonalFastPathAndTolerance) {
  build(1, 'C', {0}, {{0, 0, -1e-6}});  // v = -2 PSDTol
  EXPECT_EQ(check(0, nullptr), 10020);
  EXPECT_EQ(message(),
            "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to 2 to solve model.");
  ASSERT_EQ(QRXdelq(model_), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  double v = -2.5e-7;  // v = -PSDTol / 2
  int j = 0;
  ASSERT_EQ(QRXaddqpterms(model_, 1, &j, &j, &v), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  int changed = 0;
  ASSERT_EQ(check(0, &changed), 0) << message();
  EXPECT_EQ(changed, 1);
  EXPECT_NEAR(model()->Data->QVal[0], 0, 1e-15);
}

// Report mode answers the shift and changes nothing, with no message or log line.
TEST_F(BarQp, ReportModeSilentAndUnchanged) {
  build(2, 'C', {0, 0}, {{0, 0, 0.5}, {0, 1, 1}, {1, 1, 0.5 * (1 - 2e-6)}}, -1, 1);
  const std::vector<double> q0(model()->Data->QVal, model()->Data->QVal + 3);
  log_.lines.clear();
  double largest = 0, binsum = -1;
  int bincount = -1;
  EXPECT_EQ(barqp_check_objective_psd(model(), 0, &largest, &binsum, &bincount, nullptr, nullptr, nullptr, nullptr),
            10020);
  EXPECT_NEAR(largest, 2e-6, 1e-11);  // 2.000004e-6 when x1 is eliminated first
  EXPECT_EQ(binsum, 0);
  EXPECT_EQ(bincount, 0);
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(log_.lines.empty());
  ASSERT_EQ(model()->Data->NumQNZs, 3);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(model()->Data->QVal[t], q0[static_cast<std::size_t>(t)]);
}

// A diagonal objective with binaries: their terms move into the linear part at once.
TEST_F(BarQp, DiagonalBinaryTermsBecomeLinear) {
  build(2, 'B', {1, 1}, {{0, 0, 3}, {1, 1, 0}});
  ASSERT_EQ(check(1, nullptr), 0);
  EXPECT_EQ(model()->Data->NumQNZs, 0);
  EXPECT_EQ(model()->Data->Obj[0], 4);
}

// The constraint test hands back its factor and counts the dropped pivots; the matrix
// test records its shifts as adjustments.
TEST_F(BarQp, ConstraintAndMatrixTests) {
  build(2, 'C', {0, 0}, {});
  const int r[3] = {0, 0, 1}, c[3] = {0, 1, 1};
  const double v[3] = {1, 2, 1};  // (x0 + x1)^2: rank one
  BarQHolder* h = nullptr;
  CholeskyFactor* f = nullptr;
  int dim = 0, zero = 0;
  ASSERT_EQ(barqp_check_constraint_psd(model(), 0, 3, r, c, v, &dim, &zero, &h, &f, nullptr), 0);
  EXPECT_EQ(dim, 2);
  EXPECT_EQ(zero, 1);
  barqp_free_factor_and_state(menv(), h, f);

  const double bad[3] = {1, 2, 1 - 1e-3};
  ASSERT_EQ(barqp_check_constraint_psd(model(), 0, 3, r, c, bad, &dim, &zero, &h, &f, nullptr), 10020);
  EXPECT_NE(message().find("Constraint Q not PSD (diagonal adjustment of 1.0e-03"), std::string::npos) << message();
  barqp_free_factor_and_state(menv(), h, f);

  double within[3] = {1, 2, 1 - 5e-7};
  int cols[2], marker[2] = {0, 0}, count = 0, convex = 0;
  double vals[2];
  ASSERT_EQ(barqp_check_matrix_psd(model(), &count, cols, vals, 3, r, c, within, marker, 0, &convex, nullptr), 0);
  EXPECT_EQ(convex, 1);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(vals[0], -5e-7, 1e-12);
  EXPECT_NEAR(within[0] + within[2], 2, 1e-12);
  EXPECT_EQ(marker[0] + marker[1], 0);
}

// (x0 + x1)^2 / 2 + x2^2 / 2 with an off-diagonal term: one row x0 + x1 - y = 0 with the
// term y^2 / 2; x2 has nothing below its pivot and keeps its own term; the new variable
// made for it is deleted again.
TEST_F(BarQp, ReformulatedModel) {
  build(3, 'C', {1, 2, 3}, {{0, 0, 0.5}, {0, 1, 1}, {1, 1, 0.5}, {2, 2, 0.5}}, -1, 1);
  ASSERT_EQ(QRXaddconstr(model_, 0, nullptr, nullptr, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(barqp_reformulate_objective(model(), nullptr), 0);
  SolverModel* R = model()->Reformulated;
  ASSERT_NE(R, nullptr);
  QRXmodel* q = reinterpret_cast<QRXmodel*>(R);
  int nv = 0, nc = 0, nq = 0;
  ASSERT_EQ(QRXgetintattr(q, "NumVars", &nv), 0);
  ASSERT_EQ(QRXgetintattr(q, "NumConstrs", &nc), 0);
  EXPECT_EQ(nv, 4);
  EXPECT_EQ(nc, 2);
  ASSERT_EQ(QRXgetq(q, &nq, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(nq, 2);
  std::vector<int> qr(2), qc(2);
  std::vector<double> qv(2);
  ASSERT_EQ(QRXgetq(q, &nq, qr.data(), qc.data(), qv.data()), 0);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(qr[static_cast<std::size_t>(t)], qc[static_cast<std::size_t>(t)]);
    EXPECT_TRUE(qr[static_cast<std::size_t>(t)] == 2 || qr[static_cast<std::size_t>(t)] == 3);
    EXPECT_NEAR(qv[static_cast<std::size_t>(t)], 0.5, 1e-12);
  }
  int nz = 0, beg = 0, ind[4];
  double val[4];
  ASSERT_EQ(QRXgetconstrs(q, &nz, &beg, ind, val, 1, 1), 0);
  ASSERT_EQ(nz, 3);
  std::vector<double> row(4, 0.0);
  for (int k = 0; k < nz; ++k) row[static_cast<std::size_t>(ind[k])] = val[k];
  EXPECT_EQ(row, (std::vector<double>{1, 1, 0, -1}));
  double lb3 = 0;
  ASSERT_EQ(QRXgetdblattrelement(q, "LB", 3, &lb3), 0);
  EXPECT_LE(lb3, -1e30);
  double obj[4];
  ASSERT_EQ(QRXgetdblattrarray(q, "Obj", 0, 4, obj), 0);
  EXPECT_EQ(obj[0], 1);
  EXPECT_EQ(obj[2], 3);
  EXPECT_EQ(obj[3], 0);
  model_free(&model()->Reformulated);
}

TEST(BarQpVector, PowerStart) {
  double v[3];
  EXPECT_NEAR(barqp_power_start_vector(3, v), std::sqrt(4.0 + 2.25 + 16.0 / 9.0), 1e-15);
  EXPECT_EQ(v[1], 1.5);
}

}  // namespace
