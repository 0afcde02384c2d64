// Seeded families of cone models with optima computed here, solved through the C
// interface (quadratic constraints converted by presolve), by the barrier with default
// settings and by outer approximation, whose cutting planes grow fast with the
// dimension (its sizes stay small here; bench/socp takes the barrier further):
// a linear objective over a ball, the distance from a point to a hyperplane, and a
// portfolio with a sparse covariance L L'.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier_fixture.h"

namespace {

constexpr double kInf = 1e100;

struct Family {
  const char* name;
  int kind;  // 0 ball, 1 distance, 2 portfolio
  int n;
  int outer;  // QUOR_PAR_SOCPOUTER
};

class SocpFamily : public BarrierTest, public ::testing::WithParamInterface<Family> {
 public:
  SocpFamily() : BarrierTest(true) {}

 protected:
  void SetUp() override {
    BarrierTest::SetUp();
    set_int("QUOR_PAR_SOCPOUTER", GetParam().outer);
    set_int("Threads", 1);
  }
  void add_vars(int n, std::vector<double> obj, double lb) {
    std::vector<double> l(static_cast<std::size_t>(n), lb), u(static_cast<std::size_t>(n), kInf);
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, obj.data(), l.data(), u.data(), nullptr, nullptr), 0);
  }
  double solve() {
    EXPECT_EQ(QRXoptimize(model_), 0) << QRXgeterrormsg(QRXgetenv(model_));
    int status = 0;
    double obj = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    return obj;
  }
};

TEST_P(SocpFamily, OptimumOfTheClosedForm) {
  const Family& f = GetParam();
  std::mt19937 g(1000 + f.n + 7 * f.kind);
  std::normal_distribution<double> nd;
  const int n = f.n;
  const auto N = static_cast<std::size_t>(n);
  double expect = 0;
  if (f.kind == 0) {
    // min c'x; ||x|| <= r: -r ||c||.
    std::vector<double> c(N);
    double cc = 0;
    for (double& v : c) v = nd(g), cc += v * v;
    const double r = 1.5;
    add_vars(n, c, -kInf);
    std::vector<int> q(N);
    std::vector<double> qv(N, 1.0);
    for (int j = 0; j < n; ++j) q[static_cast<std::size_t>(j)] = j;
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, n, q.data(), q.data(), qv.data(), '<', r * r, nullptr), 0);
    expect = -r * std::sqrt(cc);
  } else if (f.kind == 1) {
    // min t; ||d|| <= t; d = x - p; a'x = b: |a'p - b| / ||a||.
    std::vector<double> a(N), p(N);
    double ap = 0, aa = 0;
    for (int j = 0; j < n; ++j) {
      a[static_cast<std::size_t>(j)] = nd(g), p[static_cast<std::size_t>(j)] = nd(g);
      ap += a[static_cast<std::size_t>(j)] * p[static_cast<std::size_t>(j)];
      aa += a[static_cast<std::size_t>(j)] * a[static_cast<std::size_t>(j)];
    }
    const double b = 1.0;
    std::vector<double> obj(2 * N + 1, 0.0);
    obj[2 * N] = 1;
    std::vector<double> lb(2 * N + 1, -kInf), ub(2 * N + 1, kInf);
    lb[2 * N] = 0;
    ASSERT_EQ(QRXaddvars(model_, 2 * n + 1, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr,
                         nullptr),
              0);
    std::vector<int> idx(N);
    for (int j = 0; j < n; ++j) {
      int ind[] = {j, n + j};
      double val[] = {1, -1};
      ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '=', p[static_cast<std::size_t>(j)], nullptr), 0);
      idx[static_cast<std::size_t>(j)] = j;
    }
    ASSERT_EQ(QRXaddconstr(model_, n, idx.data(), a.data(), '=', b, nullptr), 0);
    std::vector<int> q;
    std::vector<double> qv;
    for (int j = 0; j < n; ++j) q.push_back(n + j), qv.push_back(1.0);
    q.push_back(2 * n);
    qv.push_back(-1.0);
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, n + 1, q.data(), q.data(), qv.data(), '<', 0.0, nullptr), 0);
    expect = std::fabs(ap - b) / std::sqrt(aa);
  } else {
    // max mu'x; x' S x <= s^2 with S = L L', L lower bidiagonal: s sqrt(mu' S^-1 mu).
    std::vector<double> mu(N), diag(N), sub(N, 0.0);
    for (int j = 0; j < n; ++j) {
      mu[static_cast<std::size_t>(j)] = 0.5 + std::fabs(nd(g));
      diag[static_cast<std::size_t>(j)] = 1.0 + std::fabs(nd(g));
      if (j > 0) sub[static_cast<std::size_t>(j)] = 0.3 * nd(g);
    }
    const double s = 0.8;
    add_vars(n, mu, -kInf);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
    // S = L L': S_jj = d_j^2 + e_j^2, S_j,j-1 = e_j d_{j-1} (L_jj = d_j, L_j,j-1 = e_j).
    std::vector<int> qr, qc;
    std::vector<double> qv;
    for (int j = 0; j < n; ++j) {
      const double d = diag[static_cast<std::size_t>(j)], e = sub[static_cast<std::size_t>(j)];
      qr.push_back(j), qc.push_back(j), qv.push_back(d * d + e * e);
      if (j > 0) qr.push_back(j - 1), qc.push_back(j), qv.push_back(2 * e * diag[static_cast<std::size_t>(j) - 1]);
    }
    ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data(),
                            '<', s * s, nullptr),
              0);
    // mu' S^-1 mu = ||L^-1 mu||^2 by forward substitution.
    double norm2 = 0, prev = 0;
    for (int j = 0; j < n; ++j) {
      const double z = (mu[static_cast<std::size_t>(j)] - sub[static_cast<std::size_t>(j)] * prev) / diag[static_cast<std::size_t>(j)];
      norm2 += z * z;
      prev = z;
    }
    expect = s * std::sqrt(norm2);
  }
  const double got = solve();
  // The barrier holds the optimum to 1e-6 relative, the approximation to its cut tolerance.
  EXPECT_NEAR(got, expect, (f.outer ? 1e-5 : 1e-6) * (1 + std::fabs(expect))) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Seeded, SocpFamily,
                         ::testing::Values(Family{"Ball2", 0, 2, 2}, Family{"Ball4", 0, 4, 2}, Family{"Ball6", 0, 6, 2},
                                           Family{"Distance2", 1, 2, 2}, Family{"Distance4", 1, 4, 2},
                                           Family{"Portfolio2", 2, 2, 2}, Family{"Portfolio4", 2, 4, 2},
                                           Family{"BarrierBall3", 0, 3, 0}, Family{"BarrierBall60", 0, 60, 0},
                                           Family{"BarrierBall300", 0, 300, 0}, Family{"BarrierDistance5", 1, 5, 0},
                                           Family{"BarrierDistance200", 1, 200, 0},
                                           Family{"BarrierPortfolio5", 2, 5, 0},
                                           Family{"BarrierPortfolio200", 2, 200, 0}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
