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
constexpr int kForceAutomatic = -1;  // the force value that leaves an element to the method

// A force entry other than -1 needs the general IIS: the LP IIS reads no force array.
bool any_force(const SolverModel* model) {
  const ModelData* d = model->Data;
  const struct {
    const int* a;
    int n;
  } arrays[] = {{model->IISLBForce, d->NumVars},          {model->IISUBForce, d->NumVars},
                {model->IISConstrForce, d->NumConstrs},   {model->IISSOSForce, d->NumSOS},
                {model->IISQConstrForce, d->NumQConstrs}, {model->IISGenConstrForce, d->NumGenConstrs}};
  for (const auto& f : arrays)
    if (f.a)
      for (int k = 0; k < f.n; ++k)
        if (f.a[k] != kForceAutomatic) return true;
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
