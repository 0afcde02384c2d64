#include "solve/csconcurrent.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

int csconcurrent_optimize(SolverModel* model, WorkTimer*) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Distributed concurrent optimization is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
