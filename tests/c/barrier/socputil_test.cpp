// The cone kernels against the cone algebra they stand for: pushes, step limits,
// scalings and their inverses, the Nesterov-Todd point (the same scaled point from
// the primal and the dual side), the scaling update against a fresh start, the
// centring right-hand side with its Jordan solve, and the J w row products.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/socpinit.h"
#include "barrier/socputil.h"
#include "barrier_fixture.h"
#include "model/model.h"

namespace {

// Head squared minus the sum of the tail squares, computed in plain double apart from the kernels
// so that it can check them. A positive value puts v in the cone or in its mirror image, so the
// step tests also look at the sign of the head. It reads v[0], so v must not be empty.
double gap(const std::vector<double>& v) {
  double t = 0;
  for (std::size_t i = 1; i < v.size(); ++i) t += v[i] * v[i];
  return v[0] * v[0] - t;
}

// A random point strictly inside the cone of size n.
std::vector<double> interior(std::mt19937& g, int n, double margin) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(static_cast<std::size_t>(n));
  double t = 0;
  for (int i = 1; i < n; ++i) {
    v[static_cast<std::size_t>(i)] = u(g);
    t += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
  }
  // The head exceeds the tail norm by margin, which makes the gap margin * (2 * norm + margin).
  // With norm 1 and margin 0.5 that is 1.5^2 - 1 = 1.25. For n = 1 the tail is empty and the point
  // is just margin.
  v[0] = std::sqrt(t) + margin;
  return v;
}

std::vector<BarQuad> widen(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// The name becomes the test's suffix, so it has to be unique and made of characters gtest accepts.
// The head of the cone vector comes first in v.
struct PushCase {
  const char* name;
  std::vector<double> v;
};

class SocpPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(SocpPush, InsideWithinThreeTries) {
  std::vector<double> v = GetParam().v;
  const int n = static_cast<int>(v.size());
  const int raises = socputil_push_interior(n, v.data());
  EXPECT_LE(raises, 3);
  EXPECT_GT(static_cast<double>(2 * socputil_half_jnorm(n, v.data())), kSocpInsideMargin);
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i], GetParam().v[i]);  // only the head moves
  // Starts again from the parameter, because v has already been pushed.
  std::vector<BarQuad> q = widen(GetParam().v);
  EXPECT_LE(socputil_push_interior_quad(n, q.data()), 3);
  EXPECT_GT(static_cast<double>(2 * socputil_half_jnorm_quad(n, q.data())), kSocpInsideMargin);
}

// The gaps are 25 - 9 - 16 = 0 for Boundary345, 1 - 25 = -24 for Outside and 4 - 2 = 2 for
// NegativeHead. In BoundaryLarge the squares reach 1e16, where neighbouring doubles are 2 apart,
// so the raise has to be large enough to survive rounding. OneEntry has no tail at all.
INSTANTIATE_TEST_SUITE_P(Vectors, SocpPush,
                         ::testing::Values(PushCase{"Boundary345", {5, 3, 4}}, PushCase{"Zero", {0, 0, 0}},
                                           PushCase{"Outside", {1, 3, 4}}, PushCase{"NegativeHead", {-2, 1, 1}},
                                           PushCase{"BoundaryLarge", {1e8, 6e7, 8e7}}, PushCase{"OneEntry", {0}}),
                         [](const auto& i) { return i.param.name; });

// The direction (1, 0.2, 0.1) has gap 1 - 0.05 = 0.95 and so lies in the cone itself. Adding any
// nonnegative multiple of it to an interior point stays inside, which is why the cap is expected
// exactly.
TEST(SocpStep, NeverLeavingGetsFullStep) {
  const std::vector<BarQuad> p = widen({2, 1, 0.5});
  const double b[] = {1, 0.2, 0.1};
  const double t[] = {0, 0, 0};
  EXPECT_EQ(socputil_cone_step(3, p.data(), b, t, 0.0), kSocpFullStep);
}

