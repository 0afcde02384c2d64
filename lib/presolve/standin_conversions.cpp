// The model conversions the presolve drivers call at their close, through the hooks
// of the layers that build them.
#include "presolve/standin_conversions.h"

#include "model/model.h"
#include "presolve/prepdriver.h"
#include "presolve/prepops.h"

int transform_linearize_qp(SolverModel* model, SolverModel** out, int mode, WorkMeter*) {
  *out = nullptr;
  if (mode == 0 || !prep_ops.linearize_qobj) return 0;
  return prep_ops.linearize_qobj(model, out, mode);
}

int qcpconvert_reformulate_qconstrs(SolverModel* model, int restarts, WorkMeter*) {
  if (prep_ops.qconstr_reformulate) return prep_ops.qconstr_reformulate(model, restarts);
  // The rebuild's refusals come first: a model it refuses is refused for that reason.
  if (prep_ops.qconstr_rebuild_refusal && model->Presolved)
    if (int rc = prep_ops.qconstr_rebuild_refusal(model->Presolved, restarts); rc != 0) return rc;
  return prepdriver_not_available(model->Env, "Reformulation of quadratic constraints");
}
