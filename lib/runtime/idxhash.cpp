// Hash table of int values with caller-defined hashing and equality.
#include "runtime/idxhash.h"

#include "quorix_c.h"
#include "runtime/malloc.h"

// The bucket count is fixed here for the life of the table. Only the entry array grows later, so
// chains get longer as values are added.
int idxhash_create(SolverEnv* env, IdxHash** out, int capacity, unsigned nbuckets, void* usr, IdxHashFn hash,
                   IdxEqualFn equal) noexcept {
  *out = nullptr;
  if (capacity < 16) capacity = 16;
  auto* t = static_cast<IdxHash*>(malloc_calloc(env, 1, sizeof(IdxHash)));
  if (!t) return QRX_ERROR_OUT_OF_MEMORY;
  t->heads = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(nbuckets ? nbuckets : 1) * sizeof(int)));
  t->entries = static_cast<IdxHashEntry*>(malloc_alloc(env, static_cast<std::size_t>(capacity) * sizeof(IdxHashEntry)));
  if (!t->heads || !t->entries) {
    malloc_free(env, t->heads);
    malloc_free(env, t->entries);
    malloc_free(env, t);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (unsigned b = 0; b < nbuckets; ++b) t->heads[b] = -1;
  t->capacity = capacity;
  t->nbuckets = nbuckets;
  t->usr = usr;
  t->hash = hash;
  t->equal = equal;
  *out = t;
  return 0;
}

void idxhash_free(SolverEnv* env, IdxHash** table) noexcept {
  if (!table || !*table) return;
  malloc_free(env, (*table)->heads);
  malloc_free(env, (*table)->entries);
  malloc_free(env, *table);
  *table = nullptr;
}

int idxhash_count(const IdxHash* t) noexcept { return t->count; }

int idxhash_insert(SolverEnv* env, IdxHash* t, int value) noexcept {
  const int h = t->hash(t->usr, value);
  if (t->count == t->capacity) {
    // Keeps the doubling within int: the largest capacity that passes, 1000000000, becomes
    // 2000000000.
    if (t->capacity > 1000000000) return QRX_ERROR_OUT_OF_MEMORY;
    const int grown = t->capacity * 2;
    // The result goes to a local first, so a failed call leaves entries and capacity as they were.
    void* p = malloc_realloc(env, t->entries, static_cast<std::size_t>(grown) * sizeof(IdxHashEntry));
    if (!p) return QRX_ERROR_OUT_OF_MEMORY;
    t->entries = static_cast<IdxHashEntry*>(p);
    t->capacity = grown;
  }
  // The unsigned cast keeps the bucket in range for a negative hash: with 16 buckets, -1 becomes
  // 4294967295 and lands in bucket 15. nbuckets must not be 0 here.
  const unsigned b = static_cast<unsigned>(h) % t->nbuckets;
  // The new entry becomes the head of its chain, so a search meets the latest of several equal
  // values first. Links are indices, not pointers, and stay valid when the array moves.
  t->entries[t->count] = {h, value, t->heads[b]};
  t->heads[b] = t->count;
  ++t->count;
  return 0;
}

int idxhash_find(const IdxHash* t, int probe) noexcept {
  if (t->count == 0 || t->nbuckets == 0) return kIdxHashMiss;
  const int h = t->hash(t->usr, probe);
  for (int k = t->heads[static_cast<unsigned>(h) % t->nbuckets]; k >= 0; k = t->entries[k].next) {
    const IdxHashEntry& e = t->entries[k];
    // Comparing the stored hashes first spares the equality callback for most entries that merely
    // share the bucket.
    if (e.hash == h && t->equal(t->usr, e.value, probe) == 0) return e.value;
  }
  return kIdxHashMiss;
}

int idxhash_contains(const IdxHash* t, int probe) noexcept { return idxhash_find(t, probe) != kIdxHashMiss; }
