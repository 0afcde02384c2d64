// Convex QPs by the barrier through the public header: hand-worked models with
// off-diagonal terms (the separable road), the convexity verdicts with their texts,
// the published QPs of tests/data/qp, and seeded QPs checked against the optimality
// conditions and the simplex.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "log_lines.h"
#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

// An environment whose log lines are collected.
struct Env {
  QRXenv* env = nullptr;
  testlog::LogLines log;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &log), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

bool log_contains(const testlog::LogLines& log, const std::string& part) {
  for (const auto& l : log.lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::vector<double> dbl_array(QRXmodel* m, const char* name, int len) {
  std::vector<double> v(static_cast<std::size_t>(len));
  EXPECT_EQ(QRXgetdblattrarray(m, name, 0, len, v.data()), 0) << name;
  return v;
}

// A small QP in rows; q holds (row, col, coefficient) in the form of QRXaddqpterms.
struct Qp {
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::string senses;
  std::vector<double> rhs;
  std::vector<int> qr, qc;
  std::vector<double> qv;
};

QRXmodel* load(QRXenv* env, const Qp& p) {
  Qp c = p;
  const int n = static_cast<int>(p.obj.size());
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &m, "qp", n, c.obj.data(), c.lb.data(), c.ub.data(), nullptr, nullptr), 0);
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j)
      if (p.rows[i][static_cast<std::size_t>(j)] != 0) {
        ind.push_back(j);
        val.push_back(p.rows[i][static_cast<std::size_t>(j)]);
      }
    EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), p.senses[i], p.rhs[i], nullptr),
              0);
  }
  EXPECT_EQ(QRXaddqpterms(m, static_cast<int>(c.qv.size()), c.qr.data(), c.qc.data(), c.qv.data()), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

// min x^2 + xy + y^2 - 3x - 3y; x + y <= 1: the free optimum (1, 1) is cut off; on the
// row x = y = 1/2, and 2x + y - 3 = pi gives pi = -1.5.
Qp round_bowl() { return {{-3, -3}, {-QRX_INFINITY, -QRX_INFINITY}, {QRX_INFINITY, QRX_INFINITY}, {{1, 1}}, "<", {1},
                          {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}; }
// min x1^2 + 2 x1 x2 + x2^2 - 2 x1; x1 - x2 <= 1; 0 <= x <= 3: (x1 + x2)^2 - 2 x1 is
// least at x1 + x2 = 1 with x2 = 0; the row is active with pi = 0 (its slack is 0 but
// the gradient 2(x1 + x2) - 2 = 0 needs no dual), rc2 = 2(x1 + x2) = 2.
// Active rows with zero duals are not strictly complementary: the interior point meets
// them only like the square root of the complementarity, and the finish on the active
// set must still bring x to kPointTol.
constexpr double kPointTol = 1e-5;
Qp rank_one() { return {{-2, 0}, {0, 0}, {3, 3}, {{1, -1}}, "<", {1}, {0, 0, 1}, {0, 1, 1}, {1, 2, 1}}; }

struct RoadCase {
  const char* name;
  int method;
  int presolve;
};

class SeparableRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(SeparableRoad, HandWorkedOptima) {
  const RoadCase& rc = GetParam();
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", rc.method), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", rc.presolve), 0);
    QRXmodel* m = load(e.env, round_bowl());
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -2.25, 1e-6);
    const auto x = dbl_array(m, "X", 2);
    EXPECT_NEAR(x[0], 0.5, 1e-5);
    EXPECT_NEAR(x[1], 0.5, 1e-5);
    EXPECT_NEAR(dbl_array(m, "Pi", 1)[0], -1.5, 1e-5);
    QRXfreemodel(m);
  }
  {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", rc.method), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", rc.presolve), 0);
    QRXmodel* m = load(e.env, rank_one());
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -1, 1e-6);
    const auto x = dbl_array(m, "X", 2);
    const auto rcs = dbl_array(m, "RC", 2);
    EXPECT_NEAR(x[0], 1, kPointTol);
    EXPECT_NEAR(x[1], 0, kPointTol);
    EXPECT_NEAR(rcs[0], 0, kPointTol);
    EXPECT_NEAR(rcs[1], 2, kPointTol);
    int nv = 0, nc = 0;
    ASSERT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
    ASSERT_EQ(QRXgetintattr(m, "NumConstrs", &nc), 0);
    EXPECT_EQ(nv, 2);
    EXPECT_EQ(nc, 1);
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, SeparableRoad,
                         ::testing::Values(RoadCase{"barrier_nopre", 2, 0}, RoadCase{"barrier_pre", 2, -1},
                                           RoadCase{"default_nopre", -1, 0}, RoadCase{"default_pre", -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// max -(x1 + x2)^2 + 2 x1; x1 - x2 <= 1; 0 <= x <= 3: rank_one turned round, 1 at
// (1, 0); the reduced costs change sign with the sense: RC (0, -2), the row's Pi 0.
TEST(SeparableRoadMax, DegenerateRowInMaximisation) {
  for (const int presolve : {0, -1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", presolve), 0);
    Qp q = rank_one();
    q.obj = {2, 0};
    for (double& v : q.qv) v = -v;
    QRXmodel* m = load(e.env, q);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 1, 1e-6) << presolve;
    const auto x = dbl_array(m, "X", 2), rcs = dbl_array(m, "RC", 2);
    EXPECT_NEAR(x[0], 1, kPointTol) << presolve;
    EXPECT_NEAR(x[1], 0, kPointTol) << presolve;
    EXPECT_NEAR(rcs[0], 0, kPointTol) << presolve;
    EXPECT_NEAR(rcs[1], -2, kPointTol) << presolve;
    EXPECT_NEAR(dbl_array(m, "Pi", 1)[0], 0, kPointTol) << presolve;
    QRXfreemodel(m);
  }
}

// ---------------------------------------------------------------- verdicts

struct VerdictCase {
  const char* name;
  Qp qp;
  int presolve;
  const char* text;  // in QRXgetmerrormsg
};

class ConvexityVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ConvexityVerdict, RefusedWithText) {
  const VerdictCase& c = GetParam();
  for (const int method : {2, -1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", c.presolve), 0);
    QRXmodel* m = load(e.env, c.qp);
    EXPECT_EQ(QRXoptimize(m), 10020);
    const std::string msg = QRXgetmerrormsg(m);
    EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    EXPECT_NE(msg.find("Set NonConvex parameter to 2 to solve model."), std::string::npos) << msg;
    QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ConvexityVerdict,
    ::testing::Values(
        // min -x^2 on [0, 1]
        VerdictCase{"negative_diagonal", {{0}, {0}, {1}, {}, "", {}, {0}, {0}, {-1}}, 0,
                    "Objective Q not PSD (negative diagonal entry)."},
        // min xy on [-1, 1]^2: H = [[0, 1/2], [1/2, 0]] needs 1/4, then 1
        VerdictCase{"bilinear", {{0, 0}, {-1, -1}, {1, 1}, {}, "", {}, {0}, {1}, {1}}, 0,
                    "diagonal adjustment of 1.0e+00 would be required"},
        VerdictCase{"bilinear_presolve", {{0, 0}, {-1, -1}, {1, 1}, {}, "", {}, {0}, {1}, {1}}, -1,
                    "diagonal adjustment of 1.0e+00 would be required"}),
    [](const auto& info) { return std::string(info.param.name); });

// min x^2 + 2xy + (1 - 1e-7) y^2 - 2x; x + y >= 1; 0 <= x, y <= 2: the last pivot of
// H = [[2, 2], [2, 2 - 2e-7]] is -2e-7, within PSDTol 1e-6. (x + y)^2 - 2x is least
// at (1, 0) with -1.
Qp near_psd() { return {{-2, 0}, {0, 0}, {2, 2}, {{1, 1}}, ">", {1}, {0, 0, 1}, {0, 1, 1}, {1, 2, 1 - 1e-7}}; }

TEST(NearlyPsd, AcceptedWithinPsdTolAndUserModelKept) {
  for (const int method : {2, -1})
  for (const int presolve : {0, -1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", presolve), 0);
    QRXmodel* m = load(e.env, near_psd());
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -1, 1e-6);
    const auto x = dbl_array(m, "X", 2);
    EXPECT_NEAR(x[0], 1, kPointTol);  // the row x + y >= 1 is active with pi = 0
    EXPECT_NEAR(x[1], 0, kPointTol);
    EXPECT_TRUE(log_contains(e.log, "diagonal adjustment of 2.0e-07")) << presolve;
    int nq = 0;
    ASSERT_EQ(QRXgetq(m, &nq, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(nq, 3);
    std::vector<int> r(3), c(3);
    std::vector<double> v(3);
    ASSERT_EQ(QRXgetq(m, &nq, r.data(), c.data(), v.data()), 0);
    const Qp q = near_psd();
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(r[t], q.qr[t]);
      EXPECT_EQ(c[t], q.qc[t]);
      EXPECT_DOUBLE_EQ(v[t], q.qv[t]);
    }
    int nv = 0;
    ASSERT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
    EXPECT_EQ(nv, 2);
    QRXfreemodel(m);
  }
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
  ASSERT_EQ(QRXsetdblparam(e.env, "PSDTol", 1e-8), 0);
  QRXmodel* m = load(e.env, near_psd());
  EXPECT_EQ(QRXoptimize(m), 10020);
  EXPECT_NE(std::string(QRXgetmerrormsg(m)).find("diagonal adjustment of 2.0e-07 would be required"),
            std::string::npos)
      << QRXgetmerrormsg(m);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- published QPs

double qp_optimum(const std::string& name) { return testdata::published_optimum("qp", name); }

struct FileCase {
  std::string name;
  int method;
  int presolve;
};

class PublishedQpBarrier : public ::testing::TestWithParam<FileCase> {};

TEST_P(PublishedQpBarrier, ReachesItsOptimum) {
  const FileCase& c = GetParam();
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", c.method), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", c.presolve), 0);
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

std::vector<FileCase> file_cases() {
  std::vector<FileCase> out;
  for (const char* name : {"hs21", "qafiro", "cvxqp1_s"})
    for (const int presolve : {0, -1}) {
      out.push_back({name, 2, presolve});
      out.push_back({name, -1, presolve});
    }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, PublishedQpBarrier, ::testing::ValuesIn(file_cases()), [](const auto& info) {
  const FileCase& c = info.param;
  return c.name + (c.method == 2 ? "_barrier" : "_default") + (c.presolve == 0 ? "_nopre" : "_pre");
});

// Numerically hard QPs: second-difference rows whose multipliers are in the hundreds of
// millions (liswet7), range rows with a tiny diagonal Q beside row coefficients of 1000
// (stadat1), an off-diagonal Q whose separable form has dense columns (cvxqp3_m). Each
// must reach its published optimum at defaults and by Method 2, with and without
// presolve, on one thread and on four.
struct HardCase {
  std::string name;
  int method;
  int presolve;
  int threads;
};

class HardQpBarrier : public ::testing::TestWithParam<HardCase> {};

TEST_P(HardQpBarrier, ReachesItsOptimum) {
  const HardCase& c = GetParam();
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", c.method), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", c.presolve), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", c.threads), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/qp/" + c.name + ".mps.gz").c_str(), &m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  const double opt = qp_optimum(c.name);
  EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
  // liswet7's large multipliers are the solution's, not a diverging dual: the first run
  // finishes without a homogeneous restart or a second run.
  if (c.name == "liswet7") {
    EXPECT_FALSE(log_contains(e.log, "could not finish"));
  }
  QRXfreemodel(m);
}

std::vector<HardCase> hard_cases() {
  std::vector<HardCase> out;
  for (const char* name : {"liswet7", "stadat1", "cvxqp3_m"})
    for (const int method : {-1, 2})
      for (const int presolve : {0, 1})
        for (const int threads : {1, 4}) out.push_back({name, method, presolve, threads});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, HardQpBarrier, ::testing::ValuesIn(hard_cases()), [](const auto& info) {
  const HardCase& c = info.param;
  return c.name + (c.method == 2 ? "_barrier" : "_default") + (c.presolve == 0 ? "_nopre" : "_pre") + "_t" +
         std::to_string(c.threads);
});

// ---------------------------------------------------------------- seeded QPs

// Q = 2 L L' with sparse L of rank n/2, rows around a feasible point; scale multiplies
// the rows and the objective of odd columns to make the model badly scaled. Half-bounded
// columns along the null space of Q can make a model unbounded (seed 3 is): the seeds
// used give bounded models.
struct RandomQp {
  int n = 0, m = 0;
  std::vector<double> c, lb, ub, rhs;
  std::vector<std::vector<double>> a, h;
  std::string sense;
};

RandomQp make_random(unsigned seed, double scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  RandomQp p;
  p.n = 6 + static_cast<int>(rng() % 8);
  p.m = 2 + static_cast<int>(rng() % 4);
  std::vector<double> x0(static_cast<std::size_t>(p.n));
  for (int j = 0; j < p.n; ++j) {
    const int kind = static_cast<int>(rng() % 3);
    p.lb.push_back(kind == 0 ? -QRX_INFINITY : -1 - std::fabs(u(rng)));
    p.ub.push_back(kind == 1 ? QRX_INFINITY : 1 + std::fabs(u(rng)));
    x0[static_cast<std::size_t>(j)] = 0.5 * u(rng);
    p.c.push_back(5 * u(rng) * (j % 2 ? scale : 1.0));
  }
  const int r = std::max(1, p.n / 2);
  std::vector<std::vector<double>> l(static_cast<std::size_t>(p.n), std::vector<double>(static_cast<std::size_t>(r)));
  for (int j = 0; j < p.n; ++j)
    for (int k = 0; k < r; ++k)
      if (rng() % 3 == 0) l[j][k] = u(rng) * (j % 2 ? scale : 1.0);
  p.h.assign(static_cast<std::size_t>(p.n), std::vector<double>(static_cast<std::size_t>(p.n), 0.0));
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j < p.n; ++j)
      for (int k = 0; k < r; ++k) p.h[i][j] += 2.0 * l[i][k] * l[j][k];
  for (int i = 0; i < p.m; ++i) {
    std::vector<double> row(static_cast<std::size_t>(p.n), 0.0);
    double act = 0;
    for (int j = 0; j < p.n; ++j)
      if (rng() % 2 == 0) {
        row[j] = u(rng) * (i % 2 ? scale : 1.0);
        act += row[j] * x0[j];
      }
    const int kind = static_cast<int>(rng() % 4);
    const char s = kind == 0 ? '=' : kind == 1 ? '>' : '<';
    p.sense.push_back(s);
    const double gap = std::fabs(u(rng)) * (i % 2 ? scale : 1.0);
    p.rhs.push_back(s == '=' ? act : s == '<' ? act + gap : act - gap);
    p.a.push_back(row);
  }
  return p;
}

QRXmodel* load_random(QRXenv* env, const RandomQp& p) {
  Qp q;
  q.obj = p.c;
  q.lb = p.lb;
  q.ub = p.ub;
  q.rows = p.a;
  q.senses = p.sense;
  q.rhs = p.rhs;
  for (int i = 0; i < p.n; ++i)
    for (int j = i; j < p.n; ++j) {
      const double v = i == j ? 0.5 * p.h[i][i] : p.h[i][j];
      if (v != 0.0) q.qr.push_back(i), q.qc.push_back(j), q.qv.push_back(v);
    }
  return load(env, q);
}

struct SeedCase {
  unsigned seed;
  double scale;
};

class RandomBarrierQp : public ::testing::TestWithParam<SeedCase> {};

// Stationarity c + Hx - A'pi - rc = 0, feasibility and the signs of the duals, in user
// units from the model data; the barrier's objective agrees with the simplex's.
TEST_P(RandomBarrierQp, OptimalityConditionsAndSimplexAgree) {
  const SeedCase& sc = GetParam();
  const RandomQp p = make_random(sc.seed, sc.scale);
  double objs[2] = {0, 0};
  for (const int method : {1, 2}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* m = load_random(e.env, p);
    ASSERT_EQ(QRXoptimize(m), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << "Method " << method;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objs[method - 1]), 0);
    if (method == 1) {
      QRXfreemodel(m);
      continue;
    }
    const auto x = dbl_array(m, "X", p.n);
    const auto rc = dbl_array(m, "RC", p.n);
    const auto pi = dbl_array(m, "Pi", p.m);
    double cmax = 1;
    for (double v : p.c) cmax = std::max(cmax, std::fabs(v));
    const double tol = 1e-5 * cmax;
    for (int j = 0; j < p.n; ++j) {
      double grad = p.c[j];
      for (int k = 0; k < p.n; ++k) grad += p.h[j][k] * x[k];
      for (int i = 0; i < p.m; ++i) grad -= p.a[i][j] * pi[i];
      EXPECT_NEAR(grad, rc[j], tol) << "stationarity " << j;
      EXPECT_GE(x[j], p.lb[j] - 1e-5);
      EXPECT_LE(x[j], p.ub[j] + 1e-5);
      if (x[j] > p.lb[j] + 1e-4) {
        EXPECT_LE(rc[j], tol) << "rc sign at " << j;
      }
      if (x[j] < p.ub[j] - 1e-4) {
        EXPECT_GE(rc[j], -tol) << "rc sign at " << j;
      }
    }
    for (int i = 0; i < p.m; ++i) {
      double act = 0, amax = 1;
      for (int j = 0; j < p.n; ++j) {
        act += p.a[i][j] * x[j];
        amax = std::max(amax, std::fabs(p.a[i][j]));
      }
      const double ftol = 1e-5 * amax;
      if (p.sense[i] == '<') {
        EXPECT_LE(act, p.rhs[i] + ftol);
      }
      if (p.sense[i] == '>') {
        EXPECT_GE(act, p.rhs[i] - ftol);
      }
      if (p.sense[i] == '=') {
        EXPECT_NEAR(act, p.rhs[i], ftol);
      }
      if (p.sense[i] == '<') {
        EXPECT_LE(pi[i], tol);
      }
      if (p.sense[i] == '>') {
        EXPECT_GE(pi[i], -tol);
      }
    }
    QRXfreemodel(m);
  }
  EXPECT_NEAR(objs[0], objs[1], 1e-6 * (1 + std::fabs(objs[0])));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomBarrierQp,
                         ::testing::Values(SeedCase{1, 1}, SeedCase{2, 1}, SeedCase{9, 1}, SeedCase{4, 1},
                                           SeedCase{5, 1}, SeedCase{6, 1}, SeedCase{7, 1e3}, SeedCase{8, 1e-3}),
                         [](const auto& info) {
                           return "seed" + std::to_string(info.param.seed) + (info.param.scale == 1 ? "" : "_scaled");
                         });

