// The optimize entry with doubles in place of the LP solve entry, the MIP search,
// the file writers and the IIS computation: log lines, objective limits of a
// maximisation, the result file, the busy model, the callback summary and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/querycb.h"
#include "solve_fixture.h"

namespace {

std::string banner() {
  return std::string("Quorix Optimizer version 9.5.1 build ") + QRXgitrevision() + " (" +
         QRXplatform() + QRXplatformext() + ")\n";
}

std::string thread_line(SolverEnv* env) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "Thread count: %d physical cores, %d logical processors, using up to %d threads\n",
                thread_num_cores(env), thread_num_logical_cores(env), thread_default_threads_mip(env));
  return buf;
}

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l + "\n");
  return out;
}

using OptimizeTest = SolveTest;

// Everything the road prints around an LP solve, in order, through the log callback
// and the log file alike. The LP solve's own lines come from the LP entry (here one
// line of the double).
TEST_F(OptimizeTest, LogLinesOfAnLpSolveThroughCallbackAndFile) {
  const std::string path = ::testing::TempDir() + "optimize_log_test.log";
  std::remove(path.c_str());
  ASSERT_EQ(QRXsetstrparam(env_, "LogFile", path.c_str()), 0);
  load();
  doubles().lp = [](SolverModel* m, WorkTimer*) {
    log_printf(m->Env, "LP entry ran\n");
    m->Status = kStatusOptimal;
    return 0;
  };
  lines_.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  int fp = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Fingerprint", &fp), 0);
  char fpline[64];
  std::snprintf(fpline, sizeof fpline, "Model fingerprint: 0x%08x\n", static_cast<unsigned>(fp));
  const std::vector<std::string> expected = {
      banner(), thread_line(menv()), "Optimize a model with 1 rows, 2 columns and 2 nonzeros\n", fpline,
      "Coefficient statistics:\n", "  Matrix range     [1e+00, 1e+00]\n", "  Objective range  [1e+00, 2e+00]\n",
      "  Bounds range     [1e+01, 1e+01]\n", "  RHS range        [1e+00, 1e+00]\n", "LP entry ran\n"};
  EXPECT_EQ(lines_, expected);
  QRXfreemodel(model_);
  model_ = nullptr;
  ASSERT_EQ(QRXsetstrparam(env_, "LogFile", ""), 0);
  const std::vector<std::string> file = file_lines(path);
  ASSERT_GE(file.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(file.end() - static_cast<long>(expected.size()), file.end()), expected);
  std::remove(path.c_str());
}

// The command-line and tuning tools print their own banner; other interfaces get it.
TEST_F(OptimizeTest, BannerIsLeftToTheCommandLineTool) {
  load();
  menv()->ApiType = kApiCommandLine;
  lines_.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(count_logged("Quorix Optimizer version"), 0);
  EXPECT_EQ(count_logged("Thread count:"), 1);
}

TEST_F(OptimizeTest, ThreadCountAboveTheProcessorsIsWarnedAbout) {
  load();
  const int too_many = thread_num_logical_cores(menv()) + 1;
  ASSERT_EQ(set_int("Threads", too_many), 0);
  lines_.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  char warn[120];
  std::snprintf(warn, sizeof warn, "Warning: Thread count (%d) is larger than processor count (%d)\n",
                too_many, too_many - 1);
  EXPECT_TRUE(logged(warn));
}

