// Growth of the paired arrays of the duplicate detection.
#include "presolve/prepsubexpr2_grow.h"

#include <algorithm>

#include "runtime/malloc.h"

namespace {
constexpr std::int64_t kCapacityCeiling = 2000000000;
// Doubling from exactly this capacity gives 1999999998, still just under the ceiling.
constexpr std::int64_t kCeilingFrom = 999999999;
}  // namespace

int prepsubexpr2_grow_arrays(SolverEnv* env, PairedArrays* a, std::int64_t needed) {
  if (a->capacity >= needed) return 0;
  // Capacity 1000 becomes 2000 for 1500 needed items, but 5000 for 5000.
  const std::int64_t cap = a->capacity > kCeilingFrom ? kCapacityCeiling : std::max(2 * a->capacity, needed);
  void* w = malloc_realloc(env, a->wide, static_cast<std::size_t>(cap) * sizeof(double));
  if (!w) return 10001;
  // Stored before the second reallocation, because the old pointer is already stale even if that
  // one fails.
  a->wide = static_cast<double*>(w);
  void* n = malloc_realloc(env, a->narrow, static_cast<std::size_t>(cap) * sizeof(int));
  if (!n) return 10001;
  a->narrow = static_cast<int*>(n);
  a->capacity = cap;
  return 0;
}
