/*
 * Decides when a solve must stop and adjusts the cutoff around it. Solvers poll the limit check
 * with their work timer; termination is tested first, then the limits on counted work, and last
 * the wall clock, whose reading is cached in the timer. Stop requests travel through shared flags
 * that are read and written atomically. The begin and end calls form a pair, joined by the cutoff
 * saved in the environment.
 */
#include "runtime/misc_limits.h"

#include <atomic>
#include <cmath>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {

constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowCutoff = param_row("Cutoff");

constexpr double kUnset = 1e100;

// Flags and the outer limit cell are written by other threads without a lock.
std::int32_t load_flag(std::int32_t* p) {
  // Relaxed order is enough because a flag carries only its own value and publishes no other data.
  return std::atomic_ref<std::int32_t>(*p).load(std::memory_order_relaxed);
}
void store_flag(std::int32_t* p, std::int32_t v) {
  std::atomic_ref<std::int32_t>(*p).store(v, std::memory_order_relaxed);
}

}  // namespace

int misc_terminate_requested(const SolverEnv* env) {
  for (std::int32_t* p : env->TerminateFlags)
    if (p && load_flag(p) != 0) return 1;
  return 0;
}

int misc_check_limits(SolverEnv* env, WorkTimer* timer) {
  if (misc_terminate_requested(env)) return kStatusInterrupted;
  if (!timer) return 0;
  const double work = timer->work;
  // The concurrent simplex lowers this limit from the other copy's thread.
  const double vlimit = std::atomic_ref<double>(param_dbl<kRowVTimeLimit>(env)).load(std::memory_order_relaxed);
  // This limit is compared with the raw work count, not with seconds, though it reports the time
  // status.
  if (vlimit < kUnset && vlimit < work) return kStatusTimeLimit;
  if (double* cell = env->OuterLimitLink) {
    const double outer = std::atomic_ref<double>(*cell).load(std::memory_order_relaxed);
    if (outer < kUnset && outer < work) return kStatusTimeLimit;
  }
  const double wlimit = param_dbl<kRowWorkLimit>(env);
  if (wlimit < kUnset && work > wlimit * 1e9) return kStatusWorkLimit;
  const double tlimit = param_dbl<kRowTimeLimit>(env);
  if (tlimit < kUnset) {
    bool read = timer->check_work == 0.0;
    if (!read) {
      // Read more often only when less than 10 s of the limit remained at the last reading.
      const double r = (tlimit - timer->check_time) / 100.0;
      // With 4 s left at the last reading, r is 0.04 and the next reading waits for 4e7 work
      // units; with 10 s or more left it waits for 1e8.
      const double threshold = r < 0.1 ? r * 1e9 : 1e8;
      read = work - timer->check_work >= threshold;
    }
    if (read) {
      // A negative start marks an untimed run, whose elapsed time stays 0.
      timer->check_time = timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
      timer->check_work = work;
    }
    if (tlimit < timer->check_time) return kStatusTimeLimit;
  }
  return 0;
}

void misc_terminate_env(SolverEnv* env) {
  store_flag(env->TerminateFlags[0] ? env->TerminateFlags[0] : &env->TerminateOwn, 1);
}

void misc_proceed_env(SolverEnv* env) { store_flag(&env->Proceed, 1); }

void misc_reset_terminate(SolverEnv* env) {
  for (std::int32_t*& p : env->TerminateFlags) p = &env->TerminateOwn;
  store_flag(&env->TerminateOwn, 0);
  store_flag(&env->Proceed, 0);
}

// For sense 1 and c = 100, d is 1.01e-8 and the result lies just above 100.0000000101. The factor
// depends on the sign: a negative value must shrink in magnitude to move up.
double misc_loosen_cutoff(int sense, double c) {
  if (c >= kUnset || c <= -kUnset) return c;
  const double d = (1.0 + std::fabs(c)) * 1e-10;
  constexpr double up = 1.0000000000000002, down = 0.9999999999999998;
  if (sense > 0) {
    c += d;
    return c * (c > 0 ? up : down);
  }
  c -= d;
  return c * (c < 0 ? up : down);
}

void misc_optimize_begin_env(SolverEnv* env, int sense) {
  if (CallbackState* cb = env->CbState) {
    cb->start_time = malloc_wallclock();
    cb->work = 0.0;
  }
  double& cutoff = param_dbl<kRowCutoff>(env);
  // A second begin before the matching end would save the loosened value and lose the user's
  // cutoff.
  env->SavedCutoff = cutoff;
  cutoff = misc_loosen_cutoff(sense, cutoff);
}

void misc_optimize_end_env(SolverEnv* env, const WorkTimer* timer, double* runtime, double* work,
                           double* runvtime) {
  // Restored before the timer test, so a solve without a timer gets its cutoff back too.
  param_dbl<kRowCutoff>(env) = env->SavedCutoff;
  env->SavedCutoff = 0.0;
  if (!timer) return;
  if (runtime) *runtime = timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  if (runvtime) *runvtime = timer->work;
  if (work) *work = timer->work / 1e9;
}
