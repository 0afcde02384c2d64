// The IIS entry: checks the model, applies its pending changes and hands it to the
// IIS dispatcher (analysis/standins.h) with the callback, terminate and interrupt
// set-up of a solve. A model that is being solved is refused, also from inside its own
// callback. While the IIS runs, calls that change or free the model are refused and
// reads stay allowed (kModelBusyIis).
#include "analysis/standins.h"
#include "model/iisresult.h"
#include "model/lpchg.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/recordmodel.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_locale.h"
#include "model/signal.h"
#include "runtime/querycb.h"

namespace {

// A callback of the model's own solve is refused also before the solve marks the
// model busy (the banner's MESSAGE calls).
int check_for_iis(SolverModel* model) {
  const bool valid = model && model->CheckWord == kModelCheckWord;
  const bool solving =
      valid && (model->Optimizing.load(std::memory_order_acquire) || querycb_model_in_callback(model));
  const int rc = solving ? QRX_ERROR_OPTIMIZATION_IN_PROGRESS : QRXcheckmodel(model);
  if (rc != 0 && valid) errors_set_error(model->Env, rc);
  return rc;
}

int compute_iis(SolverModel* model) {
  SolverEnv* env = model->Env;
  model->Runtime = 0.0;
  model->Work = 0.0;
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return rc;
  if (int rc = lpchg_update_model(model); rc != 0) return rc;
  misc_reset_terminate(env);
  env->ConcurrentStop = 0;
  if (model->RemoteId > 0) return client_compute_iis(model);
  return iis_dispatch(model);
}

}  // namespace

extern "C" QRX_EXPORT int QRXcomputeIIS(QRXmodel* model) {
  if (int rc = check_for_iis(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  // Two threads may both pass the check; only one marks the model busy.
  int idle = 0;
  if (!model->Optimizing.compare_exchange_strong(idle, kModelBusyIis, std::memory_order_acq_rel)) {
    errors_set_error(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
    return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  }
  const int rc = api_call(env, [&] {
    if (model->Recording && model->RemoteId < 1)
      if (int r = record_iis(model); r != 0) return r;
    return compute_iis(model);
  });
  model->Optimizing.store(0, std::memory_order_release);
  // The result's message stays while the closing line is logged.
  errors_hold(env, 1);
  signal_restore(model);
  log_printf(env, "IIS runtime: %.2f seconds (%.2f work units)\n", model->Runtime, model->Work);
  errors_hold(env, 0);
  return rc;
}
