// Registration calls of user and log callbacks, for models and environments.
#include "runtime/querycb.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/misc.h"

// ---- Registration calls ----

namespace {

// The model check of the registration calls; the failure text on the model's
// environment when there is one.
int check_model(SolverModel* model, const char* text) {
  // The failure text can be recorded only where an environment can be reached. QRXcheckmodel may
  // have refused a null pointer or something that is not a model, so the pointer and its check
  // word are tested before Env is read; otherwise the caller gets just the code.
  const int rc = QRXcheckmodel(model);
  if (rc != 0 && model && model->CheckWord == kModelCheckWord && model->Env) {
    errors_printf(model->Env, rc, 1, "%s", text);
    errors_set_error(model->Env, rc);
  }
  return rc;
}

int check_env(SolverEnv* env, const char* text) {
  const int rc = misc_check_env(env);
  // The check word must match before the environment is used to hold the text. Unlike check_model,
  // this path does not call errors_set_error.
  if (rc != 0 && env && env->CheckWord == kEnvCheckWord) errors_printf(env, rc, 1, "%s", text);
  return rc;
}

int set_callback(SolverEnv* env, SolverModel* model, QRXcallback cb, void* usrdata) {
  return api_call(env, [&] {
    // A null model is how QRXsetcallbackfuncenv registers on the environment alone;
    // QRXsetcallbackfunc passes both the model and its environment.
    const int rc = querycb_set_callback(env, model, cb, nullptr, usrdata, 0);
    if (rc != 0) errors_printf(env, rc, 1, "Unable to set callback");
    return rc;
  });
}

}  // namespace

extern "C" QRX_EXPORT int QRXsetcallbackfunc(QRXmodel* model, QRXcallback cb, void* usrdata) {
  if (int rc = check_model(model, "Unable to set callback"); rc != 0) return rc;
  // Env may be read here because check_model has already returned 0 for this model.
  return set_callback(model->Env, model, cb, usrdata);
}

extern "C" QRX_EXPORT int QRXsetcallbackfuncenv(QRXenv* env, QRXcallback cb, void* usrdata) {
  if (int rc = check_env(env, "Unable to set callback"); rc != 0) return rc;
  return set_callback(env, nullptr, cb, usrdata);
}

extern "C" QRX_EXPORT int QRXgetcallbackfunc(QRXmodel* model, QRXcallback* cbP) {
  if (int rc = check_model(model, "Unable to query callback function"); rc != 0) return rc;
  SolverEnv* env = model->Env;
  // A null output pointer is refused with text and code on the environment, and nothing is
  // written.
  if (!cbP) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "Unable to query callback function");
    return errors_set_error(env, QRX_ERROR_NULL_ARGUMENT);
  }
  *cbP = env->UserCallback;
  return 0;
}

extern "C" QRX_EXPORT int QRXgetcallbackfuncenv(QRXenv* env, QRXcallback* cbP) {
  if (int rc = check_env(env, "Unable to query callback function"); rc != 0) return rc;
  if (!cbP) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "Unable to query callback function");
    return errors_set_error(env, QRX_ERROR_NULL_ARGUMENT);
  }
  *cbP = env->UserCallback;
  return 0;
}

extern "C" QRX_EXPORT int QRXsetlogcallbackfunc(QRXmodel* model, QRXlogcallback cb, void* logdata) {
  if (int rc = check_model(model, "Unable to set log callback"); rc != 0) return rc;
  // Function and data are replaced together, since the data belongs to the function. Neither is
  // checked, so a null cb overwrites the earlier function.
  model->Env->LogCallback = cb;
  model->Env->LogCallbackData = logdata;
  return 0;
}

extern "C" QRX_EXPORT int QRXsetlogcallbackfuncenv(QRXenv* env, QRXlogcallback cb, void* logdata) {
  if (int rc = check_env(env, "Unable to set log callback"); rc != 0) return rc;
  env->LogCallback = cb;
  env->LogCallbackData = logdata;
  return 0;
}

extern "C" QRX_EXPORT int QRXgetlogcallbackfuncenv(QRXenv* env, QRXlogcallback* cbP, void** logdataP) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  // Both outputs are optional, so a caller may ask for the function, its data or neither.
  if (cbP) *cbP = env->LogCallback;
  if (logdataP) *logdataP = env->LogCallbackData;
  return 0;
}
