#include "solve/csmip.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

int csmip_optimize(SolverModel* model, WorkTimer*, int mode) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available in this build",
                mode == kCsmipConcurrent ? "Distributed concurrent MIP optimization"
                                         : "Distributed MIP optimization");
  return QRX_ERROR_NOT_SUPPORTED;
}
