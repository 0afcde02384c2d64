// The distributed MIP driver: its planning steps on hand-made tables, and whole runs
// on in-process jobs (the job hook hands out started local environments, and can make
// a job's reads fail to lose it) against the published optima of tests/data.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip_fixture.h"
#include "netlib_optima.h"
#include "quiet_env.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "scratch_files.h"
#include "solve/csconcurrent.h"
#include "solve/csmip.h"

namespace {

// ---- Planning steps ----

// A quiet started environment with its parameters read back.
struct Env : testenv::QuietEnv {
  QRXenv* const e = env;
  SolverEnv* s() const { return reinterpret_cast<SolverEnv*>(e); }
  int i(const char* p) const {
    int v = -99;
    EXPECT_EQ(QRXgetintparam(e, p, &v), 0) << p;
    return v;
  }
  double d(const char* p) const {
    double v = -99;
    EXPECT_EQ(QRXgetdblparam(e, p, &v), 0) << p;
    return v;
  }
};

// Five jobs have no special job; of six the last runs the alternative settings (with a
// ramp-up node budget in mode 1). Every job gets the master's settings, its own seed,
// no limits, silence, and never the master's secrets.
TEST(CsmipPlan, JobSettingsAndTheSpecialJob) {
  for (int mode : {kCsmipConcurrent, kCsmipDistributed}) {
    for (int n : {5, 6}) {
      Env master;
      ASSERT_EQ(QRXsetintparam(master.e, "Seed", 40), 0);
      ASSERT_EQ(QRXsetintparam(master.e, "MIPFocus", 2), 0);
      ASSERT_EQ(QRXsetdblparam(master.e, "TimeLimit", 50), 0);
      ASSERT_EQ(QRXsetintparam(master.e, "DistributedMIPJobs", n), 0);
      ASSERT_EQ(QRXsetstrparam(master.e, "WorkerPassword", "hush"), 0);
      for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " n " + std::to_string(n) + " job " + std::to_string(i));
        const int kind = csmip_job_kind(mode, 0, n, i);
        const bool special = n == 6 && i == 5;
        EXPECT_EQ(kind, special ? kCsmipJobSpecial : kCsmipJobOrdinary);
        Env job;
        ASSERT_EQ(csmip_setup_job_params(job.s(), master.s(), nullptr, kind, i, mode), 0);
        EXPECT_EQ(job.i("Seed"), 40 + i);
        EXPECT_EQ(job.i("MIPFocus"), 2);
        EXPECT_EQ(job.d("TimeLimit"), 1e100);
        EXPECT_EQ(job.i("DistributedMIPJobs"), 0);
        EXPECT_EQ(job.i("OutputFlag"), 0);
        EXPECT_EQ(job.i("QUOR_PAR_DISTRIBUTED"), mode == kCsmipDistributed ? 1 : 0);
        char secret[64] = {0};
        ASSERT_EQ(QRXgetstrparam(job.e, "WorkerPassword", secret), 0);
        EXPECT_STREQ(secret, "");
        EXPECT_EQ(job.i("Cuts"), special ? 2 : -1);
        EXPECT_EQ(job.i("CutPasses"), special ? 20 : -1);
        EXPECT_EQ(job.i("Presolve"), special ? 2 : -1);
        EXPECT_EQ(job.i("VarBranch"), special ? 1 : -1);
        EXPECT_EQ(job.d("NodeLimit"), special && mode == kCsmipDistributed ? 300 : 1e100);
      }
    }
  }
  // Mode 0 with concurrent environments takes them, whatever the count.
  EXPECT_EQ(csmip_job_kind(kCsmipConcurrent, 1, 6, 5), kCsmipJobConcurrentEnv);
  EXPECT_EQ(csmip_job_kind(kCsmipDistributed, 1, 6, 5), kCsmipJobSpecial);
}

struct StartCase {
  int count, n;
  std::vector<CsmipStartAssign> plan;
};

