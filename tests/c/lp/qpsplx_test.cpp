// Convex QPs solved by the simplex through the public header: models worked by hand,
// rows with coefficients spread over six orders of magnitude (QPs and a MIQP), the QPs
// of tests/data/qp to their published optima, infeasible and non-convex models,
// the unchanged-model shortcut, and the optimality conditions of seeded random QPs
// checked from the model data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log_lines.h"
#include "quiet_env.h"
#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
using Env = testenv::QuietEnv;

struct Settings {
  int method;
  int quad;
  int presolve;
};

std::string label(const Settings& s) {
  return "Method" + std::to_string(s.method) + (s.quad == 1 ? "Quad" : "") + (s.presolve == 0 ? "NoPresolve" : "");
}

void apply(QRXenv* env, const Settings& s) {
  ASSERT_EQ(QRXsetintparam(env, "Method", s.method), 0);
  ASSERT_EQ(QRXsetintparam(env, "Quad", s.quad), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", s.presolve), 0);
}

std::vector<double> dbl_array(QRXmodel* m, const char* name, int len) {
  std::vector<double> v(static_cast<std::size_t>(len));
  EXPECT_EQ(QRXgetdblattrarray(m, name, 0, len, v.data()), 0) << name;
  return v;
}

// min x^2 + y^2 - 2x - 4y  s.t.  x + y <= 2: the unconstrained minimiser (1, 2) violates
// the row, so it binds; x - 1 = y - 2 on it gives (0.5, 1.5), objective -4.5, and the
// gradient (-1, -1) = Pi (1, 1) gives Pi = -1. The negated objective maximised has the
// same point, objective 4.5 and Pi 1.
class HandWorked : public ::testing::TestWithParam<Settings> {};

TEST_P(HandWorked, MinimiseAndMaximise) {
  for (const int sense : {1, -1}) {
    Env e;
    apply(e.env, GetParam());
    QRXmodel* m = nullptr;
    double obj[2] = {-2.0 * sense, -4.0 * sense};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "hand", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", sense), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, "c"), 0);
    int qr[2] = {0, 1}, qc[2] = {0, 1};
    double qv[2] = {1.0 * sense, 1.0 * sense};
    ASSERT_EQ(QRXaddqpterms(m, 2, qr, qc, qv), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    double objval = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, -4.5 * sense, 1e-9);
    const auto x = dbl_array(m, "X", 2);
    EXPECT_NEAR(x[0], 0.5, 1e-9);
    EXPECT_NEAR(x[1], 1.5, 1e-9);
    EXPECT_NEAR(dbl_array(m, "Pi", 1)[0], -1.0 * sense, 1e-9);
    EXPECT_NEAR(dbl_array(m, "Slack", 1)[0], 0.0, 1e-9);
    const auto rc = dbl_array(m, "RC", 2);
    EXPECT_NEAR(rc[0], 0.0, 1e-9);
    EXPECT_NEAR(rc[1], 0.0, 1e-9);
    int cb = 1, vb[2] = {1, 1};
    ASSERT_EQ(QRXgetintattrelement(m, "CBasis", 0, &cb), 0);
    EXPECT_EQ(cb, -1);  // the row binds: its slack is not basic
    ASSERT_EQ(QRXgetintattrarray(m, "VBasis", 0, 2, vb), 0);
    EXPECT_EQ(vb[0], 0);  // both columns strictly inside their bounds
    EXPECT_EQ(vb[1], 0);

    // Unchanged, the model answers at once.
    ASSERT_EQ(QRXoptimize(m), 0);
    double iters = -1;
    ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0.0);
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, -4.5 * sense, 1e-9);
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, HandWorked,
                         ::testing::Values(Settings{0, 0, -1}, Settings{1, 0, -1}, Settings{1, 1, 0},
                                           Settings{0, 1, 0}),
                         [](const auto& info) { return label(info.param); });

// ---------------------------------------------------------------- large coefficients

// min (17 x0^2 + 12 x0 x1 + 24 x1^2 + 14 x1 x2 + 24 x2^2)/2 subject to
// 4.3395 x1 + 1e6 x2 >= 682303, x0 in [-1.8608332114763422, 2.9138906572253487],
// x1, x2 >= 0. Worked by hand: at x = (0, 0, 0.682303) the row binds; x0's gradient
// 17 x0 + 6 x1 is 0; the row's multiplier is 24 x2 / 1e6 = 1.6375272e-5 >= 0; x1's
// reduced cost 7 x2 - 4.3395 * 1.6375272e-5 = 4.77605 > 0 at its bound. The objective
// is convex, so this KKT point is the optimum: 12 * 0.682303^2 = 5.586448605708.
class BigRowCoefficient : public ::testing::TestWithParam<Settings> {};

TEST_P(BigRowCoefficient, ReachesTheHandWorkedOptimum) {
  Env e;
  apply(e.env, GetParam());
  QRXmodel* m = nullptr;
  double lb[3] = {-1.8608332114763422, 0, 0}, ub[3] = {2.9138906572253487, QRX_INFINITY, QRX_INFINITY};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "bigrow", 3, nullptr, lb, ub, nullptr, nullptr), 0);
  int ind[2] = {1, 2};
  double val[2] = {4.3395, 1e6};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 682303, nullptr), 0);
  int qr[5] = {0, 0, 1, 1, 2}, qc[5] = {0, 1, 1, 2, 2};
  double qv[5] = {8.5, 6, 12, 7, 12};
  ASSERT_EQ(QRXaddqpterms(m, 5, qr, qc, qv), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 5.586448605708, 1e-9);
  const auto x = dbl_array(m, "X", 3);
  EXPECT_NEAR(x[0], 0.0, 1e-8);
  EXPECT_NEAR(x[1], 0.0, 1e-8);
  EXPECT_NEAR(x[2], 0.682303, 1e-10);
  EXPECT_NEAR(dbl_array(m, "Pi", 1)[0], 1.6375272e-5, 1e-12);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Settings, BigRowCoefficient,
                         ::testing::Values(Settings{0, -1, -1}, Settings{0, -1, 0}, Settings{1, -1, -1},
                                           Settings{1, -1, 0}, Settings{1, 1, -1}),
                         [](const auto& info) { return label(info.param); });

