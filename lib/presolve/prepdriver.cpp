// Helpers the presolve drivers share.
#include "presolve/prepdriver.h"

#include "presolve/dependrow.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/timer.h"

// Returns the code it records, so a caller can pass the result straight on.
int prepdriver_not_available(SolverEnv* env, const char* what) {
  errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available in this build", what);
  return QRX_ERROR_NOT_SUPPORTED;
}

int prepdriver_dependent_rows(SolverEnv* env, PresolveWork* w, int mode) {
  // Null when the model keeps no counter; otherwise the pass gets the counter itself, not a copy.
  double* work = w->work_counter ? &w->work_counter->work : nullptr;
  return dependrow_lu(w, nullptr, env, nullptr, mode, work, w->work_weight);
}
