// Stand-ins for the LP driver's warm-start questions until the LP driver is in the
// build; its own sources replace this file. They answer from the model's work area
// and warm-start record.
#include "lp/sopt.h"

#include "model/model.h"
#include "model/warmstart.h"

int lpsol_has_basis(const SolverModel* model) {
  const ModelData* d = model->Data;
  if (!d || d->NumVars + d->NumConstrs == 0) return 0;
  return model->Simplex || model_has_warm_basis(model) ? 1 : 0;
}

int lpsol_has_primal_dual_start(const SolverModel* model) {
  const WarmStart* ws = model->Warm;
  return ws && ws->Values && ws->Size > 0 && ws->StartKind == kWarmStartBoth ? 1 : 0;
}

int lpsol_has_lp_start(const SolverModel* model) {
  const WarmStart* ws = model->Warm;
  const ModelData* d = model->Data;
  if (!ws || !ws->Values || ws->Size <= 0 || !d || d->NumVars + d->NumConstrs == 0) return 0;
  return ws->StartKind >= kWarmStartBoth && ws->StartKind <= kWarmStartDual ? 1 : 0;
}
