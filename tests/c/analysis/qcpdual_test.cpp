// Duals of quadratically constrained models: after a barrier solve with QCPDual 1 (both
// objective senses, hand-worked KKT multipliers), the QCPDual 0 warning, and the
// computation on hand-filled barrier results (the linearised row at a point on the
// circle, the piecewise-linear refusal, an inaccurate barrier point).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/qcpdual.h"
#include "log_lines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

using testlog::LogLines;

class QcpDual : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXnewmodel(env_, &m_, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m_), &LogLines::callback, &log_), 0);
  }
  void TearDown() override {
    QRXfreemodel(m_);
    QRXfreeenv(env_);
  }
  void var(double obj) { ASSERT_EQ(QRXaddvar(m_, 0, nullptr, nullptr, obj, 0, QRX_INFINITY, 'C', nullptr), 0); }
  // sum of coef_j x_j^2 over the first vars columns <= rhs.
  void circle(int vars, double rhs) {
    std::vector<int> q(static_cast<std::size_t>(vars));
    std::vector<double> v(q.size(), 1.0);
    for (int j = 0; j < vars; ++j) q[static_cast<std::size_t>(j)] = j;
    ASSERT_EQ(QRXaddqconstr(m_, 0, nullptr, nullptr, vars, q.data(), q.data(), v.data(), '<', rhs, nullptr), 0);
  }
  void set_int(const char* name, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(m_), name, v), 0); }
  // A barrier result at x as the barrier's QCP road leaves it (no duals).
  void fill_barrier(const std::vector<double>& x, double primal, double dual) {
    SolverModel* m = m_;
    auto* r = static_cast<BarrierResult*>(malloc_calloc(m->Env, 1, sizeof(BarrierResult)));
    ASSERT_NE(r, nullptr);
    r->X = static_cast<double*>(malloc_calloc(m->Env, x.size() + 1, sizeof(double)));
    ASSERT_NE(r->X, nullptr);
    for (std::size_t j = 0; j < x.size(); ++j) r->X[j] = x[j];
    r->Status = kStatusOptimal;
    r->ObjPrimal = primal;
    r->ObjDual = dual;
    m->Barrier = r;
    m->Status = kStatusOptimal;
  }
  int qcpi(double* out) { return QRXgetdblattrelement(m_, "QCPi", 0, out); }

  QRXenv* env_ = nullptr;
  QRXmodel* m_ = nullptr;
  LogLines log_;
};

struct SenseCase {
  const char* name;
  int sense;
  double qcpi;
  double rc_z;
};

class QcpDualSense : public QcpDual, public ::testing::WithParamInterface<SenseCase> {};

