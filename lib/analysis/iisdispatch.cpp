// The IIS dispatcher, in a file of its own so that a test program can link a double in
// its place (analysis/standins.h): the LP IIS for continuous models without quadratic
// constraints, the general IIS for the rest and whenever IISMethod asks for it.
#include "analysis/iis.h"
#include "analysis/standins.h"
#include "model/classify.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIisMethod = param_row("IISMethod");

// A force entry other than automatic needs the general IIS: the LP IIS reads no force
// array.
bool any_force(const SolverModel* model) {
  for (int k = 0; k < kIisForceArrayCount; ++k)
    if (const int* a = model->*kIisForceArrays[k].Source)
      for (int i = 0, n = iis_force_count(model->Data, k); i < n; ++i)
        if (a[i] != kIisForceAutomatic) return true;
  return false;
}

}  // namespace

int iis_dispatch(SolverModel* model) {
  WorkTimer timer;
  timer_init(&timer, 1);
  misc_optimize_begin(model, &timer);
  const int method = param_int<kRowIisMethod>(model->Env);
  const bool general = misc_model_is_mip(model) || misc_model_is_qcp(model) || method == 1 || method == 2 ||
                       any_force(model);
  const int rc = general ? iis_compute_general(model, &timer) : iis_compute_lp(model, &timer);
  misc_optimize_end(model, &timer);
  return rc;
}