TEST(SocpStep, StopsInsideNearTheBoundary) {
  // p = (1, 0), d = (-1, 1): p + a d leaves where (1 - a)^2 = a^2, a = 0.5. The
  // direction is base 0 + tau * slope with tau 2.
  const std::vector<BarQuad> p = widen({1, 0});
  const double b[] = {0, 0};
  const double t[] = {-0.5, 0.5};
  const double a = socputil_cone_step(2, p.data(), b, t, 2.0);
  EXPECT_LE(a, 0.5);
  // The step may fall short of the boundary by less than one percent, so a lies between 0.495 and
  // 0.5.
  EXPECT_GT(a, 0.5 * 0.99);
  // Head and tail of p + a d. The difference of squares is 1 - 2a, which is 0 at a = 0.5, so the
  // check below allows only for rounding.
  const double h = 1 - a, r = a;
  EXPECT_GE(h * h - r * r, -1e-12);
}

TEST(SocpStep, RandomStepsStayInside) {
  std::mt19937 g(17);
  std::normal_distribution<double> nd;
  for (int trial = 0; trial < 200; ++trial) {
    // Cycles through sizes 1 to 6, so the cone without a tail is covered too.
    const int n = 1 + trial % 6;
    const std::vector<BarQuad> p = widen(interior(g, n, 0.01));
    std::vector<double> d(static_cast<std::size_t>(n)), zero(static_cast<std::size_t>(n), 0.0);
    for (double& x : d) x = 3 * nd(g);
    const double a = socputil_cone_step(n, p.data(), d.data(), zero.data(), 0.0);
    ASSERT_GE(a, 0);
    ASSERT_LE(a, kSocpFullStep);
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<double>(p[static_cast<std::size_t>(k)]) + a * d[static_cast<std::size_t>(k)];
    // A capped step need not end near the boundary, so only shorter steps are tested from both
    // sides.
    if (a < kSocpFullStep) {
      EXPECT_GE(gap(y), -1e-12) << trial;
      // Not needlessly short: a little further leaves the cone or loses the head.
      for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<double>(p[static_cast<std::size_t>(k)]) + 1.02 * a * d[static_cast<std::size_t>(k)];
      // A step cut short by one percent still crosses here, since 0.99 * 1.02 = 1.0098. For n = 1
      // the gap is the head squared and cannot be negative, so that size is let through.
      EXPECT_TRUE(gap(y) < 0 || y[0] < 0 || n == 1) << trial;
    }
  }
}

// One cone of size n with a random unit scaling point w and factor eta.
struct OneCone {
  std::vector<BarQuad> w;
  BarQuad eta;
};

// Dividing by the square root of the gap makes the gap of w equal to 1: (5, 3) has gap 16 and
// becomes (1.25, 0.75), with 1.5625 - 0.5625 = 1. The margin of 0.3 keeps the divisor away from
// zero.
OneCone random_scaling(std::mt19937& g, int n) {
  std::vector<double> v = interior(g, n, 0.3);
  const double s = std::sqrt(gap(v));
  // Runs from 0.8 at n = 1 to 1.4 at n = 7, so factors below and above 1 both occur.
  OneCone c{{}, static_cast<BarQuad>(0.7 + 0.1 * n)};
  for (double x : v) c.w.push_back(static_cast<BarQuad>(x / s));
  return c;
}

// Mode 1 applies the scaling and -1 undoes it; mode 0 applies its square in one call and -2 undoes
// that. The vectors are random and need not lie in the cone, because the scaling is a linear map.
TEST(SocpScaling, InversesAndSquares) {
  std::mt19937 g(5);
  std::normal_distribution<double> nd;
  for (int n = 1; n <= 7; ++n) {
    const OneCone c = random_scaling(g, n);
    std::vector<BarQuad> v(static_cast<std::size_t>(n));
    for (BarQuad& x : v) x = nd(g);
    const std::vector<BarQuad> v0 = v;
    // Takes x by value because the kernel overwrites its argument, so v0 stays usable for every
    // comparison.
    auto apply = [&](int mode, std::vector<BarQuad> x) {
      socputil_apply_scaling_quad(mode, n, c.w.data(), x.data(), c.eta);
      return x;
    };
    const std::vector<BarQuad> back = apply(-1, apply(1, v0));
    const std::vector<BarQuad> twice = apply(1, apply(1, v0));
    const std::vector<BarQuad> sq = apply(0, v0);
    const std::vector<BarQuad> sqback = apply(-2, sq);
    for (int k = 0; k < n; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      EXPECT_NEAR(static_cast<double>(back[i]), static_cast<double>(v0[i]), 1e-13) << n;
      EXPECT_NEAR(static_cast<double>(sq[i]), static_cast<double>(twice[i]), 1e-12) << n;
      EXPECT_NEAR(static_cast<double>(sqback[i]), static_cast<double>(v0[i]), 1e-12) << n;
    }
  }
}

