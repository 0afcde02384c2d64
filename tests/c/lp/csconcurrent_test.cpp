// The distributed concurrent optimizer on local stand-ins for the worker machines: a
// job hook hands out started local environments (or fails to), each job's solve runs
// asynchronously on its own thread, and the hook watches the job environments and can
// fail a job's attribute reads.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "solve/csconcurrent.h"

namespace {

struct JobSeen {
  int method = -99;
  int output = -99;
  int jobs = -99;
  std::string secret;  // WorkerPassword as the job environment holds it
};

// The worker farm: a started local environment per job.
struct Farm {
  int refuse_job = -1;     // this job's environment cannot be made
  int fail_reads_of = -1;  // this job's attribute reads fail
  bool finish_together = false;  // each job's first read waits for its solve to end
  std::mutex lock;
  std::vector<JobSeen> seen = std::vector<JobSeen>(8);
  std::vector<QRXenv*> workers = std::vector<QRXenv*>(8);  // as the optimizer set them up

  static int make_env(void* data, SolverEnv*, int job, SolverEnv** out) {
    auto* f = static_cast<Farm*>(data);
    QRXenv* e = nullptr;
    if (int rc = QRXemptyenv(&e); rc != 0) return rc;
    *out = e;
    if (job == f->refuse_job) return QRX_ERROR_CSWORKER;
    QRXsetintparam(e, "OutputFlag", 0);
    f->workers[job] = e;
    return QRXstartenv(e);
  }
  static int before_read(void* data, int job, SolverModel* jm) {
    auto* f = static_cast<Farm*>(data);
    if (job == f->fail_reads_of) return QRX_ERROR_DATA_NOT_AVAILABLE;
    std::lock_guard<std::mutex> g(f->lock);
    JobSeen& s = f->seen[job];
    if (s.method == -99) {
      // The worker environment, which the job's solve does not touch (its model has a copy).
      QRXenv* je = f->workers[job];
      QRXgetintparam(je, "Method", &s.method);
      QRXgetintparam(je, "OutputFlag", &s.output);
      QRXgetintparam(je, "ConcurrentJobs", &s.jobs);
      char buf[64] = {0};
      QRXgetstrparam(je, "WorkerPassword", buf);
      s.secret = buf;
      if (f->finish_together) QRXsync(jm);
    }
    return 0;
  }
};

class DistributedConcurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    hook_ = CsJobHook{&Farm::make_env, &Farm::before_read, &farm_};
    csconcurrent_set_job_hook(&hook_);
  }
  void TearDown() override {
    csconcurrent_set_job_hook(nullptr);
    if (model_) {
      QRXdiscardconcurrentenvs(model_);
      QRXfreemodel(model_);
    }
    QRXfreeenv(env_);
  }
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
  // A covering LP, min c'x over A x >= 1, x >= 0 (c, A > 0), seeded; or with one more
  // row that no x >= 0 meets (infeasible).
  void covering(int n, int m, bool infeasible = false) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::uniform_int_distribution<int> row(0, m - 1);
    ASSERT_EQ(QRXnewmodel(env_, &model_, "cover", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<double> rhs(m, 1.0);
    std::vector<char> sense(m, '>');
    ASSERT_EQ(QRXaddconstrs(model_, m, 0, nullptr, nullptr, nullptr, sense.data(), rhs.data(), nullptr), 0);
    for (int j = 0; j < n; ++j) {
      int ind[2] = {row(rng), row(rng)};
      double val[2] = {u(rng), u(rng)};
      ASSERT_EQ(QRXaddvar(model_, ind[0] == ind[1] ? 1 : 2, ind, val, u(rng), 0.0, 1e100, 'C', nullptr), 0);
    }
    if (infeasible) {
      std::vector<int> ind(n);
      std::vector<double> val(n, 1.0);
      for (int j = 0; j < n; ++j) ind[j] = j;
      ASSERT_EQ(QRXaddconstr(model_, n, ind.data(), val.data(), '<', -1.0, nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(model_), &collect, &lines_), 0);
  }
  void set(const char* name, int v) { ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), name, v), 0); }
  int count(const std::string& prefix) const {
    int c = 0;
    for (const std::string& l : lines_) c += l.rfind(prefix, 0) == 0;
    return c;
  }
  // The line after the first that starts with prefix ("" when none).
  std::string after(const std::string& prefix) const {
    for (std::size_t k = 0; k + 1 < lines_.size(); ++k)
      if (lines_[k].rfind(prefix, 0) == 0) return lines_[k + 1];
    return "";
  }
  int int_attr(const char* name) {
    int v = -99;
    EXPECT_EQ(QRXgetintattr(model_, name, &v), 0) << name;
    return v;
  }
  double objval() {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    return v;
  }
  double reference() {
    QRXmodel* copy = QRXcopymodel(model_);
    EXPECT_NE(copy, nullptr);
    QRXenv* ce = QRXgetenv(copy);
    QRXsetintparam(ce, "ConcurrentJobs", 0);
    QRXsetintparam(ce, "Method", 1);
    QRXsetintparam(ce, "OutputFlag", 0);
    EXPECT_EQ(QRXoptimize(copy), 0);
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(copy, "ObjVal", &v), 0);
    QRXfreemodel(copy);
    return v;
  }

  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  std::vector<std::string> lines_;
  Farm farm_;
  CsJobHook hook_{};
};

