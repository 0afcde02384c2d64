// The cut pool, empty until the cut loop exists (see cutset.h).
#include "mip/cutset.h"

#include "runtime/malloc.h"

int cutset_create_pool(SolverEnv* env, CutPool** out) {
  *out = static_cast<CutPool*>(malloc_calloc(env, 1, sizeof(CutPool)));
  return *out ? 0 : 10001;
}

void cutset_free_pool(SolverEnv* env, CutPool** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, *slot);
  *slot = nullptr;
}

void cutset_count_active(const CutPool* pool, int counts[kNumCutTypes]) {
  for (int k = 0; k < kNumCutTypes; ++k) counts[k] = pool ? pool->by_type[k] : 0;
}
