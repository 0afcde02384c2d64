// Entry points of the tuner: one model (on a copy of it), several models under the
// tuning parameters of an environment, and the access to the stored results. The
// drivers save and restore the terminate-flag pointer and the Seed they touch on every
// exit, so that terminate requests are never lost nor sent to freed memory.
#include <cstring>

#include "analysis/tune.h"
#include "model/lifecycle.h"
#include "model/client_model.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/signal.h"
#include "model/transform.h"
#include "model/tuneresult.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"

namespace {

// Tunes one model or a set of models and reads back the results stored on them. The entry points
// check their handles, then work inside api_call under the C locale, sending remote models to the
// client routines and local ones through driver_one or driver_many. Both drivers end in
// run_and_store, which runs the trial loop, prints the summary and stores the results on the
// models. The scratch copy is held outside the api_call body, so it is freed on every outcome.
// QRXgettuneresult and QRXgettunelog find something only after results were stored.
constexpr int kParSeed = param_row("Seed");
constexpr int kParTuneJobs = param_row("TuneJobs");
constexpr int kNameMax = 255;

// Figures of an earlier solve must not pass for those of the tuning run, even if that run fails
// early.
void clear_solve_figures(SolverModel* m) {
  m->Runtime = 0;
  m->Work = 0;
  m->RunVTime = 0;
}

// Restores what a driver changed on the environments it runs with, on every exit.
class DriverGuard {
 public:
  // Saves the values present at construction, so it must be created before anything resets the
  // terminate state or changes Seed. It owns neither environment; both have to outlive it, which
  // holds because the copy is freed only after the driver has returned.
  DriverGuard(SolverEnv* user, SolverEnv* seed_env)
      : user_(user), seed_env_(seed_env), flag_(user->TerminateFlags[0]), seed_(param_int<kParSeed>(seed_env)) {}
  ~DriverGuard() {
    user_->TerminateFlags[0] = flag_;
    param_int<kParSeed>(seed_env_) = seed_;
  }
  DriverGuard(const DriverGuard&) = delete;
  DriverGuard& operator=(const DriverGuard&) = delete;
  int seed() const { return seed_; }

