// The cut pool, empty until the cut loop exists (see cutset.h).
#include "mip/cutset.h"

#include "runtime/malloc.h"

int cutset_create_pool(SolverEnv* env, CutPool** out) {
  *out = static_cast<CutPool*>(malloc_calloc(env, 1, sizeof(CutPool)));
  return *out ? 0 : 10001;
}

void cutset_free_pool(SolverEnv* env, CutPool** slot) {
  if (!slot || !*slot) return;
  CutPool* p = *slot;
  malloc_free(env, p->lazy_beg);
  malloc_free(env, p->lazy_ind);
  malloc_free(env, p->lazy_val);
  malloc_free(env, p->lazy_sense);
  malloc_free(env, p->lazy_rhs);
  malloc_free(env, p);
  *slot = nullptr;
}

void cutset_count_active(const CutPool* pool, int counts[kNumCutTypes]) {
  for (int k = 0; k < kNumCutTypes; ++k) counts[k] = pool ? pool->by_type[k] : 0;
}
