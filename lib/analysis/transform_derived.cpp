// Derived models handed to the caller: the continuous relaxation, the copy without
// objective and the dual of an LP. All share one protocol (derive below): the output
// is NULL unless a model was made, the calling thread runs in the "C" locale, a model
// with pending changes is derived as of its last update, a remote model is derived by
// its server and a recorded model records the derivation.
#include "analysis/transform_derived.h"

#include "lp/soptdual.h"
#include "model/classify.h"
#include "model/client_model.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "model/recordmodel.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_locale.h"

int transform_check_out(QRXmodel* model, const void* out) {
  if (out) return 0;
  if (QRXcheckmodel(model) == 0) {
    errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "NULL model pointer argument supplied");
    return errors_set_error(model->Env, QRX_ERROR_INVALID_ARGUMENT);
  }
  return QRX_ERROR_INVALID_ARGUMENT;
}

int transform_derive(QRXmodel* model, QRXmodel** out, int kind, bool keepAfterRecordError,
                     int (*build)(SolverModel*, SolverModel**)) {
  if (int rc = transform_check_out(model, out); rc != 0) return rc;
  *out = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  SolverModel* made = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    if (lpchg_has_pending_changes(model)) {
      log_printf(env, "Warning: model has pending changes.\n");
      log_printf(env, "Derived model does not contain these changes.\n");
    }
    int r = model->RemoteId > 0 ? client_derived_model(model, &made, kind) : build(model, &made);
    if (r != 0) {
      model_free(&made);
      return r;
    }
    if (made && model->Recording) {
      r = record_derived_model(model, made, kind);
      if (r != 0 && !keepAfterRecordError) model_free(&made);
    }
    // The new model's environment was copied while this call held the locale guard.
    if (made) made->Env->InCLocale = 0;
    return r;
  });
  *out = made;
  return rc;
}

namespace {

int build_relaxed(SolverModel* model, SolverModel** out) {
  const int rc = transform_relaxed_copy(model, out);
  // A nonconvex piecewise-linear objective keeps the relaxation discrete.
  if (rc == 0 && *out && misc_model_is_mip(*out))
    log_printf(model->Env, "Warning: model attributes, such as non-convex PWL objective, cannot be relaxed\n");
  return rc;
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXrelaxmodel(QRXmodel* model, QRXmodel** relaxedP) {
  return transform_derive(model, relaxedP, 2, false, build_relaxed);
}

QRX_EXPORT int QRXfeasibility(QRXmodel* model, QRXmodel** feasP) {
  return transform_derive(model, feasP, 4, false, transform_feasibility_copy);
}

QRX_EXPORT int QRXdualmodel(QRXmodel* model, QRXmodel** dualP) {
  return transform_derive(model, dualP, 8, true, soptdual_user_model);
}

}  // extern "C"