// min -x0 + (0.1 x1 - 0.3 x2)^2 subject to 0.7 x0 - 1.3 x1 <= 1, x1 >= 0, x0 and x2
// free: along x1 = t, x2 = t / 3, x0 = (1 + 1.3 t) / 0.7 the square stays 0 and the
// objective falls without end. The curvature along that ray is zero only up to
// rounding, which must not cap the step (nor loop on ever longer steps).
TEST(QpVerdicts, ZeroCurvatureRayIsUnbounded) {
  for (const Settings& st : {Settings{0, -1, -1}, Settings{0, -1, 0}, Settings{1, -1, -1}, Settings{1, -1, 0}}) {
    Env e;
    apply(e.env, st);
    ASSERT_EQ(QRXsetdblparam(e.env, "TimeLimit", 30), 0);
    QRXmodel* m = nullptr;
    double obj[3] = {-1, 0, 0}, lb[3] = {-QRX_INFINITY, 0, -QRX_INFINITY};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "ray", 3, obj, lb, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {0.7, -1.3};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 1.0, nullptr), 0);
    int qr[3] = {1, 1, 2}, qc[3] = {1, 2, 2};
    double qv[3] = {0.01, -0.06, 0.09};
    ASSERT_EQ(QRXaddqpterms(m, 3, qr, qc, qv), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_TRUE(status == QRX_UNBOUNDED || status == QRX_INF_OR_UNBD) << label(st) << " status " << status;
    QRXfreemodel(m);
  }
}

// Two equality rows over 40 columns with coefficients from 1 to 1e6 and a diagonal
// objective with weights from 1 to 1e4 (the shape of models with a few dense rows of
// widely spread coefficients). Free columns: the optimum has a closed form, x = H^-1
// (A'l - c) with (A H^-1 A') l = b + A H^-1 c, solved here in long double. Columns
// >= 0: the optimality conditions are checked from the model data.
struct SpreadQp {
  static constexpr int n = 40;
  std::vector<double> h, c, a0, a1, b;
};

SpreadQp make_spread(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  SpreadQp p;
  p.b.assign(2, 0.0);
  for (int j = 0; j < SpreadQp::n; ++j) {
    p.h.push_back(std::pow(10.0, 4 * u(rng)));
    p.c.push_back(2000 * (u(rng) - 0.5));
    const double x0 = 10 * u(rng);
    p.a0.push_back(std::pow(10.0, 6 * u(rng)));
    p.a1.push_back((u(rng) < 0.5 ? -1 : 1) * std::pow(10.0, 5 * u(rng)));
    p.b[0] += p.a0.back() * x0;
    p.b[1] += p.a1.back() * x0;
  }
  return p;
}

struct SpreadCase {
  unsigned seed;
  bool bounded;
};

class SpreadCoefficients : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadCoefficients, ReachOptimalityConditions) {
  const SpreadQp p = make_spread(GetParam().seed);
  const bool bounded = GetParam().bounded;
  const int n = SpreadQp::n;
  double closed = 0;
  if (!bounded) {
    long double s00 = 0, s01 = 0, s11 = 0, r0 = p.b[0], r1 = p.b[1];
    for (int j = 0; j < n; ++j) {
      const long double ih = 1.0L / p.h[j];
      s00 += p.a0[j] * ih * p.a0[j];
      s01 += p.a0[j] * ih * p.a1[j];
      s11 += p.a1[j] * ih * p.a1[j];
      r0 += p.a0[j] * ih * p.c[j];
      r1 += p.a1[j] * ih * p.c[j];
    }
    const long double det = s00 * s11 - s01 * s01;
    const long double l0 = (r0 * s11 - r1 * s01) / det, l1 = (s00 * r1 - s01 * r0) / det;
    long double v = 0;
    for (int j = 0; j < n; ++j) {
      const long double x = (p.a0[j] * l0 + p.a1[j] * l1 - p.c[j]) / p.h[j];
      v += p.c[j] * x + 0.5L * p.h[j] * x * x;
    }
    closed = static_cast<double>(v);
  }
  for (const int method : {0, 1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    std::vector<double> c = p.c, lb(n, bounded ? 0.0 : -QRX_INFINITY);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXnewmodel(e.env, &m, "spread", n, c.data(), lb.data(), nullptr, nullptr, nullptr), 0);
    std::vector<int> ind(n);
    std::vector<double> hv(n);
    for (int j = 0; j < n; ++j) ind[j] = j, hv[j] = 0.5 * p.h[j];
    std::vector<double> a0 = p.a0, a1 = p.a1;
    ASSERT_EQ(QRXaddconstr(m, n, ind.data(), a0.data(), '=', p.b[0], nullptr), 0);
    ASSERT_EQ(QRXaddconstr(m, n, ind.data(), a1.data(), '=', p.b[1], nullptr), 0);
    ASSERT_EQ(QRXaddqpterms(m, n, ind.data(), ind.data(), hv.data()), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << "Method " << method;
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    if (!bounded) {
      EXPECT_NEAR(obj, closed, 1e-9 * std::fabs(closed)) << "Method " << method;
    }
    const auto x = dbl_array(m, "X", n);
    const auto rc = dbl_array(m, "RC", n);
    const auto pi = dbl_array(m, "Pi", 2);
    double v = 0, act0 = 0, act1 = 0;
    for (int j = 0; j < n; ++j) {
      v += p.c[j] * x[j] + 0.5 * p.h[j] * x[j] * x[j];
      act0 += p.a0[j] * x[j];
      act1 += p.a1[j] * x[j];
      const double grad = p.c[j] + p.h[j] * x[j] - p.a0[j] * pi[0] - p.a1[j] * pi[1];
      const double tol = 1e-7 * (1 + std::fabs(p.c[j]));
      EXPECT_NEAR(grad, rc[j], tol) << "stationarity " << j;
      if (x[j] > 1e-7) {
        EXPECT_NEAR(rc[j], 0.0, tol) << "column " << j << " off its bound";
      }
      if (bounded) {
        EXPECT_GE(x[j], -1e-9);
        EXPECT_GE(rc[j], -tol);
      }
    }
    EXPECT_NEAR(act0, p.b[0], 1e-9 * std::fabs(p.b[0]));
    EXPECT_NEAR(act1, p.b[1], 1e-9 * (1 + std::fabs(p.b[1])));
    EXPECT_NEAR(v, obj, 1e-9 * (1 + std::fabs(obj)));
    QRXfreemodel(m);
  }
}

std::vector<SpreadCase> spread_cases() {
  std::vector<SpreadCase> out;
  for (unsigned seed = 1; seed <= 6; ++seed) out.push_back({seed, false}), out.push_back({seed, true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SpreadCoefficients, ::testing::ValuesIn(spread_cases()), [](const auto& info) {
  return "Seed" + std::to_string(info.param.seed) + (info.param.bounded ? "Bounded" : "Free");
});

// A MIQP of 10 columns (5 general integers in [-1, 1], 5 continuous >= 0) whose rows
// mix coefficients near 1e6 with ones near 1: its root relaxation must end optimal and
// the search at the optimum, which the test finds by solving the continuous QP of each
// of the 243 integer points with the barrier.
TEST(QpRelaxation, MiqpWithLargeCoefficientsReachesItsOptimum) {
  const std::string file = kData + "/qp/miqp10_bigcoef.lp";
  double best = 1e100;
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, file.c_str(), &m), 0);
    for (int j = 0; j < 5; ++j) ASSERT_EQ(QRXsetcharattrelement(m, "VType", j, 'C'), 0);
    for (int k = 0; k < 243; ++k) {
      for (int j = 0, r = k; j < 5; ++j, r /= 3) {
        ASSERT_EQ(QRXsetdblattrelement(m, "LB", j, r % 3 - 1.0), 0);
        ASSERT_EQ(QRXsetdblattrelement(m, "UB", j, r % 3 - 1.0), 0);
      }
      ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
      int status = 0;
      ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
      if (status != QRX_OPTIMAL) continue;
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
      best = std::min(best, obj);
    }
    QRXfreemodel(m);
  }
  ASSERT_LT(best, 1e100);
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetdblparam(e.env, "TimeLimit", 60), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, file.c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, best, 1e-6 * (1 + std::fabs(best)));
  double nodes = 0;
  ASSERT_EQ(QRXgetdblattr(m, "NodeCount", &nodes), 0);
  EXPECT_LT(nodes, 243.0);  // no postponed nodes piling up: fewer than the points
  QRXfreemodel(m);
}

