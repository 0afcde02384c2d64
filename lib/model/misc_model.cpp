// Solve brackets, termination requests and the SOS bound test on models.
#include "model/misc_model.h"

#include "model/clientroutines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"

void misc_optimize_begin(SolverModel* model, WorkTimer*) {
  model->Runtime = 0.0;
  model->Work = 0.0;
  model->RunVTime = 0.0;
  misc_optimize_begin_env(model->Env, model->Data ? model->Data->ObjSense : 1);
}

void misc_optimize_end(SolverModel* model, WorkTimer* timer) {
  misc_optimize_end_env(model->Env, timer, &model->Runtime, &model->Work, &model->RunVTime);
}

int misc_sos_bounds_satisfied(const SolverModel* model, int k, const double* lb, const double* ub) {
  const ModelData* d = model->Data;
  const int type = d->SOSType[k];
  if (type != 1 && type != 2) return 1;
  const double tol = param_dbl<param_row("IntFeasTol")>(model->Env);
  int count = 0, first = -1, last = -1;
  for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
    const int j = d->SOSMember[p];
    if (ub[j] > tol || lb[j] < -tol) {
      if (first < 0) first = p;
      last = p;
      ++count;
    }
  }
  if (type == 1) return count <= 1;
  return count <= 2 && (count == 0 || last - first <= 1);
}

namespace {

// The checks of the two requests: a solve under way may ask, so a running optimize
// is no reason to refuse. A remote model's termination goes to its server.
SolverEnv* request_env(SolverModel* model) {
  if (!model || model->CheckWord != kModelCheckWord) return nullptr;
  if (misc_check_env(model->Env) != 0) return nullptr;
  return model->Env;
}

}  // namespace

extern "C" QRX_EXPORT void QRXterminate(QRXmodel* model) {
  if (SolverEnv* env = request_env(model)) {
    if (model->RemoteId > 0)
      (void)client_terminate(model);
    else
      misc_terminate_env(env);
  }
}

extern "C" QRX_EXPORT void QRXcbproceed(QRXmodel* model) {
  if (SolverEnv* env = request_env(model)) {
    if (model->RemoteId > 0)
      (void)client_cbproceed(model);
    else
      misc_proceed_env(env);
  }
}
