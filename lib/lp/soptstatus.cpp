// The closing status line of an LP solve, with the unscaled-quality warnings of an
// optimal end.
#include "lp/soptstatus.h"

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

namespace {

constexpr int kParUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParTimeLimit = param_row("TimeLimit");

// The environment marks this solve as one of several concurrent runs (another copy
// may set the mark while this one runs).
bool concurrent_run(SolverEnv* env) {
  return std::atomic_ref<std::int32_t>(env->ConcurrentStop).load(std::memory_order_relaxed) != 0;
}

// A time-limit end of one of several concurrent runs that the clock does not explain:
// the limit was lowered because another copy finished.
bool concurrent_race(SolverEnv* env, const WorkTimer* timer) {
  if (!concurrent_run(env)) return false;
  const double limit = param_dbl<kParTimeLimit>(env);
  const double t = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  return limit >= 1e100 || t < limit;
}

}  // namespace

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
      log_printf(env, concurrent_run(env) ? "Simplex solve interrupted - model solved by another algorithm\n"
                                          : "Solve interrupted\n");
      break;
    case 12: log_printf(env, "Numeric error\n"); break;
    case 16: log_printf(env, "Work limit reached\n"); break;
    case 10001: log_printf(env, "Out of memory\n"); break;
    default: break;
  }
  return 0;
}