TEST(CsmipPlan, StartsDealtToJobs) {
  const std::vector<StartCase> cases = {
      // 2 starts on 8 jobs: jobs 2 and 5 get none; StartNumber set by the first round only.
      {2, 8, {{0, 0, 0}, {1, 1, 0}, {3, 0, -1}, {4, 1, -1}, {6, 0, -1}, {7, 1, -1}}},
      // 10 starts on 4 jobs: start s to job s mod 4 as its start number s div 4.
      {10, 4, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {0, 4, 1}, {1, 5, 1}, {2, 6, 1}, {3, 7, 1}, {0, 8, 2},
               {1, 9, 2}}},
      {1, 1, {{0, 0, 0}}},
      {0, 4, {}},
  };
  for (const StartCase& c : cases) {
    std::vector<CsmipStartAssign> out(static_cast<std::size_t>(c.count + c.n) + 1);
    const int m = csmip_plan_starts(c.count, c.n, out.data());
    ASSERT_EQ(m, static_cast<int>(c.plan.size())) << c.count << " on " << c.n;
    for (int k = 0; k < m; ++k) {
      EXPECT_EQ(out[k].job, c.plan[k].job) << k;
      EXPECT_EQ(out[k].start, c.plan[k].start) << k;
      EXPECT_EQ(out[k].startNumber, c.plan[k].startNumber) << k;
    }
  }
}

TEST(CsmipPlan, RampUpLimit) {
  const double R = 1e100;
  struct Case {
    std::vector<double> stops;
    int distMode;
    double limit;
  };
  const std::vector<Case> cases = {
      {{5e9, R, 3e9, R}, 0, R},                  // 2 of 4 stopped: no limit yet
      {{5e9, 7e9, 3e9, R}, 0, 7e9 + 1e11},       // the third smallest plus 1e11 work units
      {{5, 7, 3, R}, 1, 107},                    // or plus 100 seconds
      {{2, 2, 9, 2}, 1, 102},                    // equal stops count one by one
      {{4e9}, 0, 4e9 + 1e11},                    // one job: at its own stop
      {{R}, 0, R},
  };
  for (const Case& c : cases)
    EXPECT_EQ(csmip_rampup_limit(c.stops.data(), static_cast<int>(c.stops.size()), c.distMode), c.limit);
}