// Cones of sizes 1 .. 5 with random interior X and Z, in a counted environment.
class SocpCone : public BarrierTest {
 public:
  SocpCone() : BarrierTest(true) {}

 protected:
  // Turns sizes into offsets with a closing total: {1, 2, 3, 5} gives {0, 1, 3, 6, 11}. A failed
  // ASSERT here returns from make only, not from the calling test.
  void make(std::mt19937& g, std::vector<int> sizes) {
    std::vector<int> start{0};
    for (int n : sizes) start.push_back(start.back() + n);
    ASSERT_EQ(socpinit_cone_data(menv(), &s_, static_cast<int>(sizes.size()), start.data()), 0);
    for (std::size_t c = 0; c < sizes.size(); ++c) {
      const std::vector<double> x = interior(g, sizes[c], 0.5), z = interior(g, sizes[c], 0.2);
      std::copy(x.begin(), x.end(), s_.X + start[c]);
      std::copy(z.begin(), z.end(), s_.Z + start[c]);
    }
  }
  void TearDown() override {
    // Must run before the base TearDown, since freeing the cone data still needs the environment.
    socpinit_free(menv(), &s_);
    BarrierTest::TearDown();
  }
  // Per entry: eta W x and W^-1 z / eta under the current scaling.
  void scaled(std::vector<double>& sx, std::vector<double>& sz) {
    // Works on copies, so s_.X and s_.Z keep their values.
    sx.assign(s_.X, s_.X + s_.NumEntries);
    sz.assign(s_.Z, s_.Z + s_.NumEntries);
    socputil_apply_scaling(&s_, 1, sx.data());
    socputil_apply_scaling(&s_, -1, sz.data());
  }
  // Zeroed at the start, so TearDown does not read indeterminate pointers when a test stops before
  // the cone data is built.
  SocpCones s_{};
};

TEST_F(SocpCone, NesterovToddPointIsSharedByBothSides) {
  std::mt19937 g(11);
  make(g, {1, 2, 3, 5});
  socputil_init_scaling(&s_);
  std::vector<double> sx, sz;
  scaled(sx, sz);
  for (int k = 0; k < s_.NumEntries; ++k) {
    EXPECT_NEAR(sx[static_cast<std::size_t>(k)], s_.LambdaD[k], 1e-12) << k;
    EXPECT_NEAR(sz[static_cast<std::size_t>(k)], s_.LambdaD[k], 1e-12) << k;
  }
  for (int c = 0; c < s_.NumCones; ++c)  // w is a unit point of the cone
    EXPECT_NEAR(static_cast<double>(2 * socputil_half_jnorm_quad(s_.Start[c + 1] - s_.Start[c], s_.W + s_.Start[c])), 1.0, 1e-12);
}