// Seeded QPs whose data spread over eight orders of magnitude (costs, bounds, row
// coefficients and a low-rank objective that leaves directions of zero curvature):
// wherever the barrier, a second method, proves an optimum, both simplex sides with
// presolve on and off reach it.
struct WideQp {
  int n = 0, m = 0;
  std::vector<double> c, lb, ub, rhs, a;  // a: m x n dense
  std::vector<char> sense;
  std::vector<int> qr, qc;
  std::vector<double> qv;
};

WideQp make_wide(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto mag = [&] { return std::pow(10.0, -2 + 8 * u(rng) * u(rng)); };
  WideQp p;
  p.n = 3 + static_cast<int>(u(rng) * 20);
  p.m = 1 + static_cast<int>(u(rng) * 8);
  const int n = p.n, r = 1 + static_cast<int>(u(rng) * n);
  std::vector<double> x0(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    x0[j] = 4 * (u(rng) - 0.5) * (u(rng) < 0.3 ? 100 : 1);
    const double w = u(rng);
    p.lb.push_back(w < 0.2 ? -QRX_INFINITY : x0[j] - mag());
    p.ub.push_back(w > 0.7 ? QRX_INFINITY : x0[j] + mag());
    p.c.push_back((u(rng) - 0.5) * mag());
  }
  p.a.assign(static_cast<std::size_t>(p.m * n), 0.0);
  for (int i = 0; i < p.m; ++i) {
    double act = 0;
    for (int j = 0; j < n; ++j) {
      if (u(rng) < 0.5) p.a[i * n + j] = (u(rng) < 0.5 ? -1 : 1) * mag();
      act += p.a[i * n + j] * x0[j];
    }
    const double w = u(rng);
    const char s = w < 0.3 ? '=' : w < 0.65 ? '<' : '>';
    p.sense.push_back(s);
    p.rhs.push_back(s == '=' ? act : s == '<' ? act + mag() * u(rng) : act - mag() * u(rng));
  }
  std::vector<double> l(static_cast<std::size_t>(n * r), 0.0);
  for (double& v : l)
    if (u(rng) < 0.4) v = (u(rng) - 0.5) * mag();
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double h = 0;
      for (int k = 0; k < r; ++k) h += l[i * r + k] * l[j * r + k];
      if (h == 0) continue;
      p.qr.push_back(i);
      p.qc.push_back(j);
      p.qv.push_back(i == j ? h / 2 : h);
    }
  return p;
}

struct WideResult {
  int status = 0;
  double obj = 0;
  std::vector<double> x;
};

