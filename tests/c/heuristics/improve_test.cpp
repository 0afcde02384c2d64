// One-variable moves: a step and its reverse restore the vector, the slacks (linear and
// quadratic), the SOS counts and the objective; the SOS acceptance rules; the step
// range of a quadratic row against the roots worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heuristics/improve.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

class Moves : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (built_) improve_model_free(&im_);
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  // Five columns: min x0 + 2 x1 - x2 + x0 x1 + x2^2 / 2
  //   r0: x0 + x1 + x2 <= 4;  r1: x0 - x3 >= 0;  r2: x3 + x4 = 1
  //   q0: x0 x1 + x2 <= 2;    SOS1 {x2, x3, x4} (row only); SOS2 {x0, x1, x2, x3}
  void build(bool with_sos) {
    double lb[5] = {0, 0, 0, 0, 0}, ub[5] = {5, 5, 5, 5, 5}, obj[5] = {1, 2, -1, 0, 0};
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 5, obj, lb, ub, nullptr, nullptr), 0);
    int i0[] = {0, 1, 2}, i1[] = {0, 3}, i2[] = {3, 4};
    double v0[] = {1, 1, 1}, v1[] = {1, -1}, v2[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 3, i0, v0, '<', 4, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, i1, v1, '>', 0, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, i2, v2, '=', 1, nullptr), 0);
    int qr[] = {0, 2}, qc[] = {1, 2};
    double qv[] = {1, 0.5};
    ASSERT_EQ(QRXaddqpterms(model_, 2, qr, qc, qv), 0);
    int li[] = {2}, q0r[] = {0}, q0c[] = {1};
    double lv[] = {1}, q0v[] = {1};
    ASSERT_EQ(QRXaddqconstr(model_, 1, li, lv, 1, q0r, q0c, q0v, '<', 2, nullptr), 0);
    if (with_sos) {
      int types[] = {1, 2}, beg[] = {0, 3}, ind[] = {2, 3, 4, 0, 1, 2, 3};
      double w[] = {1, 2, 3, 1, 2, 3, 4};
      ASSERT_EQ(QRXaddsos(model_, 2, 7, types, beg, ind, w), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(improve_model_build(reinterpret_cast<SolverModel*>(model_), &im_), 0);
    built_ = true;
  }
  // Slacks of x worked from the rows as written ('>' turned, so satisfied means >= 0).
  static std::vector<double> slacks(const std::vector<double>& x) {
    return {4 - (x[0] + x[1] + x[2]), x[0] - x[3], 1 - (x[3] + x[4])};
  }
  static double objective(const std::vector<double>& x) {
    return x[0] + 2 * x[1] - x[2] + x[0] * x[1] + 0.5 * x[2] * x[2];
  }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  ImproveModel im_{};
  bool built_ = false;
};

