#include "solve/dispatch.h"
#include "analysis/quality.h"
#include "runtime/status.h"

#include "barrier/barsolve.h"

#include "lp/lpsol.h"
#include "solve/sopt.h"
#include "barrier/barqp.h"
#include "barrier/clean.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "solve/concurrent.h"
#include "solve/csconcurrent.h"
#include "solve/csmip.h"
#include "model/multiobj.h"
#include "solve/multiobj_solve.h"
#include "solve/presets.h"
#include "solve/solvelog.h"
#include "solve/standins.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowCrossover = param_row("Crossover");
constexpr int kRowConcurrentMIP = param_row("ConcurrentMIP");
constexpr int kRowConcurrentJobs = param_row("ConcurrentJobs");
constexpr int kRowDistributedMIPJobs = param_row("DistributedMIPJobs");
constexpr int kRowLPWarmStart = param_row("LPWarmStart");
constexpr int kRowQpsdCheck = param_row("QUOR_PAR_QPSDCHECK");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowPSDTol = param_row("PSDTol");
constexpr int kRowNetworkAlg = param_row("NetworkAlg");

// The method and crossover switch that the continuous road runs, and the state of
// the objective's convexity check: -1 none made, -2 deferred to the solve's end.
struct Choice {
  int method = -1;
  int crossover = 0;
  int psd = -1;
};

// Method set for one solver call and put back after it.
class MethodScope {
 public:
  MethodScope(SolverEnv* env, int method) : env_(env), saved_(param_int<kRowMethod>(env)) {
    param_int<kRowMethod>(env) = method;
  }
  ~MethodScope() { param_int<kRowMethod>(env_) = saved_; }
  MethodScope(const MethodScope&) = delete;
  MethodScope& operator=(const MethodScope&) = delete;

 private:
  SolverEnv* env_;
  int saved_;
};

// The convexity test of the objective on the user's model, which it leaves as it is:
// with shift the caller judges the shift; without, a shift beyond PSDTol refuses.
int check_objective_psd(SolverModel* model, int /*reset_status*/, double* shift, WorkTimer* timer) {
  double largest = 0.0;
  const int rc = barqp_check_objective_psd(model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc != 0 && (rc != QRX_ERROR_Q_NOT_PSD || largest == 0.0)) return rc;  // negative diagonal: text recorded
  if (shift) {
    *shift = largest;
    return 0;
  }
  if (rc == 0) return 0;
  errors_printf(model->Env, QRX_ERROR_Q_NOT_PSD, 1,
                "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter to 2 "
                "to solve model.",
                largest);
  return QRX_ERROR_Q_NOT_PSD;
}
// Presolve's convexity verdict: for a continuous QP the objective's test is all of
// it; a continuous model with quadratic constraints runs the LP presolve, whose
// conversion to cones tests them; the other quadratic models run the main presolve,
// whose closing tests them.
int presolve_for_convexity(SolverModel* model, int mip, WorkTimer* timer) {
  const ModelData* d = model->Data;
  if (!mip && d->NumQConstrs == 0 && d->NumQNZs > 0) return check_objective_psd(model, 0, nullptr, timer);
  int status = 0;
  const int rc = !mip && d->NumQConstrs > 0 ? lpprep_presolve_lp(model, timer, &status, 0)
                                            : mipprep_presolve(model, 0, nullptr, timer, &status);
  preputil_free_presolve_state(model->Env, &model->Presolve);
  return rc;
}
// The barrier without crossover; its result is read through the solve attributes.
// An optimal quadratically constrained result first gets its small quadratic-constraint
// violations repaired.
int barrier_solve(SolverModel* model, WorkTimer* timer) {
  int rc = barsolve_optimize(model, timer);
  BarrierResult* b = model->Barrier;
  if (rc == 0 && b && b->Status == 2 && param_int<param_row("QUOR_PAR_QCPCLEAN")>(model->Env) != 0 &&
      misc_model_is_qcp(model))
    rc = clean_qc_violation(model, b->X);
  if (rc == 0) attributes_bind_simplex_results(model);
  return rc;
}

bool has_pwl(const ModelData* d) { return d->NumPWLObjVars > 0; }

// The objective's convexity check; with a shift, a shift above PSDTol refuses the
// model and a smaller positive one is worth a warning.
int run_psd_check(SolverModel* model, bool want_shift, int reset_status, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  double shift = 0.0;
  if (int rc = check_objective_psd(model, reset_status, want_shift ? &shift : nullptr, timer); rc != 0)
    return rc;
  if (!want_shift) return 0;
  if (shift > param_dbl<kRowPSDTol>(env)) {
    errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1,
                  "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex "
                  "parameter to 2 to solve model.",
                  shift);
    return QRX_ERROR_Q_NOT_PSD;
  }
  if (shift > 0.0) log_printf(env, "Warning: diagonal adjustment of %.1e needed to make Q PSD\n", shift);
  return 0;
}