WideResult solve_wide(const WideQp& p, int method, int presolve) {
  Env e;
  EXPECT_EQ(QRXsetintparam(e.env, "Method", method), 0);
  EXPECT_EQ(QRXsetintparam(e.env, "Presolve", presolve), 0);
  EXPECT_EQ(QRXsetdblparam(e.env, "TimeLimit", 60), 0);
  QRXmodel* m = nullptr;
  WideQp q = p;
  EXPECT_EQ(QRXnewmodel(e.env, &m, "wide", q.n, q.c.data(), q.lb.data(), q.ub.data(), nullptr, nullptr), 0);
  for (int i = 0; i < q.m; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < q.n; ++j)
      if (q.a[i * q.n + j] != 0.0) ind.push_back(j), val.push_back(q.a[i * q.n + j]);
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), q.sense[i], q.rhs[i], nullptr), 0);
  }
  EXPECT_EQ(QRXaddqpterms(m, static_cast<int>(q.qv.size()), q.qr.data(), q.qc.data(), q.qv.data()), 0);
  WideResult r;
  // Rounding can make a low-rank objective fail the convexity test: no verdict.
  if (const int rc = QRXoptimize(m); rc != 0) {
    EXPECT_EQ(rc, QRX_ERROR_Q_NOT_PSD) << QRXgeterrormsg(e.env);
    QRXfreemodel(m);
    r.status = -rc;
    return r;
  }
  EXPECT_EQ(QRXgetintattr(m, "Status", &r.status), 0);
  if (r.status == QRX_OPTIMAL) {
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &r.obj), 0);
    r.x = dbl_array(m, "X", q.n);
  }
  QRXfreemodel(m);
  return r;
}

// At x: the objective, the size of its terms (the scale of its rounding) and the
// largest violation of a bound or row relative to the size of its terms.
struct WideEval {
  double f = 0, size = 0, viol = 0;
};

WideEval evaluate_wide(const WideQp& p, const std::vector<double>& x) {
  WideEval e;
  for (int j = 0; j < p.n; ++j) {
    e.f += p.c[j] * x[j];
    e.size += std::fabs(p.c[j] * x[j]);
    e.viol = std::max({e.viol, (p.lb[j] - x[j]) / (1 + std::fabs(p.lb[j])), (x[j] - p.ub[j]) / (1 + std::fabs(p.ub[j]))});
  }
  for (std::size_t k = 0; k < p.qv.size(); ++k) {
    e.f += p.qv[k] * x[p.qr[k]] * x[p.qc[k]];
    e.size += std::fabs(p.qv[k] * x[p.qr[k]] * x[p.qc[k]]);
  }
  for (int i = 0; i < p.m; ++i) {
    double act = 0, size = 1 + std::fabs(p.rhs[i]);
    for (int j = 0; j < p.n; ++j) act += p.a[i * p.n + j] * x[j], size += std::fabs(p.a[i * p.n + j] * x[j]);
    const double d = p.sense[i] == '=' ? std::fabs(act - p.rhs[i]) : p.sense[i] == '<' ? act - p.rhs[i] : p.rhs[i] - act;
    e.viol = std::max(e.viol, d / size);
  }
  return e;
}

// The simplex's point is feasible and gives its ObjVal, which is no worse than the
// objective at the barrier's point and agrees with it (the barrier stops at its own
// tolerances, so its value may lie a little above the optimum).
TEST(WideRangeQps, SimplexAgreesWithTheBarriersOptimum) {
  int compared = 0;
  for (unsigned seed = 1; seed <= 80; ++seed) {
    const WideQp p = make_wide(seed);
    const WideResult bar = solve_wide(p, 2, -1);
    if (bar.status != QRX_OPTIMAL) continue;
    const WideEval be = evaluate_wide(p, bar.x);
    if (be.viol > 1e-9) continue;
    ++compared;
    for (const int method : {0, 1})
      for (const int presolve : {-1, 0}) {
        const WideResult r = solve_wide(p, method, presolve);
        const std::string at = "seed " + std::to_string(seed) + " Method " + std::to_string(method) + " Presolve " +
                               std::to_string(presolve);
        ASSERT_EQ(r.status, QRX_OPTIMAL) << at;
        const WideEval se = evaluate_wide(p, r.x);
        const double round = 1e-13 * std::max(se.size, be.size);
        EXPECT_LT(se.viol, 1e-9) << at;
        EXPECT_NEAR(se.f, r.obj, 1e-9 * (1 + std::fabs(se.f)) + round) << at;
        EXPECT_LT(r.obj, be.f + 1e-7 * (1 + std::fabs(be.f)) + round) << at;
        EXPECT_GT(r.obj, be.f - 1e-4 * (1 + std::fabs(be.f)) - round) << at;
      }
  }
  EXPECT_GT(compared, 40);  // the family is mostly bounded and feasible
}

// ---------------------------------------------------------------- published optima

struct QpCase {
  std::string name;
  Settings s;
};

double qp_optimum(const std::string& name) { return testdata::published_optimum("qp", name); }

class PublishedQp : public ::testing::TestWithParam<QpCase> {};

TEST_P(PublishedQp, ReachesItsOptimum) {
  const QpCase& c = GetParam();
  Env e;
  apply(e.env, c.s);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + c.name + ".mps.gz").c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  const double opt = qp_optimum(c.name);
  EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
  QRXfreemodel(m);
}

std::vector<QpCase> published_cases() {
  std::vector<QpCase> out;
  for (const char* name : {"hs21", "qafiro", "cvxqp1_s"})
    for (const int method : {0, 1})
      for (const int presolve : {0, -1}) out.push_back({name, {method, 0, presolve}});
  for (const char* name : {"hs21", "qafiro", "cvxqp1_s"}) {
    out.push_back({name, {0, 1, -1}});
    out.push_back({name, {1, 1, 0}});
  }
  // The dual side meets a ray that leaves its driving variable in place, which in
  // double arithmetic is no proof of infeasibility: it ends in 128 bits at the optimum.
  out.push_back({"stadat1", {1, -1, 0}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, PublishedQp, ::testing::ValuesIn(published_cases()),
                         [](const auto& info) { return info.param.name + "_" + label(info.param.s); });

// ---------------------------------------------------------------- warm starts

struct Solved {
  double obj = 0, iters = 0;
  std::vector<int> vbasis, cbasis;
};

Solved solve_qp(QRXmodel* m, int n, int rows) {
  Solved r;
  EXPECT_EQ(QRXoptimize(m), 0);
  int status = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &r.obj), 0);
  EXPECT_EQ(QRXgetdblattr(m, "IterCount", &r.iters), 0);
  r.vbasis.resize(static_cast<std::size_t>(n));
  r.cbasis.resize(static_cast<std::size_t>(rows));
  EXPECT_EQ(QRXgetintattrarray(m, "VBasis", 0, n, r.vbasis.data()), 0);
  EXPECT_EQ(QRXgetintattrarray(m, "CBasis", 0, rows, r.cbasis.data()), 0);
  return r;
}

