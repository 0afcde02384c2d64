// The IIS dispatcher, in a file of its own so that a test program can link a double in
// its place (analysis/standins.h): the LP IIS for continuous models without quadratic
// constraints, the general IIS for the rest and whenever IISMethod asks for it.
#include "analysis/iis.h"
#include "analysis/standins.h"
#include "model/classify.h"
#include "model/iisresult.h"
#include "model/lifecycle.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/param.h"
#include "runtime/status.h"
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

// A result an infeasible model keeps with no member at all: what the attributes would
// report as its IIS.
bool empty_answer(const SolverModel* model) {
  const IisResult* r = iisresult_of(model);
  if (!r || !r->Members || model->Status != kStatusInfeasible) return false;
  for (std::int64_t e = 0; e < r->Size; ++e)
    if (r->Members[e]) return false;
  return true;
}

}  // namespace

int iis_dispatch(SolverModel* model) {
  WorkTimer timer;
  timer_init(&timer, 1);
  misc_optimize_begin(model, &timer);
  const int method = param_int<kRowIisMethod>(model->Env);
  const bool general = misc_model_is_mip(model) || misc_model_is_qcp(model) || method == 1 || method == 2 ||
                       any_force(model);
  int rc = general ? iis_compute_general(model, &timer) : iis_compute_lp(model, &timer);
  // The certificate may give no subsystem the solves accept (its runs used up, or a
  // margin within the tolerances): the test solves of the general IIS decide instead.
  if (rc == 0 && !general && empty_answer(model)) {
    model_free_iis_result(model);
    rc = iis_compute_general(model, &timer);
  }
  // An infeasible model always has a nonempty IIS: an empty one is a failure.
  if (rc == 0 && empty_answer(model)) {
    model_free_iis_result(model);
    rc = QRX_ERROR_NUMERIC;
    errors_printf(model->Env, rc, 1, "IIS computation found no infeasible subsystem");
  }
  misc_optimize_end(model, &timer);
  return rc;
}
