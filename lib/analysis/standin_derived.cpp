// Stand-in for the analysis tool that is not in the build yet: parameter tuning. Each
// entry checks its handle as the finished tool will, changes nothing and answers
// 10024; the tool's own sources replace this file. Also the remote and recording
// calls of the in-place derivations until the client and the recorder carry them.
#include "analysis/transform_client.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "runtime/errors.h"
#include "model/signal.h"

int client_feasrelax(SolverModel* model, int, int, const double*, const double*, const double*, double*) noexcept {
  return client_not_available(model->Env);
}

int client_convert_to_fixed(SolverModel* model) noexcept { return client_not_available(model->Env); }

int client_presolve_model(SolverModel* model, SolverModel** out) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}

int record_feasrelax(SolverModel*, int, int, const double*, const double*, const double*) noexcept { return 0; }

extern "C" {

QRX_EXPORT int QRXtunemodel(QRXmodel* model) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  // The interrupt handler that QRXsetsignal armed for the run goes back as after a run.
  signal_restore(model);
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "Parameter tuning is not available in this build");
  return errors_set_error(model->Env, QRX_ERROR_NOT_SUPPORTED);
}

QRX_EXPORT int QRXgettuneresult(QRXmodel* model, int i) {
  (void)i;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "Parameter tuning is not available in this build");
  return errors_set_error(model->Env, QRX_ERROR_NOT_SUPPORTED);
}

}  // extern "C"