// cvxqp1_s (no linear costs) given a linear cost on its largest column, 1% of the
// objective per unit of that column's value: started from the optimal basis of the
// unchanged model, the solve ends at the changed model's cold optimum in at most a
// tenth of the cold iterations, and the unchanged model from its own basis takes none.
// A basis with one basic column too many is no basis: the solve starts as a cold one
// would and reaches the same optimum.
TEST(QpWarmStart, CostChangeFromTheOptimalBasis) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
  const std::string file = kData + "/qp/cvxqp1_s.mps.gz";
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, file.c_str(), &m), 0);
  int n = 0, rows = 0;
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  ASSERT_EQ(QRXgetintattr(m, "NumConstrs", &rows), 0);
  Solved first = solve_qp(m, n, rows);
  const std::vector<double> x = dbl_array(m, "X", n);
  const int j = static_cast<int>(std::max_element(x.begin(), x.end()) - x.begin());
  ASSERT_GT(x[static_cast<std::size_t>(j)], 0.0);
  const auto cold_optimum = [&](double cost) {
    QRXmodel* cold = nullptr;
    EXPECT_EQ(QRXreadmodel(e.env, file.c_str(), &cold), 0);
    EXPECT_EQ(QRXsetdblattrelement(cold, "Obj", j, cost), 0);
    const Solved r = solve_qp(cold, n, rows);
    QRXfreemodel(cold);
    return r;
  };
  const auto warm_run = [&](double cost, const std::vector<int>& vbasis) {
    EXPECT_EQ(QRXsetdblattrelement(m, "Obj", j, cost), 0);
    EXPECT_EQ(QRXsetintattrarray(m, "VBasis", 0, n, const_cast<int*>(vbasis.data())), 0);
    EXPECT_EQ(QRXsetintattrarray(m, "CBasis", 0, rows, first.cbasis.data()), 0);
    return solve_qp(m, n, rows);
  };

  EXPECT_EQ(warm_run(0.0, first.vbasis).iters, 0);
  const double cost = 0.01 * first.obj / x[static_cast<std::size_t>(j)];
  const Solved ref = cold_optimum(cost);
  ASSERT_GT(ref.iters, 10);
  const Solved warm = warm_run(cost, first.vbasis);
  EXPECT_NEAR(warm.obj, ref.obj, 1e-6 * std::fabs(ref.obj));
  EXPECT_LE(warm.iters, ref.iters / 10);

  std::vector<int> wide = first.vbasis;
  const auto extra = std::find_if(wide.begin(), wide.end(), [](int v) { return v != 0; });
  ASSERT_NE(extra, wide.end());
  *extra = 0;
  const Solved crashed = warm_run(2 * cost, wide);
  EXPECT_NEAR(crashed.obj, cold_optimum(2 * cost).obj, 1e-6 * std::fabs(ref.obj));
  QRXfreemodel(m);
}

// Q8: min x^2 + y^2 - 5.2x - 2.8y + 8.72 = (x - 2.6)^2 + (y - 1.4)^2, x, y integers in
// [0, 5]: the nearest integer point (3, 1) at 0.16 + 0.16 = 0.32. The nodes start from
// their parent's point.
TEST(QpRelaxation, IntegerPointNearestTheCentre) {
  Env e;
  QRXmodel* m = nullptr;
  double obj[2] = {-5.2, -2.8}, ub[2] = {5, 5};
  char vtype[2] = {'I', 'I'};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "q8", 2, obj, nullptr, ub, vtype, nullptr), 0);
  int q[2] = {0, 1};
  double qv[2] = {1, 1};
  ASSERT_EQ(QRXaddqpterms(m, 2, q, q, qv), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 8.72), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  EXPECT_NEAR(v, 0.32, 1e-9);
  const std::vector<double> x = dbl_array(m, "X", 2);
  EXPECT_NEAR(x[0], 3, 1e-9);
  EXPECT_NEAR(x[1], 1, 1e-9);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- crossover

struct Crossed {
  double obj = 0, iters = 0;
  int vbasisRc = 0;
  bool logged = false;
};

Crossed barrier_qp(const std::string& name, int method, int crossover) {
  Env e;
  EXPECT_EQ(QRXsetintparam(e.env, "Method", method), 0);
  EXPECT_EQ(QRXsetintparam(e.env, "Crossover", crossover), 0);
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + name + ".mps.gz").c_str(), &m), 0);
  testlog::LogLines log;
  QRXenv* menv = QRXgetenv(m);
  EXPECT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  EXPECT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  int status = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  Crossed r;
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &r.obj), 0);
  EXPECT_EQ(QRXgetdblattr(m, "IterCount", &r.iters), 0);
  int vb = 0;
  r.vbasisRc = QRXgetintattrelement(m, "VBasis", 0, &vb);
  r.logged = log.has("Crossover log...");
  QRXfreemodel(m);
  return r;
}

// A barrier QP crossed over on request ends at the simplex's optimum with a basis; by
// default the barrier's point stands without one.
class QpCrossover : public ::testing::TestWithParam<std::string> {};

