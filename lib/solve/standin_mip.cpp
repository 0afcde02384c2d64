// Stand-in for the MIP search until it is in the build: no search is made, the
// model keeps the status of a fresh solution record (LOADED). The MIP search's own
// sources replace this file.
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "solve/standins.h"

int solve_mip_search(SolverModel* model, WorkTimer*) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "MIP optimization is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