void log_pwl_barrier_only(SolverEnv* env) {
  log_printf(env, "Warning: Only barrier available for QP models with PWL obj.\n");
}

int choose_qp_method(SolverModel* model, Choice& c, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const bool pwl = has_pwl(model->Data);
  const int m = param_int<kRowMethod>(env);
  if (m >= 3 && m <= 5) {
    log_printf(env, "Warning: Concurrent optimizer not supported for QP models\n");
    log_printf(env, "         Using dual simplex\n");
    c.method = 1;
    if (pwl) {
      log_pwl_barrier_only(env);
      c.method = 2;
    }
  } else if (m == -1) {
    c.method = 2;
  } else if (pwl && m != 2) {
    log_pwl_barrier_only(env);
    c.method = 2;
  } else {
    c.method = m;
  }
  c.crossover = 0;
  const int check = param_int<kRowQpsdCheck>(env);
  const int nonconvex = param_int<kRowNonConvex>(env);
  const int presolve = param_int<kRowPresolve>(env);
  if (check > 0 || (check == -1 && nonconvex == 0)) {
    if (c.method == 2 && presolve == 0) return run_psd_check(model, false, 0, timer);
    return run_psd_check(model, true, 0, timer);
  }
  if (check == -1) {
    if (presolve != 0) {
      c.psd = -2;
    } else if (c.method == 2) {
      return run_psd_check(model, false, 0, timer);
    } else if (lpsol_has_basis(model)) {
      c.psd = -2;
    } else {
      return run_psd_check(model, true, 0, timer);
    }
  }
  return 0;
}

void choose_lp_method(SolverModel* model, Choice& c) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (param_int<kRowNetworkAlg>(env) == 1) {
    model_free_warm_start(env, &model->Warm);
    c.method = 0;
    return;
  }
  c.method = param_int<kRowMethod>(env);
  if (c.method != -1) return;
  const bool pwl = has_pwl(d);
  if (lpsol_has_basis(model)) {
    c.method = 1;
    if (!pwl && param_int<kRowLPWarmStart>(env) == 2 && param_int<kRowPresolve>(env) != 0)
      c.method = c.crossover != 0 ? 2 : 1;
  } else if (model_has_primal_dual_start(model)) {
    c.method = !pwl && c.crossover != 0 ? 2 : 1;
  } else {
    c.method = 1;
    double limit = 30000.0;
    if (pwl) {
      // Breakpoint lists add to the work of every simplex iteration.
      const int n = d->NumVars;
      const double p = n > 0 && d->PWLStart && d->PWLCount
                           ? static_cast<double>(d->PWLStart[n - 1]) + d->PWLCount[n - 1]
                           : 0.0;
      limit *= 1.0 + (n > 0 ? p / n : 0.0);
    }
    if (static_cast<double>(d->NumNZs) >= limit) c.method = 3;
  }
}

// The method of the continuous road (and the warm-start switch of MIP,
// QP and QCP solves).
int choose_method(SolverModel* model, bool mip, bool qp, bool qcp, Choice& c, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  c.crossover = param_int<kRowCrossover>(env);
  if (mip) {
    param_int<kRowLPWarmStart>(env) = 1;
    c.method = param_int<kRowMethod>(env);
    return 0;
  }
  if (qp || qcp) param_int<kRowLPWarmStart>(env) = 1;
  if (qp) return choose_qp_method(model, c, timer);
  if (qcp) {
    const int m = param_int<kRowMethod>(env);
    if (m != -1 && m != 2) log_printf(env, "Warning: Only barrier available for SOCP models\n");
    c.method = 2;
    c.crossover = 0;
    return 0;
  }
  choose_lp_method(model, c);
  return 0;
}

// A quadratic user's model with NonConvex 0 must pass presolve's convexity
// tests before anything is solved.
int convexity_presolve(SolverModel* model, bool mip, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  WorkTimer copy;
  timer_copy(&copy, timer);
  std::int32_t& presolve = param_int<kRowPresolve>(env);
  std::int32_t& output = param_int<kParOutputFlag>(env);
  const std::int32_t saved_presolve = presolve, saved_output = output;
  presolve = 0;
  output = 0;
  const int rc = presolve_for_convexity(model, mip ? 1 : 0, &copy);
  presolve = saved_presolve;
  output = saved_output;
  model_free(&model->Presolved);
  return rc;
}

