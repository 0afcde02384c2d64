// The simplex progress table and the closing status line.
#include "lp/soptlog.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "lp/lpquality.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

// The row is a constant expression, so it can be the template argument of the param_int and
// param_dbl reads below.
constexpr int kParUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParTimeLimit = param_row("TimeLimit");

// The environment marks this solve as one of several concurrent runs (another copy
// may set the mark while this one runs).
bool concurrent_run(SolverEnv* env) {
  // Relaxed order is enough: the mark is tested on its own and no other data is read on the
  // strength of it.
  return std::atomic_ref<std::int32_t>(env->ConcurrentStop).load(std::memory_order_relaxed) != 0;
}

// A time-limit end of one of several concurrent runs that the clock does not explain:
// the limit was lowered because another copy finished.
bool concurrent_race(SolverEnv* env, const WorkTimer* timer) {
  if (!concurrent_run(env)) return false;
  const double limit = param_dbl<kParTimeLimit>(env);
  // Without a started timer t stays 0, so any positive limit counts as not yet reached.
  const double t = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  // A limit of 1e100 or more means none is set, so the clock cannot have ended the run. With limit
  // 100, t = 40 gives true and t = 100 gives false.
  return limit >= 1e100 || t < limit;
}

double elapsed(const WorkTimer* timer) {
  if (!timer || timer->start < 0) return 0.0;
  return malloc_wallclock() - timer->start;
}

// Prints the heading once per work area: LogHeaderDone is set here and tested by the caller. Kinds
// up to 1 get the iteration table, higher ones the crossover heading; a nonzero LogObjSign picks
// the root wording.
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

// The meaning of second and third depends on kind: infeasibilities in the iteration table, but for
// the push kinds one of them carries the number of pushes left.
void sopt_log_iteration(SimplexWork* w, int kind, int force, const WorkTimer* timer, double objective,
                        double second, double third) {
  if (!w || w->LogLevel < 0) return;
  const double g = w->Iters + w->PriorIters;
  // A count already logged is dropped even under force, so two calls at the same iteration give
  // one line at most.
  if (g == w->LastLogIter) return;
  const double t = elapsed(timer);
  // Keeps the divisions below away from a zero or negative interval.
  const double interval = w->DisplayInterval > 0 ? w->DisplayInterval : 1.0;
  // Root logs stay silent until one display interval has passed; force does not override this.
  if (w->LogObjSign != 0 && t < w->DisplayInterval) return;
  // Time is cut into slots of one interval, and a line is due when the slot changes. With interval
  // 5, a last line at 4.9 and now 5.1 gives slots 0 and 1, so it prints; 5.1 and then 9.9 share
  // slot 1, so it does not.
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
    // The first crossover call prints the heading alone: its values are not shown and LogLastKind
    // stays as it was.
    header(*w, kind);
  } else {
    // Sets off a change of push phase with a blank line, but not when no crossover line came
    // before it.
    if (kind >= 3 && kind <= 5 && w->LogLastKind != kind && w->LogLastKind > 1) log_printf(env, "\n");
    switch (kind) {
      case kLogCrossoverBasis:
        log_printf(env, " %7.0f variables added to crossover basis                   %6.0fs\n", w->Iters, t);
        break;
      case kLogPrimalPushes:
        // Here third is the push count and second the infeasibility; the dual case below has them
        // the other way round.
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
  // Reached only by calls that passed the filters above, a heading-only call included, so skipped
  // calls do not move the time slot.
  w->LastLogTime = t;
  w->LastLogIter = g;
}

// Returns 0 except when the quality computation for an optimal model fails; its code is then
// passed on, after the objective line has been printed.
int sopt_log_status(SolverModel* model, const WorkTimer* timer) {
  SolverEnv* env = model->Env;
  switch (model->Status) {
    case 2: {
      log_printf(env, "Optimal objective %16.9e\n", model->Stats ? model->Stats->ObjVal : 0.0);
      // The quality measure has no reading of piecewise-linear objective terms.
      if (param_int<kParUnscaledVio>(env) == 0 || !model->Simplex || model->Data->NumPWLObjVars > 0)
        return 0;
      LpQuality q;
      if (int rc = lpquality_compute(model, &q); rc != 0) return rc;
      // Bounds and constraints share one tolerance, so the larger violation decides: 2e-6 and 5e-7
      // against 1e-6 warns with 2e-6.
      const double v = std::fmax(q.BoundVio, q.ConstrVio);
      if (v > param_dbl<kParFeasTol>(env))
        log_printf(env, "Warning: unscaled primal violation = %g and residual = %g\n", v, q.PrimalResidual);
      if (q.DualVio > param_dbl<kParOptTol>(env))
        log_printf(env, "Warning: unscaled dual violation = %g and residual = %g\n", q.DualVio, q.DualResidual);
      return 0;
    }
    case 3: log_printf(env, "Infeasible model\n"); break;
    case 4: log_printf(env, "Infeasible or unbounded model\n"); break;
    case 5: log_printf(env, "Unbounded model\n"); break;
    case 6: log_printf(env, "Model objective exceeds cutoff\n"); break;
    case 7: log_printf(env, "Iteration limit reached\n"); break;
    case 9:
      log_printf(env, concurrent_race(env, timer) ? "Simplex solve interrupted - model solved by another algorithm\n"
                                                  : "Time limit reached\n");
      break;
    case 11:
      // Unlike the time limit, an interrupt has no clock reading to compare, so the concurrent
      // mark alone picks the text.
      log_printf(env, concurrent_run(env) ? "Simplex solve interrupted - model solved by another algorithm\n"
                                          : "Solve interrupted\n");
      break;
    case 12: log_printf(env, "Numeric error\n"); break;
    case 16: log_printf(env, "Work limit reached\n"); break;
    case 10001: log_printf(env, "Out of memory\n"); break;
    // Any other status prints nothing and still returns 0.
    default: break;
  }
  return 0;
}
