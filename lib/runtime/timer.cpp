/*
 * Fills, copies and compares work counters held by the caller, and can lower the work limit stored
 * in the environment.
 */
#include "runtime/timer.h"

#include <algorithm>

#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

void timer_init(WorkTimer* t, int timed) {
  if (!t) return;
  t->work = 0.0;
  t->start = timed ? malloc_wallclock() : -1.0;
  t->check_work = 0.0;
  t->check_time = 0.0;
}

WorkTimer* timer_copy(WorkTimer* dst, const WorkTimer* src) {
  if (!dst) return nullptr;
  if (src) {
    *dst = *src;
  } else {
    // No untimed choice exists here, unlike in timer_init: start gets the clock, not -1.
    dst->work = 0.0;
    dst->start = malloc_wallclock();
    dst->check_work = 0.0;
    dst->check_time = 0.0;
  }
  return dst;
}

void timer_clear_checks(WorkTimer* t) {
  if (!t) return;
  t->check_work = 0.0;
  t->check_time = 0.0;
}

void timer_max(double* work, const WorkTimer* t) {
  if (work && t && t->work > *work) *work = t->work;
}

void timer_max_value(double* work, double value) {
  if (work && value > *work) *work = value;
}

void timer_tighten_vtimelimit(SolverEnv* env, const double* base, double amount) {
  double& limit = param_dbl<param_row("QUOR_PAR_VTIMELIMIT")>(env);
  // The limit can only fall: at 50, base 30 with amount 10 gives 40, while amount 25 leaves 50.
  limit = std::min(limit, (base ? *base : 0.0) + amount);
}
