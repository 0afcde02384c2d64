// The worker phase of distributed MIP on in-process jobs (the job hook hands out
// started local environments and can make a job's reads fail): the phase continues
// the best instance's search to the published optimum, repeats itself under the
// deterministic work quota, and ends on a lost job.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "quorix_c.h"
#include "solve/csconcurrent.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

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
  static int before_read(void* data, int job, SolverModel*) {
    auto* f = static_cast<Farm*>(data);
    if (job != f->lose_job.load()) return 0;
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
    csconcurrent_set_job_hook(nullptr);
    MipTest::TearDown();
  }
  // A model of tests/data in mode 1 with n jobs whose ramp-up stops after a few nodes,
  // so that the phase does the search.
  void read(const std::string& name, int jobs) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    log_.lines.clear();
    ASSERT_EQ(QRXreadmodel(env_, (kData + "/miplib/" + name + ".mps.gz").c_str(), &model_), 0);
    watch();
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "Presolve", -1), 0);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    ASSERT_EQ(QRXsetintparam(e, "DistributedMIPJobs", jobs), 0);
    ASSERT_EQ(QRXsetintparam(e, "QUOR_PAR_RAMPUPNODES", 2), 0);
    ASSERT_EQ(QRXsetdblparam(e, "MIPGap", 1e-6), 0);
  }
  double dbl(const char* a) {
    double v = NAN;
    EXPECT_EQ(QRXgetdblattr(model_, a, &v), 0) << a;
    return v;
  }
  int integer(const char* a) {
    int v = -1;
    EXPECT_EQ(QRXgetintattr(model_, a, &v), 0) << a;
    return v;
  }
  std::string text() const {
    std::string t;
    for (const auto& l : log_.lines) t += l + "\n";
    return t;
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
  const double opt = testdata::published_optimum("miplib", c.model);
  ASSERT_FALSE(std::isnan(opt));
  read(c.model, c.jobs);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_) << "\n" << text();
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL) << text();
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
  std::printf("%s", text().c_str());
}

const PhaseCase kPhaseCases[] = {{"p0033", 2}, {"p0033", 4}, {"stein27", 2}, {"stein27", 4}};
INSTANTIATE_TEST_SUITE_P(Miplib, WorkerPhaseOptimum, ::testing::ValuesIn(kPhaseCases),
                         [](const auto& i) { return std::string(i.param.model) + "_" + std::to_string(i.param.jobs); });

}  // namespace
