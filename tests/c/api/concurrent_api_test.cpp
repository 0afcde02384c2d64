// The concurrent optimizers through the interface: the concurrent LP's plans, log
// lines, winner and result against a plain dual solve, and the concurrent MIP's merged
// result on a small MIPLIB model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Log {
  std::vector<std::string> lines;
  static int collect(char* msg, void* data) {
    static_cast<Log*>(data)->lines.emplace_back(msg);
    return 0;
  }
  int count(const std::string& prefix) const {
    int c = 0;
    for (const std::string& l : lines) c += l.rfind(prefix, 0) == 0;
    return c;
  }
  std::string text() const {
    std::string t;
    for (const std::string& l : lines) t += l;
    return t;
  }
};

// An environment that sees the given core counts and logs into lines.
struct CoreEnv {
  QRXenv* env = nullptr;
  Log log;
  explicit CoreEnv(int cores) {
    const std::string text = std::to_string(cores);
    setenv("QRX_CORES", text.c_str(), 1);
    setenv("QRX_PHYSICALCORES", text.c_str(), 1);
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    unsetenv("QRX_CORES");
    unsetenv("QRX_PHYSICALCORES");
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, &Log::collect, &log), 0);
  }
  ~CoreEnv() { QRXfreeenv(env); }
};

// A covering LP with n columns: min c'x, A x >= 1, x >= 0, c > 0 and A >= 0 (feasible
// and bounded), seeded.
QRXmodel* covering_lp(QRXenv* env, int n, int m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  std::uniform_int_distribution<int> row(0, m - 1);
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXnewmodel(env, &model, "cover", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::vector<double> rhs(m, 1.0);
  std::vector<char> sense(m, '>');
  EXPECT_EQ(QRXaddconstrs(model, m, 0, nullptr, nullptr, nullptr, sense.data(), rhs.data(), nullptr), 0);
  for (int j = 0; j < n; ++j) {
    std::vector<int> ind;
    std::vector<double> val;
    // Rows j, j + n, ... first, so that every row is covered when m is a few times n.
    for (int i = j; i < m && n < m; i += n) {
      ind.push_back(i);
      val.push_back(u(rng));
    }
    for (int k = 0; k < 4; ++k) {
      const int i = row(rng);
      bool seen = false;
      for (int e : ind) seen |= e == i;
      if (seen) continue;
      ind.push_back(i);
      val.push_back(u(rng));
    }
    EXPECT_EQ(QRXaddvar(model, static_cast<int>(ind.size()), ind.data(), val.data(), u(rng), 0.0, 1e100, 'C',
                        nullptr),
              0);
  }
  EXPECT_EQ(QRXupdatemodel(model), 0);
  return model;
}

double objval(QRXmodel* model) {
  double v = 0;
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &v), 0);
  return v;
}

int int_attr(QRXmodel* model, const char* name) {
  int v = -99;
  EXPECT_EQ(QRXgetintattr(model, name, &v), 0) << name;
  return v;
}

// The objective a plain dual simplex solve reaches.
double dual_reference(int n, int m, unsigned seed) {
  CoreEnv e(1);
  QRXmodel* model = covering_lp(e.env, n, m, seed);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(model), "Method", 1), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  const double v = objval(model);
  QRXfreemodel(model);
  return v;
}