TEST_P(QpCrossover, BasisOnRequestOnly) {
  const Crossed simplex = barrier_qp(GetParam(), 1, 0);
  const Crossed crossed = barrier_qp(GetParam(), 2, 1);
  EXPECT_TRUE(crossed.logged);
  EXPECT_EQ(crossed.vbasisRc, 0);
  EXPECT_NEAR(crossed.obj, simplex.obj, 1e-8 * std::fabs(simplex.obj));
  EXPECT_LE(crossed.iters, simplex.iters);
  const Crossed plain = barrier_qp(GetParam(), 2, -1);
  EXPECT_FALSE(plain.logged);
  EXPECT_EQ(plain.vbasisRc, QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_NEAR(plain.obj, simplex.obj, 1e-6 * std::fabs(simplex.obj));
}

INSTANTIATE_TEST_SUITE_P(Files, QpCrossover, ::testing::Values("qafiro", "cvxqp1_s"),
                         [](const auto& info) { return info.param; });

// The hand-worked QP above, min x^2 + y^2 - 2x - 4y s.t. x + y <= 2.
QRXmodel* hand_qp(QRXenv* env) {
  QRXmodel* m = nullptr;
  double obj[2] = {-2.0, -4.0};
  EXPECT_EQ(QRXnewmodel(env, &m, "hand", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[2] = {0, 1}, qr[2] = {0, 1};
  double val[2] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, "c"), 0);
  EXPECT_EQ(QRXaddqpterms(m, 2, qr, qr, val), 0);
  return m;
}

// A reset drops every result, the quadratic simplex's basis included: a barrier solve
// without crossover afterwards has no basis, as on a fresh model.
TEST(QpReset, DropsTheSimplexBasis) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Crossover", 1), 0);
  QRXmodel* m = hand_qp(e.env);
  ASSERT_EQ(QRXoptimize(m), 0);
  int vb = -9;
  ASSERT_EQ(QRXgetintattrelement(m, "VBasis", 0, &vb), 0);
  EXPECT_EQ(vb, 0);  // x = 0.5 lies strictly inside its bounds
  ASSERT_EQ(QRXresetmodel(m), 0);
  EXPECT_EQ(QRXgetintattrelement(m, "VBasis", 0, &vb), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Crossover", -1), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double x = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "X", 0, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-6);
  EXPECT_EQ(QRXgetintattrelement(m, "VBasis", 0, &vb), QRX_ERROR_DATA_NOT_AVAILABLE);
  QRXfreemodel(m);
}

// A run whose start is already optimal makes no pivot and still prints its first line:
// min x^2 + y^2 over x, y >= 0 starts, and ends, at (0, 0).
TEST(QpLog, ARunWithoutPivotsPrintsALine) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 0), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 0), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "origin", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int ind[2] = {0, 1};
  double val[2] = {1, 1};
  ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, "c"), 0);
  ASSERT_EQ(QRXaddqpterms(m, 2, ind, ind, val), 0);
  testlog::LogLines log;
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double iters = -1, obj = -1;
  ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_EQ(iters, 0);
  EXPECT_NEAR(obj, 0.0, 1e-12);
  const int header = log.index_of("Iteration    Objective       Primal Inf.    Dual Inf.      Time");
  ASSERT_GE(header, 0);
  ASSERT_LT(header + 1, static_cast<int>(log.lines.size()));
  EXPECT_EQ(log.lines[static_cast<std::size_t>(header) + 1].rfind("       0   ", 0), 0u)
      << log.lines[static_cast<std::size_t>(header) + 1];
  QRXsetlogcallbackfuncenv(menv, nullptr, nullptr);
  QRXfreemodel(m);
}

// An LP forced onto the quadratic road, with primal and dual starts (crossed over from
// the primal start) and without (its linear part solved as an LP for the start).
// LP1: max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18; optimum 36 at (2, 6) with duals
// (0, 1.5, 1). The starts are a point off the optimum and those duals.
class ForcedQpLp : public ::testing::TestWithParam<bool> {};

TEST_P(ForcedQpLp, ReachesTheVertex) {
  const bool starts = GetParam();
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_FORCEQP", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_SPXSTARTUSE", 0), 0);  // both starts kept
  QRXmodel* m = nullptr;
  double obj[2] = {3, 5};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "lp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  const std::vector<std::vector<double>> rows = {{1, 0}, {0, 2}, {3, 2}};
  const double rhs[3] = {4, 12, 18};
  for (int i = 0; i < 3; ++i) {
    int ind[2] = {0, 1};
    double val[2] = {rows[static_cast<std::size_t>(i)][0], rows[static_cast<std::size_t>(i)][1]};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', rhs[i], nullptr), 0);
  }
  ASSERT_EQ(QRXupdatemodel(m), 0);
  if (starts) {
    double pstart[2] = {1, 3}, dstart[3] = {0, 1.5, 1};
    ASSERT_EQ(QRXsetdblattrarray(m, "PStart", 0, 2, pstart), 0);
    ASSERT_EQ(QRXsetdblattrarray(m, "DStart", 0, 3, dstart), 0);
  }
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &v), 0);
  EXPECT_NEAR(v, 36, 36e-9);
  const std::vector<double> x = dbl_array(m, "X", 2);
  EXPECT_NEAR(x[0], 2, 1e-9);
  EXPECT_NEAR(x[1], 6, 1e-9);
  int vb[2];
  EXPECT_EQ(QRXgetintattrarray(m, "VBasis", 0, 2, vb), 0);
  if (starts) {
    // From the start's logical basis each binding row is reached in two pivots on the
    // optimality system: the column that moves, then the row's multiplier.
    double iters = 0;
    ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
    EXPECT_LE(iters, 4);
  }
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Starts, ForcedQpLp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithStarts" : "WithoutStarts"; });

// ---------------------------------------------------------------- verdicts

// A model with one row x + y <= 1, x, y in [0, 1], objective x^2 + y^2 with the
// given changes applied before the solve.
QRXmodel* small_model(QRXenv* env) {
  QRXmodel* m = nullptr;
  double ub[2] = {1, 1};
  EXPECT_EQ(QRXnewmodel(env, &m, "small", 2, nullptr, nullptr, ub, nullptr, nullptr), 0);
  int ind[2] = {0, 1};
  double val[2] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, ind, val, '<', 1.0, nullptr), 0);
  int q[2] = {0, 1};
  double qv[2] = {1, 1};
  EXPECT_EQ(QRXaddqpterms(m, 2, q, q, qv), 0);
  return m;
}