 private:
  SolverEnv* user_;
  SolverEnv* seed_env_;
  // The pointer is kept, not the value behind it, so restoring it never overwrites a request
  // written to the flag meanwhile.
  std::int32_t* flag_;
  int seed_;
};

// Runs the loop, prints the summary and stores the results on every model.
int run_and_store(TuneState& s, SolverEnv* user, SolverEnv* base, SolverModel** models, int n, SolverModel* copy,
                  SolverModel** store, int nstore, SolverEnv* tenvs_owner) {
  int end = 0;
  // Distributed runs of several models take their settings from the first model's
  // environment, which also creates the workers.
  const bool distributed = param_int<kParTuneJobs>(user) > 0;
  // copy is null only when several models are tuned. A single model therefore keeps its copy's
  // environment as base even in a distributed run, and several models tuned locally keep the
  // caller's environment.
  if (distributed && !copy) base = user;
  const auto loop = distributed ? tune_run_distributed : tune_local_loop;
  // The candidate settings come from tenvs_owner: the model's own environment for one model, the
  // caller's for several.
  if (int rc = loop(&s, user, base, models, n, copy, tenvs_owner->TuneEnvs, tenvs_owner->NumTuneEnvs, &end); rc != 0)
    return rc;
  if (int rc = tune_print_summary(&s); rc != 0) return rc;
  // Reached only after the loop and the summary succeeded. An error here stops the storing, and
  // models earlier in the list keep what they already received.
  for (int i = 0; i < nstore; ++i)
    if (int rc = tune_store_results(store[i], &s); rc != 0) return rc;
  return 0;
}

// The old record goes first, so a failed run can't leave outdated results behind. The guard
// precedes the reset and the TuneState, hence the state is destroyed before the flag pointer and
// Seed are put back.
int driver_one(SolverModel* m, SolverModel* c, const TuneWorkerOps* ops) {
  tune_free_result_record(m);
  DriverGuard guard(m->Env, c->Env);
  misc_reset_terminate(c->Env);
  TuneState s(m->Env);
  s.ops = ops;
  SolverModel* models[1] = {c};
  return run_and_store(s, m->Env, c->Env, models, 1, c, &m, 1, m->Env);
}

// The trials run on the caller's models themselves; c only lends its environment, and
// run_and_store is given a null copy for that reason.
int driver_many(SolverEnv* e, int n, SolverModel** models, SolverModel* c) {
  SolverModel* f = models[0];
  tune_free_result_record(f);
  DriverGuard guard(f->Env, c->Env);
  misc_reset_terminate(c->Env);
  TuneState s(e);
  const int rc = run_and_store(s, f->Env, e, models, n, nullptr, models, n, e);
  param_int<kParSeed>(e) = guard.seed();
  return rc;
}

// The copy every trial of a single model is solved on: its MIP start and its name.
int make_tuning_copy(SolverModel* m, SolverModel** out) {
  // On an error *out may already hold the copy; the caller frees it.
  if (int rc = transform_copy_model(m, m->Env, out); rc != 0) return rc;
  SolverModel* c = *out;
  int n = 0;
  // A start that can't be read is not an error, and the trials then go without one; failing to
  // write one that was read does end the tuning.
  if (QRXgetintattr(m, "NumVars", &n) == 0 && n > 0) {
    EnvVector<double> start = tune_vec<double>(m->Env, n);
    if (QRXgetdblattrarray(m, "Start", 0, n, start.data()) == 0) {
      bool any = false;
      // 1e101 marks an entry without a start value. One defined entry is enough: {1e101, 1, 1e101}
      // is written whole, undefined entries included, while an all-undefined vector is skipped.
      for (double v : start) any |= v != 1e101;
      if (any) {
        if (int rc = QRXsetdblattrarray(c, "Start", 0, n, start.data()); rc != 0) return rc;
        if (int rc = QRXupdatemodel(c); rc != 0) return rc;
      }
    }
  }
  char* name = nullptr;
  char buf[kNameMax + 1];
  if (QRXgetstrattr(m, "ModelName", &name) != 0 || !name || !*name) name = const_cast<char*>("Model");
  // strncpy adds no terminator when the name fills the limit, so the next line sets one; a name of
  // 300 characters is cut to its first 255.
  std::strncpy(buf, name, kNameMax);
  buf[kNameMax] = '\0';
  if (int rc = QRXsetstrattr(c, "ModelName", buf); rc != 0) return rc;
  return QRXupdatemodel(c);
}

}  // namespace

int tune_model_with_workers(SolverModel* model, const TuneWorkerOps* ops) {
  SolverEnv* env = model->Env;
  clear_solve_figures(model);
  SolverModel* copy = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    env->TerminateOwn = 0;
    // Recording is switched off for the whole run, and Resume puts the old value back on each
    // return below.
    const int recording = model->Recording;
    if (recording) {
      log_printf(env, "*** Can't record tuning\n");
      model->Recording = 0;
    }
    struct Resume {
      SolverModel* m;
      int rec;
      ~Resume() { m->Recording = rec; }
    } resume{model, recording};
    // Pending changes must be applied before the copy is made, or the trials could run on an
    // outdated model.
    if (int r = QRXupdatemodel(model); r != 0) return r;
    if (model->RemoteId > 0) {
      // The server tunes on a copy of its own model.
      if (int r = client_derived_model(model, &copy, 0); r != 0) return r;
      // The worker operations play no part here, as ops is not passed on.
      return client_tune_model(model, copy);
    }
    if (int r = make_tuning_copy(model, &copy); r != 0) return r;
    const int r = driver_one(model, copy, ops);
    if (r == 0) signal_restore(model);
    return r;
  });
  model_free(&copy);
  return rc;
}

