// Stand-in for the primal simplex driver until it is in the build; the driver's own
// sources replace this file. A run that starts on the primal side stops with 10024.
// When the dual simplex hands a run over (it ended with shifted costs, perturbation or
// artificial bounds still in place), the run goes back to the dual simplex, which starts
// again from the basis it left without them; it ends with a status its closing checks
// confirm, or with numerical trouble once it has switched more than 20 times.
#include "lp/soptdrv.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "simplex/work.h"

int sopt_dispatch_primal(SolverModel* model, WorkTimer*) {
  SimplexWork* w = model->Simplex;
  if (w && w->PrimDualSwitch > 0) {
    w->Status = -1004;
    return 0;
  }
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1, "The primal simplex is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
