// Kept work arrays (see scratch.h).
#include "mip/scratch.h"

void* scratch_reserve(SolverEnv* env, ScratchBlock* b, std::size_t bytes) {
  if (b->bytes >= bytes) return b->data;
  // A block that grows takes a half more than it had: the relaxation's rows grow a few
  // cuts at a time. The first is of the size asked (most are sized to the model).
  const std::size_t old = b->bytes;
  malloc_free(env, b->data);
  b->data = nullptr;
  b->bytes = 0;
  std::size_t want = old > 0 && old + old / 2 > bytes ? old + old / 2 : bytes;
  b->data = malloc_alloc(env, want);
  if (!b->data && want > bytes) b->data = malloc_alloc(env, want = bytes);
  if (!b->data) return nullptr;
  b->bytes = want;
  return b->data;
}

void scratch_release(SolverEnv* env, ScratchSet* set) {
  for (ScratchBlock& b : set->block) {
    malloc_free(env, b.data);
    b.data = nullptr;
    b.bytes = 0;
  }
}
