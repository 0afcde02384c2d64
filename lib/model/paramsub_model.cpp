// Concurrent and multi-objective environments: derived environments a model keeps in
// slot arrays, made on first request.
#include "model/paramsub_model.h"

#include "model/client_model.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/paramsub.h"

void param_free_concurrent_envs(SolverModel* model) noexcept {
  param_release_slots(model->Env, model->ConcurrentEnvs, model->NumConcurrentEnvs);
}

void param_free_multiobj_envs(SolverModel* model) noexcept {
  param_release_slots(model->Env, model->MultiObjEnvs, model->NumMultiObjEnvs);
}

// Slots run from 0 to 63; a bad model or number yields NULL with no error code.
extern "C" QRX_EXPORT QRXenv* QRXgetconcurrentenv(QRXmodel* model, int num) {
  if (misc_check_model(model) != 0 || num < 0 || num > 63) return nullptr;
  // The callback does work only for a model on a server, where the client must create the matching
  // environment; for a local model it reports success at once.
  return param_slot_env(model->Env, model->Env, model->ConcurrentEnvs, model->NumConcurrentEnvs, num, [&] {
    return model->RemoteId > 0 ? client_new_concurrent_env(model, num) : 0;
  });
}

// Unlike the concurrent family, this one sets no upper limit on num here.
extern "C" QRX_EXPORT QRXenv* QRXgetmultiobjenv(QRXmodel* model, int num) {
  if (misc_check_model(model) != 0 || num < 0) return nullptr;
  return param_slot_env(model->Env, model->Env, model->MultiObjEnvs, model->NumMultiObjEnvs, num, [&] {
    return model->RemoteId > 0 ? client_new_multiobj_env(model, num) : 0;
  });
}

extern "C" QRX_EXPORT void QRXdiscardconcurrentenvs(QRXmodel* model) {
  if (misc_check_model(model) != 0) return;
  // The server is told first, then the local slots are released; a local model needs only the
  // second step.
  if (model->RemoteId > 0) client_discard_concurrent_envs(model);
  param_free_concurrent_envs(model);
}

extern "C" QRX_EXPORT void QRXdiscardmultiobjenvs(QRXmodel* model) {
  // There is no return value to carry an error, so an invalid model is simply ignored.
  if (misc_check_model(model) != 0) return;
  if (model->RemoteId > 0) client_discard_multiobj_envs(model);
  param_free_multiobj_envs(model);
}