TEST(CsmipPlan, BestInstance) {
  const double R = 1e100;
  struct Case {
    std::vector<double> bound;
    std::vector<int> cuts;
    std::vector<double> stop;
    double limit;
    int special;
    int best;
  };
  const std::vector<Case> cases = {
      {{1, 3, 2, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, R, -1, 1},                      // the largest store bound
      {{3, 3 + 5e-11, 2, 0}, {9, 4, 0, 0}, {1, 1, 1, 1}, R, -1, 1},              // a tie: fewer cuts wins
      {{3 + 5e-11, 3, 2, 0}, {4, 4, 0, 0}, {1, 1, 1, 1}, R, -1, 0},              // equal cuts: lower index
      {{3, 3 + 5e-11, 2, 0}, {4, 9, 0, 0}, {1, 1, 1, 1}, R, -1, 0},              // more cuts never replace
      {{1, 3, 2, 0, 0, 9}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, R, 5, 1},     // never the special job
      {{1, 3, 2, 0}, {0, 0, 0, 0}, {1, 8, 1, 1}, 5, -1, 2},                      // past the limit: out
      {{1, 3}, {0, 0}, {R, R}, 5, -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(csmip_best_instance(static_cast<int>(c.bound.size()), c.bound.data(), c.cuts.data(), c.stop.data(),
                                  c.limit, c.special),
              c.best);
}

TEST(CsmipPlan, FinalStatus) {
  struct Case {
    int run, job, gap, status;
  };
  const std::vector<Case> cases = {
      {13, 2, 0, 2},   // a job finished: its status
      {13, 3, 0, 3},   // an infeasible job
      {1, 8, 0, 8},    // all at limits: job 0's status
      {9, 2, 0, 9},    // the master's time limit stays
      {11, 14, 0, 11}, {8, 2, 0, 8}, {16, 2, 0, 16},
      {1, 8, 1, 2},    // the master's gap test closes it
      {9, 9, 1, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(csmip_final_status(c.run, c.job, c.gap), c.status) << c.run << " " << c.job;
}

TEST(CsmipPlan, DigitCount) {
  const std::vector<std::pair<double, int>> cases = {{1, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {12345, 5}};
  for (auto [x, d] : cases) EXPECT_EQ(csmip_digit_count(x), d) << x;
}

class CsmipGap : public MipTest {};

TEST_F(CsmipGap, RelativeAbsoluteAndRounded) {
  k1("BBBB", QRX_MINIMIZE);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  SolverEnv* e = menv();
  struct Case {
    double gap, gapAbs, step, z, b;
    int reached;
  };
  const std::vector<Case> cases = {
      {1e-4, 0, 0, 100, 99.995, 2},   // relative gap 5e-5
      {1e-4, 0, 0, 100, 99, 0},
      {1e-4, 0, 0, 1e100, 99, 0},     // no incumbent
      {1e-4, 0, 0, 0, -1e-11, 2},     // near 0 the denominator is 1e-6
      {0, 0.5, 0, 10, 9.6, 2},        // absolute
      {0, 0.5, 0, 10, 9.4, 0},
      {1e-4, 0, 1, 100, 99.2, 2},     // the bound rounds up to the objective step
      {1e-4, 0, 1, 100, 98.5, 0},
  };
  for (const Case& c : cases) {
    param_set_dbl_core(e, "MIPGap", c.gap, 1);
    param_set_dbl_core(e, "MIPGapAbs", c.gapAbs, 1);
    EXPECT_EQ(csmip_gap_reached(model(), c.step, 0, c.z, c.b), c.reached) << c.z << " " << c.b << " " << c.step;
  }
}

// ---- Whole runs on in-process jobs ----

// The worker farm: a started local environment per job; one job's reads can fail.
struct Farm {
  std::atomic<int> lose_job{-1};     // this job's reads fail ...
  std::atomic<int> reads_before{0};  // ... after this many succeeded
  std::atomic<int> made{0};
  int refuse_job = -1;               // this job's environment cannot be made
  static int make_env(void* data, SolverEnv*, int job, SolverEnv** out) {
    auto* f = static_cast<Farm*>(data);
    QRXenv* e = nullptr;
    if (int rc = QRXemptyenv(&e); rc != 0) return rc;
    *out = reinterpret_cast<SolverEnv*>(e);
    if (job == f->refuse_job) return QRX_ERROR_CSWORKER;
    QRXsetintparam(e, "OutputFlag", 0);
    ++f->made;
    return QRXstartenv(e);
  }
  static int before_read(void* data, int job, SolverModel*) {
    auto* f = static_cast<Farm*>(data);
    if (job != f->lose_job.load()) return 0;
    if (f->reads_before.fetch_sub(1) > 0) return 0;
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
};

class CsmipRun : public MipTest {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    hook_ = CsJobHook{&Farm::make_env, &Farm::before_read, &farm_};
    csconcurrent_set_job_hook(&hook_);
    baseline_ = malloc_bytes_in_use(reinterpret_cast<SolverEnv*>(env_));
  }
  void TearDown() override {
    csconcurrent_set_job_hook(nullptr);
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    // Everything a run took on the master's account is given back.
    EXPECT_EQ(malloc_bytes_in_use(reinterpret_cast<SolverEnv*>(env_)), baseline_);
    MipTest::TearDown();
  }
  Farm farm_;
  CsJobHook hook_{};
  std::int64_t baseline_ = 0;
};

// Without a hook and without a worker pool there is no job at all, in either mode.
TEST_F(CsmipRun, NoWorkersAvailable) {
  csconcurrent_set_job_hook(nullptr);
  for (const char* p : {"DistributedMIPJobs", "ConcurrentJobs"}) {
    k1();
    set_int(p, 2);
    EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_CSWORKER) << p;
    EXPECT_STREQ(QRXgetmerrormsg(model_), "No distributed workers available") << p;
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

struct RunCase {
  const char* model;
  int mode;
  int jobs;
};
std::string run_name(const ::testing::TestParamInfo<RunCase>& i) {
  return std::string(i.param.model) + (i.param.mode == kCsmipConcurrent ? "_concurrent_" : "_distributed_") +
         std::to_string(i.param.jobs);
}

class CsmipOptimum : public CsmipRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CsmipOptimum, ReachesThePublishedOptimum) {
  const RunCase& c = GetParam();
  const double opt = testdata::miplib_optimum(c.model);
  ASSERT_FALSE(std::isnan(opt));
  read_miplib(c.model);
  set_int(c.mode == kCsmipConcurrent ? "ConcurrentJobs" : "DistributedMIPJobs", c.jobs);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 1e-6), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_) << "\n" << text();
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL) << text();
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
  EXPECT_EQ(farm_.made.load(), c.jobs);
  EXPECT_TRUE(log_.has(std::string(c.mode == kCsmipConcurrent ? "Concurrent" : "Distributed") +
                       " MIP job count: " + std::to_string(c.jobs)))
      << text();
}

std::vector<RunCase> optimum_runs() {
  std::vector<RunCase> v;
  for (const char* m : {"p0033", "flugpl", "egout", "stein27"})
    for (int mode : {kCsmipConcurrent, kCsmipDistributed})
      for (int n : {2, 4}) v.push_back(RunCase{m, mode, n});
  // Six jobs: the last runs the alternative settings.
  for (int mode : {kCsmipConcurrent, kCsmipDistributed}) v.push_back(RunCase{"p0033", mode, 6});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Miplib, CsmipOptimum, ::testing::ValuesIn(optimum_runs()), run_name);

// A maximisation: the jobs solve minimisation copies, and every objective and bound
// printed or stored has the model's sign.
TEST_F(CsmipRun, MaximisationKeepsItsSign) {
  k1();
  set_int("ConcurrentJobs", 2);
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 23, 1e-9);
  EXPECT_NEAR(dbl("ObjBound"), 23, 1e-6);
  EXPECT_GE(dbl("ObjBoundC"), 23 - 1e-6);
  bool solutionLine = false;
  for (const auto& l : log_.lines) {
    if (l.empty() || (l[0] != '*' && l[0] != 'H')) continue;
    solutionLine = true;
    // "-" alone is an empty column; a number never carries a minus.
    for (std::size_t k = l.find('-'); k != std::string::npos; k = l.find('-', k + 1))
      EXPECT_FALSE(k + 1 < l.size() && std::isdigit(static_cast<unsigned char>(l[k + 1]))) << l;
  }
  EXPECT_TRUE(solutionLine) << text();
}

// max x + f(y), x binary, y in [0, 4], x + y <= 3, f concave through (0, 1), (2, 5),
// (4, 6): x = 1, y = 2 gives 6. The jobs minimise, so they must see -f.
TEST_F(CsmipRun, MaximisedPiecewiseObjectiveInJobs) {
  for (const char* p : {"", "ConcurrentJobs", "DistributedMIPJobs"}) {
    double obj[] = {1, 0}, lb[] = {0, 0}, ub[] = {1, 4};
    char vt[] = "BC";
    ASSERT_EQ(QRXnewmodel(env_, &model_, "pwl", 2, obj, lb, ub, vt, nullptr), 0);
    watch();
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    int ind[] = {0, 1};
    double val[] = {1, 1}, px[] = {0, 2, 4}, py[] = {1, 5, 6};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, QRX_LESS_EQUAL, 3, nullptr), 0);
    ASSERT_EQ(QRXsetpwlobj(model_, 1, 3, px, py), 0);
    set_int("Presolve", -1);
    if (*p) set_int(p, 2);
    ASSERT_EQ(QRXoptimize(model_), 0) << p << " " << QRXgetmerrormsg(model_) << "\n" << text();
    EXPECT_EQ(integer("Status"), QRX_OPTIMAL) << p;
    EXPECT_NEAR(dbl("ObjVal"), 6, 1e-6) << p << "\n" << text();
    double x[2] = {NAN, NAN};
    ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
    EXPECT_NEAR(x[0], 1, 1e-6) << p;
    EXPECT_NEAR(x[1], 2, 1e-6) << p;
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// Solutions of every job reach the master's callback as MIPSOL, each better than the
// last, in the model's columns; the starts of the model are handed to the jobs.
struct SolutionsSeen {
  std::vector<double> objs;
  std::vector<double> last;
  int mip_calls = 0;
  static int cb(QRXmodel* m, void* cbdata, int where, void* usr) {
    auto* s = static_cast<SolutionsSeen*>(usr);
    if (where == QRX_CB_MIP) ++s->mip_calls;
    if (where != QRX_CB_MIPSOL) return 0;
    double obj = 0;
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &obj) != 0) return 1;
    int n = 0;
    QRXgetintattr(m, "NumVars", &n);
    s->last.assign(static_cast<std::size_t>(n), 0.0);
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, s->last.data()) != 0) return 1;
    s->objs.push_back(obj);
    return 0;
  }
};