TEST_F(SocpCone, UpdateFromScaledPointsMatchesAFreshStart) {
  std::mt19937 g(23);
  make(g, {1, 2, 4, 6});
  // These copies, and those of the scaling below, must be taken before the cone data is freed and
  // rebuilt.
  const std::vector<double> x(s_.X, s_.X + s_.NumEntries), z(s_.Z, s_.Z + s_.NumEntries);
  socputil_init_scaling(&s_);
  const std::vector<double> lam(s_.LambdaD, s_.LambdaD + s_.NumEntries);
  const std::vector<BarQuad> w(s_.W, s_.W + s_.NumEntries);
  const std::vector<BarQuad> eta(s_.Eta, s_.Eta + s_.NumCones);
  // From the identity scaling, the update sees x and z themselves.
  socpinit_free(menv(), &s_);
  std::vector<int> start{0, 1, 3, 7, 13};
  ASSERT_EQ(socpinit_cone_data(menv(), &s_, 4, start.data()), 0);
  std::copy(x.begin(), x.end(), s_.X);
  std::copy(z.begin(), z.end(), s_.Z);
  socputil_update_scaling(&s_);
  for (int k = 0; k < s_.NumEntries; ++k) {
    EXPECT_NEAR(s_.LambdaD[k], lam[static_cast<std::size_t>(k)], 1e-11) << k;
    EXPECT_NEAR(static_cast<double>(s_.W[k]), static_cast<double>(w[static_cast<std::size_t>(k)]), 1e-11) << k;
  }
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(static_cast<double>(s_.Eta[c]), static_cast<double>(eta[static_cast<std::size_t>(c)]), 1e-11);

  // From that scaling, a new iterate given in scaled terms gives the fresh start's
  // scaling of the new iterate.
  std::mt19937 g2(29);
  std::vector<double> x2, z2;
  for (int c = 0; c < 4; ++c) {
    const std::vector<double> a = interior(g2, start[c + 1] - start[c], 0.4), b = interior(g2, start[c + 1] - start[c], 0.3);
    x2.insert(x2.end(), a.begin(), a.end());
    z2.insert(z2.end(), b.begin(), b.end());
  }
  std::copy(x2.begin(), x2.end(), s_.X);
  std::copy(z2.begin(), z2.end(), s_.Z);
  std::vector<double> sx, sz;
  // Has to come before the update, because the new iterate must be expressed in the scaling that
  // the update starts from.
  scaled(sx, sz);
  std::copy(sx.begin(), sx.end(), s_.X);
  std::copy(sz.begin(), sz.end(), s_.Z);
  socputil_update_scaling(&s_);
  const std::vector<double> lamUpd(s_.LambdaD, s_.LambdaD + s_.NumEntries);
  // Puts the unscaled iterate back, since scaled() reads X and Z and they still hold the scaled
  // vectors.
  std::copy(x2.begin(), x2.end(), s_.X);
  std::copy(z2.begin(), z2.end(), s_.Z);
  scaled(sx, sz);  // with the updated scaling, both sides give its scaled point
  for (int k = 0; k < s_.NumEntries; ++k) {
    EXPECT_NEAR(sx[static_cast<std::size_t>(k)], lamUpd[static_cast<std::size_t>(k)], 1e-10) << k;
    EXPECT_NEAR(sz[static_cast<std::size_t>(k)], lamUpd[static_cast<std::size_t>(k)], 1e-10) << k;
  }
}

TEST_F(SocpCone, CentringThenJordanSolveGivesMinusLambda) {
  std::mt19937 g(31);
  make(g, {1, 3, 4});
  socputil_init_scaling(&s_);
  std::vector<double> out(static_cast<std::size_t>(s_.NumEntries));
  // With sigma_mu 0 the right-hand side is -lambda o lambda, whose Jordan solve gives -lambda.
  socputil_centering_rhs(&s_, 0, out.data(), 0.0);
  for (int k = 0; k < s_.NumEntries; ++k) EXPECT_NEAR(out[static_cast<std::size_t>(k)], -s_.LambdaD[k], 1e-12) << k;
  // Corrector with zero directions: lambda o v = sigma_mu e, i.e. v = sigma_mu lambda^-1.
  std::fill(s_.DxBase, s_.DxBase + s_.NumEntries, 0.0);
  std::fill(s_.DzBase, s_.DzBase + s_.NumEntries, 0.0);
  socputil_centering_rhs(&s_, 1, out.data(), 0.5);
  for (int c = 0; c < s_.NumCones; ++c) {
    const int f = s_.Start[c], n = s_.Start[c + 1] - f;
    // The inverse of lambda is (head, -tail) / e. For lambda = (2, 1), e is 3 and v is (1/3,
    // -1/6); then lambda o v = (2/3 - 1/6, 1/3 - 1/3) = (0.5, 0), as wanted.
    const double e = static_cast<double>(2 * socputil_half_jnorm_quad(n, s_.Lambda + f));
    EXPECT_NEAR(out[static_cast<std::size_t>(f)], 0.5 * s_.LambdaD[f] / e, 1e-12);
    for (int i = 1; i < n; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(f + i)], -0.5 * s_.LambdaD[f + i] / e, 1e-12);
  }
}

