// Stand-in for the primal simplex driver until it is in the build; the driver's own
// sources replace this file. A run that reaches it stops with 10024.
#include "lp/soptdrv.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

int sopt_dispatch_primal(SolverModel* model, WorkTimer*) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "The primal simplex is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
