// The finish of a QP barrier result: a point near the optimum is replaced by the exact
// one of its active set; a result whose active set is misread, or whose vectors do not
// meet the optimality conditions, is left exactly as it was.
#include <gtest/gtest.h>

#include <vector>

#include "barrier/barqppolish.h"
#include "barrier_fixture.h"

namespace {

// The active-set system is refined to a relative residual near 1e-12.
constexpr double kExact = 1e-9;

class QpFinish : public BarrierTest {
 public:
  QpFinish() : BarrierTest(true) {}

 protected:
  // min x^2 + xy + y^2 - 3x - 3y; x + y <= 1 (free x, y): x = y = 1/2, Pi = -1.5 (the
  // result record holds 1.5), obj -2.25; the free optimum (1, 1) is cut off.
  void build() {
    int ind[] = {0, 1};
    double one[] = {1, 1};
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -3, -QRX_INFINITY, QRX_INFINITY, 'C', "x"), 0);
    ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, -3, -QRX_INFINITY, QRX_INFINITY, 'C', "y"), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, one, '<', 1, "r"), 0);
    int qr[] = {0, 0, 1}, qc[] = {0, 1, 1};
    double qv[] = {1, 1, 1};
    ASSERT_EQ(QRXaddqpterms(model_, 3, qr, qc, qv), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Method", 2), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(model()->Status, kStatusOptimal);
    r_ = model()->Barrier;
    ASSERT_NE(r_, nullptr);
    ASSERT_NE(r_->X, nullptr);
  }
  // Moves the result off the optimum along the row's multiplier, as an interior point
  // stands: x = y = 1/2 - e, slack 2e, pi and rc consistent with stationarity.
  void perturb(double e) {
    r_->X[0] = r_->X[1] = 0.5 - e;
    r_->Slack[0] = 2 * e;
    r_->Pi[0] = 1.5 + 3 * e;  // c + Hx + pi = -3 + 1.5 - 3e + pi = 0
    r_->RC[0] = r_->RC[1] = 0;
    r_->ObjPrimal = -2.25 + 0.01;
  }
  std::vector<double> snapshot() const {
    return {r_->X[0], r_->X[1], r_->Slack[0], r_->Pi[0], r_->RC[0], r_->RC[1], r_->ObjPrimal};
  }
  BarrierResult* r_ = nullptr;
};

TEST_F(QpFinish, NearPointBecomesTheExactOptimum) {
  build();
  if (HasFatalFailure()) return;
  perturb(1e-4);
  int applied = 0;
  barqppolish_solution(model(), nullptr, &applied);
  EXPECT_EQ(applied, 1);
  EXPECT_NEAR(r_->X[0], 0.5, kExact);
  EXPECT_NEAR(r_->X[1], 0.5, kExact);
  EXPECT_NEAR(r_->Slack[0], 0, kExact);
  EXPECT_NEAR(r_->Pi[0], 1.5, kExact);
  EXPECT_NEAR(r_->RC[0], 0, kExact);
  // The objective moves by the change of the objective between the two points.
  const double fOld = 2 * (0.5 - 1e-4) * (0.5 - 1e-4) + (0.5 - 1e-4) * (0.5 - 1e-4) - 6 * (0.5 - 1e-4);
  EXPECT_NEAR(r_->ObjPrimal, -2.25 + 0.01 + (-2.25 - fOld), kExact);
}

// Each row spoils one reading; the result must come back bit for bit.
struct Spoil {
  const char* name;
  int what;  // 0 slack says the row is loose, 1 rc breaks stationarity, 2 status not optimal
};

class QpFinishRefused : public QpFinish, public ::testing::WithParamInterface<Spoil> {};

TEST_P(QpFinishRefused, ResultLeftAsItWas) {
  build();
  if (HasFatalFailure()) return;
  perturb(1e-4);
  switch (GetParam().what) {
    case 0: r_->Slack[0] = 10; break;  // the unconstrained optimum (1, 1) breaks the row
    case 1: r_->RC[1] = 0.5; break;
    default: r_->Status = kStatusSuboptimal; break;
  }
  const std::vector<double> before = snapshot();
  int applied = 1;
  barqppolish_solution(model(), nullptr, &applied);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Spoils, QpFinishRefused,
                         ::testing::Values(Spoil{"row_read_loose", 0}, Spoil{"not_stationary", 1},
                                           Spoil{"not_optimal", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
