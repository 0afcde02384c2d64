/*
 * Exercises the check that a solver loop calls to learn whether it must stop, and the bracket
 * around an optimize call. Work is added to a WorkTimer, and misc_check_limits weighs it against
 * the limits and flags of the environment, returning 0 to go on, 9 for time, 11 for termination or
 * 16 for the work limit. Limits stay in force across timers until they are set again. The begin
 * call loosens the cutoff and the end call puts it back and fills the results, so the two must be
 * paired.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"
#include "test_env.h"

namespace {

// A solver loop: each pass does `step` work and asks the limit check.
struct LoopResult {
  // Zero means the passes ran out without any limit being hit.
  int status;
  int passes;
  // This is the timer's total, which includes work from before the loop.
  double work;
};
// The timer is not reset, so a second call continues from the work already counted. Work is added
// before the check, so the pass that stops is counted as well.
LoopResult run_loop(SolverEnv* env, WorkTimer* timer, double step, int max_passes) {
  for (int pass = 1; pass <= max_passes; ++pass) {
    timer->work += step;
    if (int rc = misc_check_limits(env, timer); rc != 0) return {rc, pass, timer->work};
  }
  return {0, max_passes, timer->work};
}

TEST(LimitCheck, WorkLimitStopsWithSixteen) {
  TestEnv env;
  ASSERT_EQ(QRXsetdblparam(env, "WorkLimit", 1e-6), 0);  // 1000 raw work units
  WorkTimer t;
  timer_init(&t, 1);
  const LoopResult r = run_loop(env, &t, 100.0, 1000);
  EXPECT_EQ(r.status, 16);
  // Pass 10 reaches exactly 1000 and goes on; pass 11 reaches 1100 and stops.
  EXPECT_EQ(r.passes, 11);  // stops on the first count above 1000

  // Even a limit of zero has to be exceeded: no work passes the check, and the first unit stops
  // the loop.
  ASSERT_EQ(QRXsetdblparam(env, "WorkLimit", 0.0), 0);
  timer_init(&t, 1);
  EXPECT_EQ(misc_check_limits(env, &t), 0);  // no work yet
  EXPECT_EQ(run_loop(env, &t, 1.0, 10).passes, 1);
}

TEST(LimitCheck, TimeLimitStopsWithNine) {
  TestEnv env;
  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 0.05), 0);
  const double start = malloc_wallclock();  // before the timer starts its clock
  WorkTimer t;
  timer_init(&t, 1);
  const LoopResult r = run_loop(env, &t, 1e6, 100000000);
  EXPECT_EQ(r.status, 9);
  EXPECT_GE(malloc_wallclock() - start, 0.05);
  EXPECT_GT(t.check_time, 0.05);

  // An untimed timer never runs out of time.
  WorkTimer u;
  // The second argument 0 makes the timer untimed, so the TimeLimit still set on the environment
  // has no effect and check_time stays 0.
  timer_init(&u, 0);
  EXPECT_EQ(run_loop(env, &u, 1e6, 1000).status, 0);
  EXPECT_EQ(u.check_time, 0.0);
}

TEST(LimitCheck, ClockIsReadOnlyAfterEnoughWork) {
  TestEnv env;
  WorkTimer t;
  timer_init(&t, 1);
  // No limits: nothing is read or remembered.
  EXPECT_EQ(run_loop(env, &t, 5e8, 10).status, 0);
  EXPECT_EQ(t.check_work, 0.0);

  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 1000.0), 0);
  timer_init(&t, 1);
  // Starting from nonzero work makes the first clock reading visible in check_work.
  t.work = 1.0;
  EXPECT_EQ(misc_check_limits(env, &t), 0);
  EXPECT_EQ(t.check_work, 1.0);  // the first check reads the clock
  t.work += 0.99e8;
  EXPECT_EQ(misc_check_limits(env, &t), 0);
  EXPECT_EQ(t.check_work, 1.0);  // below 1e8 since the reading: cached
  // This brings the work since the reading to 1.01e8, just past the threshold, so the clock is
  // read again.
  t.work += 0.02e8;
  EXPECT_EQ(misc_check_limits(env, &t), 0);
  EXPECT_EQ(t.check_work, t.work);

  // With the budget already spent the threshold is negative: every check reads.
  ASSERT_EQ(QRXsetdblparam(env, "TimeLimit", 0.0), 0);
  // An invented elapsed time of 5 seconds against a limit of 0 makes the remaining budget
  // negative.
  t.check_time = 5.0;
  const double before = t.check_work;
  EXPECT_EQ(misc_check_limits(env, &t), 9);
  // No work was added, so check_work cannot show the new reading; the drop in check_time does.
  EXPECT_EQ(t.check_work, before);
  EXPECT_LT(t.check_time, 5.0);  // re-read: the real elapsed time
}

TEST(LimitCheck, RawWorkLimitsReportTimeLimit) {
  TestEnv env;
  // This is a reference into the environment: it follows what timer_tighten_vtimelimit stores, and
  // assigning to it sets the limit directly.
  double& vlimit = param_dbl<param_row("QUOR_PAR_VTIMELIMIT")>(env.get());
  EXPECT_EQ(vlimit, 1e100);
  // The new limit is base plus allowance, 2e9 + 5e8 = 2.5e9. The later base of 3e9 would give
  // 3.5e9, which is looser and therefore ignored.
  double base = 2e9;
  timer_tighten_vtimelimit(env, &base, 5e8);
  EXPECT_EQ(vlimit, 2.5e9);
  base = 3e9;
  timer_tighten_vtimelimit(env, &base, 5e8);
  EXPECT_EQ(vlimit, 2.5e9);
  // Without a base the allowance alone is the limit.
  timer_tighten_vtimelimit(env, nullptr, 7.0);
  EXPECT_EQ(vlimit, 7.0);

  WorkTimer t;
  timer_init(&t, 0);
  // Pass 7 only equals the limit of 7, so pass 8 is the one that stops.
  EXPECT_EQ(run_loop(env, &t, 1.0, 100).passes, 8);
  vlimit = 1e100;

  // A cooperating solve's limit cell.
  double cell = 1e100;
  env.get()->OuterLimitLink = &cell;
  timer_init(&t, 0);
  EXPECT_EQ(run_loop(env, &t, 10.0, 100).status, 0);
  // The timer already holds 1000 units from the run before, so lowering the cell to 500 stops the
  // next run. The check reads the cell through the pointer, and no parameter is set again.
  cell = 500;
  EXPECT_EQ(run_loop(env, &t, 10.0, 100).status, 9);
  // The link points at a local variable and must not outlive it.
  env.get()->OuterLimitLink = nullptr;
}

TEST(LimitCheck, TerminateFromAnotherThread) {
  TestEnv env;
  misc_reset_terminate(env);
  WorkTimer t;
  timer_init(&t, 1);
  std::thread requester([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    misc_terminate_env(env);
  });
  LoopResult r{0, 0, 0};
  // The deadline keeps the test from hanging if the request is never seen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.status == 0 && std::chrono::steady_clock::now() < deadline)
    r = run_loop(env, &t, 1.0, 1000);
  // The thread uses env by reference and must be joined before env goes away.
  requester.join();
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(misc_check_limits(env, nullptr), 11);  // without a timer only termination counts
  misc_reset_terminate(env);
  EXPECT_EQ(misc_check_limits(env, &t), 0);

  // A sub-solve's environment points at its parent's flag: one request stops both.
  TestEnv child;
  // The child is declared after env and destroyed first, so the pointers to the parent's flag stay
  // valid for its whole life.
  child.get()->TerminateFlags[1] = &env.get()->TerminateOwn;
  misc_terminate_env(env);
  EXPECT_EQ(misc_terminate_requested(child), 1);
  // The child sees the request through its pointer; its own flag is not written.
  EXPECT_EQ(child.get()->TerminateOwn, 0);
  misc_reset_terminate(env);
  EXPECT_EQ(misc_terminate_requested(child), 0);

  // A request on the child goes to the flag its first pointer names.
  child.get()->TerminateFlags[0] = &env.get()->TerminateOwn;
  misc_terminate_env(child);
  EXPECT_EQ(env.get()->TerminateOwn, 1);
  misc_reset_terminate(child);
  misc_reset_terminate(env);

  misc_proceed_env(env);
  EXPECT_EQ(env.get()->Proceed, 1);
  misc_reset_terminate(env);
  EXPECT_EQ(env.get()->Proceed, 0);
}

TEST(Cutoff, LoosenedOutward) {
  // The shift is 1e-10 * (1 + |c|), upward for sense 1 and downward for -1. For 10 it is 1.1e-9
  // and for -5 it is 6e-10. Values of magnitude 1e100 or more come back unchanged.
  struct Case {
    int sense;
    double c, expect;
  };
  const Case cases[] = {
      {1, 10.0, 10.0 + 1.1e-9},
      {-1, 10.0, 10.0 - 1.1e-9},
      {1, 0.0, 1e-10},
      {-1, 0.0, -1e-10},
      {1, -5.0, -5.0 + 6e-10},
      {1, 1e100, 1e100},
      {-1, -1e100, -1e100},
      {1, 1e101, 1e101},
  };
  for (const auto& c : cases) {
    const double got = misc_loosen_cutoff(c.sense, c.c);
    EXPECT_NEAR(got, c.expect, 1e-15 * (1 + std::fabs(c.c))) << c.sense << " " << c.c;
    // The tolerance above is far smaller than the shift, and this also requires a strict move in
    // the loosening direction.
    if (std::fabs(c.c) < 1e100) {
      EXPECT_TRUE(c.sense > 0 ? got > c.c : got < c.c);
    }
  }
}

TEST(OptimizeBracket, CutoffSavedAndResultsFilled) {
  TestEnv env;
  ASSERT_EQ(QRXsetdblparam(env, "Cutoff", 10.0), 0);
  CallbackState cb{};
  env.get()->CbState = &cb;
  // A leftover value shows that the begin call resets the callback's work.
  cb.work = 5;
  misc_optimize_begin_env(env, 1);
  EXPECT_EQ(cb.work, 0.0);
  EXPECT_GT(cb.start_time, 0.0);
  double cutoff = 0;
  ASSERT_EQ(QRXgetdblparam(env, "Cutoff", &cutoff), 0);
  EXPECT_GT(cutoff, 10.0);
  EXPECT_NEAR(cutoff, 10.0 + 1.1e-9, 1e-14);

  WorkTimer t;
  timer_init(&t, 1);
  t.work = 2.5e9;
  double runtime = -1, work = -1, runvtime = -1;
  misc_optimize_end_env(env, &t, &runtime, &work, &runvtime);
  ASSERT_EQ(QRXgetdblparam(env, "Cutoff", &cutoff), 0);
  // The comparison is exact because the saved value is put back, not recomputed by undoing the
  // shift.
  EXPECT_EQ(cutoff, 10.0);
  EXPECT_EQ(env.get()->SavedCutoff, 0.0);
  EXPECT_GE(runtime, 0.0);
  EXPECT_EQ(runvtime, 2.5e9);
  EXPECT_EQ(work, runvtime / 1e9);
  // The callback state is a local that is destroyed before the environment, so the link is removed
  // first.
  env.get()->CbState = nullptr;
}

}  // namespace

namespace {

// Declare this after the environment, so that the model is freed while the environment still
// exists.
struct ModelOwner {
  SolverModel* m = nullptr;
  explicit ModelOwner(SolverEnv* env, int numvars = 0) {
    EXPECT_EQ(QRXnewmodel(env, &m, "m", numvars, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  ~ModelOwner() { QRXfreemodel(m); }
};

TEST(TerminateRequest, ReachesTheModelsSolveFromAnyState) {
  TestEnv env;
  ModelOwner mo(env);
  // The request is made on the model, so its effect is looked for in the model's own Env pointer.
  SolverEnv* menv = mo.m->Env;
  misc_reset_terminate(menv);
  mo.m->Optimizing = 1;  // a running optimize does not refuse the request
  QRXterminate(mo.m);
  EXPECT_EQ(misc_terminate_requested(menv), 1);
  WorkTimer t;
  // An untimed timer with no work leaves the termination request as the only reason to stop.
  timer_init(&t, 0);
  EXPECT_EQ(misc_check_limits(menv, &t), 11);
  QRXcbproceed(mo.m);
  EXPECT_EQ(menv->Proceed, 1);
  mo.m->Optimizing = 0;
  misc_reset_terminate(menv);  // what the next optimize does
  EXPECT_EQ(misc_check_limits(menv, &t), 0);
  EXPECT_EQ(menv->Proceed, 0);

  // Invalid handles are ignored.
  QRXterminate(nullptr);
  QRXcbproceed(nullptr);
  // Zeroing the check word makes the handle invalid. The word is put back before the owner frees
  // the model.
  const std::uint32_t word = mo.m->CheckWord;
  mo.m->CheckWord = 0;
  QRXterminate(mo.m);
  QRXcbproceed(mo.m);
  mo.m->CheckWord = word;
  EXPECT_EQ(misc_terminate_requested(menv), 0);
  EXPECT_EQ(menv->Proceed, 0);
}

TEST(OptimizeBracket, ModelFieldsAndTheSenseOfTheCutoff) {
  TestEnv env;
  ModelOwner mo(env, 2);
  SolverEnv* menv = mo.m->Env;
  ASSERT_EQ(QRXsetdblparam(menv, "Cutoff", 10.0), 0);
  mo.m->Data->ObjSense = -1;
  // Leftover values of 7 prove that the begin call clears the results of an earlier solve.
  mo.m->Runtime = mo.m->Work = mo.m->RunVTime = 7;
  WorkTimer t;
  timer_init(&t, 1);
  misc_optimize_begin(mo.m, &t);
  EXPECT_EQ(mo.m->Runtime, 0.0);
  EXPECT_EQ(mo.m->Work, 0.0);
  EXPECT_EQ(mo.m->RunVTime, 0.0);
  double cutoff = 0;
  ASSERT_EQ(QRXgetdblparam(menv, "Cutoff", &cutoff), 0);
  EXPECT_NEAR(cutoff, 10.0 - 1.1e-9, 1e-14);  // a maximisation loosens downward
  t.work = 3e9;
  misc_optimize_end(mo.m, &t);
  ASSERT_EQ(QRXgetdblparam(menv, "Cutoff", &cutoff), 0);
  EXPECT_EQ(cutoff, 10.0);
  EXPECT_EQ(mo.m->RunVTime, 3e9);
  // Raw work is reported in units of 1e9, so 3e9 gives 3.0.
  EXPECT_EQ(mo.m->Work, 3.0);
  EXPECT_GE(mo.m->Runtime, 0.0);
}

}  // namespace
