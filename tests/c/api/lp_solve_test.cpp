// LP solves end to end through the public header: the netlib models of tests/data to
// their published optima, a small model with every result worked by hand, and the
// certificates of infeasible and unbounded models checked for what they prove.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "netlib_optima.h"
#include "quiet_env.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

using Env = testenv::QuietEnv;

using testdata::Known;
using testdata::netlib_optima;

class Netlib : public ::testing::TestWithParam<int> {};

// Every netlib model of tests/data reaches its published optimum (relative 1e-6)
// with the dual simplex (Method 1) and the primal simplex (Method 0).
TEST_P(Netlib, SolvesToThePublishedOptimum) {
  const int method = GetParam();
  const auto known = netlib_optima();
  ASSERT_FALSE(known.empty());
  for (const Known& k : known) {
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Method", method), 0);
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + k.name + ".mps.gz").c_str(), &model), 0) << k.name;
    const int rc = QRXoptimize(model);
    if (rc == QRX_ERROR_NOT_SUPPORTED) {
      const std::string why = QRXgetmerrormsg(model);
      QRXfreemodel(model);
      GTEST_SKIP() << "Method " << method << ": " << why;
    }
    ASSERT_EQ(rc, 0) << k.name << ": " << QRXgetmerrormsg(model);
    int status = 0;
    double obj = 0;
    EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL) << k.name;
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - k.optimum), 1e-6 * std::fabs(k.optimum)) << k.name << ": " << obj;
    QRXfreemodel(model);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Netlib, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "dual" : "primal"; });

// pilot ends with violations inside the tolerances yet large enough to cost its
// objective the sixth digit, on scaled data and on data left unscaled (ScaleFlag 0)
// alike; the continuation in user units brings both simplex methods to the published
// optimum (CPLEX column of the netlib table) to 1e-8. Parameters: Method, ScaleFlag.
class Pilot : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Pilot, ReachesThePublishedOptimumToEightDigits) {
  Env e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", std::get<0>(GetParam())), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "ScaleFlag", std::get<1>(GetParam())), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/lp/pilot.mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
  int status = 0;
  double obj = 0, bound = 1, dual = 1;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_LE(std::fabs(obj - -557.48972928), 1e-8 * 557.48972928) << obj;
  EXPECT_EQ(QRXgetdblattr(model, "BoundVio", &bound), 0);
  EXPECT_EQ(QRXgetdblattr(model, "DualVio", &dual), 0);
  EXPECT_LE(bound, 1e-9);
  EXPECT_LE(dual, 1e-9);
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(Methods, Pilot, ::testing::Combine(::testing::Values(1, 0), ::testing::Values(-1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                           return std::string(std::get<0>(i.param) == 1 ? "dual" : "primal") +
                                  (std::get<1>(i.param) == 0 ? "_unscaled" : "");
                         });

// The 128-bit work area reaches the same optima (the smaller models, to keep it quick;
// pilot4 stays quick because the 128-bit run starts from the basis the double phase found).
TEST(Netlib128, SolvesToThePublishedOptimum) {
  for (const Known& k : netlib_optima()) {
    if (k.name != "afiro" && k.name != "kb2" && k.name != "e226" && k.name != "recipe" && k.name != "pilot4") continue;
    Env e;
    ASSERT_EQ(QRXsetintparam(e.env, "Quad", 1), 0);
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + k.name + ".mps.gz").c_str(), &model), 0) << k.name;
    ASSERT_EQ(QRXoptimize(model), 0) << k.name << ": " << QRXgetmerrormsg(model);
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - k.optimum), 1e-6 * std::fabs(k.optimum)) << k.name << ": " << obj;
    QRXfreemodel(model);
  }
}

// ---------------------------------------------------------------- small models

struct Model {
  Env e;
  QRXmodel* model = nullptr;
  int n = 0, m = 0;
  std::vector<std::vector<double>> rows;
  std::vector<char> senses;
  std::vector<double> rhs, lb, ub, obj;
  int sense = 1;

