// The start kept from a previous solve (see prevstart.h).
#include "model/prevstart.h"

#include <algorithm>
#include <cstring>

#include "model/marray.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "runtime/env.h"

void prevstart_keep(SolverModel* model) {
  // Sub-MIP copies re-solved by heuristics would each start an extra completion.
  if (model->Env->SubMipLevel != 0) return;
  const SavedSolutionStore* rec = model->Saved;
  if (!rec || rec->Count <= 0 || !rec->Vectors || !rec->Vectors[0]) return;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const int cap = std::max(d->ColCap, n);
  prevstart_free(model);
  if (cap <= 0 || !marray_make(env, model->PrevStart, cap, kNotAvailable)) return;
  if (n > 0) std::memcpy(model->PrevStart, rec->Vectors[0], sizeof(double) * static_cast<std::size_t>(n));
}

void prevstart_free(SolverModel* model) {
  if (model->PrevStart) marray_free(model->Env, model->PrevStart);
}