// min -x - y + 3z (or max x + y - 3z); x^2 + y^2 <= 2; x, y, z >= 0. Optimum (1, 1, 0)
// with objective -2 (2). Stationarity (-1, -1) + l (2x, 2y) = 0 gives l = 0.5: Pi of a
// '<' row is -0.5 when minimising, +0.5 when maximising; z's reduced cost is its cost.
TEST_P(QcpDualSense, BarrierSolveGetsDuals) {
  const SenseCase& c = GetParam();
  var(-c.sense);
  var(-c.sense);
  var(3.0 * c.sense);
  circle(2, 2);
  ASSERT_EQ(QRXsetintattr(m_, "ModelSense", c.sense), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  set_int("Method", 2);
  set_int("QCPDual", 1);
  ASSERT_EQ(QRXoptimize(m_), 0);
  EXPECT_TRUE(log_.has("Solving KKT system to obtain QCP duals..."));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m_, "Status", &status), 0);
  ASSERT_EQ(status, 2);
  double obj = 0, x[3], rc[3], pi = 0;
  ASSERT_EQ(QRXgetdblattr(m_, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, -2.0 * c.sense, 1e-5);
  ASSERT_EQ(QRXgetdblattrarray(m_, "X", 0, 3, x), 0);
  EXPECT_NEAR(x[0], 1, 1e-5);
  EXPECT_NEAR(x[1], 1, 1e-5);
  ASSERT_EQ(qcpi(&pi), 0);
  EXPECT_NEAR(pi, c.qcpi, 1e-5);
  ASSERT_EQ(QRXgetdblattrarray(m_, "RC", 0, 3, rc), 0);
  EXPECT_NEAR(rc[0], 0, 1e-5);
  EXPECT_NEAR(rc[1], 0, 1e-5);
  EXPECT_NEAR(rc[2], c.rc_z, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Senses, QcpDualSense,
                         ::testing::Values(SenseCase{"minimise", 1, -0.5, 3}, SenseCase{"maximise", -1, 0.5, -3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QcpDual, WithoutQcpDualWarnsOnce) {
  var(-1);
  var(-1);
  circle(2, 2);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  set_int("Method", 2);
  ASSERT_EQ(QRXoptimize(m_), 0);
  double pi = 0;
  EXPECT_EQ(qcpi(&pi), 10005);
  EXPECT_EQ(qcpi(&pi), 10005);
  EXPECT_EQ(log_.count("Warning: to get QCP duals, please set parameter QCPDual to 1"), 1);
  EXPECT_FALSE(log_.has("Solving KKT system to obtain QCP duals..."));
}

// min -0.6 x1 - 0.8 x2; x1^2 + x2^2 <= 1 has its optimum at (0.6, 0.8), where the
// constraint's tangent is 1.2 x1 + 1.6 x2 <= 2. On that row the multiplier is 0.5
// (0.6 = 1.2 l); the row at the gradient's half, 0.6 x1 + 0.8 x2 <= 1, would give 1.
TEST_F(QcpDual, LinearisedRowAtBarrierPoint) {
  var(-0.6);
  var(-0.8);
  circle(2, 1);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  set_int("QCPDual", 1);
  fill_barrier({0.6, 0.8}, -1, -1);
  ASSERT_EQ(qcpdual_compute(m_, nullptr), 0);
  double pi = 0;
  ASSERT_EQ(qcpi(&pi), 0);
  EXPECT_NEAR(pi, -0.5, 1e-6);
  double rc[2];
  ASSERT_EQ(QRXgetdblattrarray(m_, "RC", 0, 2, rc), 0);
  EXPECT_NEAR(rc[0], 0, 1e-6);
  EXPECT_NEAR(rc[1], 0, 1e-6);
}

TEST_F(QcpDual, PiecewiseLinearObjectiveRefusedOnce) {
  var(0);
  var(-1);
  circle(2, 1);
  double px[] = {0, 1}, py[] = {0, -1};
  ASSERT_EQ(QRXsetpwlobj(m_, 0, 2, px, py), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  set_int("QCPDual", 1);
  fill_barrier({0.7071067811865476, 0.7071067811865476}, -1.414213562, -1.414213562);
  ASSERT_EQ(qcpdual_compute(m_, nullptr), 0);
  ASSERT_EQ(qcpdual_compute(m_, nullptr), 0);
  double pi = 0;
  EXPECT_EQ(qcpi(&pi), 10005);
  EXPECT_EQ(log_.count("Dual isn't supported for models with both Q constraints and PWL obj."), 1);
  EXPECT_EQ(log_.count_prefix("Warning: failed to compute QCP dual solution"), 0);
}

TEST_F(QcpDual, InaccurateBarrierPointWarns) {
  var(-0.6);
  var(-0.8);
  circle(2, 1);
  ASSERT_EQ(QRXupdatemodel(m_), 0);
  set_int("QCPDual", 1);
  // Primal and dual objective 1e-3 apart: beyond 1e-5 x (1 + |P|).
  fill_barrier({0.6, 0.8}, -1, -0.999);
  ASSERT_EQ(qcpdual_compute(m_, nullptr), 0);
  EXPECT_TRUE(log_.has("Warning: failed to compute QCP dual solution due to inaccurate barrier solution"));
  EXPECT_TRUE(log_.has("         Try decreasing BarQCPConvTol for more accuracy"));
  double pi = 0;
  EXPECT_EQ(qcpi(&pi), 10005);
  // A failed attempt is not repeated for the same result.
  EXPECT_EQ(log_.count_prefix("Warning: failed to compute QCP dual solution"), 1);
}

}  // namespace
