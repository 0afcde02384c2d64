// The concurrent simplex (QUOR_PAR_SPXCONCURRENT 1 on two threads): its log lines and
// optimum on a hand-worked LP, every netlib model of tests/data to its published
// optimum with the same winner and iteration count on a repeated run, a direct call
// on an infeasible model, and a caller's termination word that stops both copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lp/soptconc.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Logged {
  std::vector<std::string> lines;
  static int collect(char* msg, void* data) {
    static_cast<Logged*>(data)->lines.emplace_back(msg);
    return 0;
  }
  int count(const std::string& prefix) const {
    int c = 0;
    for (const std::string& l : lines) c += l.rfind(prefix, 0) == 0;
    return c;
  }
  std::string first(const std::string& prefix) const {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
};

// An environment logging into lines, set for the concurrent simplex.
struct ConcEnv {
  QRXenv* env = nullptr;
  Logged log;
  ConcEnv() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
    EXPECT_EQ(QRXsetintparam(env, "Threads", 2), 0);
    EXPECT_EQ(QRXsetintparam(env, "QUOR_PAR_SPXCONCURRENT", 1), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, &Logged::collect, &log), 0);
  }
  ~ConcEnv() { QRXfreeenv(env); }
};

int status_of(QRXmodel* model) {
  int s = 0;
  EXPECT_EQ(QRXgetintattr(model, "Status", &s), 0);
  return s;
}

// max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18: optimum 36 at (2, 6).
QRXmodel* lp1(QRXenv* env) {
  const double obj[] = {3, 5}, rhs[] = {4, 12, 18}, val[] = {1, 3, 2, 2}, lb[] = {0, 0}, ub[] = {1e100, 1e100};
  const std::int64_t beg[] = {0, 2};
  const int len[] = {2, 2}, ind[] = {0, 2, 1, 2};
  const char sense[] = {'<', '<', '<'};
  SolverModel* model = nullptr;
  EXPECT_EQ(model_load_quiet(env, &model, 1, 0, "lp1", 2, 3, -1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub,
                             nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  return model;
}

TEST(ConcurrentSimplex, HandWorkedLp) {
  for (int presolve : {0, -1}) {
    ConcEnv e;
    QRXmodel* model = lp1(e.env);
    ASSERT_EQ(QRXsetintparam(model->Env, "Presolve", presolve), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model->Env, &Logged::collect, &e.log), 0);
    ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
    EXPECT_EQ(status_of(model), QRX_OPTIMAL);
    double obj = 0, x[2] = {0, 0};
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 36.0, 1e-9);
    EXPECT_EQ(QRXgetdblattrarray(model, "X", 0, 2, x), 0);
    EXPECT_NEAR(x[0], 2.0, 1e-9);
    EXPECT_NEAR(x[1], 6.0, 1e-9);
    if (e.log.count("Presolve: All rows and columns removed") == 0) {
      EXPECT_EQ(e.log.count("Concurrent spin time: "), 1) << presolve;
      EXPECT_EQ(e.log.count("Solved with dual simplex") + e.log.count("Solved with primal simplex"), 1);
    }
    QRXfreemodel(model);
  }
}

// Infeasible: x + y >= 3 with x, y in [0, 1]. Neither copy can be beaten by the other's
// verdict: the model takes the winner's status 3.
TEST(ConcurrentSimplex, DirectCallOnAnInfeasibleModel) {
  ConcEnv e;
  const double obj[] = {1, 1}, rhs[] = {3}, val[] = {1, 1}, lb[] = {0, 0}, ub[] = {1, 1};
  const std::int64_t beg[] = {0, 1};
  const int len[] = {1, 1}, ind[] = {0, 0};
  const char sense[] = {'>'};
  SolverModel* model = nullptr;
  ASSERT_EQ(model_load_quiet(e.env, &model, 1, 0, "inf", 2, 1, 1, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub,
                             nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(model->Env, &Logged::collect, &e.log), 0);
  int side = 7;
  ASSERT_EQ(sopt_concurrent_simplex(model, model, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &side, nullptr), 0);
  EXPECT_EQ(model->Status, QRX_INFEASIBLE);
  EXPECT_TRUE(side == 0 || side == 1);
  EXPECT_EQ(e.log.count(side == 1 ? "Solved with dual simplex" : "Solved with primal simplex"), 1);
  QRXfreemodel(model);
}

// A termination asked on the caller's environment before the call reaches both copies:
// neither ends usable, and the model keeps the dual copy's interrupted status.
TEST(ConcurrentSimplex, CallersTerminationStopsBothCopies) {
  ConcEnv e;
  QRXmodel* model = lp1(e.env);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(model->Env, &Logged::collect, &e.log), 0);
  QRXterminate(model);
  int side = 7;
  ASSERT_EQ(sopt_concurrent_simplex(model, model, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &side, nullptr), 0);
  EXPECT_EQ(side, -1);
  EXPECT_EQ(model->Status, 11);  // interrupted
  EXPECT_EQ(e.log.count("Concurrent spin time: "), 0);
  QRXfreemodel(model);
}

using testdata::Known;
using testdata::netlib_optima;

class NetlibConcurrent : public ::testing::TestWithParam<Known> {};

// Two runs of the same model pick the same winner after the same iterations: the race
// is decided by work, not by the clock.
TEST_P(NetlibConcurrent, ReachesTheOptimumWithTheSameWinner) {
  const Known& k = GetParam();
  std::string winner[2];
  double iters[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    ConcEnv e;
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + k.name + ".mps.gz").c_str(), &model), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model->Env, &Logged::collect, &e.log), 0);
    ASSERT_EQ(QRXoptimize(model), 0) << QRXgetmerrormsg(model);
    EXPECT_EQ(status_of(model), QRX_OPTIMAL);
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - k.optimum), 1e-6 * std::fabs(k.optimum)) << obj;
    EXPECT_EQ(e.log.count("Concurrent spin time: "), 1);
    winner[run] = e.log.first("Solved with ");
    EXPECT_EQ(QRXgetdblattr(model, "IterCount", &iters[run]), 0);
    QRXfreemodel(model);
  }
  EXPECT_FALSE(winner[0].empty());
  EXPECT_EQ(winner[0], winner[1]);
  EXPECT_EQ(iters[0], iters[1]);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibConcurrent, ::testing::ValuesIn(netlib_optima()),
                         [](const ::testing::TestParamInfo<Known>& i) { return i.param.name; });

}  // namespace