struct LimitCase {
  const char* name;
  int sense;
  double cutoff, best_obj, best_bd;              // set by the user
  double seen_cutoff, seen_best_obj, seen_best_bd;  // in force during the solve
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ObjectiveLimits : public SolveTest, public ::testing::WithParamInterface<LimitCase> {};

// A maximisation is solved as a minimisation: limits that are set change sign for the
// solve (Cutoff also loosened by about 1e-10 relative), limits at their "none" end
// stay, and the user reads the values set, also in every concurrent environment.
TEST_P(ObjectiveLimits, AreNegatedForAMaximisationAndRestored) {
  const LimitCase& c = GetParam();
  load(c.sense);
  QRXenv* conc = nullptr;
  ASSERT_EQ(param_env_copy(menv(), &conc, 0), 0);
  SolverEnv* list[] = {conc};
  model_->ConcurrentEnvs = list;
  model_->NumConcurrentEnvs = 1;
  for (QRXenv* e : {menv(), conc}) {
    ASSERT_EQ(QRXsetdblparam(e, "Cutoff", c.cutoff), 0);
    ASSERT_EQ(QRXsetdblparam(e, "BestObjStop", c.best_obj), 0);
    ASSERT_EQ(QRXsetdblparam(e, "BestBdStop", c.best_bd), 0);
  }
  double seen[2][3] = {};
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    for (int k = 0; k < 2; ++k) {
      SolverEnv* e = k == 0 ? m->Env : conc;
      QRXgetdblparam(e, "Cutoff", &seen[k][0]);
      QRXgetdblparam(e, "BestObjStop", &seen[k][1]);
      QRXgetdblparam(e, "BestBdStop", &seen[k][2]);
    }
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(seen[0][0], c.seen_cutoff, 1e-9 * (1 + std::fabs(c.seen_cutoff)));
  EXPECT_EQ(seen[0][1], c.seen_best_obj);
  EXPECT_EQ(seen[0][2], c.seen_best_bd);
  EXPECT_EQ(seen[1][0], c.sense < 0 && c.cutoff < 1e100 ? -c.cutoff : c.cutoff);
  EXPECT_EQ(seen[1][1], c.seen_best_obj);
  EXPECT_EQ(seen[1][2], c.seen_best_bd);
  for (QRXenv* e : {menv(), conc}) {
    double v[3];
    QRXgetdblparam(e, "Cutoff", &v[0]);
    QRXgetdblparam(e, "BestObjStop", &v[1]);
    QRXgetdblparam(e, "BestBdStop", &v[2]);
    EXPECT_EQ(v[0], c.cutoff);
    EXPECT_EQ(v[1], c.best_obj);
    EXPECT_EQ(v[2], c.best_bd);
  }
  model_->ConcurrentEnvs = nullptr;
  model_->NumConcurrentEnvs = 0;
  param_env_release(&conc);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, ObjectiveLimits,
    ::testing::Values(
        LimitCase{"max_defaults_kept", -1, 1e100, -1e100, 1e100, 1e100, -1e100, 1e100},
        LimitCase{"max_set_limits_negated", -1, 10, 5, 7, -10, -5, -7},
        LimitCase{"max_negative_cutoff", -1, -3, -1e100, 1e100, 3, -1e100, 1e100},
        LimitCase{"min_limits_as_set", 1, 10, 5, 7, 10, 5, 7}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// The LP entry receives the stored minimisation form; ObjVal reads what the solve
// binds, in the user's sense: max x + 2y over x + y >= 1, 0 <= x, y <= 10 is 30.
TEST_F(OptimizeTest, MaximisationIsHandedOverAsAMinimisation) {
  load(-1);
  double stored[2] = {};
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    stored[0] = m->Data->Obj[0];
    stored[1] = m->Data->Obj[1];
    const double x[] = {10, 10};
    m->Stats->ObjVal = model_objective_value(m->Data, x);
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(stored[0], -1);
  EXPECT_EQ(stored[1], -2);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
  EXPECT_EQ(obj, 30);
  EXPECT_EQ(status(), QRX_OPTIMAL);
}

struct ResultFileCase {
  const char* name;
  const char* file;
  int status;       // left by the solve
  int iis_rc;       // of the IIS computation
  int write_rc;     // of the writer
  int iis_calls;
  bool written;
  std::vector<std::string> tail;  // the last log lines
};
void PrintTo(const ResultFileCase& c, std::ostream* os) { *os << c.name; }

class ResultFile : public SolveTest, public ::testing::WithParamInterface<ResultFileCase> {};

TEST_P(ResultFile, IsWrittenAfterASuccessfulSolveWithTheIisFirstWhenAsked) {
  const ResultFileCase& c = GetParam();
  load();
  ASSERT_EQ(QRXsetstrparam(menv(), "ResultFile", c.file), 0);
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    m->Status = c.status;
    return 0;
  };
  doubles().iis = [&](SolverModel*) { return c.iis_rc; };
  doubles().write_file = [&](SolverModel*, const char*) { return c.write_rc; };
  EXPECT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(doubles().iis_calls, c.iis_calls);
  EXPECT_EQ(doubles().written, c.written ? std::vector<std::string>{c.file} : std::vector<std::string>{});
  ASSERT_GE(lines_.size(), c.tail.size());
  EXPECT_EQ(std::vector<std::string>(lines_.end() - static_cast<long>(c.tail.size()), lines_.end()), c.tail);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFile,
    ::testing::Values(
        ResultFileCase{"sol_written", "out.sol", QRX_OPTIMAL, 0, 0, 0, true,
                       {"\n", "Wrote requested result file 'out.sol'\n", "\n"}},
        ResultFileCase{"writer_fails_only_warns", "out.sol", QRX_OPTIMAL, 0, QRX_ERROR_FILE_WRITE, 0, true,
                       {"\n", "Warning: unable to write requested result file 'out.sol'\n", "\n"}},
        ResultFileCase{"ilp_of_optimal_model_no_iis", "m.ilp", QRX_OPTIMAL, 0, 0, 0, true,
                       {"\n", "Wrote requested result file 'm.ilp'\n", "\n"}},
        ResultFileCase{"ilp_of_infeasible_model_iis_first", "m.ilp", QRX_INFEASIBLE, 0, 0, 1, true,
                       {"\n", "Wrote requested result file 'm.ilp'\n", "\n"}},
        ResultFileCase{"ilp_gz_of_inf_or_unbd_iis_first", "m.ilp.gz", QRX_INF_OR_UNBD, 0, 0, 1, true,
                       {"\n", "Wrote requested result file 'm.ilp.gz'\n", "\n"}},
        ResultFileCase{"ilp_bz2_iis_first", "m.ilp.bz2", QRX_INFEASIBLE, 0, 0, 1, true,
                       {"\n", "Wrote requested result file 'm.ilp.bz2'\n", "\n"}},
        ResultFileCase{"bare_ilp_name_no_iis", ".ilp", QRX_INFEASIBLE, 0, 0, 0, true,
                       {"\n", "Wrote requested result file '.ilp'\n", "\n"}},
        ResultFileCase{"iis_fails_nothing_written", "m.ilp", QRX_INFEASIBLE, QRX_ERROR_NOT_SUPPORTED, 0, 1,
                       false,
                       {"Error: IIS computation stopped with error code 10024\n", "\n",
                        "Warning: unable to write requested result file 'm.ilp'\n", "\n"}}),
    [](const ::testing::TestParamInfo<ResultFileCase>& i) { return std::string(i.param.name); });

TEST_F(OptimizeTest, NoResultFileAfterAFailedSolve) {
  load();
  ASSERT_EQ(QRXsetstrparam(menv(), "ResultFile", "out.sol"), 0);
  doubles().lp = [](SolverModel* m, WorkTimer*) {
    errors_printf(m->Env, QRX_ERROR_NUMERIC, 1, "Numerical trouble in the LP");
    return QRX_ERROR_NUMERIC;
  };
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_NUMERIC);
  EXPECT_TRUE(doubles().written.empty());
  // The solve's own text survives the clean-up steps.
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Numerical trouble in the LP");
}

TEST_F(OptimizeTest, OutOfMemoryInTheSolveIsReportedAsSuch) {
  load();
  doubles().lp = [](SolverModel*, WorkTimer*) { return QRX_ERROR_OUT_OF_MEMORY; };
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Optimization exhausted available memory");
}

// A call refused because the model is busy leaves the running solve alone: its busy
// mark, its terminate request and its result.
TEST_F(OptimizeTest, ARefusedCallOnABusyModelUndoesNothingOfTheRunningSolve) {
  load();
  int inner = -1, inner_cb = -1, getattr = -1, busy_after = -1, terminate_after = -1;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    QRXterminate(m);
    inner = QRXoptimize(m);
    // Code inside the model's callback may call the model, but not optimize it again.
    m->InCallback = 1;
    inner_cb = QRXoptimize(m);
    m->InCallback = 0;
    int s = 0;
    getattr = QRXgetintattr(m, "Status", &s);
    busy_after = m->Optimizing;
    terminate_after = misc_terminate_requested(m->Env);
    m->Status = kStatusInterrupted;
    return 0;
  };
  EXPECT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(inner, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(inner_cb, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(getattr, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(busy_after, 1);
  EXPECT_EQ(terminate_after, 1);
  EXPECT_EQ(model_->Optimizing, 0);
  EXPECT_EQ(status(), 11);
  // The next optimize starts with cleared terminate flags.
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    terminate_after = misc_terminate_requested(m->Env);
    m->Status = kStatusOptimal;
    return 0;
  };
  EXPECT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(terminate_after, 0);
}

struct CallbackCounts {
  int calls = 0;
  int calls_before_summary = -1;
  int in_model_here = -1;
  int in_model_other_thread = -1;
};

int counting_callback(QRXmodel* model, void* cbdata, int where, void* usrdata) {
  auto* c = static_cast<CallbackCounts*>(usrdata);
  if (where == QRX_CB_MESSAGE &&
      std::string(static_cast<CallbackState*>(cbdata)->msg).rfind("User-callback calls", 0) == 0)
    c->calls_before_summary = c->calls;
  if (model) {
    c->in_model_here = querycb_model_in_callback(model);
    std::thread other([&] { c->in_model_other_thread = querycb_model_in_callback(model); });
    other.join();
  }
  ++c->calls;
  return 0;
}

// The summary line counts every call of the user's callback, and only the thread that
// runs the callback counts as inside it.
TEST_F(OptimizeTest, UserCallbackSummaryAndTheCallbackThread) {
  load();
  CallbackCounts counts;
  ASSERT_EQ(QRXsetcallbackfunc(model_, counting_callback, &counts), 0);
  doubles().lp = [](SolverModel* m, WorkTimer*) {
    for (int k = 0; k < 3; ++k) querycb_invoke(m->Env, nullptr, 2);
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(counts.in_model_here, 1);
  EXPECT_EQ(counts.in_model_other_thread, 0);
  EXPECT_EQ(querycb_model_in_callback(model_), 0);
  ASSERT_GE(counts.calls_before_summary, 3);
  char prefix[100];
  std::snprintf(prefix, sizeof prefix, "User-callback calls %d, time in user-callback ",
                counts.calls_before_summary);
  const std::string& last = lines_.back();
  EXPECT_EQ(last.rfind(prefix, 0), 0u) << last;
  double secs = -1;
  EXPECT_EQ(std::sscanf(last.c_str() + std::strlen(prefix), "%lf sec\n", &secs), 1);
  EXPECT_GE(secs, 0.0);
  EXPECT_EQ(lines_.end()[-2], "\n");
}

TEST_F(OptimizeTest, SolFilesInstallsAnInternalCallbackWithoutSummary) {
  load();
  ASSERT_EQ(QRXsetstrparam(menv(), "SolFiles", "sols"), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(menv()->UserCallback, &solve_empty_callback);
  ASSERT_NE(menv()->CbState, nullptr);
  EXPECT_EQ(menv()->CbState->internal, 1);
  EXPECT_EQ(count_logged("User-callback calls"), 0);
}

TEST_F(OptimizeTest, ExcessiveUpdateCostIsWarnedAboutOnceAndForgotten) {
  load();
  model_->UpdateWork = 2e7;
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(count_logged("Warning: excessive time spent in model updates."), 1);
  EXPECT_TRUE(logged("Consider calling update less frequently.\n"));
  EXPECT_EQ(model_->UpdateWork, 0.0);
  lines_.clear();
  model_->UpdateWork = 1e6;
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(count_logged("Warning: excessive time"), 0);
}

TEST_F(OptimizeTest, PendingChangesAreAppliedBeforeTheSolve) {
  load();
  ASSERT_EQ(QRXaddvar(model_, 0, nullptr, nullptr, 3.0, 0.0, 1.0, 'C', "z"), 0);
  int cols = -1;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    cols = m->Data->NumVars;
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(cols, 3);
  EXPECT_TRUE(logged("Optimize a model with 1 rows, 3 columns and 2 nonzeros\n"));
}

// ---- the asynchronous solve ----

struct Latch {
  std::atomic<int> entered{0};
  std::atomic<int> go{0};
};

TEST_F(OptimizeTest, AsynchronousSolveKeepsTheModelBusyUntilItEnds) {
  load();
  Latch latch;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    latch.entered = 1;
    while (!latch.go) std::this_thread::yield();
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimizeasync(model_), 0);
  while (!latch.entered) std::this_thread::yield();
  // Reads answer from the solve's progress: "Status" is in progress, other data busy.
  int s = 0;
  EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
  EXPECT_EQ(s, 14);
  EXPECT_EQ(QRXgetintattr(model_, "NumVars", &s), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXoptimizeasync(model_), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  EXPECT_EQ(QRXfreemodel(model_), QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  latch.go = 1;
  EXPECT_EQ(QRXsync(model_), 0);
  EXPECT_EQ(model_->Optimizing, 0);
  EXPECT_EQ(model_->AsyncActive, 0);
  EXPECT_EQ(model_->AsyncThread, nullptr);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  // Nothing to wait for any more.
  EXPECT_EQ(QRXsync(model_), 0);
}

TEST_F(OptimizeTest, AsynchronousSolveHandsItsErrorToSync) {
  load();
  doubles().lp = [](SolverModel* m, WorkTimer*) {
    errors_printf(m->Env, QRX_ERROR_NUMERIC, 1, "Numerical trouble in the LP");
    return QRX_ERROR_NUMERIC;
  };
  ASSERT_EQ(QRXoptimizeasync(model_), 0);
  // Later calls clear the environment's message; the solve's text comes back with sync.
  while (model_->AsyncActive.load() != 0) std::this_thread::yield();
  errors_clear(menv());
  EXPECT_EQ(QRXsync(model_), QRX_ERROR_NUMERIC);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Numerical trouble in the LP");
}

TEST_F(OptimizeTest, AsynchronousSolveCannotWaitForItself) {
  load();
  int inner = -1;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    inner = QRXsync(m);
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimizeasync(model_), 0);
  EXPECT_EQ(QRXsync(model_), 0);
  EXPECT_EQ(inner, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
}

// A finished asynchronous solve that nobody waited for is joined by the next optimize.
TEST_F(OptimizeTest, NextOptimizeJoinsAnUnsyncedAsynchronousSolve) {
  load();
  ASSERT_EQ(QRXoptimizeasync(model_), 0);
  while (model_->Optimizing.load() != 0) std::this_thread::yield();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(model_->AsyncThread, nullptr);
  EXPECT_EQ(doubles().lp_calls, 2);
}

}  // namespace

namespace {

// QUOR_PAR_DUMP writes the model bundle "quorix" before the solve; solves inside it
// write none.
TEST_F(OptimizeTest, DumpWritesTheBundleOnceBeforeTheSolve) {
  load();
  ASSERT_EQ(set_int("QUOR_PAR_DUMP", 1), 0);
  int dump_in_solve = -1;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    dump_in_solve = param_int<kParDump>(m->Env);
    m->Status = kStatusOptimal;
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(doubles().bundles, std::vector<std::string>{"quorix"});
  EXPECT_EQ(dump_in_solve, 0);
  EXPECT_EQ(get_int("QUOR_PAR_DUMP"), 1);
}

}  // namespace

namespace {

// A solver that runs out of memory by throwing leaves the model and its parameters as
// a solver that returns the code does.
TEST_F(OptimizeTest, ThrownAllocationFailureRestoresEverything) {
  load(-1);
  ASSERT_EQ(set_dbl("Cutoff", 10), 0);
  ASSERT_EQ(set_int("NumericFocus", 2), 0);
  doubles().lp = [](SolverModel*, WorkTimer*) -> int { throw std::bad_alloc(); };
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "Optimization exhausted available memory");
  EXPECT_EQ(get_dbl("Cutoff"), 10);
  EXPECT_EQ(get_int("GomoryPasses"), -1);
  EXPECT_EQ(get_int("UpdateMode"), 1);
  EXPECT_EQ(model_->Optimizing, 0);
  EXPECT_EQ(menv()->HoldMessage, 0);
}

}  // namespace
