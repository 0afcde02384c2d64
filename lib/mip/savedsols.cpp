// The MIP-road solution record: creation with the values a record holds before any
// search wrote it, and release.
#include "mip/savedsols.h"

#include "model/model.h"
#include "runtime/malloc.h"

int savedsols_create(SolverEnv* env, SavedSolutionStore** out) {
  *out = nullptr;
  auto* s = static_cast<SavedSolutionStore*>(malloc_calloc(env, 1, sizeof(SavedSolutionStore)));
  if (!s) return 10001;
  s->Status = kStatusLoaded;
  s->ObjVal = kSolverInfinity;
  s->ObjBound = -kSolverInfinity;
  s->ObjBoundC = -kSolverInfinity;
  s->PoolObjBound = -kSolverInfinity;
  s->FirstSolNode = kSolverInfinity;
  s->MIPGap = kSolverInfinity;
  s->ConcurrentJobs = -1;
  s->DistributedJobs = -1;
  *out = s;
  return 0;
}

void savedsols_free(SolverEnv* env, SavedSolutionStore** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->X);
  malloc_free(env, *slot);
  *slot = nullptr;
}
