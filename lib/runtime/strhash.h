#pragma once
// Chained hash table from strings to int values; owns its entries and key copies.
struct SolverEnv;

struct StrHashEntry {
  char* key;
  int value;
  StrHashEntry* next;
};

struct StrHash {
  int nbuckets;
  StrHashEntry** buckets;  // NULL when nbuckets <= 0
  int count;
  int autogrow;            // keep at least three buckets per entry
};

// 0 or 10001 (nothing left allocated, *out NULL).
int strhash_create(SolverEnv* env, int nbuckets, int autogrow, StrHash** out) noexcept;
// Frees everything and sets *table NULL; NULL is ignored.
void strhash_free(SolverEnv* env, StrHash** table) noexcept;
// Inserts key -> value in front of its bucket (no duplicate test). 0 or 10001; a failed
// growth keeps the entry and the old size.
int strhash_insert(SolverEnv* env, StrHash* table, const char* key, int value) noexcept;
// Value of the newest entry with this key, or -1.
int strhash_lookup(const StrHash* table, const char* key) noexcept;