struct PlanCase {
  const char* name;
  int cores;
  int method;
  int predual;
  int crossover;
  int mode;  // QUOR_PAR_CONCURRENTMODE
  const char* plan;   // the optimizer's plan line
  const char* shown;  // whose log is shown
  bool spin;          // a spin-time line
  bool warning;       // the forced-crossover warning
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentLp : public ::testing::TestWithParam<PlanCase> {};

// Each plan solves the LP to the dual simplex's objective, with the plan's lines, one
// method line and one closing line, and the same winner and iterations when repeated.
TEST_P(ConcurrentLp, PlansSolveToTheDualOptimum) {
  const PlanCase& c = GetParam();
  const double ref = dual_reference(600, 200, 7);
  int winner[2] = {-1, -1};
  double iters[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    CoreEnv e(c.cores);
    QRXmodel* model = covering_lp(e.env, 600, 200, 7);
    QRXenv* menv = QRXgetenv(model);
    ASSERT_EQ(QRXsetintparam(menv, "Method", c.method), 0);
    ASSERT_EQ(QRXsetintparam(menv, "PreDual", c.predual), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Crossover", c.crossover), 0);
    ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_CONCURRENTMODE", c.mode), 0);
    e.log.lines.clear();
    ASSERT_EQ(QRXoptimize(model), 0);
    EXPECT_EQ(int_attr(model, "Status"), 2);
    EXPECT_NEAR(objval(model), ref, 1e-6 * (1 + std::fabs(ref)));
    EXPECT_EQ(e.log.count(c.plan), 1) << c.plan;
    EXPECT_EQ(e.log.count(c.shown), 1);
    EXPECT_EQ(e.log.count("Concurrent spin time: "), c.spin ? 1 : 0);
    EXPECT_EQ(e.log.count("Warning: Concurrent optimizer requires crossover - forcing it on"), c.warning ? 1 : 0);
    EXPECT_EQ(e.log.count("Solved with "), 1);
    EXPECT_EQ(e.log.count("Solved in "), 1);
    // The closing status line comes last, once.
    ASSERT_FALSE(e.log.lines.empty());
    EXPECT_EQ(e.log.lines.back().rfind("Optimal objective  ", 0), 0u) << e.log.text();
    EXPECT_EQ(e.log.count("Optimal objective  "), 1);
    winner[run] = int_attr(model, "ConcurrentWinMethod");
    EXPECT_GE(winner[run], 0);
    EXPECT_LE(winner[run], 2);
    ASSERT_EQ(QRXgetdblattr(model, "IterCount", &iters[run]), 0);
    QRXfreemodel(model);
  }
  if (c.method != 3) {
    EXPECT_EQ(winner[0], winner[1]);
    EXPECT_EQ(iters[0], iters[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ConcurrentLp,
    ::testing::Values(
        PlanCase{"simplex_pair", 4, 5, 0, -1, -1, "Deterministic concurrent LP optimizer: primal and dual simplex",
                 "Showing first log only...", true, false},
        PlanCase{"simplex_pair_optimal_only", 4, 5, 0, -1, 1,
                 "Deterministic concurrent LP optimizer: primal and dual simplex", "Showing first log only...", false,
                 false},
        PlanCase{"barrier_and_dual", 2, 4, 0, 0, -1, "Deterministic concurrent LP optimizer: dual simplex and barrier",
                 "Showing barrier log only...", true, true},
        PlanCase{"three_methods", 8, 3, 0, -1, -1,
                 "Concurrent LP optimizer: primal simplex, dual simplex, and barrier", "Showing barrier log only...",
                 false, false}),
    [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

// Small models and single threads take the dual simplex alone, without concurrent lines.
TEST(ConcurrentLpAlone, SmallModelOrOneThread) {
  for (const auto& [cores, cols] : {std::pair{4, 499}, std::pair{1, 600}}) {
    CoreEnv e(cores);
    QRXmodel* model = covering_lp(e.env, cols, 200, 3);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Method", 5), 0);
    ASSERT_EQ(QRXoptimize(model), 0);
    EXPECT_EQ(int_attr(model, "Status"), 2);
    EXPECT_EQ(e.log.count("Deterministic concurrent"), 0);
    EXPECT_EQ(e.log.count("Concurrent spin time"), 0);
    QRXfreemodel(model);
  }
}

// One concurrent environment is solved alone as well.
TEST(ConcurrentLpAlone, OneConcurrentEnvironment) {
  CoreEnv e(4);
  QRXmodel* model = covering_lp(e.env, 600, 200, 3);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model, 0), "Method", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Method", 4), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(int_attr(model, "Status"), 2);
  EXPECT_EQ(e.log.count("Deterministic concurrent"), 0);
  EXPECT_EQ(e.log.count("Solved with "), 0);
  QRXdiscardconcurrentenvs(model);
  QRXfreemodel(model);
}

// PreDual -1 on three threads, on a model the dual suits (more than 2000 rows, fewer than
// ten times the columns): primal simplex, dual simplex, and the dual simplex on the dual
// model; a winner from instance 1 or 2 names its model.
TEST(ConcurrentLpPreDual, ThreeInstancesOnBothModels) {
  const double ref = dual_reference(600, 2100, 13);
  CoreEnv e(3);
  QRXmodel* model = covering_lp(e.env, 600, 2100, 13);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Method", 5), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "PreDual", -1), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(int_attr(model, "Status"), 2);
  EXPECT_NEAR(objval(model), ref, 1e-6 * (1 + std::fabs(ref)));
  EXPECT_EQ(e.log.count("Deterministic concurrent LP optimizer: primal and dual simplex (primal and dual model)"), 1);
  const int w = int_attr(model, "ConcurrentWinMethod");
  if (w == 0)
    EXPECT_EQ(e.log.count("Solved with primal simplex\n"), 1) << e.log.text();
  else
    EXPECT_EQ(e.log.count("Solved with dual simplex (primal model)\n") +
                  e.log.count("Solved with dual simplex (dual model)\n"),
              1)
        << e.log.text();
  QRXfreemodel(model);
}

// The deterministic methods on the netlib models: the optimum, and the same winner,
// iterations and objective in every repetition.
struct DeterminismCase {
  std::string name;
  double optimum;
  bool environments;  // Method 4 with primal and dual environments, else Method 5
};
void PrintTo(const DeterminismCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentDeterminism : public ::testing::TestWithParam<DeterminismCase> {};

constexpr int kRepetitions = 20;

TEST_P(ConcurrentDeterminism, SameRunEveryTime) {
  const DeterminismCase& c = GetParam();
  CoreEnv e(4);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + c.name + ".mps.gz").c_str(), &model), 0);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 0), 0);
  if (c.environments) {
    ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model, 0), "Method", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model, 1), "Method", 1), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Method", 4), 0);
  } else {
    ASSERT_EQ(QRXsetintparam(menv, "Method", 5), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Threads", 2), 0);
  }
  int firstWinner = -2;
  double firstIters = -1, firstObj = 0;
  for (int run = 0; run < kRepetitions; ++run) {
    ASSERT_EQ(QRXreset(model, 0), 0);
    ASSERT_EQ(QRXoptimize(model), 0);
    ASSERT_EQ(int_attr(model, "Status"), 2) << "run " << run;
    const double obj = objval(model);
    EXPECT_NEAR(obj, c.optimum, 1e-6 * (1 + std::fabs(c.optimum))) << "run " << run;
    double iters = 0;
    ASSERT_EQ(QRXgetdblattr(model, "IterCount", &iters), 0);
    const int winner = int_attr(model, "ConcurrentWinMethod");
    if (run == 0) {
      firstWinner = winner;
      firstIters = iters;
      firstObj = obj;
      continue;
    }
    EXPECT_EQ(winner, firstWinner) << "run " << run;
    EXPECT_EQ(iters, firstIters) << "run " << run;
    EXPECT_EQ(obj, firstObj) << "run " << run;
  }
  QRXdiscardconcurrentenvs(model);
  QRXfreemodel(model);
}