TEST_F(CsmipRun, SolutionsReachTheMasterCallback) {
  read_miplib("p0033");
  SolutionsSeen seen;
  ASSERT_EQ(QRXsetcallbackfunc(model_, &SolutionsSeen::cb, &seen), 0);
  set_int("ConcurrentJobs", 2);
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  ASSERT_FALSE(seen.objs.empty());
  for (std::size_t k = 1; k < seen.objs.size(); ++k) EXPECT_LT(seen.objs[k], seen.objs[k - 1] - 1e-10);
  EXPECT_NEAR(seen.objs.back(), 3089, 1e-6);
  EXPECT_EQ(mipcheck::violation_of(model_, seen.last), "");

  // The optimum as one of two starts, dealt to four jobs.
  std::vector<double> x = seen.last;
  ASSERT_EQ(QRXsetintattr(model_, "NumStart", 2), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "StartNumber", 1), 0);
  ASSERT_EQ(QRXsetdblattrarray(model_, "Start", 0, static_cast<int>(x.size()), x.data()), 0);
  set_int("ConcurrentJobs", 4);
  log_.lines.clear();
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  EXPECT_TRUE(log_.has("Distributing 2 mipstarts among 4 workers")) << text();
  EXPECT_NEAR(dbl("ObjVal"), 3089, 1e-6);
}