// Without environments: barrier, dual and primal simplex, whatever ConcurrentJobs above
// three asks; the optimum of the winner reached on the model with one method line.
TEST_F(DistributedConcurrent, DefaultJobsReachTheOptimum) {
  covering(80, 30);
  const double ref = reference();
  set("ConcurrentJobs", 5);
  ASSERT_EQ(QRXsetstrparam(QRXgetenv(model_), "WorkerPassword", "hunter2"), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), 2);
  EXPECT_NEAR(objval(), ref, 1e-6 * (1 + std::fabs(ref)));
  EXPECT_EQ(count("Distributed concurrent optimizer job count: 3"), 1);
  EXPECT_EQ(count("Showing log from job 0"), 1);
  EXPECT_EQ(count("Solved with "), 1);
  EXPECT_EQ(after("Solved with ").rfind("Solved in ", 0), 0u);
  const int methods[] = {2, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(farm_.seen[i].method, methods[i]) << "job " << i;
    EXPECT_EQ(farm_.seen[i].output, 0) << "job " << i;
    EXPECT_EQ(farm_.seen[i].jobs, 0) << "job " << i;
    EXPECT_EQ(farm_.seen[i].secret, "") << "job " << i;  // secrets stay with the master
  }
}

// Two jobs of four environments: the first two environments' settings; an environment
// that is NULL gives way to the defaults of its position.
TEST_F(DistributedConcurrent, JobsTakeTheFirstEnvironments) {
  covering(80, 30);
  const int envMethods[] = {1, 0, 2, 0};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, k), "Method", envMethods[k]), 0);
  set("ConcurrentJobs", 2);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(count("Distributed concurrent optimizer job count: 2"), 1);
  EXPECT_EQ(farm_.seen[0].method, 1);
  EXPECT_EQ(farm_.seen[1].method, 0);
  EXPECT_EQ(farm_.seen[2].method, -99);  // no third job

  QRXdiscardconcurrentenvs(model_);
  farm_.seen.assign(8, JobSeen{});
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 2), "Method", 0), 0);  // slots 0 and 1 stay NULL
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), 2);
  EXPECT_EQ(farm_.seen[0].method, 2);
  EXPECT_EQ(farm_.seen[1].method, 1);
}

// A worker environment that cannot be made: a later job is dropped, the first ends the
// run with 10030.
TEST_F(DistributedConcurrent, MissingWorkers) {
  covering(80, 30);
  set("ConcurrentJobs", 3);
  farm_.refuse_job = 2;
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), 2);
  EXPECT_EQ(count("Distributed concurrent optimizer job count: 2"), 1);

  farm_.refuse_job = 0;
  lines_.clear();
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_CSWORKER);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "No distributed workers available");
  EXPECT_EQ(count("Distributed concurrent optimizer job count"), 0);

  csconcurrent_set_job_hook(nullptr);  // no worker pool, no local server
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_CSWORKER);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "No distributed workers available");
}

// Two jobs that finish in the same watch cycle: the higher index wins.
TEST_F(DistributedConcurrent, SameCycleHigherIndexWins) {
  covering(80, 30);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 0), "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 1), "Method", 0), 0);
  set("ConcurrentJobs", 2);
  farm_.finish_together = true;
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(int_attr("Status"), 2);
  EXPECT_EQ(count("Solved with primal simplex"), 1);
  EXPECT_EQ(count("Solved with dual simplex"), 0);
}

// An infeasible winner: the model takes its status without a clean-up, and the log
// still names the method and the totals.
TEST_F(DistributedConcurrent, InfeasibleWinner) {
  covering(40, 10, true);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 0), "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 1), "Method", 0), 0);
  set("ConcurrentJobs", 2);
  farm_.finish_together = true;
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int s = int_attr("Status");
  EXPECT_TRUE(s == 3 || s == 4) << s;
  EXPECT_EQ(count("Solved with primal simplex"), 1);
  EXPECT_EQ(after("Solved with primal simplex").rfind("Solved in ", 0), 0u);
  EXPECT_EQ(count("Extra simplex iterations for concurrent cleanup"), 0);
}

// Job 0's log reaches the model's log once; the other jobs stay silent.
TEST_F(DistributedConcurrent, OnlyJobZeroIsShownOnce) {
  covering(80, 30);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 0), "Method", 1), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetconcurrentenv(model_, 1), "Method", 0), 0);
  set("ConcurrentJobs", 2);
  farm_.finish_together = true;
  ASSERT_EQ(QRXoptimize(model_), 0);
  std::string text;
  for (const std::string& l : lines_) text += l;
  // Job 0's header and closing lines once each beside the model's own; job 1's never.
  EXPECT_EQ(count("Iteration    Objective       Primal Inf.    Dual Inf.      Time"), 1) << text;
  EXPECT_EQ(count("Optimize a model with "), 2) << text;
  EXPECT_EQ(count("Solved in "), 2) << text;
  EXPECT_EQ(count("Solved with "), 1) << text;
}

// A failing attribute read ends the run with its code after every job is stopped.
TEST_F(DistributedConcurrent, FailedReadEndsTheRun) {
  covering(80, 30);
  set("ConcurrentJobs", 2);
  farm_.fail_reads_of = 1;
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(count("Distributed concurrent optimizer job count: 2"), 1);
}

}  // namespace
