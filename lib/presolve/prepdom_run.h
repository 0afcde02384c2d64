#pragma once
// Shared pieces of the prepdom passes: the limit rule tested before each row or column
// and the small tolerances the passes name once.
#include <new>

#include "presolve/preputil_ops.h"
#include "presolve/prepwork.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace prepdom {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Work between two progress polls and limit checks.
constexpr double kPollWork = 1e7;
// The share of the working model's work budget one call of a pass may spend.
constexpr double kBudgetShare = 0.2;

// The limit rule: stop at the meter's limit; every kPollWork units poll progress and
// check limits (a nonzero code ends the pass), stop on a negative pass limit or once the
// work since the pass began exceeds the pass's own limit.
struct PassLimits {
  PresolveWork* w;
  SolverEnv* env;
  WorkMeter* meter;
  double work_limit;
  const double* base;
  double start, last;

  PassLimits(PresolveWork* w_, SolverEnv* env_, WorkMeter* meter_, double limit)
      : w(w_), env(env_), meter(meter_), work_limit(limit) {
    base = w->work_counter ? &w->work_counter->work : nullptr;
    start = last = base ? *base : 0.0;
  }
  double spent() const { return base ? *base - start : 0.0; }
  // false: stop the pass; *code then holds 0 or the code to return.
  bool go(int* code) {
    *code = 0;
    if (meter && meter_limit_reached(meter, base)) return false;
    if (base && *base - last > kPollWork) {
      last = *base;
      if ((*code = preputil_progress_log(env, w)) != 0) return false;
      if ((*code = preputil_check_limits(env, w)) != 0) return false;
      if (w->pass_limit < 0) return false;
      if (*base - start > work_limit) return false;
    }
    return true;
  }
};

// Tracked containers; a refused allocation throws std::bad_alloc, which guarded() turns
// into 10001 after the owners have freed what they held.
template <class T>
struct Vec : EnvVector<T> {
  explicit Vec(SolverEnv* env) : EnvVector<T>(EnvAllocator<T>(env)) {}
  Vec(SolverEnv* env, std::size_t n, T v = T()) : EnvVector<T>(n, v, EnvAllocator<T>(env)) {}
};
template <class F>
int guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

// Live entries of a row or column list.
inline bool live(const MatrixNode* n) { return n->col >= 0; }

}  // namespace prepdom
