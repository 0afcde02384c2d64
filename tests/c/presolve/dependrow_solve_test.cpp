// Dependent rows and single-row integer models through QRXoptimize: the summary line,
// the optimum and the point with PreDepRow on and off, infeasibility proved before any
// simplex iteration, knapsack and Diophantine MIPs solved in presolve, and the netlib
// models reaching their optima with every PreDepRow setting.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

namespace {

// Checks through the public C API that dropping dependent rows in presolve changes neither the
// optimum nor the infeasibility verdict. A fixture starts an environment, builds a small model
// from dense rows and captures its log, so a test can compare status, objective, point and log
// lines. Parameters are set on the model's own environment, so they come after the build and
// before the solve. A second, separate suite reads known optima from a table and solves each
// listed netlib model once per PreDepRow setting, resetting it in between.
const std::string kData = QRX_TEST_DATA_DIR;

class Solve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  // gtest calls this even after a fatal failure in SetUp or the test, so model_ may still be null
  // here. The model goes before the environment it was created in.
  void TearDown() override {
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  // An ASSERT in here leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. A null vtype passes no type array.
  void build(int sense, std::vector<double> c, std::vector<double> lb, std::vector<double> ub, const char* vtype,
             const std::vector<std::vector<double>>& rows, const std::vector<char>& senses, std::vector<double> rhs) {
    const int n = static_cast<int>(c.size());
    std::string types = vtype ? vtype : "";
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", n, c.data(), lb.data(), ub.data(), vtype ? types.data() : nullptr,
                          nullptr),
              0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      // Rows are given dense but added sparse: {0, 1, 3, 2, 1} becomes indices 1 to 4 with values
      // 1, 3, 2, 1.
      for (int j = 0; j < n; ++j)
        if (rows[i][j] != 0) ind.push_back(j), val.push_back(rows[i][j]);
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), senses[i], rhs[i], nullptr),
                0);
    }
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", sense), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    QRXenv* menv = QRXgetenv(model_);
    // The callback keeps a pointer to log_, which outlives the model because members are destroyed
    // after TearDown.
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, &testlog::LogLines::callback, &log_), 0);
  }
  int solve() {
    // ASSERT needs a void function, so helpers that return a value use EXPECT and carry on.
    EXPECT_EQ(QRXoptimize(model_), 0);
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  double dbl(const char* name) {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0);
    return v;
  }
  std::vector<double> x() {
    int n = 0;
    QRXgetintattr(model_, "NumVars", &n);
    std::vector<double> v(n);
    EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, n, v.data()), 0);
    return v;
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  testlog::LogLines log_;
};

class DependentRows : public Solve, public ::testing::WithParamInterface<int> {
 protected:
  // min x1 + 2x2 + 3x3 + 2x4 + x5 over two equality rows, their sum, and a '<' row.
  void five(double sum_rhs) {
    build(1, {1, 2, 3, 2, 1}, {0, 0, 0, 0, 0}, {10, 10, 10, 10, 10}, nullptr,
          {{1, 1, 2, 1, 0}, {0, 1, 3, 2, 1}, {1, 2, 5, 3, 1}, {1, 1, 1, 1, 1}}, {'=', '=', '=', '<'},
          {10, 12, sum_rhs, 15});
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "PreDepRow", GetParam()), 0);
  }
};

TEST_P(DependentRows, TheSumRowGoesAndTheOptimumStays) {
  ASSERT_NO_FATAL_FAILURE(five(22));
  ASSERT_EQ(solve(), QRX_OPTIMAL);
  // The point (2, 0, 4, 0, 0) costs 2 x 1 + 4 x 3 = 14.
  EXPECT_NEAR(dbl("ObjVal"), 14, 1e-9);
  const std::vector<double> v = x();
  const double expect[] = {2, 0, 4, 0, 0};
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(v[j], expect[j], 1e-9) << j;
  // Tested both ways: the line must appear with PreDepRow 1 and be absent with 0.
  EXPECT_EQ(log_.has("Presolve removed 1 rows and 0 columns"), GetParam() == 1);
}

