// Chained string hash table.
#include "runtime/strhash.h"

#include <cstring>

#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {

// Primes above 3 have the form 6m - 1 or 6m + 1, so only such divisors are tried. For 121, k = 6
// tries 5 and 7, then k = 12 finds 11.
bool is_prime_6k(long long n) {
  if (n % 2 == 0 || n % 3 == 0 || n % 5 == 0 || n % 7 == 0) return n <= 7 && (n == 2 || n == 3 || n == 5 || n == 7);
  for (long long k = 6; (k - 1) * (k - 1) <= n; k += 6)
    if (n % (k - 1) == 0 || n % (k + 1) == 0) return false;
  return true;
}

// Table size for a growth target: the least prime not below n (3 for 2 and 3, n
// itself below 2, 2000000011 beyond the int range of primes).
int next_table_size(long long n) {
  if (n < 0 || n > 1999999973) return 2000000011;
  if (n < 2) return static_cast<int>(n);
  if (n <= 3) return 3;
  for (long long k = (n + 5) / 6 * 6; k <= 1999999974; k += 6) {
    // If n is a multiple of 6, k - 1 lies just below it and must be passed over: 12 skips 11 and
    // gives 13.
    if (k - 1 >= n && is_prime_6k(k - 1)) return static_cast<int>(k - 1);
    if (is_prime_6k(k + 1)) return static_cast<int>(k + 1);
  }
  return 1999999973;
}

}  // namespace

int strhash_create(SolverEnv* env, int nbuckets, int autogrow, StrHash** out) noexcept {
  *out = nullptr;
  auto* t = static_cast<StrHash*>(malloc_calloc(env, 1, sizeof(StrHash)));
  if (!t) return QRX_ERROR_OUT_OF_MEMORY;
  t->nbuckets = nbuckets;
  t->autogrow = autogrow;
  // With nbuckets <= 0 the table is still created but has no buckets: inserts are refused and
  // lookups return -1.
  if (nbuckets > 0) {
    t->buckets = static_cast<StrHashEntry**>(malloc_calloc(env, static_cast<std::size_t>(nbuckets), sizeof(StrHashEntry*)));
    if (!t->buckets) {
      malloc_free(env, t);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  *out = t;
  return 0;
}

void strhash_free(SolverEnv* env, StrHash** table) noexcept {
  if (!table || !*table) return;
  StrHash* t = *table;
  for (int b = 0; b < t->nbuckets && t->buckets; ++b) {
    for (StrHashEntry* e = t->buckets[b]; e;) {
      StrHashEntry* next = e->next;
      malloc_free(env, e);  // the key lives in the entry's block
      e = next;
    }
  }
  malloc_free(env, t->buckets);
  malloc_free(env, t);
  *table = nullptr;
}

int strhash_insert(SolverEnv* env, StrHash* t, const char* key, int value) noexcept {
  // A table without buckets is refused with a code of its own, distinct from the out-of-memory
  // one.
  if (t->nbuckets <= 0 || !t->buckets) return QRX_ERROR_INVALID_ARGUMENT;
  const std::size_t n = std::strlen(key) + 1;
  // Entry and key copy share one block, with the key right behind the struct, so one free releases
  // both.
  auto* e = static_cast<StrHashEntry*>(malloc_alloc(env, sizeof(StrHashEntry) + n));
  if (!e) return QRX_ERROR_OUT_OF_MEMORY;
  e->key = reinterpret_cast<char*>(e + 1);
  std::memcpy(e->key, key, n);
  e->value = value;
  const int b = misc_string_hash(key, t->nbuckets);
  e->next = t->buckets[b];
  t->buckets[b] = e;
  ++t->count;
  // Example: 10 buckets hold 3 entries, but the fourth needs 12, so the target becomes 15 and the
  // table grows to 17. The product is taken in 64 bits so it cannot overflow.
  if (!t->autogrow || static_cast<long long>(t->nbuckets) >= 3LL * t->count) return 0;
  const double target = static_cast<double>(t->nbuckets) * 1.5;
  const int grown = next_table_size(target > 2e9 ? 2000000000LL : static_cast<long long>(target));
  if (grown <= t->nbuckets) return 0;
  auto** nb = static_cast<StrHashEntry**>(malloc_calloc(env, static_cast<std::size_t>(grown), sizeof(StrHashEntry*)));
  // The new entry is already linked, so inserting it again after this error adds a second one.
  if (!nb) return QRX_ERROR_OUT_OF_MEMORY;
  for (int old = 0; old < t->nbuckets; ++old) {
    for (StrHashEntry* x = t->buckets[old]; x;) {
      StrHashEntry* next = x->next;
      // The hash depends on the bucket count, so each entry gets a new bucket; entries are
      // relinked, not copied.
      const int h = misc_string_hash(x->key, grown);
      x->next = nb[h];
      nb[h] = x;
      x = next;
    }
  }
  malloc_free(env, t->buckets);
  t->buckets = nb;
  t->nbuckets = grown;
  return 0;
}

// A stored value of -1 cannot be told from a missing key.
int strhash_lookup(const StrHash* t, const char* key) noexcept {
  if (!t || t->nbuckets <= 0 || !t->buckets || !key) return -1;
  for (const StrHashEntry* e = t->buckets[misc_string_hash(key, t->nbuckets)]; e; e = e->next)
    if (std::strcmp(e->key, key) == 0) return e->value;
  return -1;
}