TEST_F(Moves, StepAndReverseRestoreEverything) {
  build(true);
  std::vector<double> x = {1, 0, 2, 0, 1};
  std::vector<double> s = slacks(x);
  std::vector<double> q = {2 - (x[0] * x[1] + x[2])};
  std::vector<int> cnt(2), cache(2);
  improve_sos_counts(&im_, x.data(), cnt.data(), cache.data(), 0, nullptr, nullptr);
  const std::vector<double> x0 = x, s0 = s, q0 = q;
  const std::vector<int> c0 = cnt;
  EXPECT_EQ(c0, (std::vector<int>{2, 2}));
  EXPECT_NEAR(improve_objective_delta(&im_, x.data(), 1, nullptr, 1.5),
              objective({1, 1.5, 2, 0, 1}) - objective(x0), 1e-12);

  double acc = 0, work = 0;
  int count = 0;
  int log_col[4];
  double log_step[4];
  // x2 to zero (its SOS counts drop, the cached first member of SOS 2 was x0: kept).
  improve_apply_move(&im_, &acc, x.data(), s.data(), q.data(), cnt.data(), cache.data(), &count, -2, log_col,
                     log_step, 2, &work);
  EXPECT_EQ(cnt, (std::vector<int>{1, 1}));
  EXPECT_NEAR(acc, objective(x) - objective(x0), 1e-12);
  EXPECT_EQ(slacks(x), s);
  EXPECT_NEAR(q[0], 2 - (x[0] * x[1] + x[2]), 1e-12);
  // x0 to zero: SOS 2's cached first member goes, and is found again.
  improve_apply_move(&im_, &acc, x.data(), s.data(), q.data(), cnt.data(), cache.data(), &count, -1, log_col,
                     log_step, 0, &work);
  EXPECT_EQ(cache[1], -1);
  EXPECT_EQ(improve_sos_first_nonzero(im_.sos_start, im_.sos_member, cache.data(), x.data(), 1, nullptr, 1e-5), -1);
  // Back again, in reverse order.
  for (int k = count - 1; k >= 0; --k)
    improve_apply_move(&im_, &acc, x.data(), s.data(), q.data(), cnt.data(), cache.data(), nullptr, -log_step[k],
                       nullptr, nullptr, log_col[k], &work);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(x, x0);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(s[r], s0[r], 1e-12);
  EXPECT_NEAR(q[0], q0[0], 1e-12);
  EXPECT_EQ(cnt, c0);
  EXPECT_NEAR(acc, 0.0, 1e-12);
  EXPECT_EQ(improve_sos_first_nonzero(im_.sos_start, im_.sos_member, cache.data(), x.data(), 1, nullptr, 1e-5), 0);
  EXPECT_GT(work, 0);
}