// Crossed bounds end the dual-side start before any pivot; an infeasible linear part
// is found by the primal-side start's LP.
TEST(QpVerdicts, InfeasibleModels) {
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
    QRXmodel* m = small_model(e.env);
    ASSERT_EQ(QRXsetdblattrelement(m, "LB", 0, 2.0), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_INFEASIBLE);
    double iters = -1;
    ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0.0);
    QRXfreemodel(m);
  }
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 0), 0);
    QRXmodel* m = small_model(e.env);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '>', 1.5, nullptr), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_INFEASIBLE);
    double x = 0;
    EXPECT_EQ(QRXgetdblattrelement(m, "X", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
    QRXfreemodel(m);
  }
}

// The iteration limit stops the solve, in the starting LP or in the quadratic steps.
TEST(QpVerdicts, IterationLimitStops) {
  for (const int method : {0, 1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    ASSERT_EQ(QRXsetdblparam(e.env, "IterationLimit", 5), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/cvxqp1_s.mps.gz").c_str(), &m), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, 7);  // ITERATION_LIMIT
    QRXfreemodel(m);
  }
}

// A non-convex objective is refused with 10020 on both roads: the presolve's test
// (Presolve on) and the optimize call's own check (Presolve 0). x^2 + 3xy + y^2 is
// 1/2 x'Hx with H = [2 3; 3 2]: the second pivot 2 - 9/2 = -2.5 needs a shift of 2.5.
TEST(QpVerdicts, NonConvexObjectiveRefused) {
  struct Case {
    int presolve;
    double offdiag;  // x^2 + offdiag xy + y^2
    double diag0;
    const char* text;
  };
  const Case cases[] = {
      {-1, 3.0, 1.0, "Objective Q not PSD (diagonal adjustment of 2.5e+00 would be required)"},
      {0, 3.0, 1.0, "Objective Q not PSD (diagonal adjustment of 2.5e+00 would be required)"},
      {-1, 0.0, -1.0, "Objective Q not PSD (negative diagonal entry)"},
  };
  for (const Case& c : cases) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", c.presolve), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXnewmodel(e.env, &m, "ncvx", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int qr[3] = {0, 1, 0}, qc[3] = {0, 1, 1};
    double qv[3] = {c.diag0, 1.0, c.offdiag};
    ASSERT_EQ(QRXaddqpterms(m, c.offdiag != 0.0 ? 3 : 2, qr, qc, qv), 0);
    EXPECT_EQ(QRXoptimize(m), QRX_ERROR_Q_NOT_PSD);
    EXPECT_NE(std::string(QRXgeterrormsg(e.env)).find(c.text), std::string::npos) << QRXgeterrormsg(e.env);
    QRXfreemodel(m);
  }
}

// ---------------------------------------------------------------- random KKT checks

struct RandomQp {
  int n = 0, m = 0;
  std::vector<double> c, lb, ub, rhs;
  std::vector<char> sense;
  std::vector<std::vector<double>> a;  // dense rows
  std::vector<std::vector<double>> h;  // dense symmetric H of 1/2 x'Hx
};

// Q = L L' with a sparse random L; boxes around a point x0 that every row admits.
RandomQp make_random(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RandomQp p;
  p.n = 6 + static_cast<int>(rng() % 10);
  p.m = 2 + static_cast<int>(rng() % 6);
  const int n = p.n;
  std::vector<double> x0(static_cast<std::size_t>(n));
  p.c.resize(static_cast<std::size_t>(n));
  p.lb.resize(static_cast<std::size_t>(n));
  p.ub.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    x0[j] = 2 * u(rng);
    p.lb[j] = x0[j] - 1 - std::fabs(3 * u(rng));
    p.ub[j] = x0[j] + 1 + std::fabs(3 * u(rng));
    p.c[j] = 5 * u(rng);
  }
  const int r = std::max(1, n / 2);
  std::vector<std::vector<double>> l(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(r), 0.0));
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < r; ++k)
      if (rng() % 3 == 0) l[j][k] = u(rng);
  p.h.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < r; ++k) p.h[i][j] += 2.0 * l[i][k] * l[j][k];
  for (int i = 0; i < p.m; ++i) {
    std::vector<double> row(static_cast<std::size_t>(n), 0.0);
    double act = 0;
    for (int j = 0; j < n; ++j)
      if (rng() % 2 == 0) {
        row[j] = u(rng);
        act += row[j] * x0[j];
      }
    const int kind = static_cast<int>(rng() % 4);
    const char s = kind == 0 ? '=' : kind == 1 ? '>' : '<';
    p.sense.push_back(s);
    p.rhs.push_back(s == '=' ? act : s == '<' ? act + std::fabs(u(rng)) : act - std::fabs(u(rng)));
    p.a.push_back(row);
  }
  return p;
}

QRXmodel* load_random(QRXenv* env, const RandomQp& p) {
  QRXmodel* m = nullptr;
  std::vector<double> c = p.c, lb = p.lb, ub = p.ub;
  EXPECT_EQ(QRXnewmodel(env, &m, "random", p.n, c.data(), lb.data(), ub.data(), nullptr, nullptr), 0);
  for (int i = 0; i < p.m; ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < p.n; ++j)
      if (p.a[i][j] != 0.0) ind.push_back(j), val.push_back(p.a[i][j]);
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), p.sense[i], p.rhs[i], nullptr), 0);
  }
  std::vector<int> qr, qc;
  std::vector<double> qv;
  for (int i = 0; i < p.n; ++i)
    for (int j = i; j < p.n; ++j) {
      const double v = i == j ? 0.5 * p.h[i][i] : p.h[i][j];
      if (v != 0.0) qr.push_back(i), qc.push_back(j), qv.push_back(v);
    }
  EXPECT_EQ(QRXaddqpterms(m, static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data()), 0);
  return m;
}

class RandomKkt : public ::testing::TestWithParam<unsigned> {};