TEST_F(SocpCone, StepLengthsKeepEveryConeInside) {
  std::mt19937 g(37);
  std::normal_distribution<double> nd;
  make(g, {1, 2, 3});
  socputil_init_scaling(&s_);
  for (int k = 0; k < s_.NumEntries; ++k) {
    s_.DxBase[k] = 2 * nd(g);
    s_.DzBase[k] = 2 * nd(g);
    s_.DxSlope[k] = nd(g);
    s_.DzSlope[k] = nd(g);
  }
  double ap = 1.0, ad = 1.0;
  const double tau = 0.5;
  socputil_cone_step_lengths(&s_, &ap, &ad, tau);
  for (int side = 0; side < 2; ++side) {
    const double a = side ? ad : ap;
    const double* b = side ? s_.DzBase : s_.DxBase;
    const double* t = side ? s_.DzSlope : s_.DxSlope;
    for (int c = 0; c < s_.NumCones; ++c) {
      std::vector<double> y;
      // In scaled terms the primal and the dual iterate are both lambda, so each side starts from
      // LambdaD and differs only in its direction and step.
      for (int k = s_.Start[c]; k < s_.Start[c + 1]; ++k) y.push_back(s_.LambdaD[k] + a * (b[k] + tau * t[k]));
      EXPECT_GE(y[0], 0);
      EXPECT_GE(gap(y), -1e-12);
    }
  }
  // Compared exactly, not within a tolerance. X and Z still hold the unscaled points from make.
  EXPECT_EQ(static_cast<double>(socputil_cone_comp_sum(&s_)),
            static_cast<double>(socputil_dot(s_.NumEntries, s_.X, s_.Z)));
}

TEST_F(SocpCone, JwProductsGatherOntoEachConesRows) {
  // Columns 0-1 form cone 0, columns 2-4 cone 1; three rows.
  double lb[] = {0, -1e100, 0, -1e100, -1e100};
  ASSERT_EQ(QRXaddvars(model_, 5, 0, nullptr, nullptr, nullptr, nullptr, lb, nullptr, nullptr, nullptr), 0);
  int i0[] = {0, 1}, i1[] = {1, 2, 4}, i2[] = {0, 3};
  double v0[] = {1, 2}, v1[] = {3, -1, 4}, v2[] = {5, 6};
  ASSERT_EQ(QRXaddconstr(model_, 2, i0, v0, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 3, i1, v1, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(model_, 2, i2, v2, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  const int start[] = {0, 2, 5};
  ASSERT_EQ(socpinit_cone_data(menv(), &s_, 2, start), 0);
  const ModelData* d = model()->Data;
  ASSERT_EQ(socpinit_cone_rows(menv(), d, &s_), 0);
  const double w[] = {2, 1, 3, 1, 2};
  // Copied one by one because W holds BarQuad. The product does not need a unit w, and small
  // integers keep the results exact.
  for (int k = 0; k < 5; ++k) s_.W[k] = w[k];
  socputil_cone_jw_products(d, &s_);
  // J w = (2, -1 | 3, -1, -2). Cone 0 rows {0, 1, 2}: row0 1*2 + 2*-1 = 0, row1 3*-1 = -3,
  // row2 5*2 = 10. Cone 1 rows {1, 2}: row1 -1*3 + 4*-2 = -11, row2 6*-1 = -6.
  const std::vector<int> rows(s_.RowIndex, s_.RowIndex + s_.RowStart[2]);
  // Rows 1 and 2 have entries in both cones and so appear once under each; row 0 has none in
  // columns 2 to 4. RowStart is therefore {0, 3, 5}.
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 1, 2}));
  const std::vector<double> out(s_.RowOut, s_.RowOut + s_.RowStart[2]);
  // Row 0 keeps its slot although its terms cancel to 0, because the row list follows the matrix
  // entries and not the values.
  EXPECT_EQ(out, (std::vector<double>{0, -3, 10, -11, -6}));
}

}  // namespace
