// Stand-in for the analysis tools that are not in the build yet: the presolved and
// linearized models. Each entry checks its handle and
// arguments as the finished tool will, changes nothing and answers 10024; the tools'
// own sources replace this file.
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

// The common refusal of a derivation: the output is NULL on every failure.
int refuse_derived(QRXmodel* model, QRXmodel** derivedP, const char* what) {
  if (derivedP) *derivedP = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  if (!derivedP) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "NULL model pointer argument supplied");
    return errors_set_error(env, QRX_ERROR_INVALID_ARGUMENT);
  }
  errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available in this build", what);
  return errors_set_error(env, QRX_ERROR_NOT_SUPPORTED);
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXpresolvemodel(QRXmodel* model, QRXmodel** presolvedP) {
  return refuse_derived(model, presolvedP, "The presolved model");
}

QRX_EXPORT int QRXlinearizemodel(QRXmodel* model, QRXmodel** linearizedP) {
  return refuse_derived(model, linearizedP, "The linearized model");
}

}  // extern "C"