// ---------------------------------------------------------------- the dual QP

// Shifted lower bounds, an '=' row and a '>' row: min x^2 + xy + y^2 + z^2 - 5x - 8y
// - z; 1 <= x <= 4, 0.5 <= y <= 5, -1 <= z <= 0.25; x + 2y <= 6; x - y + z = -0.5;
// y + z >= 1.
Qp shifted_box() {
  return {{-5, -8, -1},           {1, 0.5, -1},     {4, 5, 0.25}, {{1, 2, 0}, {1, -1, 1}, {0, 1, 1}},
          "<=>",                  {6, -0.5, 1},     {0, 0, 1, 2}, {0, 1, 1, 2},
          {1, 1, 1, 1}};
}

struct DualCase {
  const char* name;
  unsigned seed;  // 0: the hand-made model below, else a seeded one
  Qp qp;
};

class PreDualQp : public ::testing::TestWithParam<DualCase> {};

// PreDual 1 solves the dual of the presolved QP and maps its result back: the same
// point, duals and objective as the primal road.
TEST_P(PreDualQp, SameResultAsPrimal) {
  const DualCase& c = GetParam();
  std::vector<double> x[2], pi[2], rc[2];
  double obj[2] = {0, 0};
  int n = 0, m = 0;
  for (const int predual : {0, 1}) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "Presolve", -1), 0);
    ASSERT_EQ(QRXsetintparam(e.env, "PreDual", predual), 0);
    QRXmodel* model = c.seed ? load_random(e.env, make_random(c.seed, 1)) : load(e.env, c.qp);
    ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL) << "PreDual " << predual;
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj[predual]), 0);
    ASSERT_EQ(QRXgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(QRXgetintattr(model, "NumConstrs", &m), 0);
    x[predual] = dbl_array(model, "X", n);
    rc[predual] = dbl_array(model, "RC", n);
    pi[predual] = dbl_array(model, "Pi", m);
    QRXfreemodel(model);
  }
  EXPECT_NEAR(obj[0], obj[1], 1e-6 * (1 + std::fabs(obj[0])));
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(x[0][j], x[1][j], 1e-5 * (1 + std::fabs(x[0][j]))) << "X " << j;
    EXPECT_NEAR(rc[0][j], rc[1][j], 1e-5 * (1 + std::fabs(rc[0][j]))) << "RC " << j;
  }
  for (int i = 0; i < m; ++i) EXPECT_NEAR(pi[0][i], pi[1][i], 1e-5 * (1 + std::fabs(pi[0][i]))) << "Pi " << i;
}