// The concurrent MIP, distributed concurrent and distributed MIP optimizers.
int run_parallel_road(SolverModel* model, bool mip, bool concurrent, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  if (concurrent) {
    int rc;
    if (param_int<kRowConcurrentJobs>(env) == 0) {
      rc = concurrent_mip(model, timer);
    } else if (env->RemoteRole > 0) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Distributed concurrent optimization requires a WorkerPool");
      return QRX_ERROR_INVALID_ARGUMENT;
    } else if (mip) {
      rc = csmip_optimize(model, timer, kCsmipConcurrent);
    } else {
      rc = csconcurrent_optimize(model, timer);
    }
    if (!mip) attributes_bind_simplex_results(model);
    return rc;
  }
  return csmip_optimize(model, timer, kCsmipDistributed);
}

// The MIP road. What follows the presets (the solution record, MIP starts,
// the search-free outcomes, presolve and the tree search) starts from the status of a
// fresh solution record, LOADED.
int run_mip_road(SolverModel* model, WorkTimer* timer) {
  presets_apply_mipfocus(model->Env);
  model_free_solve_stats(model);
  model_free_barrier_result(model);
  model->Status = kStatusLoaded;
  return solve_mip_search(model, timer);
}

// The continuous road by the chosen method.
int run_continuous_road(SolverModel* model, const Choice& c, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  if (c.method >= 3 && c.method <= 5) {
    int rc;
    {
      MethodScope scope(env, c.method);
      rc = concurrent_lp(model, timer);
    }
    attributes_bind_simplex_results(model);
    return rc;
  }
  if (c.crossover != 0 || c.method != 2) {
    int rc;
    {
      MethodScope scope(env, c.method);
      rc = sopt_lp_optimize(model, timer);
    }
    if (rc == 0) attributes_bind_simplex_results(model);
    return rc;
  }
  return barrier_solve(model, timer);
}

int dispatch_body(SolverModel* model, int header, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const bool mip = misc_model_is_mip(model) != 0;
  const bool qp = misc_model_is_qp(model) != 0;
  const bool qcp = misc_model_is_qcp(model) != 0;

  // Whether a concurrent or distributed optimizer takes the model.
  bool concurrent;
  if (mip) {
    concurrent = model->NumConcurrentEnvs > 0 ||
                 (param_int<kRowConcurrentMIP>(env) > 1 && param_int<kParThreads>(env) != 1) ||
                 param_int<kRowConcurrentJobs>(env) > 0;
  } else {
    concurrent = false;
    if (param_int<kRowConcurrentJobs>(env) > 0) {
      if (qp || qcp)
        log_printf(env, "NOTE: distributed concurrent not available for QP or QCP\n");
      else
        concurrent = true;
    }
  }

  // The header of the user's own model and its coefficient statistics.
  if (model->Root == model && header) {
    if (int rc = solve_log_model_header(model); rc != 0) return rc;
    if (int rc = quality_print_coeff_stats(model, 1); rc != 0) return rc;
  }

  // Several objectives go to their own driver.
  if (d->NumObj > 0) return multiobj_optimize(model, timer);

  // No dumps of the solves made inside this one.
  param_int<kParDump>(env) = 0;

  Choice choice;
  if (int rc = choose_method(model, mip, qp, qcp, choice, timer); rc != 0) return rc;

  // Convexity first. Every solve in this build is a user's solve (sub-MIP level 0).
  if ((qp || qcp) && model->Root == model && param_int<kRowNonConvex>(env) == 0) {
    if (int rc = convexity_presolve(model, mip, timer); rc != 0) return rc;
  }

  // Results of an earlier solve go.
  model_free_solution_record(model);
  if (model->Presolved) model_free_solution_record(model->Presolved);

  presets_apply_common(env, mip ? 1 : 0);

  int rc;
  if (concurrent || (mip && param_int<kRowDistributedMIPJobs>(env) > 0))
    rc = run_parallel_road(model, mip, concurrent, timer);
  else if (mip)
    rc = run_mip_road(model, timer);
  else
    rc = run_continuous_road(model, choice, timer);

  // The deferred convexity check, when the solve ended with numeric trouble.
  // Its own failure takes precedence over the solver's.
  if (choice.psd == -2 && model->Status == kStatusNumeric) {
    const int check = run_psd_check(model, true, 1, timer);
    if (model->Status == kStatusLoaded) model->Status = kStatusNumeric;
    if (check != 0) return check;
  }
  return rc;
}

}  // namespace

int solve_dispatch(SolverModel* model, int header, WorkTimer* timer) {
  DispatchParams saved(model->Env);
  const int rc = dispatch_body(model, header, timer);
  if (timer) {
    model->Runtime = timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
    model->Work = timer->work / 1e9;
    model->RunVTime = timer->work;
  } else {
    model->Runtime = 0.0;
    model->Work = 0.0;
    model->RunVTime = 0.0;
  }
  return rc;
}
