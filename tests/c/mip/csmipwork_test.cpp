// The worker phase of distributed MIP on in-process jobs (the job hook hands out
// started local environments and can make a job's reads fail): the phase continues
// the best instance's search to the published optimum, repeats itself under the
// deterministic work quota, and ends on a lost job.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "solve/csconcurrent.h"
#include "solve/csmipwork.h"

namespace {

// Started local environments as the jobs' worker environments; one job can be lost
// once a number of its reads went through.
struct Farm {
  std::atomic<int> lose_job{-1};
  std::atomic<int> reads_before{0};
  static int make_env(void*, SolverEnv*, int, SolverEnv** out) {
    QRXenv* e = nullptr;
    if (int rc = QRXemptyenv(&e); rc != 0) return rc;
    *out = reinterpret_cast<SolverEnv*>(e);
    QRXsetintparam(e, "OutputFlag", 0);
    return QRXstartenv(e);
  }
  // A job is lost only in the distributed phase, where its model runs the phase's role.
  static int before_read(void* data, int job, SolverModel* m) {
    auto* f = static_cast<Farm*>(data);
    // Read in place: the job's solve runs, and an exported call would record on its
    // environment from this thread.
    const int role = param_int<param_row("QUOR_PAR_DISTRIBUTED")>(m->Env);
    if (job != f->lose_job.load() || role != 2) return 0;
    if (f->reads_before.fetch_sub(1) > 0) return 0;
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
};

class WorkerPhase : public MipTest {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    hook_ = CsJobHook{&Farm::make_env, &Farm::before_read, &farm_};
    csconcurrent_set_job_hook(&hook_);
  }
  void TearDown() override {
    csmipwork_work_quota_scale = 1.0;
    csconcurrent_set_job_hook(nullptr);
    MipTest::TearDown();
  }
  // A model of tests/data in mode 1 with n jobs whose ramp-up stops after a few nodes,
  // so that the phase does the search.
  void read(const std::string& name, int jobs) {
    read_miplib(name);
    set_int("Threads", 1);
    set_int("DistributedMIPJobs", jobs);
    set_int("QUOR_PAR_RAMPUPNODES", 2);
    set_dbl("MIPGap", 1e-6);
  }
  Farm farm_;
  CsJobHook hook_{};
};

struct PhaseCase {
  const char* model;
  int jobs;
};

class WorkerPhaseOptimum : public WorkerPhase, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(WorkerPhaseOptimum, ContinuesToThePublishedOptimum) {
  const PhaseCase& c = GetParam();
  const double opt = testdata::miplib_optimum(c.model);
  ASSERT_FALSE(std::isnan(opt));
  read(c.model, c.jobs);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_) << "\n" << text();
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL) << text();
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
  // The search went on in the distributed phase and closed it with its summary.
  EXPECT_EQ(log_.count_prefix("Ramp-up phase complete - continuing with instance "), 1) << text();
  EXPECT_EQ(log_.count("Runtime breakdown:"), 1) << text();
}

// The models of tests/data whose ramp-up leaves a search to continue (the others close
// within two nodes).
const PhaseCase kPhaseCases[] = {{"stein27", 2}, {"stein27", 4}, {"bell5", 2}, {"bell5", 4}, {"blend2", 2}, {"blend2", 4}};
INSTANTIATE_TEST_SUITE_P(Miplib, WorkerPhaseOptimum, ::testing::ValuesIn(kPhaseCases),
                         [](const auto& i) { return std::string(i.param.model) + "_" + std::to_string(i.param.jobs); });

// With the work quota the rounds are deterministic: a repeat over many rounds, with
// nodes moved between jobs, explores the same nodes with the same iterations. (The
// Work attribute also holds what the ramp-up sampled of its in-process jobs while they
// ran, which depends on when the polls fell.)
TEST_F(WorkerPhase, RepeatsUnderTheWorkQuota) {
  csmipwork_work_quota_scale = 1e-2;
  double nodes[2], iters[2];
  for (int k = 0; k < 2; ++k) {
    read("bell5", 4);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_DISTRIBUTEDMODE", 0), 0);
    ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
    ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
    ASSERT_EQ(log_.count_prefix("Ramp-up phase complete"), 1) << text();
    nodes[k] = dbl("NodeCount");
    iters[k] = dbl("IterCount");
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(iters[0], iters[1]);
}

// NodeLimit is judged on the polled counts when a round completes: two runs stop
// alike, after the same nodes.
TEST_F(WorkerPhase, NodeLimitStopsAtTheSameRound) {
  csmipwork_work_quota_scale = 1e-2;
  read("bell5", 4);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_DISTRIBUTEDMODE", 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  const double full = dbl("NodeCount");
  double nodes[2];
  for (int k = 0; k < 2; ++k) {
    read("bell5", 4);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_DISTRIBUTEDMODE", 0), 0);
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "NodeLimit", 0.8 * full), 0);
    ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
    ASSERT_EQ(integer("Status"), 8) << text();  // NODE_LIMIT
    ASSERT_EQ(log_.count_prefix("Ramp-up phase complete"), 1) << text();
    nodes[k] = dbl("NodeCount");
  }
  EXPECT_GT(nodes[0], 0.8 * full);
  EXPECT_EQ(nodes[0], nodes[1]);
}

// Small work quotas: the search runs in many rounds, jobs run dry and receive open
// nodes from the others, and the proof still closes at the optimum. The jobs' logs
// show both banners.
TEST_F(WorkerPhase, ManyRoundsReachTheOptimum) {
  csmipwork_work_quota_scale = 1e-2;
  read("stein27", 4);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_WORKERLOG", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 18, 1e-9);
  EXPECT_EQ(mipcheck::violation(model_), "");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "worker" + std::to_string(i) + ".log";
    std::ifstream f(name);
    const std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find("Setup distributed phase\n"), std::string::npos) << name;
    EXPECT_NE(body.find("Begin distributed phase\n"), std::string::npos) << name;
    std::remove(name.c_str());
  }
}

// The time quota (mode 1 of the rounds) reaches the same optimum.
TEST_F(WorkerPhase, TimeQuotaReachesTheOptimum) {
  read("bell5", 2);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_DISTRIBUTEDMODE", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_);
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), testdata::miplib_optimum("bell5"), 1e-6 * 8966406.49);
  EXPECT_EQ(log_.count_prefix("Ramp-up phase complete"), 1) << text();
}

// A job lost in the phase ends the run with the failed read's code; what was found
// stays, and the closing lines are still written.
TEST_F(WorkerPhase, LostJobEndsThePhase) {
  csmipwork_work_quota_scale = 1e-2;
  read("bell5", 4);
  farm_.lose_job = 2;
  farm_.reads_before = 1;
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_DATA_NOT_AVAILABLE) << text();
  EXPECT_EQ(log_.count("Lost contact with worker - exiting"), 1) << text();
  EXPECT_EQ(log_.count("Runtime breakdown:"), 1) << text();
  EXPECT_EQ(integer("Status"), 11);
  EXPECT_GE(integer("SolCount"), 1);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

}  // namespace