INSTANTIATE_TEST_SUITE_P(Models, PreDualQp,
                         ::testing::Values(DualCase{"round_bowl", 0, round_bowl()}, DualCase{"rank_one", 0, rank_one()},
                                           DualCase{"near_psd", 0, near_psd()},
                                           DualCase{"shifted_box", 0, shifted_box()}, DualCase{"seed1", 1, {}},
                                           DualCase{"seed2", 2, {}}, DualCase{"seed5", 5, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// min x^2 + f(y) subject to x + y >= 2, f convex through (0, 0), (1, 0.5), (2, 2),
// (4, 6). By hand: on y in [1, 2], f(y) = 0.5 + 1.5 (y - 1) and x = 2 - y, so
// -2 (2 - y) + 1.5 = 0 gives y = 1.25, x = 0.75 and 0.5625 + 0.875 = 1.4375. The
// barrier is the only method for it: presolve writes f as linear pieces, whatever
// Presolve and Method ask.
TEST(PiecewiseLinearQp, HandWorkedOptimum) {
  for (const int presolve : {0, -1})
    for (const int method : {-1, 1, 2}) {
      SCOPED_TRACE("Presolve " + std::to_string(presolve) + ", Method " + std::to_string(method));
      Env e;
      ASSERT_EQ(QRXsetintparam(e.env, "Presolve", presolve), 0);
      ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
      QRXmodel* model = nullptr;
      double lb[] = {-1e100, 0}, ub[] = {1e100, 4};
      ASSERT_EQ(QRXnewmodel(e.env, &model, "pwlqp", 2, nullptr, lb, ub, nullptr, nullptr), 0);
      int ind[] = {0, 1};
      double val[] = {1, 1};
      ASSERT_EQ(QRXaddconstr(model, 2, ind, val, '>', 2.0, nullptr), 0);
      int q[] = {0};
      double qv[] = {1};
      ASSERT_EQ(QRXaddqpterms(model, 1, q, q, qv), 0);
      double px[] = {0, 1, 2, 4}, py[] = {0, 0.5, 2, 6};
      ASSERT_EQ(QRXsetpwlobj(model, 1, 4, px, py), 0);
      ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
      int status = 0;
      ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
      ASSERT_EQ(status, QRX_OPTIMAL);
      double obj = 0;
      ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, 1.4375, 1e-6);
      const std::vector<double> x = dbl_array(model, "X", 2);
      EXPECT_NEAR(x[0], 0.75, 1e-5);
      EXPECT_NEAR(x[1], 1.25, 1e-5);
      if (method == 1) EXPECT_TRUE(e.log.has("Warning: Only barrier available for QP models with PWL obj."));
      QRXfreemodel(model);
    }
}

}  // namespace