// A search that ends without a limit gives its status in both modes: OPTIMAL with an
// incumbent, CUTOFF past a finite Cutoff, INFEASIBLE.
TEST_F(CsmipRun, ClosingStatusOfWholeRuns) {
  struct Case {
    const char* what;
    int status;
  };
  for (int mode : {kCsmipConcurrent, kCsmipDistributed}) {
    for (const Case& c : {Case{"optimal", 2}, Case{"cutoff", 6}, Case{"infeasible", 3}}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      k1();
      if (c.status == 6) {
        ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Cutoff", 30), 0);  // beyond the optimum 23
      }
      if (c.status == 3) {
        int ind[] = {0, 1, 2, 3};
        double val[] = {1, 1, 1, 1};
        ASSERT_EQ(QRXaddconstr(model_, 4, ind, val, '>', 5, nullptr), 0);
      }
      set_int(mode == kCsmipConcurrent ? "ConcurrentJobs" : "DistributedMIPJobs", 2);
      ASSERT_EQ(QRXoptimize(model_), 0) << text();
      EXPECT_EQ(integer("Status"), c.status) << text();
      EXPECT_EQ(integer("SolCount"), c.status == 2 ? 1 : 0);
      QRXfreemodel(model_);
      model_ = nullptr;
      log_.lines.clear();
    }
  }
}

// The master's own limits stop every job: the status is the master's, and what the
// jobs found is kept.
TEST_F(CsmipRun, MasterLimitsStopTheJobs) {
  struct Case {
    const char* param;
    double value;
    int status;
  };
  for (const Case& c : {Case{"TimeLimit", 0.05, 9}, Case{"NodeLimit", 50, 8}}) {
    read_miplib("vpm2");
    set_int("ConcurrentJobs", 2);
    set_int("DisplayInterval", 1);  // node counts are read when a line can be due
    ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), c.param, c.value), 0);
    ASSERT_EQ(QRXoptimize(model_), 0) << c.param << "\n" << text();
    // The master reads the jobs' node counts only when a progress line can be due, so
    // jobs that finish first end the run OPTIMAL; a stop is the master's own status.
    const int status = integer("Status");
    EXPECT_TRUE(status == c.status || (c.status == 8 && status == QRX_OPTIMAL)) << c.param << " " << status;
    if (status == 8) {
      EXPECT_GT(dbl("NodeCount"), c.value);
    }
    if (integer("SolCount") > 0) {
      EXPECT_EQ(mipcheck::violation(model_), "");
      EXPECT_GE(dbl("ObjVal"), 13.75 - 1e-6);
    }
    EXPECT_LE(dbl("ObjBound"), 13.75 + 1e-6);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// A quadratic constraint sends mode 1 back to mode 0; a PoolSearchMode is ignored with
