// The simplex progress table of the drivers and crossover.
#include "simplex/soptlog.h"

#include <cmath>

#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

// Yields 0 without a timer or with a negative start, so callers can print and compare the result
// without checking it.
double elapsed(const WorkTimer* timer) {
  if (!timer || timer->start < 0) return 0.0;
  return malloc_wallclock() - timer->start;
}

// Sets LogHeaderDone before printing, which keeps later calls from repeating the heading. A
// non-zero LogObjSign selects the root wording.
void header(SimplexWork& w, int kind) {
  SolverEnv* env = w.Env;
  w.LogHeaderDone = 1;
  if (kind <= 1) {
    if (w.LogObjSign != 0) log_printf(env, "\n"), log_printf(env, "Root simplex log...\n"), log_printf(env, "\n");
    log_printf(env, "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n");
  } else if (w.LogObjSign != 0) {
    log_printf(env, "\n");
    log_printf(env, "Root crossover log...\n");
    log_printf(env, "\n");
  } else {
    log_printf(env, "Crossover log...\n");
    log_printf(env, "\n");
  }
}

}  // namespace

void sopt_log_iteration(SimplexWork* w, int kind, int force, const WorkTimer* timer, double objective,
                        double second, double third) {
  if (!w || w->LogLevel < 0) return;
  const double g = w->Iters + w->PriorIters;
  // Even a forced call prints nothing when the total iteration count has not moved since the last
  // line.
  if (g == w->LastLogIter) return;
  const double t = elapsed(timer);
  const double interval = w->DisplayInterval > 0 ? w->DisplayInterval : 1.0;
  if (w->LogObjSign != 0 && t < w->DisplayInterval) return;
  // Time is cut into buckets of one interval, and a line is due once the bucket changes. With
  // interval 5 and a last line at 4.9 s, 5.1 s prints (bucket 1 after 0), then 9.9 s does not.
  if (!(force || g == 0 || w->LogLevel > 2) && std::floor(t / interval) == std::floor(w->LastLogTime / interval))
    return;
  SolverEnv* env = w->Env;
  if (kind <= 1) {
    if (!w->LogHeaderDone) header(*w, kind);
    if (kind == kLogIteration) {
      const double obj = w->LogObjSign < 0 ? -objective : objective;
      log_printf(env, " %7.0f   %14.7e  %13.6e  %13.6e %6.0fs\n", g, obj, second, third, t);
    } else {
      log_printf(env, " %7.0f      handle free variables                     %6.0fs\n", g, t);
    }
  } else if (!w->LogHeaderDone) {
    // The first crossover call prints the heading in place of its row and leaves LogLastKind
    // alone.
    header(*w, kind);
  } else {
    // A blank line separates push phases, but not rows of the same kind.
    if (kind >= 3 && kind <= 5 && w->LogLastKind != kind && w->LogLastKind > 1) log_printf(env, "\n");
    switch (kind) {
      case kLogCrossoverBasis:
        log_printf(env, " %7.0f variables added to crossover basis                   %6.0fs\n", w->Iters, t);
        break;
      case kLogPrimalPushes:
        // Here third carries the remaining count and second the infeasibility; the dual row swaps
        // the two.
        log_printf(env, " %7d PPushes remaining with PInf %12.7e            %6.0fs\n", static_cast<int>(third), second, t);
        break;
      case kLogDualPushes:
        log_printf(env, " %7d DPushes remaining with DInf %12.7e            %6.0fs\n", static_cast<int>(second), third, t);
        break;
      case kLogPushDone:
        log_printf(env, "  Push phase complete: Pinf %12.7e, Dinf %12.7e %6.0fs\n", second, third, t);
        log_printf(env, "\n");
        break;
      default:
        break;
    }
    w->LogLastKind = kind;
  }
  // Reached only when something was due, so suppressed calls do not shift the interval.
  w->LastLogTime = t;
  w->LastLogIter = g;
}