  void load() {
    n = static_cast<int>(obj.size());
    m = static_cast<int>(rows.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      for (int i = 0; i < m; ++i)
        if (rows[i][j] != 0) {
          ind.push_back(i);
          val.push_back(rows[i][j]);
        }
      len.push_back(static_cast<int>(ind.size()) - beg.back());
    }
    ASSERT_EQ(QRXloadmodel(e.env, &model, "small", n, m, sense, 0.0, obj.data(), senses.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, nullptr,
                           nullptr),
              0);
  }
  ~Model() { QRXfreemodel(model); }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model, "Status", &s), 0);
    return s;
  }
  std::vector<double> get(const char* name, int count) {
    std::vector<double> v(count, -7.0);
    EXPECT_EQ(QRXgetdblattrarray(model, name, 0, count, v.data()), 0) << name << ": " << QRXgetmerrormsg(model);
    return v;
  }
  double get(const char* name) {
    double v = -7.0;
    EXPECT_EQ(QRXgetdblattr(model, name, &v), 0) << name << ": " << QRXgetmerrormsg(model);
    return v;
  }
};

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-9 * (1 + std::fabs(want[k]))) << what << "[" << k << "]";
}

// max 3x + 2y + z  s.t.  x + y + z <= 4,  x - y >= -1,  x + z = 3,  0 <= x <= 2,  y, z >= 0.
// Worked by hand: x = 2, y = 1, z = 1 with y, z and the slack of the '>' row basic.
void mixed(Model& md) {
  md.sense = QRX_MAXIMIZE;
  md.obj = {3, 2, 1};
  md.lb = {0, 0, 0};
  md.ub = {2, 1e100, 1e100};
  md.rows = {{1, 1, 1}, {1, -1, 0}, {1, 0, 1}};
  md.senses = {'<', '>', '='};
  md.rhs = {4, -1, 3};
  md.load();
}

TEST(LpSolve, MaximisationWithEveryResultWorkedByHand) {
  Model md;
  mixed(md);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
  expect_near(md.get("X", 3), {2, 1, 1}, "X");
  expect_near(md.get("Slack", 3), {0, -2, 0}, "Slack");
  expect_near(md.get("RC", 3), {2, 0, 0}, "RC");
  expect_near(md.get("Pi", 3), {2, 0, -1}, "Pi");
  std::vector<int> vb(3), cb(3);
  ASSERT_EQ(QRXgetintattrarray(md.model, "VBasis", 0, 3, vb.data()), 0);
  ASSERT_EQ(QRXgetintattrarray(md.model, "CBasis", 0, 3, cb.data()), 0);
  EXPECT_EQ(vb, (std::vector<int>{-2, 0, 0}));
  EXPECT_EQ(cb[0], -1);
  EXPECT_EQ(cb[1], 0);
  EXPECT_EQ(cb[2], -1);
  int solcount = 0;
  ASSERT_EQ(QRXgetintattr(md.model, "SolCount", &solcount), 0);
  EXPECT_EQ(solcount, 1);
  // The quality routine reads the same values through the attributes: the signs of Pi
  // and RC agree with c = A'Pi + RC and with the senses of the rows.
  for (const char* q : {"ConstrVio", "BoundVio", "ConstrResidual", "DualVio", "DualResidual"})
    EXPECT_LE(md.get(q), 1e-12) << q;
  // Ranging: objective ranges from the reduced costs and the tableau rows, bound and
  // right-hand-side ranges from the ratio tests of the basic values (see lp tests).
  const double iters = md.get("IterCount");
  expect_near(md.get("SAObjLow", 3), {1, 0, -1e100}, "SAObjLow");
  expect_near(md.get("SAObjUp", 3), {1e100, 1e100, 3}, "SAObjUp");
  expect_near(md.get("SARHSLow", 3), {3, -1e100, 2}, "SARHSLow");
  expect_near(md.get("SARHSUp", 3), {6, 1, 4}, "SARHSUp");
  expect_near(md.get("SAUBLow", 3), {0, 1, 1}, "SAUBLow");
  expect_near(md.get("SAUBUp", 3), {3, 1e100, 1e100}, "SAUBUp");
  // Reading the ranges changes no figure of the finished solve.
  EXPECT_EQ(md.get("IterCount"), iters);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
  EXPECT_NEAR(md.get("KappaExact"), 6.0, 1e-9);
}

