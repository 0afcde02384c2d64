#pragma once
// Chained hash table of int values whose hashing and equality the caller defines,
// so that an int can stand for a larger object when duplicates are searched.
struct SolverEnv;

inline constexpr int kIdxHashMiss = -2147483647 - 1;

using IdxHashFn = int (*)(void* usr, int value);
using IdxEqualFn = int (*)(void* usr, int stored, int probe);  // 0 when equal

struct IdxHashEntry {
  int hash;
  int value;
  int next;  // next entry of the bucket, -1 none
};

struct IdxHash {
  int capacity;  // at least 16
  int count;
  unsigned nbuckets;
  void* usr;
  IdxHashFn hash;
  IdxEqualFn equal;
  int* heads;  // -1 empty
  IdxHashEntry* entries;
};

// 0 or 10001 (nothing left allocated, *out NULL). Capacity below 16 is raised to 16.
int idxhash_create(SolverEnv* env, IdxHash** out, int capacity, unsigned nbuckets, void* usr,
                   IdxHashFn hash, IdxEqualFn equal) noexcept;
void idxhash_free(SolverEnv* env, IdxHash** table) noexcept;
int idxhash_count(const IdxHash* table) noexcept;
// Appends value (no duplicate test). 0 or 10001 (table unchanged).
int idxhash_insert(SolverEnv* env, IdxHash* table, int value) noexcept;
// A stored value equal to probe, or kIdxHashMiss.
int idxhash_find(const IdxHash* table, int probe) noexcept;
int idxhash_contains(const IdxHash* table, int probe) noexcept;