// Stationarity c + Hx - A'Pi - RC = 0, primal feasibility, the signs of Pi and RC, and
// complementarity, all from the model data; Method 0 and 1 agree on the objective.
TEST_P(RandomKkt, OptimalityConditionsHold) {
  const RandomQp p = make_random(GetParam());
  double objs[2] = {0, 0};
  const double tol = 1e-6;
  for (const int method : {0, 1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* m = load_random(e.env, p);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objs[method]), 0);
    const auto x = dbl_array(m, "X", p.n);
    const auto rc = dbl_array(m, "RC", p.n);
    const auto pi = dbl_array(m, "Pi", p.m);
    const auto slack = dbl_array(m, "Slack", p.m);
    double obj = 0;
    for (int j = 0; j < p.n; ++j) {
      double grad = p.c[j];
      for (int k = 0; k < p.n; ++k) grad += p.h[j][k] * x[k];
      obj += p.c[j] * x[j];
      for (int k = 0; k < p.n; ++k) obj += 0.5 * x[j] * p.h[j][k] * x[k];
      for (int i = 0; i < p.m; ++i) grad -= p.a[i][j] * pi[i];
      EXPECT_NEAR(grad, rc[j], tol * (1 + std::fabs(p.c[j]))) << "stationarity " << j;
      EXPECT_GE(x[j], p.lb[j] - tol);
      EXPECT_LE(x[j], p.ub[j] + tol);
      if (x[j] > p.lb[j] + tol) {
        EXPECT_LE(rc[j], tol) << "rc sign at " << j;
      }
      if (x[j] < p.ub[j] - tol) {
        EXPECT_GE(rc[j], -tol) << "rc sign at " << j;
      }
    }
    EXPECT_NEAR(obj, objs[method], 1e-8 * (1 + std::fabs(obj)));
    for (int i = 0; i < p.m; ++i) {
      double act = 0;
      for (int j = 0; j < p.n; ++j) act += p.a[i][j] * x[j];
      EXPECT_NEAR(slack[i], p.rhs[i] - act, tol);
      if (p.sense[i] == '<') {
        EXPECT_GE(slack[i], -tol);
        EXPECT_LE(pi[i], tol);
      } else if (p.sense[i] == '>') {
        EXPECT_LE(slack[i], tol);
        EXPECT_GE(pi[i], -tol);
      } else {
        EXPECT_NEAR(slack[i], 0.0, tol);
      }
      EXPECT_NEAR(pi[i] * slack[i], 0.0, tol * (1 + std::fabs(pi[i])));
    }
    QRXfreemodel(m);
  }
  EXPECT_NEAR(objs[0], objs[1], 1e-7 * (1 + std::fabs(objs[0])));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKkt, ::testing::Range(1u, 13u));

}  // namespace

// ---------------------------------------------------------------- sensitivity ranges

// The statuses of the optimal basis, columns then rows.
std::vector<int> statuses(QRXmodel* m, int n, int rows) {
  std::vector<int> s(static_cast<std::size_t>(n + rows));
  EXPECT_EQ(QRXgetintattrarray(m, "VBasis", 0, n, s.data()), 0);
  EXPECT_EQ(QRXgetintattrarray(m, "CBasis", 0, rows, s.data() + n), 0);
  return s;
}

// Each finite end of each range is checked by solving again with the one value set just
// inside it (the optimal basis stays) and just outside it (the basis changes).
struct SaKind {
  const char* low;
  const char* up;
  const char* value;  // the attribute the range is about
  bool rows;
};

void check_ranges(QRXmodel* m, const std::string& name) {
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int n = 0, rows = 0;
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  ASSERT_EQ(QRXgetintattr(m, "NumConstrs", &rows), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  const std::vector<int> base = statuses(m, n, rows);
  const SaKind kinds[] = {{"SAObjLow", "SAObjUp", "Obj", false},
                          {"SALBLow", "SALBUp", "LB", false},
                          {"SAUBLow", "SAUBUp", "UB", false},
                          {"SARHSLow", "SARHSUp", "RHS", true}};
  int checked = 0;
  for (const SaKind& k : kinds) {
    ASSERT_EQ(QRXoptimize(m), 0);
    const int count = k.rows ? rows : n;
    const std::vector<double> lo = dbl_array(m, k.low, count), hi = dbl_array(m, k.up, count);
    const std::vector<double> orig = dbl_array(m, k.value, count);
    for (int j = 0; j < count; ++j) {
      const double l = lo[static_cast<std::size_t>(j)], h = hi[static_cast<std::size_t>(j)];
      const double v = orig[static_cast<std::size_t>(j)];
      ASSERT_LE(l, h) << name << " " << k.low << " " << j;
      const auto solve_at = [&](double value) {
        EXPECT_EQ(QRXsetdblattrelement(m, k.value, j, value), 0);
        EXPECT_EQ(QRXoptimize(m), 0);
        int status = 0;
        EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
        std::vector<int> s = status == QRX_OPTIMAL ? statuses(m, n, rows) : std::vector<int>{};
        EXPECT_EQ(QRXsetdblattrelement(m, k.value, j, v), 0);
        return s;
      };
      for (const int side : {-1, 1}) {
        const double end = side < 0 ? l : h;
        if (std::fabs(end) >= 1e100) continue;
        const double delta = 1e-5 * (1 + std::fabs(end));
        const std::string at = name + " " + k.value + "[" + std::to_string(j) + "] end " + std::to_string(end);
        if (h - l > 4 * delta) {
          EXPECT_EQ(solve_at(end - side * delta), base) << at << " inside";
        }
        EXPECT_NE(solve_at(end + side * delta), base) << at << " outside";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  EXPECT_EQ(statuses(m, n, rows), base);
}

// QP1 (the hand-worked model above) and hs21 of tests/data/qp.
TEST(QpSensitivity, RangesHoldTheBasis) {
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
    QRXmodel* m = nullptr;
    double obj[2] = {-2.0, -4.0};
    ASSERT_EQ(QRXnewmodel(e.env, &m, "qp1", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, '<', 2.0, "c"), 0);
    int q[2] = {0, 1};
    double qv[2] = {1.0, 1.0};
    ASSERT_EQ(QRXaddqpterms(m, 2, q, q, qv), 0);
    check_ranges(m, "qp1");
    QRXfreemodel(m);
  }
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 1), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/hs21.mps.gz").c_str(), &m), 0);
    check_ranges(m, "hs21");
    QRXfreemodel(m);
  }
}