TEST(LpSolve, ResultsWaitForASolveOfTheCurrentModel) {
  Model md;
  mixed(md);
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(md.model, "X", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(QRXsetdblattrelement(md.model, "UB", 0, 1.5), 0);
  ASSERT_EQ(QRXupdatemodel(md.model), 0);
  EXPECT_EQ(QRXgetdblattrelement(md.model, "X", 0, &x), QRX_ERROR_DATA_NOT_AVAILABLE);
  QRXsvec v{0, nullptr, nullptr};
  EXPECT_EQ(QRXBinvj(md.model, 0, &v), QRX_ERROR_DATA_NOT_AVAILABLE);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  EXPECT_NEAR(md.get("ObjVal"), 8.0, 1e-9);  // x = 1.5, y = 1, z = 1.5
}

// Infeasible models: the Farkas dual y has y_i >= 0 on '<' rows and y_i <= 0 on '>'
// rows, so every feasible x satisfies y'Ax <= y'b; the proof value is the amount by
// which the bounds alone keep y'Ax above y'b: min over the box of y'Ax minus y'b > 0.
struct CertCase {
  const char* name;
  int sense;
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::vector<char> senses;
  std::vector<double> rhs;
};

class Infeasible : public ::testing::TestWithParam<CertCase> {};

// Both simplex methods leave a certificate: the dual its leaving row, the primal the
// multipliers of its phase-one costs.
TEST_P(Infeasible, FarkasCertificateProvesIt) {
  for (int method : {1, 0}) {
    SCOPED_TRACE(method);
    const CertCase& c = GetParam();
    Model md;
    md.sense = c.sense;
    md.obj = c.obj;
    md.lb = c.lb;
    md.ub = c.ub;
    md.rows = c.rows;
    md.senses = c.senses;
    md.rhs = c.rhs;
    md.load();
    // The certificate comes from the simplex: a verdict of presolve is solved again.
    ASSERT_EQ(QRXsetintparam(QRXgetenv(md.model), "InfUnbdInfo", 1), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(md.model), "Method", method), 0);
    ASSERT_EQ(QRXoptimize(md.model), 0);
    ASSERT_EQ(md.status(), QRX_INFEASIBLE);
    const std::vector<double> y = md.get("FarkasDual", md.m);
    const double proof = md.get("FarkasProof");
    double yb = 0;
    for (int i = 0; i < md.m; ++i) {
      if (md.senses[i] == '<') {
        EXPECT_GE(y[i], -1e-12) << i;
      }
      if (md.senses[i] == '>') {
        EXPECT_LE(y[i], 1e-12) << i;
      }
      yb += y[i] * md.rhs[i];
    }
    double least = 0;
    for (int j = 0; j < md.n; ++j) {
      double a = 0;
      for (int i = 0; i < md.m; ++i) a += y[i] * md.rows[i][j];
      if (a > 1e-12) least += a * md.lb[j];
      if (a < -1e-12) least += a * md.ub[j];
    }
    EXPECT_GT(proof, 1e-9);
    EXPECT_NEAR(least - yb, proof, 1e-9 * (1 + proof));
    // The certificate is read once and kept.
    EXPECT_EQ(md.get("FarkasDual", md.m), y);
    double r = 0;
    EXPECT_EQ(QRXgetdblattrelement(md.model, "UnbdRay", 0, &r), QRX_ERROR_DATA_NOT_AVAILABLE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Infeasible,
    ::testing::Values(CertCase{"opposite_rows", 1, {1, 1}, {0, 0}, {10, 10}, {{1, 1}, {1, 1}}, {'<', '>'}, {1, 3}},
                      CertCase{"equality_beyond_bounds",
                               -1,
                               {1, -1},
                               {0, 0},
                               {2, 1},
                               {{1, -1}, {1, 1}},
                               {'=', '<'},
                               {5, 10}},
                      // An improving ray (x) but no feasible point: the dual simplex
                      // finds the ray, the feasibility check the certificate.
                      CertCase{"infeasible_with_a_ray",
                               1,
                               {-1, 0},
                               {0, 0},
                               {1e100, 1e100},
                               {{0, 1}},
                               {'<'},
                               {-1}},
                      CertCase{"three_rows",
                               1,
                               {1, 2, 3},
                               {0, 0, 0},
                               {4, 4, 4},
                               {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}},
                               {'>', '>', '<'},
                               {3, 3, 5}}),
    [](const ::testing::TestParamInfo<CertCase>& i) { return std::string(i.param.name); });

// Unbounded models: the ray r keeps every row (a r <= 0 on '<', >= 0 on '>', = 0 on
// '='), respects the bound directions and improves the objective.
class Unbounded : public ::testing::TestWithParam<CertCase> {};

TEST_P(Unbounded, RayImprovesWithoutLimit) {
  const CertCase& c = GetParam();
  Model md;
  md.sense = c.sense;
  md.obj = c.obj;
  md.lb = c.lb;
  md.ub = c.ub;
  md.rows = c.rows;
  md.senses = c.senses;
  md.rhs = c.rhs;
  md.load();
  // The ray comes from the simplex: a verdict of presolve is solved again.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(md.model), "InfUnbdInfo", 1), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(md.status(), QRX_UNBOUNDED);
  const std::vector<double> r = md.get("UnbdRay", md.n);
  double cr = 0, size = 0;
  for (int j = 0; j < md.n; ++j) {
    cr += md.obj[j] * r[j];
    size += std::fabs(r[j]);
    if (md.lb[j] > -1e30) {
      EXPECT_GE(r[j], -1e-12) << j;
    }
    if (md.ub[j] < 1e30) {
      EXPECT_LE(r[j], 1e-12) << j;
    }
  }
  EXPECT_GT(size, 0.0);
  EXPECT_LT(c.sense * cr, -1e-12);
  for (int i = 0; i < md.m; ++i) {
    double a = 0;
    for (int j = 0; j < md.n; ++j) a += md.rows[i][j] * r[j];
    if (md.senses[i] == '<') {
      EXPECT_LE(a, 1e-12) << i;
    }
    if (md.senses[i] == '>') {
      EXPECT_GE(a, -1e-12) << i;
    }
    if (md.senses[i] == '=') {
      EXPECT_NEAR(a, 0.0, 1e-12) << i;
    }
  }
  double y = 0;
  EXPECT_EQ(QRXgetdblattrelement(md.model, "FarkasDual", 0, &y), QRX_ERROR_DATA_NOT_AVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Unbounded,
    ::testing::Values(CertCase{"two_columns", 1, {-1, -1}, {0, 0}, {1e100, 1e100}, {{1, -1}}, {'<'}, {1}},
                      CertCase{"free_column", -1, {1, 0}, {-1e100, 0}, {1e100, 3}, {{1, -1}}, {'>'}, {-1}},
                      CertCase{"equality_pair",
                               1,
                               {-1, 0, 1},
                               {0, 0, 0},
                               {1e100, 1e100, 1e100},
                               {{1, -1, 0}, {0, 1, -2}},
                               {'=', '<'},
                               {1, 4}}),
    [](const ::testing::TestParamInfo<CertCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- warm starts

int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
  return 0;
}

// Log lines of env go to *lines (and not to the console). 0 or the first error.
int capture_log(QRXenv* env, std::vector<std::string>* lines) {
  if (int rc = QRXsetintparam(env, "OutputFlag", 1); rc != 0) return rc;
  if (int rc = QRXsetintparam(env, "LogToConsole", 0); rc != 0) return rc;
  return QRXsetlogcallbackfuncenv(env, collect, lines);
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST(LpWarmStart, AnOptimalBasisGivenBackSolvesWithoutIterations) {
  Model solved;
  mixed(solved);
  ASSERT_EQ(QRXoptimize(solved.model), 0);
  std::vector<int> vb(3), cb(3);
  ASSERT_EQ(QRXgetintattrarray(solved.model, "VBasis", 0, 3, vb.data()), 0);
  ASSERT_EQ(QRXgetintattrarray(solved.model, "CBasis", 0, 3, cb.data()), 0);
  Model md;
  mixed(md);
  ASSERT_EQ(QRXsetintattrarray(md.model, "VBasis", 0, 3, vb.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(md.model, "CBasis", 0, 3, cb.data()), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_EQ(md.get("IterCount"), 0.0);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
  expect_near(md.get("X", 3), {2, 1, 1}, "X");
}

// A basis whose slack is nonbasic on a row without a finite right-hand side is dropped,
// also when the data is held scaled from the solve before (that row's scale is 2^-10).
TEST(LpWarmStart, ANonbasicSlackOnAnInfiniteRhsDiscardsTheBasis) {
  Model md;
  md.sense = QRX_MAXIMIZE;
  md.obj = {1, 1};
  md.lb = {0, 0};
  md.ub = {4, 4};
  md.rows = {{1e3, 1e3}, {1, 2}};
  md.senses = {'<', '<'};
  md.rhs = {1e30, 6};
  md.load();
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 5.0, 1e-9);
  std::vector<std::string> lines;
  QRXenv* menv = QRXgetenv(md.model);
  ASSERT_EQ(capture_log(menv, &lines), 0);
  // A bound change the work area takes in place: the data stays scaled.
  ASSERT_EQ(QRXsetdblattrelement(md.model, "UB", 1, 3.5), 0);
  ASSERT_EQ(QRXupdatemodel(md.model), 0);
  int vb[] = {0, -2}, cb[] = {-1, 0};
  ASSERT_EQ(QRXsetintattrarray(md.model, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(md.model, "CBasis", 0, 2, cb), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  EXPECT_TRUE(has_line(lines, "Warning: nonbasic slack with infinite rhs, warm-start basis discarded\n"));
  EXPECT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 5.0, 1e-9);
}

// Solves the mixed model by `method` from the primal start x, its log lines in *lines.
void solve_from_pstart(Model& md, int method, std::vector<double> x, std::vector<std::string>* lines) {
  mixed(md);
  QRXenv* menv = QRXgetenv(md.model);
  ASSERT_EQ(capture_log(menv, lines), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Method", method), 0);
  ASSERT_EQ(QRXsetdblattrarray(md.model, "PStart", 0, 3, x.data()), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
}

TEST(LpWarmStart, StartsTheSimplexCannotUseAreDiscardedWithALine) {
  Model md;
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(solve_from_pstart(md, 1, {2, 1, 1}, &lines));
  EXPECT_TRUE(has_line(lines, "LP warm-start: discard starts\n"));
  EXPECT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
}

// The primal simplex starts from primal start values: values away from their bounds
// become superbasic (the line counts them), and a start at the optimum ends in at most
// that many iterations.
TEST(LpWarmStart, APrimalStartLeadsThePrimalSimplex) {
  Model md;
  std::vector<std::string> lines;
  ASSERT_NO_FATAL_FAILURE(solve_from_pstart(md, 0, {2, 1, 1}, &lines));
  int supers = -1;
  for (const std::string& l : lines)
    if (std::sscanf(l.c_str(), "Primal warm-start: %d superbasic variables.", &supers) == 1) break;
  EXPECT_GE(supers, 1);
  EXPECT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
  EXPECT_LE(md.get("IterCount"), supers);
  expect_near(md.get("X", 3), {2, 1, 1}, "X");
}

// A primal run stopped while start values are still superbasic reports them: the point
// is the start, and its slacks match it.
TEST(LpWarmStart, AStoppedPrimalRunReportsItsSuperbasicValues) {
  Model md;
  mixed(md);
  QRXenv* menv = QRXgetenv(md.model);
  ASSERT_EQ(QRXsetintparam(menv, "Method", 0), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "IterationLimit", 0), 0);
  double x[] = {1, 0.5, 2};
  ASSERT_EQ(QRXsetdblattrarray(md.model, "PStart", 0, 3, x), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  ASSERT_EQ(md.status(), 7);  // iteration limit
  expect_near(md.get("X", 3), {1, 0.5, 2}, "X");
  expect_near(md.get("Slack", 3), {0.5, -1.5, 0}, "Slack");
}

TEST(LpWarmStart, ADualStartLeadsTheDualSimplex) {
  Model md;
  mixed(md);
  QRXenv* menv = QRXgetenv(md.model);
  ASSERT_EQ(QRXsetintparam(menv, "Method", 1), 0);
  double pi[] = {2, 0, -1};
  ASSERT_EQ(QRXsetdblattrarray(md.model, "DStart", 0, 3, pi), 0);
  ASSERT_EQ(QRXoptimize(md.model), 0);
  EXPECT_EQ(md.status(), QRX_OPTIMAL);
  EXPECT_NEAR(md.get("ObjVal"), 9.0, 1e-9);
  expect_near(md.get("Pi", 3), {2, 0, -1}, "Pi");
}

// A solve stopped by a limit or by the cutoff reports its status with the "Stopped"
// closing line, and an objective of 1e100 in the direction of the sense.
struct LimitCase {
  const char* name;
  const char* param;
  double value;
  int status;
  const char* line;
};

class LpLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LpLimits, EndWithTheirStatusAndLines) {
  const LimitCase& c = GetParam();
  Env e;
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/afiro.mps.gz").c_str(), &model), 0);
  std::vector<std::string> lines;
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(capture_log(menv, &lines), 0);
  ASSERT_EQ(QRXsetdblparam(menv, c.param, c.value), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, c.status);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind(c.status == QRX_OPTIMAL ? "Solved in " : "Stopped in ", 0), 0u);
  EXPECT_EQ(lines.back(), c.line);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  if (c.status == QRX_OPTIMAL) {
    EXPECT_NEAR(obj, -464.75314286, 1e-6);
  } else {
    EXPECT_EQ(obj, 1e100);
  }
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(
    Afiro, LpLimits,
    ::testing::Values(LimitCase{"iterations", "IterationLimit", 0, 7, "Iteration limit reached\n"},
                      LimitCase{"cutoff_below_optimum", "Cutoff", -500, 6, "Model objective exceeds cutoff\n"},
                      LimitCase{"cutoff_above_optimum", "Cutoff", -400, QRX_OPTIMAL,
                                "Optimal objective -4.647531429e+02\n"}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// Seeded random LPs: every outcome comes with what proves it. Optimal: x within the
// rows and bounds, Pi and RC of the right signs, and c'x = Pi'b + RC'x (with Pi zero on
// slack rows); infeasible: the Farkas certificate; unbounded: the ray.
TEST(LpSolve, SeededRandomModelsProveTheirOutcomes) {
  std::mt19937 g(2026);
  int counts[6] = {};
  for (int t = 0; t < 150; ++t) {
    Model md;
    const int n = 3 + static_cast<int>(g() % 20), m = 2 + static_cast<int>(g() % 12);
    md.sense = g() % 2 ? 1 : -1;
    for (int j = 0; j < n; ++j) {
      md.obj.push_back(static_cast<double>(static_cast<int>(g() % 21) - 10));
      md.lb.push_back(g() % 5 == 0 ? -1e100 : 0.0);
      md.ub.push_back(g() % 3 == 0 ? 1e100 : static_cast<double>(1 + g() % 10));
    }
    for (int i = 0; i < m; ++i) {
      std::vector<double> row(n, 0.0);
      for (int j = 0; j < n; ++j)
        if (g() % 3 == 0) row[j] = static_cast<double>(static_cast<int>(g() % 19) - 9);
      md.rows.push_back(row);
      md.senses.push_back("<>="[g() % 3]);
      md.rhs.push_back(static_cast<double>(static_cast<int>(g() % 30) - 5));
    }
    md.load();
    // The proofs come from the simplex: a verdict of presolve is solved again for them.
    ASSERT_EQ(QRXsetintparam(QRXgetenv(md.model), "InfUnbdInfo", 1), 0);
    ASSERT_EQ(QRXoptimize(md.model), 0) << "model " << t << ": " << QRXgetmerrormsg(md.model);
    const int status = md.status();
    ASSERT_TRUE(status == QRX_OPTIMAL || status == QRX_INFEASIBLE || status == QRX_UNBOUNDED) << t;
    ++counts[status];
    if (status == QRX_OPTIMAL) {
      const auto x = md.get("X", n), rc = md.get("RC", n), pi = md.get("Pi", m);
      double cx = 0, dual = 0;
      for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], md.lb[j] - 1e-9) << t;
        EXPECT_LE(x[j], md.ub[j] + 1e-9) << t;
        cx += md.obj[j] * x[j];
        dual += rc[j] * x[j];
        // Minimisation form: a positive reduced cost holds a variable at its lower bound.
        const double d = md.sense * rc[j];
        if (d > 1e-9) {
          EXPECT_NEAR(x[j], md.lb[j], 1e-9) << t;
        }
        if (d < -1e-9) {
          EXPECT_NEAR(x[j], md.ub[j], 1e-9) << t;
        }
      }
      for (int i = 0; i < m; ++i) {
        double a = 0;
        for (int j = 0; j < n; ++j) a += md.rows[i][j] * x[j];
        if (md.senses[i] != '>') {
          EXPECT_LE(a, md.rhs[i] + 1e-9) << t;
        }
        if (md.senses[i] != '<') {
          EXPECT_GE(a, md.rhs[i] - 1e-9) << t;
        }
        const double y = md.sense * pi[i];
        if (md.senses[i] == '<') {
          EXPECT_LE(y, 1e-9) << t;
        }
        if (md.senses[i] == '>') {
          EXPECT_GE(y, -1e-9) << t;
        }
        if (std::fabs(y) > 1e-9) {
          EXPECT_NEAR(a, md.rhs[i], 1e-9) << t;
        }
        dual += pi[i] * md.rhs[i];
      }
      EXPECT_NEAR(cx, md.get("ObjVal"), 1e-9 * (1 + std::fabs(cx))) << t;
      EXPECT_NEAR(cx, dual, 1e-7 * (1 + std::fabs(cx))) << t;
    } else if (status == QRX_INFEASIBLE) {
      const auto y = md.get("FarkasDual", m);
      double least = 0;
      for (int i = 0; i < m; ++i) least -= y[i] * md.rhs[i];
      for (int j = 0; j < n; ++j) {
        double a = 0;
        for (int i = 0; i < m; ++i) a += y[i] * md.rows[i][j];
        if (a > 1e-12) {
          ASSERT_GT(md.lb[j], -1e30) << t;
          least += a * md.lb[j];
        } else if (a < -1e-12) {
          ASSERT_LT(md.ub[j], 1e30) << t;
          least += a * md.ub[j];
        }
      }
      EXPECT_GT(least, 1e-9) << t;
      EXPECT_NEAR(least, md.get("FarkasProof"), 1e-7 * (1 + least)) << t;
    } else {
      const auto r = md.get("UnbdRay", n);
      double cr = 0;
      for (int j = 0; j < n; ++j) cr += md.obj[j] * r[j];
      EXPECT_LT(md.sense * cr, -1e-9) << t;
    }
  }
  // The draw gives every outcome.
  EXPECT_GT(counts[QRX_OPTIMAL], 10);
  EXPECT_GT(counts[QRX_INFEASIBLE], 10);
  EXPECT_GT(counts[QRX_UNBOUNDED], 10);
}

// ---------------------------------------------------------------- changes after a solve

// A badly scaled LP (row and column magnitudes 1e-2 to 1e2 apart) with columns bounded
// only above (stored negated), free and boxed columns: feasible at x0 and bounded by its
// costs. The solve leaves it scaled; every change must be seen in the caller's units.
void badly_scaled(Model& md, int method) {
  std::mt19937 g(97);
  std::uniform_real_distribution<double> U(0, 1);
  const int n = 24, m = 16;
  std::vector<double> x0(n), rowExp(m), colExp(n);
  for (int i = 0; i < m; ++i) rowExp[i] = static_cast<int>(g() % 5) - 2;
  for (int j = 0; j < n; ++j) colExp[j] = static_cast<int>(g() % 5) - 2;
  for (int j = 0; j < n; ++j) {
    const double u = std::round(10 * U(g)) + 1;
    if (j % 5 == 0) {  // bounded only above, its cost holds it there
      md.obj.push_back(-1 - std::round(4 * U(g)));
      md.lb.push_back(-1e100);
      md.ub.push_back(u);
      x0[j] = u - 2 * U(g);
    } else if (j % 5 == 1) {  // free, no cost
      md.obj.push_back(0);
      md.lb.push_back(-1e100);
      md.ub.push_back(1e100);
      x0[j] = 4 * U(g) - 2;
    } else {
      md.obj.push_back(std::round(10 * U(g)) - 5);
      md.lb.push_back(-std::round(3 * U(g)));
      md.ub.push_back(u);
      x0[j] = md.lb[j] + (u - md.lb[j]) * U(g);
    }
  }
  for (int i = 0; i < m; ++i) {
    std::vector<double> row(n, 0.0);
    double a = 0;
    for (int j = 0; j < n; ++j)
      if (g() % 3 == 0 || j == i || j == i + m / 2) {
        row[j] = (g() % 2 ? 1 : -1) * (1 + std::round(8 * U(g)) / 4) * std::pow(10.0, rowExp[i] + colExp[j]);
        a += row[j] * x0[j];
      }
    const char sense = "<>="[i % 3];
    const double slack = std::pow(10.0, rowExp[i]);
    md.rows.push_back(row);
    md.senses.push_back(sense);
    md.rhs.push_back(sense == '<' ? a + slack : (sense == '>' ? a - slack : a));
  }
  md.load();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(md.model), "Method", method), 0);
}

struct ChangeCase {
  const char* name;
  void (*apply)(QRXmodel*);
};

const ChangeCase kChanges[] = {
    {"upper_bound_of_a_negated_column", [](QRXmodel* m) { QRXsetdblattrelement(m, "UB", 0, 2.5); }},
    {"free_column_bounded_above", [](QRXmodel* m) { QRXsetdblattrelement(m, "UB", 1, 0.25); }},
    {"boxed_column_loses_its_lower_bound", [](QRXmodel* m) {
       QRXsetdblattrelement(m, "Obj", 2, -1);
       QRXsetdblattrelement(m, "LB", 2, -QRX_INFINITY);
     }},
    {"lower_bound", [](QRXmodel* m) { QRXsetdblattrelement(m, "LB", 14, 0.5); }},
    {"coefficient", [](QRXmodel* m) {
       int c[] = {4, 7}, v[] = {4, 3};
       double val[] = {250.0, -0.03};
       QRXchgcoeffs(m, 2, c, v, val);
     }},
    {"rhs", [](QRXmodel* m) {
       double r = 0;
       QRXgetdblattrelement(m, "RHS", 5, &r);
       QRXsetdblattrelement(m, "RHS", 5, r - 0.5 * std::fabs(r) - 0.01);
     }},
    {"objective", [](QRXmodel* m) { QRXsetdblattrelement(m, "Obj", 7, 40.0); }},
    {"added_row", [](QRXmodel* m) {
       int ind[] = {2, 3, 7, 8};
       double val[] = {1e2, 1e2, 1e2, 1e2};
       QRXaddconstr(m, 4, ind, val, '<', 50.0, nullptr);
     }},
    {"added_column", [](QRXmodel* m) {
       int ind[] = {0, 6, 9};
       double val[] = {1e-2, -30, 4};
       QRXaddvar(m, 3, ind, val, -6.0, 0.0, 3.0, 'C', nullptr);
     }},
    {"deleted_row", [](QRXmodel* m) {
       int ind[] = {2};
       QRXdelconstrs(m, 1, ind);
     }},
};

class LpResolve : public ::testing::TestWithParam<std::tuple<ChangeCase, int>> {};

// Solve, change, solve again, change a bound, solve again: each answer equals that of
// a fresh model with the same changes, and is feasible in the caller's units.
TEST_P(LpResolve, ChangesAfterASolveMatchAFreshModel) {
  const ChangeCase& c = std::get<0>(GetParam());
  const int method = std::get<1>(GetParam());
  Model solved, fresh;
  badly_scaled(solved, method);
  badly_scaled(fresh, method);
  ASSERT_EQ(QRXoptimize(solved.model), 0);
  ASSERT_EQ(solved.status(), QRX_OPTIMAL);
  const double before = solved.get("ObjVal");
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? c.name : "then the bound of column 9");
    for (QRXmodel* m : {solved.model, fresh.model}) {
      if (step == 0)
        c.apply(m);
      else
        QRXsetdblattrelement(m, "UB", 9, 1.0);
      ASSERT_EQ(QRXupdatemodel(m), 0);
    }
    ASSERT_EQ(QRXoptimize(solved.model), 0) << QRXgetmerrormsg(solved.model);
    ASSERT_EQ(QRXoptimize(fresh.model), 0) << QRXgetmerrormsg(fresh.model);
    ASSERT_EQ(solved.status(), QRX_OPTIMAL);
    ASSERT_EQ(fresh.status(), QRX_OPTIMAL);
    const double want = fresh.get("ObjVal");
    EXPECT_NEAR(solved.get("ObjVal"), want, 1e-7 * (1 + std::fabs(want)));
    if (step == 0 && std::string(c.name) != "deleted_row") {
      EXPECT_GT(std::fabs(want - before), 1e-6) << "the change does not move the optimum";
    }
    // The point in the caller's units: the objective it gives, and its bounds and rows.
    int n = 0, m = 0;
    ASSERT_EQ(QRXgetintattr(solved.model, "NumVars", &n), 0);
    ASSERT_EQ(QRXgetintattr(solved.model, "NumConstrs", &m), 0);
    const auto x = solved.get("X", n), obj = solved.get("Obj", n), lb = solved.get("LB", n),
               ub = solved.get("UB", n), rhs = solved.get("RHS", m);
    double cx = 0;
    for (int j = 0; j < n; ++j) {
      cx += obj[j] * x[j];
      EXPECT_GE(x[j], lb[j] - 1e-6) << "x" << j;
      EXPECT_LE(x[j], ub[j] + 1e-6) << "x" << j;
    }
    EXPECT_NEAR(cx, want, 1e-7 * (1 + std::fabs(want)));
    std::vector<char> senses(m);
    ASSERT_EQ(QRXgetcharattrarray(solved.model, "Sense", 0, m, senses.data()), 0);
    for (int i = 0; i < m; ++i) {
      double a = 0;
      for (int j = 0; j < n; ++j) {
        double v = 0;
        ASSERT_EQ(QRXgetcoeff(solved.model, i, j, &v), 0);
        a += v * x[j];
      }
      if (senses[i] != '>') {
        EXPECT_LE(a, rhs[i] + 1e-6) << "row " << i;
      }
      if (senses[i] != '<') {
        EXPECT_GE(a, rhs[i] - 1e-6) << "row " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, LpResolve, ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Values(1, 0)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 1 ? "_dual" : "_primal");
                         });

}  // namespace