TEST_P(DependentRows, AnInconsistentSumIsInfeasible) {
  // The first two rows add up to 10 + 12 = 22, so 23 contradicts them.
  ASSERT_NO_FATAL_FAILURE(five(23));
  EXPECT_EQ(solve(), QRX_INFEASIBLE);
  if (GetParam() == 1) {
    EXPECT_EQ(dbl("IterCount"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(PreDepRow, DependentRows, ::testing::Values(0, 1),
                         [](const auto& info) { return "PreDepRow" + std::to_string(info.param); });

TEST_F(Solve, AKnapsackMipIsSolvedInPresolve) {
  // The point (4, 1, 0) uses 2 x 4 + 3 x 1 = 11, the whole capacity, and earns 12 + 4 = 16.
  ASSERT_NO_FATAL_FAILURE(build(-1, {3, 4, 5}, {0, 0, 0}, {5, 5, 5}, "III", {{2, 3, 4}}, {'<'}, {11}));
  // The MIP road presolves only when a single solution is kept.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "PoolSolutions", 1), 0);
  ASSERT_EQ(solve(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 16, 1e-9);
  const std::vector<double> v = x();
  EXPECT_NEAR(v[0], 4, 1e-9);
  EXPECT_NEAR(v[1], 1, 1e-9);
  EXPECT_NEAR(v[2], 0, 1e-9);
  EXPECT_TRUE(log_.has("Presolve: All rows and columns removed"));
}

TEST_F(Solve, AnEvenEqualityWithAnOddRightHandSideIsInfeasible) {
  // The left side is even at every integer point, yet fractions such as (1, 0.75, 0) reach 5, so
  // integrality alone makes this infeasible.
  ASSERT_NO_FATAL_FAILURE(build(1, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, "BBB", {{2, 4, 6}}, {'='}, {5}));
  EXPECT_EQ(solve(), QRX_INFEASIBLE);
}

// Every netlib model of tests/data reaches its optimum with each PreDepRow setting.
struct NetlibCase {
  std::string name;
  double optimum;
};

// Skips the header line, then takes the set, the name and, after three ignored fields, the
// optimum. Only netlib rows reach std::stod, which throws on text that is not a number.
std::vector<NetlibCase> netlib() {
  std::vector<NetlibCase> out;
  std::ifstream in(kData + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string set, name, skip, opt;
    std::getline(ss, set, '\t');
    std::getline(ss, name, '\t');
    for (int k = 0; k < 3; ++k) std::getline(ss, skip, '\t');
    std::getline(ss, opt, '\t');
    if (set == "netlib") out.push_back({name, std::stod(opt)});
  }
  return out;
}

class DepRowNetlib : public ::testing::TestWithParam<NetlibCase> {};

TEST_P(DepRowNetlib, SameOptimumWithEverySetting) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  const std::string path = kData + "/netlib/" + GetParam().name + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(env, path.c_str(), &model), 0);
  for (int setting : {0, 1, -1}) {
    // Discards the previous solve's result, so each setting has to find the optimum itself.
    ASSERT_EQ(QRXresetmodel(model), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "PreDepRow", setting), 0);
    ASSERT_EQ(QRXoptimize(model), 0);
    int status = 0;
    QRXgetintattr(model, "Status", &status);
    EXPECT_EQ(status, QRX_OPTIMAL) << setting;
    double obj = 0;
    QRXgetdblattr(model, "ObjVal", &obj);
    // The tolerance scales with the optimum: 1000 allows an error of about 0.001.
    EXPECT_NEAR(obj, GetParam().optimum, 1e-6 * (1 + std::fabs(GetParam().optimum))) << setting;
  }
  QRXfreemodel(model);
  QRXfreeenv(env);
}

// The model name becomes the test name, so it must be unique and use only characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(TestData, DepRowNetlib, ::testing::ValuesIn(netlib()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
