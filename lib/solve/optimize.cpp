// The optimize calls, the update-and-solve step and the in-library solve entry.
#include "model/misc_model.h"
#include "analysis/quality.h"
#include "solve/optimize.h"


#include <atomic>
#include <cstring>

#include "analysis/standins.h"
#include "io/io.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/query.h"
#include "model/recordmodel.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "model/signal.h"
#include "runtime/timer.h"
#include "solve/dispatch.h"
#include "solve/optasync.h"
#include "model/pwapi.h"
#include "runtime/querycb.h"
#include "model/scenarios.h"
#include "solve/scenarios_build.h"
#include "solve/solvelog.h"
#include "solve/standins.h"

namespace {

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowForceMip = param_row("QUOR_PAR_FORCEMIP");
constexpr int kRowForceNlp = param_row("QUOR_PAR_FORCENLP");
constexpr int kRowSolutionTarget = param_row("QUOR_PAR_SOLUTIONTARGET");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowSolFiles = param_row("SolFiles");
constexpr int kRowResultFile = param_row("ResultFile");

constexpr double kInf = 1e100;

// Runs its action when the scope ends, however it ends (an allocation failure
// thrown from a solver included).
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(f) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

// The accumulated cost of update steps since the last solve, judged against the size
// of the model, and then forgotten.
void warn_update_cost(SolverModel* model) {
  const ModelData* d = model->Data;
  const double limit = 1e7 + 10.0 * (static_cast<double>(d->NumConstrs) + d->NumVars) +
                       1000.0 * (static_cast<double>(d->NumNZs) + d->NumQNZs + d->NumQCNZs);
  if (model->UpdateWork > limit) {
    SolverEnv* env = model->Env;
    log_printf(env, "\n");
    log_printf(env, "Warning: excessive time spent in model updates.\n");
    log_printf(env, "Consider calling update less frequently.\n");
    log_printf(env, "\n");
  }
  model->UpdateWork = 0.0;
}

// Cutoff, BestObjStop and BestBdStop of one environment.
struct ObjLimits {
  double cutoff;
  double best_obj;
  double best_bd;
};

ObjLimits read_limits(const SolverEnv* env) {
  return {param_dbl<kRowCutoff>(env), param_dbl<kRowBestObjStop>(env),
          param_dbl<kRowBestBdStop>(env)};
}

void write_limits(SolverEnv* env, const ObjLimits& v) {
  param_dbl<kRowCutoff>(env) = v.cutoff;
  param_dbl<kRowBestObjStop>(env) = v.best_obj;
  param_dbl<kRowBestBdStop>(env) = v.best_bd;
}

// A maximisation is solved as the minimisation of the negated objective; limits that
// are set (not at their "none" end) change sides with it.
void negate_limits(SolverEnv* env) {
  double& cutoff = param_dbl<kRowCutoff>(env);
  double& best_obj = param_dbl<kRowBestObjStop>(env);
  double& best_bd = param_dbl<kRowBestBdStop>(env);
  if (cutoff < kInf) cutoff = -cutoff;
  if (best_obj > -kInf) best_obj = -best_obj;
  if (best_bd < kInf) best_bd = -best_bd;
}

int solve_local(SolverModel* model, WorkTimer* timer) {
  warn_update_cost(model);
  if (int rc = lpchg_update_model(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  const bool maximise = model->Data->ObjSense == -1;
  const int nconc = model->ConcurrentEnvs ? model->NumConcurrentEnvs : 0;
  EnvBuffer<ObjLimits> conc;
  if (maximise && nconc > 0) {
    if (!conc.alloc_zeroed(env, static_cast<std::size_t>(nconc))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int k = 0; k < nconc; ++k) {
      if (SolverEnv* ce = model->ConcurrentEnvs[k]) {
        conc[static_cast<std::size_t>(k)] = read_limits(ce);
        negate_limits(ce);
      }
    }
  }
  const ObjLimits own = read_limits(env);
  OnExit restore([&] {
    write_limits(env, own);
    if (maximise)
      for (int k = 0; k < nconc; ++k)
        if (SolverEnv* ce = model->ConcurrentEnvs[k]) write_limits(ce, conc[static_cast<std::size_t>(k)]);
  });
  if (maximise) negate_limits(env);
  return solve_model(model, timer);
}

int solve_model_body(SolverModel* model, WorkTimer* timer, int forcemip) {
  SolverEnv* env = model->Env;
  warn_update_cost(model);
  if (int rc = lpchg_update_model(model); rc != 0) return rc;
  if (int rc = pwapi_check_converted(model); rc != 0) return rc;
  if (param_int<kParDump>(env) != 0 && model->AsyncActive == 0) {
    if (int rc = io_write_model_bundle(model, "quorix"); rc != 0) return rc;
  }
  querycb_clear_pending(env->CbState);  // solutions earlier callbacks offered
  param_int<kRowForceMip>(env) = 0;
  ModelData* d = model->Data;
  if (!misc_model_is_mip(model)) {
    if (forcemip) {
      d->SolveAsMip = 1;
      log_printf(env, "Solving continuous model as a MIP.\n");
    } else if (param_int<kRowForceNlp>(env) != 0) {
      d->SolveAsMip = 1;
      param_int<kRowSolutionTarget>(env) = 0;
      log_printf(env, "Solving convex model as an NLP.\n");
    }
  }
  if (d->NumScenarios > 0) {
    if (int rc = solve_log_model_header(model); rc != 0) return rc;
    if (int rc = quality_print_coeff_stats(model, 1); rc != 0) return rc;
    return scenarios_optimize(model, timer);
  }
  int rc = solve_dispatch(model, 1, timer);
  if ((rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) &&
      !misc_model_is_mip(model) && param_int<kRowNonConvex>(env) > 1) {
    log_printf(env, "\n");
    log_printf(env, "Continuous model is non-convex -- solving as a MIP\n");
    log_printf(env, "\n");
    model_free(&model->Presolved);
    d->SubMipFlag = 1;  // counts as a MIP from now on
    errors_clear(env);
    rc = solve_dispatch(model, 0, timer);
  }
  return rc;
}

// ---- QRXoptimize ----

// The busy mark of a solve on the calling thread, cleared on every way out.
class BusyMark {
 public:
  explicit BusyMark(SolverModel* model) : model_(model) { model_->Optimizing = 1; }
  ~BusyMark() { model_->Optimizing = 0; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  SolverModel* model_;
};

// The solve's error text held against the clean-up steps, released on every way out.
class HeldMessage {
 public:
  explicit HeldMessage(SolverEnv* env) : env_(env) {}
  ~HeldMessage() { release(); }
  HeldMessage(const HeldMessage&) = delete;
  HeldMessage& operator=(const HeldMessage&) = delete;
  void hold() {
    errors_hold(env_, 1);
    held_ = true;
  }
  void release() {
    if (held_) errors_hold(env_, 0);
    held_ = false;
  }

 private:
  SolverEnv* env_;
  bool held_ = false;
};

bool ends_with(const char* s, std::size_t len, const char* suffix, std::size_t longer_than) {
  const std::size_t n = std::strlen(suffix);
  return len > longer_than && std::strcmp(s + len - n, suffix) == 0;
}

// ResultFile after a successful solve; failures are reported in the log only.
void write_result_file(SolverModel* model, const char* name) {
  SolverEnv* env = model->Env;
  int status = 0;
  if (query_get_attr(model, "Status", kAttrInt, &status) == 0 &&
      (status == kStatusInfeasible || status == kStatusInfOrUnbd)) {
    const std::size_t len = std::strlen(name);
    if (ends_with(name, len, ".ilp", 4) || ends_with(name, len, ".ilp.gz", 7) ||
        ends_with(name, len, ".ilp.bz2", 8)) {
      if (const int rc = iis_dispatch(model); rc != 0) {
        log_printf(env, "Error: IIS computation stopped with error code %d\n", rc);
        log_printf(env, "\n");
        log_printf(env, "Warning: unable to write requested result file '%s'\n", name);
        log_printf(env, "\n");
        return;
      }
    }
  }
  const int rc = io_write_file(model, name);
  log_printf(env, "\n");
  if (rc == 0)
    log_printf(env, "Wrote requested result file '%s'\n", name);
  else
    log_printf(env, "Warning: unable to write requested result file '%s'\n", name);
  log_printf(env, "\n");
}

int optimize_body(SolverModel* model) {
  SolverEnv* env = model->Env;
  CLocaleScope locale;  // also the in-optimize mark of the environment
  int rc = locale.enter(env);
  if (rc != 0) return rc;
  // Reset before the first log line: a callback that asks to terminate from a
  // MESSAGE call of the banner must stop this solve.
  misc_reset_terminate(env);
  env->ConcurrentStop = 0;
  if (env->ApiType != kApiCommandLine && env->ApiType != kApiTuneTool) solve_log_banner(env);
  if (model->RemoteId < 1) solve_log_thread_count(env);
  if (model->Recording) {
    if ((rc = record_pending_changes(model)) != 0 || (rc = record_optimize(model)) != 0) return rc;
  }
  querycb_begin_optimize(env);
  {
    BusyMark busy(model);
    HeldMessage held(env);
    // Intermediate solution files are written from a callback: install one of the
    // library's own when the user has none. It stays installed.
    const char* solfiles = param_str<kRowSolFiles>(env);
    if (solfiles && *solfiles && !env->UserCallback)
      rc = querycb_set_callback(env, model, solve_empty_callback, nullptr, nullptr, 1);
    if (rc == 0) {
      rc = solve_optimize_core(model);
      if (rc != 0) held.hold();
      const CallbackState* st = env->CbState;
      if (env->UserCallback && st && !st->internal && env->ApiType != kApiMatlab &&
          env->ApiType != kApiR && env->ApiType != kApiTuneTool) {
        log_printf(env, "\n");
        log_printf(env, "User-callback calls %.0lf, time in user-callback %.2lf sec\n", st->calls,
                   st->time_in_cb);
      }
    }
    // The model's worker pool is stopped here once models own one.
  }
  if (rc != 0) return rc;
  // What replay compares its own solve with.
  if (model->Recording && model->AsyncActive == 0) {
    if ((rc = record_model_sizes(model)) != 0 || (rc = record_results(model)) != 0) return rc;
  }
  if (param_int<kParDump>(env) != 0 && model->Presolved && model->Presolved->Reformulated) {
    if (rc = io_write_model_bundle(model->Presolved->Reformulated, "model_qp"); rc != 0) return rc;
  }
  if (const char* name = param_str<kRowResultFile>(env); name && *name) write_result_file(model, name);
  return 0;
}

}  // namespace

// A model that is being solved is refused also from inside its own callback (which
// other calls may use). A refused call records its code and leaves everything else
// alone: a busy model belongs to the solve on it.
int solve_check_for_optimize(SolverModel* model) {
  const bool valid = model && model->CheckWord == kModelCheckWord;
  const int rc = valid && model->Optimizing.load(std::memory_order_acquire)
                     ? QRX_ERROR_OPTIMIZATION_IN_PROGRESS
                     : QRXcheckmodel(model);
  if (rc != 0 && valid) errors_set_error(model->Env, rc);
  return rc;
}

int solve_optimize_core(SolverModel* model) {
  if (model->RemoteId < 1 && model->AsyncActive == 1) return solve_async_start(model);
  if (model->RemoteId > 0) return client_optimize(model);
  WorkTimer timer;
  timer_init(&timer, 1);
  misc_optimize_begin(model, &timer);
  OnExit end([&] { misc_optimize_end(model, &timer); });
  return solve_local(model, &timer);
}

int solve_model(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  std::int32_t& forcemip = param_int<kRowForceMip>(env);
  std::int32_t& target = param_int<kRowSolutionTarget>(env);
  const std::int32_t saved_forcemip = forcemip, saved_target = target;
  OnExit restore([&] {
    querycb_clear_pending(env->CbState);
    model->Data->SolveAsMip = 0;
    forcemip = saved_forcemip;
    target = saved_target;
  });
  // A solve inside the library without its caller's timer still runs on one, from
  // now, so that the environment's time and work limits hold for it too.
  WorkTimer own;
  if (!timer) {
    timer_init(&own, 1);
    timer = &own;
  }
  return solve_model_body(model, timer, saved_forcemip);
}

extern "C" QRX_EXPORT int QRXoptimize(QRXmodel* model) {
  if (int rc = solve_check_for_optimize(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  solve_async_reap(model);
  const int rc = api_call(env, [&] { return optimize_body(model); });
  signal_restore(model);
  if (rc == QRX_ERROR_OUT_OF_MEMORY)
    errors_printf(env, rc, 1, "Optimization exhausted available memory");
  return rc;
}

extern "C" QRX_EXPORT int QRXoptimizeasync(QRXmodel* model) {
  if (int rc = solve_check_for_optimize(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  solve_async_reap(model);
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int rc = locale.enter(env); rc != 0) return rc;
    if (param_int<kParDump>(env) != 0)
      if (int rc = io_write_model_bundle(model, "quorix"); rc != 0) return rc;
    misc_reset_terminate(env);
    env->ConcurrentStop = 0;
    model->Optimizing = 1;
    // The solve thread clears both marks when it ends; without a thread nothing runs.
    if (model->Recording) {
      if (int rc = record_pending_changes(model); rc != 0) return rc;
      if (int rc = record_optimize(model); rc != 0) return rc;
    }
    model->AsyncActive = 1;
    const int rc = solve_optimize_core(model);
    if (rc != 0) {
      model->AsyncActive = 0;
      model->Optimizing = 0;
      signal_restore(model);
    }
    return rc;
  });
  // The thread waits until this call has recorded its own result, which would
  // otherwise clear a message that the solve records meanwhile.
  solve_async_release(model);
  return rc;
}

