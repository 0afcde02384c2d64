// Stand-ins for the LP driver's warm-start questions until the LP driver is in the
// build; its own sources replace this file.
#include "lp/sopt.h"

#include "model/model.h"

int lpsol_has_basis(const SolverModel* model) {
  const ModelData* d = model->Data;
  return model->Simplex && d && d->NumVars + d->NumConstrs > 0 ? 1 : 0;
}

// Warm starts are made by their setters, which refuse until the LP driver exists.
int lpsol_has_primal_dual_start(const SolverModel*) { return 0; }