std::vector<DeterminismCase> determinism_cases() {
  std::vector<DeterminismCase> out;
  for (const testdata::Known& k : testdata::published_optima("netlib")) {
    out.push_back({k.name, k.optimum, false});
    out.push_back({k.name, k.optimum, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Netlib, ConcurrentDeterminism, ::testing::ValuesIn(determinism_cases()),
                         [](const ::testing::TestParamInfo<DeterminismCase>& i) {
                           return i.param.name + (i.param.environments ? "_environments" : "_simplex_pair");
                         });

// The user's concurrent environments choose the instances' methods.
TEST(ConcurrentLpEnvs, UserSettings) {
  const double ref = dual_reference(600, 200, 11);
  CoreEnv e(4);
  QRXmodel* model = covering_lp(e.env, 600, 200, 11);
  QRXenv* c0 = QRXgetconcurrentenv(model, 0);
  QRXenv* c1 = QRXgetconcurrentenv(model, 1);
  ASSERT_NE(c0, nullptr);
  ASSERT_NE(c1, nullptr);
  ASSERT_EQ(QRXsetintparam(c0, "Method", 0), 0);
  ASSERT_EQ(QRXsetintparam(c1, "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Method", 4), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(int_attr(model, "Status"), 2);
  EXPECT_NEAR(objval(model), ref, 1e-6 * (1 + std::fabs(ref)));
  EXPECT_EQ(e.log.count("Deterministic concurrent LP optimizer: user settings"), 1);
  EXPECT_EQ(e.log.count("Showing first log only..."), 1);
  QRXdiscardconcurrentenvs(model);
  QRXfreemodel(model);
}

// Crossover 5 on several threads: two crossovers race from the barrier's point and the
// first to finish is cleaned up on the model.
TEST(ConcurrentCleanup, CrossoverFiveOnFourThreads) {
  const double ref = dual_reference(600, 200, 5);
  CoreEnv e(4);
  QRXmodel* model = covering_lp(e.env, 600, 200, 5);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Crossover", 5), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Threads", 4), 0);
  ASSERT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(int_attr(model, "Status"), 2);
  EXPECT_NEAR(objval(model), ref, 1e-6 * (1 + std::fabs(ref)));
  std::vector<int> vb(600);
  EXPECT_EQ(QRXgetintattrarray(model, "VBasis", 0, 600, vb.data()), 0);
  int crossoverParam = 0;
  ASSERT_EQ(QRXgetintparam(menv, "Crossover", &crossoverParam), 0);
  EXPECT_EQ(crossoverParam, 5);
  QRXfreemodel(model);
}

// Several searches at once: the best solution and bound of all, the winner named.
TEST(ConcurrentMip, MergedResultOnP0033) {
  CoreEnv e(4);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/miplib/p0033.mps.gz").c_str(), &model), 0);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "ConcurrentMIP", 2), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Threads", 4), 0);
  e.log.lines.clear();
  ASSERT_EQ(QRXoptimize(model), 0);
  EXPECT_EQ(int_attr(model, "Status"), 2);
  EXPECT_NEAR(objval(model), 3089.0, 1e-6);
  double bound = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjBound", &bound), 0);
  EXPECT_NEAR(bound, 3089.0, 0.31);
  EXPECT_GE(int_attr(model, "SolCount"), 1);
  const int w = int_attr(model, "ConcurrentWinner");
  EXPECT_TRUE(w == 0 || w == 1);
  EXPECT_EQ(e.log.count("Concurrent MIP optimizer: 2 concurrent instances (2 threads per instance)"), 1);
  EXPECT_EQ(e.log.count("Instance " + std::to_string(w) + " was solved"), 1);
  EXPECT_EQ(e.log.count("Explored "), 1);
  std::vector<double> x(33);
  ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, 33, x.data()), 0);
  QRXfreemodel(model);
}

