#pragma once
// The shape of the change calls: model check, then the body under the interface
// guard; a failure records the call's failure text (unless a more precise message
// is waiting) and discards the whole batch.
#include "model/lpchg.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

template <class Body>
int lpchg_change_call(SolverModel* model, const char* failure, Body&& body) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    if (model->Optimizing) {
      errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 0, "%s", failure);
      return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
    }
    const int rc = body();
    if (rc != 0) {
      errors_printf(env, rc, 0, "%s", failure);
      model_reset_pending_changes(model);
    }
    return rc;
  });
}
