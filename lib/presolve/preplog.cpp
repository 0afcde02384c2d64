// The block pool of the reduction records.
#include "presolve/preplog.h"

#include "runtime/malloc.h"

int preplog_create_pool(SolverEnv* env, std::int64_t chunk_size, ReductionPool** out) {
  *out = nullptr;
  auto* pool = static_cast<ReductionPool*>(malloc_calloc(env, 1, sizeof(ReductionPool)));
  if (!pool) return 10001;
  pool->arena = malloc_arena_create(env, chunk_size);
  if (!pool->arena) {
    malloc_free(env, pool);
    return 10001;
  }
  *out = pool;
  return 0;
}

void* preplog_pool_alloc(SolverEnv* env, ReductionPool* pool, std::int64_t size) {
  return malloc_arena_alloc(env, pool->arena, (size + 7) & ~std::int64_t{7});
}

void preplog_free_pool(SolverEnv* env, ReductionPool** pool) {
  if (!pool || !*pool) return;
  malloc_arena_free(env, &(*pool)->arena);
  malloc_free(env, *pool);
  *pool = nullptr;
}
