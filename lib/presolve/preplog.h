#pragma once
// The reduction log: typed records pushed newest first onto the working model's stack,
// all taken from one block pool that is freed as a whole.
#include <cstdint>

struct SolverEnv;
struct Arena;

struct ReductionRecord {
  int type;  // 1 .. 20
  void* payload;  // behind the header, in the same pool block
  ReductionRecord* next;  // pushed before this one
};

struct ReductionPool {
  Arena* arena;
};

// A pool whose chunks hold chunk_size bytes (or one larger request). 0 or 10001.
[[nodiscard]] int preplog_create_pool(SolverEnv* env, std::int64_t chunk_size, ReductionPool** out);
// size bytes from the pool (8-byte aligned), or null.
void* preplog_pool_alloc(SolverEnv* env, ReductionPool* pool, std::int64_t size);
// Frees the pool and every record in it; null pointer or handle ignored; clears the handle.
void preplog_free_pool(SolverEnv* env, ReductionPool** pool);