extern "C" {

QRX_EXPORT int QRXtunemodel(QRXmodel* model) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  return tune_model_with_workers(model, nullptr);
}

QRX_EXPORT int QRXtunemodels(QRXenv* env, int nummodels, QRXmodel** models) {
  if (!models) return QRX_ERROR_NULL_ARGUMENT;
  SolverModel* first = models[0];
  // Errors in the other arguments are reported through the first model's environment, since env
  // itself may be null; that needs a first model that passes its check.
  const bool first_ok = first && QRXcheckmodel(first) == 0;
  if (!env || nummodels <= 0) {
    const int code = !env ? QRX_ERROR_NULL_ARGUMENT : QRX_ERROR_INVALID_ARGUMENT;
    if (first_ok) {
      errors_printf(first->Env, code, 1, !env ? "NULL environment argument supplied"
                                              : "Invalid number of models %d", nummodels);
      errors_set_error(first->Env, code);
    }
    return code;
  }
  for (int i = 0; i < nummodels; ++i)
    if (int rc = QRXcheckmodel(models[i]); rc != 0) return rc;
  if (int rc = misc_check_env(env); rc != 0) return rc;
  // Comes after all the checks, so a rejected call leaves every model's figures as they were.
  for (int i = 0; i < nummodels; ++i) clear_solve_figures(models[i]);
  SolverModel* copy = nullptr;
  const int rc = api_call(first->Env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    first->Env->TerminateOwn = 0;
    for (int i = 0; i < nummodels; ++i)
      if (int r = QRXupdatemodel(models[i]); r != 0) return r;
    int remote = 0;
    // Counts the remote models. With 3 models, a count of 3 goes to the server, 0 is tuned
    // locally, and 1 or 2 is refused.
    for (int i = 0; i < nummodels; ++i) remote += models[i]->RemoteId > 0;
    if (remote == nummodels) {
      if (int r = client_derived_model(first, &copy, 0); r != 0) return r;
      return client_tune_models(env, nummodels, models, copy);
    }
    if (remote != 0) {
      errors_printf(first->Env, QRX_ERROR_NOT_SUPPORTED, 1, "Local and remote models cannot be tuned together");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    if (int r = transform_copy_model(first, first->Env, &copy); r != 0) return r;
    const int r = driver_many(env, nummodels, models, copy);
    if (r == 0) signal_restore(first);
    return r;
  });
  model_free(&copy);
  return rc;
}

QRX_EXPORT int QRXgettuneresult(QRXmodel* model, int i) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    // Only these two codes get a message here; any other result is passed on unchanged.
    const int rc = tune_apply_result(model, i);
    if (rc == QRX_ERROR_DATA_NOT_AVAILABLE)
      errors_printf(env, rc, 1, "No tuning results available");
    else if (rc == QRX_ERROR_INDEX_OUT_OF_RANGE)
      errors_printf(env, rc, 1, "Tuning result %d out of range", i);
    return rc;
  });
}

// The log handed out belongs to the record stored on the model: the caller must not free it, and
// it is gone once the record is freed, as driver_one does when the model is tuned again.
QRX_EXPORT int QRXgettunelog(QRXmodel* model, int i, char** logP) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    if (!logP) {
      errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL log pointer argument supplied");
      return QRX_ERROR_NULL_ARGUMENT;
    }
    *logP = nullptr;
    const TuneResult* r = tuneresult_of(model);
    if (!r || !r->valid || r->count == 0) {
      errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No tuning results available");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    // Results count from 0, so with count 3 the valid indices are 0 to 2. Availability is tested
    // first because r may be null.
    if (i < 0 || i >= r->count) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Tuning result %d out of range", i);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
    *logP = r->logs[i];
    return 0;
  });
}

}  // extern "C"