// a note. Each job writes its log file when asked.
TEST_F(CsmipRun, FallbacksNotesAndJobLogs) {
  testfiles::ScratchDir dir;
  k1();
  int qi[] = {0}, qj[] = {0};
  double qv[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 0, nullptr, nullptr, 1, qi, qj, qv, '<', 1, nullptr), 0);
  set_int("DistributedMIPJobs", 2);
  set_int("PoolSearchMode", 2);
  set_int("QUOR_PAR_WORKERLOG", 1);
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 23, 1e-6);
  const std::vector<std::string> lines = {"Warning: Distributed MIP does not support quadratic constraints.",
                                          "         Falling back to distributed concurrent MIP.",
                                          "Warning: Distributed concurrent MIP only supports the default search mode.",
                                          "         Ignoring PoolSearchMode setting.", "Concurrent MIP job count: 2"};
  int at = -1;
  for (const std::string& l : lines) {
    const int k = log_.index_of(l);
    EXPECT_GT(k, at) << l << "\n" << text();
    at = k;
  }
  for (const char* f : {"worker0.log", "worker1.log"})
    EXPECT_NE(testfiles::read_text(f).find("Begin concurrent phase"), std::string::npos) << f;
}

// A job whose environment cannot be made ends the job list there.
TEST_F(CsmipRun, MissingWorkerShortensTheJobList) {
  read_miplib("p0033");
  set_int("DistributedMIPJobs", 4);
  farm_.refuse_job = 2;
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 3089, 1e-6);
  const int k = log_.index_of("Distributed MIP job count: 2");
  ASSERT_GE(k, 0) << text();
  EXPECT_EQ(log_.lines[static_cast<std::size_t>(k) + 1], "Job count limited by machine availability");
}

// Losing one of four jobs in mode 0: the run goes on with three and ends normally.
TEST_F(CsmipRun, LostJobInConcurrentMode) {
  read_miplib("p0033");
  set_int("ConcurrentJobs", 4);
  farm_.lose_job = 2;
  ASSERT_EQ(QRXoptimize(model_), 0) << text();
  EXPECT_EQ(integer("Status"), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 3089, 1e-6);
  EXPECT_EQ(log_.count("Warning: lost contact with worker 2 - job count now 3"), 1) << text();
  EXPECT_EQ(log_.count("Warning: one or more worker jobs were lost"), 1) << text();
}

// In mode 1 a lost job ends the run.
TEST_F(CsmipRun, LostJobInDistributedMode) {
  read_miplib("p0033");
  set_int("DistributedMIPJobs", 4);
  farm_.lose_job = 1;
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_DATA_NOT_AVAILABLE) << text();
  EXPECT_EQ(log_.count("Lost contact with worker - exiting"), 1) << text();
  EXPECT_EQ(integer("Status"), 11);
}

// Jobs that stop at their ramp-up node budget hand the best instance's search over to
// the distributed phase, which finishes it on every job.
struct HandOverCase {
  const char* model;
  int jobs;
  int distMode;
  int presolve = -1;
};
class CsmipHandOver : public CsmipRun, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(CsmipHandOver, FinishesTheSearchOnEveryJob) {
  const HandOverCase& c = GetParam();
  const double opt = testdata::miplib_optimum(c.model);
  read_miplib(c.model);
  set_int("DistributedMIPJobs", c.jobs);
  set_int("QUOR_PAR_RAMPUPNODES", 2);
  set_int("QUOR_PAR_DISTRIBUTEDMODE", c.distMode);
  set_int("Presolve", c.presolve);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 1e-6), 0);
  ASSERT_EQ(QRXoptimize(model_), 0) << QRXgetmerrormsg(model_) << "\n" << text();
  EXPECT_EQ(log_.count_prefix("Instance "), 0) << text();  // no job finished the ramp-up search
  EXPECT_EQ(log_.count_prefix("Ramp-up phase complete - continuing with instance "), 1) << text();
  ASSERT_EQ(integer("Status"), QRX_OPTIMAL) << text();
  const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
  EXPECT_NEAR(dbl("ObjVal"), opt, tol);
  EXPECT_LE(dbl("ObjBound"), opt + tol);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

INSTANTIATE_TEST_SUITE_P(Miplib, CsmipHandOver,
                         ::testing::Values(HandOverCase{"stein27", 2, 0}, HandOverCase{"stein27", 4, 0},
                                           HandOverCase{"stein27", 2, 1}, HandOverCase{"stein27", 2, 1, 0},
                                           HandOverCase{"bell5", 2, 0},
                                           HandOverCase{"bell5", 4, 0}),
                         [](const ::testing::TestParamInfo<HandOverCase>& i) {
                           return std::string(i.param.model) + "_" + std::to_string(i.param.jobs) + "_mode" +
                                  std::to_string(i.param.distMode) +
                                  (i.param.presolve == 0 ? "_nopresolve" : "");
                         });

}  // namespace
