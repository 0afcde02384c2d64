// Stand-in for the IIS computation until the analysis tools are in the build; their
// own sources replace this file.
#include "analysis/standins.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

int iis_dispatch(SolverModel* model) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "IIS computation is not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