// Searches sharing their incumbents and bounds under a loose gap, for each sense: the
// run stops once the best values of all searches meet MIPGap, and the merged
// result keeps the objective within that gap of the bound.
TEST(ConcurrentMip, StopsOnTheGapOfAllSearches) {
  for (int sense : {1, -1}) {
    SCOPED_TRACE(sense);
    CoreEnv e(4);
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/miplib/p0033.mps.gz").c_str(), &model), 0);
    QRXenv* menv = QRXgetenv(model);
    if (sense < 0) {
      // The cost turned into a profit bounded by the rows: maximise -cost.
      ASSERT_EQ(QRXsetintattr(model, "ModelSense", -1), 0);
      std::vector<double> c(33);
      ASSERT_EQ(QRXgetdblattrarray(model, "Obj", 0, 33, c.data()), 0);
      for (double& v : c) v = -v;
      ASSERT_EQ(QRXsetdblattrarray(model, "Obj", 0, 33, c.data()), 0);
    }
    ASSERT_EQ(QRXsetintparam(menv, "ConcurrentMIP", 2), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Threads", 2), 0);
    ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 0.02), 0);
    ASSERT_EQ(QRXoptimize(model), 0);
    EXPECT_EQ(int_attr(model, "Status"), 2);
    double bound = 0;
    ASSERT_EQ(QRXgetdblattr(model, "ObjBound", &bound), 0);
    const double obj = objval(model);
    EXPECT_NEAR(obj, sense * 3089.0, 0.02 * 3089.0 + 1e-6);
    EXPECT_LE(sense * (obj - bound), 0.02 * std::fabs(obj) + 1e-6);
    EXPECT_GE(sense * (obj - bound), -1e-6);
    QRXfreemodel(model);
  }
}

}  // namespace