// Which steps the test accepts: bounds, threshold, rows, quadratic row, SOS.
TEST_F(Moves, ValidityOfSteps) {
  build(true);
  // x = (1, 0, 0, 0, 1): SOS1 {x2,x3,x4} has x4; SOS2 {x0..x3} has x0.
  std::vector<double> x = {1, 0, 0, 0, 1};
  std::vector<double> s = slacks(x);
  std::vector<double> q = {2 - (x[0] * x[1] + x[2])};
  std::vector<int> cnt(2), cache(2);
  improve_sos_counts(&im_, x.data(), cnt.data(), cache.data(), 0, nullptr, nullptr);
  const double lb[5] = {0, 0, 0, 0, 0}, ub[5] = {5, 5, 5, 5, 5};
  auto valid = [&](int j, double d, double t = -1e100) {
    return improve_move_is_valid(&im_, lb, ub, x.data(), s.data(), q.data(), cnt.data(), cache.data(), t, d, j,
                                 nullptr);
  };
  struct Case {
    int j;
    double d;
    double t;
    int expected;
    const char* why;
  };
  const Case cases[] = {
      {0, -2, -1e100, 0, "below the lower bound"},
      {1, 1, -1e100, 1, "SOS2 neighbour of the first nonzero member"},
      {2, 0.5, -1e100, 0, "SOS1 already has a nonzero member"},
      {4, -1, -1e100, 0, "equality row r2 left with slack 1"},
      {0, 1, -1e100, 1, "a nonzero member stays nonzero"},
      {0, -1, -1e100, 1, "a nonzero member may always go to zero"},
      {1, 1, 0.0, 0, "objective rises by 3: not below the threshold"},
      {1, 1, -4.0, 1, "threshold -4 plus 3 stays below zero"},
      {1, 2.5, -1e100, 0, "q0: x0 x1 + x2 = 2.5 > 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(valid(c.j, c.d, c.t), c.expected) << c.why;
  // SOS2 with x1 its only nonzero member (x0 moved away): only x0 and x2 may join.
  improve_apply_move(&im_, nullptr, x.data(), s.data(), q.data(), cnt.data(), cache.data(), nullptr, 1, nullptr,
                     nullptr, 1, nullptr);
  improve_apply_move(&im_, nullptr, x.data(), s.data(), q.data(), cnt.data(), cache.data(), nullptr, -1, nullptr,
                     nullptr, 0, nullptr);
  ASSERT_EQ(cnt[1], 1);
  EXPECT_EQ(cache[1], -1);
  // Loose rows and an SOS1 that admits anyone, so only the SOS2 rule decides.
  cnt[0] = 0;
  std::vector<double> loose = {10, 10, 0.5};
  auto sos2_valid = [&](int j) {
    return improve_move_is_valid(&im_, lb, ub, x.data(), loose.data(), q.data(), cnt.data(), cache.data(), -1e100,
                                 0.5, j, nullptr);
  };
  EXPECT_EQ(sos2_valid(3), 0);
  EXPECT_EQ(sos2_valid(2), 1);
  EXPECT_EQ(sos2_valid(0), 1);
}

TEST_F(Moves, SosViolation) {
  build(true);
  std::vector<int> cnt(2), cache(2);
  struct Case {
    std::vector<double> x;
    int any;
    int sos1, sos2;
  };
  const Case cases[] = {
      {{1, 1, 0, 0, 0}, 0, 0, 0},  // SOS2 adjacent pair
      {{1, 0, 1, 0, 0}, 1, 0, 1},  // SOS2 pair with a gap
      {{0, 0, 1, 0, 1}, 1, 1, 0},  // SOS1 two members
      {{1, 1, 1, 0, 0}, 1, 0, 1},  // SOS2 three members
  };
  for (const Case& c : cases) {
    int viol = -1;
    improve_sos_counts(&im_, c.x.data(), cnt.data(), cache.data(), 0, &viol, nullptr);
    EXPECT_EQ(viol, c.any);
    EXPECT_EQ(improve_sos_violated(&im_, c.x.data(), cnt.data(), cache.data(), 0, nullptr), c.sos1);
    EXPECT_EQ(improve_sos_violated(&im_, c.x.data(), cnt.data(), cache.data(), 1, nullptr), c.sos2);
  }
}

// improve_quad_step_range, each row a hand-worked case: row c x^2 + e x + rest with
// slack s at x; the tight points are the roots of c y^2 + e y = c x^2 + e x + s.
struct QuadCase {
  char sense;
  double x, s, c, e;
  int code;
  double lo, hi;
};
class QuadRange : public ::testing::TestWithParam<QuadCase> {};

TEST_P(QuadRange, MatchesTheHandWorkedRoots) {
  const QuadCase& q = GetParam();
  double lo = 0, hi = 0;
  int code = 99;
  EXPECT_EQ(improve_quad_step_range(q.sense, &lo, &hi, &code, q.x, q.s, q.c, q.e), q.code);
  EXPECT_EQ(code, q.code);
  EXPECT_NEAR(lo, q.lo, 1e-9 * std::max(1.0, std::fabs(q.lo)));
  EXPECT_NEAR(hi, q.hi, 1e-9 * std::max(1.0, std::fabs(q.hi)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuadRange,
    ::testing::Values(QuadCase{'<', 1, 2, 0, 0, 0, 1e101, 1e101},         // no term in x_j
                      QuadCase{'<', 1, 2, 0, 2, -1, 1, 1e101},            // 2x: step at most 1
                      QuadCase{'>', 1, -2, 0, 2, 1, -1, 1e101},           // '>' with e > 0: at least -1
                      QuadCase{'=', 1, 0, 0, 2, 2, 0, 1e101},             // '=' fixes it
                      QuadCase{'<', 0, 4, 1, 0, 3, -2, 2},                // x^2 <= 4: between the roots
                      QuadCase{'>', 0, 1, 1, 0, 4, -1, 1},                // x^2 >= 1 at x = 0 (slack 1): outside the roots
                      QuadCase{'=', 1, 3, 1, 0, 5, -3, 1},                // x^2 = 4 from x = 1: roots -2, 2
                      QuadCase{'<', 0, -1, 1, 0, 0, 1e101, 1e101},        // x^2 <= -1: no real root
                      QuadCase{'<', 1, 0, 1, -2, 2, 0, 1e101},            // (x-1)^2 <= 0 at x = 1: D = 0
                      QuadCase{'>', 1, 0, 1, -2, 0, 1e101, 1e101}));      // (x-1)^2 >= 0 holds always

}  // namespace
