// Stand-in for the LP solve entry until the LP driver is in the build; the LP
// driver's own source replaces this file. It holds this one function only, so that
// a test program can link a double of the entry in its place.
#include "lp/sopt.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

int sopt_lp_optimize(SolverModel* model, WorkTimer*) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "LP solves are not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}
