// Provisional allocator: plain C library calls with slack, no accounting yet.
#include "runtime/malloc.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

void* malloc_alloc(SolverEnv*, std::size_t size) {
  if (size == 0) return nullptr;
  return std::malloc(size + 8);
}

void* malloc_calloc(SolverEnv*, std::size_t count, std::size_t size) {
  if (size == 0) return nullptr;
  count += (8 + size - 1) / size;
  return std::calloc(1, count * size);
}

void* malloc_realloc(SolverEnv*, void* block, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void malloc_free(SolverEnv*, void* block) { std::free(block); }

Arena* malloc_arena_create(SolverEnv* env, std::int64_t chunk_size) {
  auto* a = static_cast<Arena*>(malloc_calloc(env, 1, sizeof(Arena)));
  if (!a) return nullptr;
  auto* c = static_cast<ArenaChunk*>(malloc_calloc(env, 1, sizeof(ArenaChunk)));
  if (!c) {
    malloc_free(env, a);
    return nullptr;
  }
  a->chunk_size = chunk_size;
  c->size = chunk_size;
  if (chunk_size != 0) {
    c->data = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(chunk_size)));
    if (!c->data) {
      malloc_free(env, c);
      malloc_free(env, a);
      return nullptr;
    }
  }
  a->first = a->current = c;
  return a;
}

void* malloc_arena_alloc(SolverEnv* env, Arena* a, std::int64_t n) {
  if (!a) return nullptr;
  ArenaChunk* cur = a->current;
  if (cur->size - a->used >= n) {
    void* p = cur->data + a->used;
    a->used += n;
    return p;
  }
  auto* c = static_cast<ArenaChunk*>(malloc_calloc(env, 1, sizeof(ArenaChunk)));
  if (!c) return nullptr;
  c->next = cur->next;
  cur->next = c;
  a->current = c;
  const std::int64_t sz = n > a->chunk_size ? n : a->chunk_size;
  c->data = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(sz)));
  if (!c->data) return nullptr;
  c->size = sz;
  a->used = n;
  return c->data;
}

void malloc_arena_free(SolverEnv* env, Arena** ap) {
  if (!ap || !*ap) return;
  for (ArenaChunk* c = (*ap)->first; c;) {
    ArenaChunk* next = c->next;
    malloc_free(env, c->data);
    malloc_free(env, c);
    c = next;
  }
  malloc_free(env, *ap);
  *ap = nullptr;
}

std::int64_t malloc_arena_size(const Arena* a) {
  std::int64_t s = 0;
  for (const ArenaChunk* c = a ? a->first : nullptr; c; c = c->next) s += c->size;
  return s;
}

double malloc_wallclock() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}
