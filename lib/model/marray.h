#pragma once
// Raw tracked arrays of the model store: make, resize with a fill for the new
// entries, and free. A request for 0 elements still yields one element, so that a
// NULL pointer always means "no memory" or "never made".
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "runtime/malloc.h"

// A new array of n elements (at least one), every element `fill`. False when memory runs out.
template <class T>
[[nodiscard]] bool marray_make(SolverEnv* env, T*& p, std::int64_t n, T fill) {
  const std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(n, 1));
  p = static_cast<T*>(malloc_alloc(env, k * sizeof(T)));
  if (!p) return false;
  std::fill(p, p + k, fill);
  return true;
}

// Resizes to n elements (at least one); entries from old_n on get `fill`. False (the
// array unchanged) when memory runs out. A NULL array is made.
template <class T>
[[nodiscard]] bool marray_resize(SolverEnv* env, T*& p, std::int64_t old_n, std::int64_t n,
                                 T fill) {
  if (!p) return marray_make(env, p, n, fill);
  const std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(n, 1));
  void* q = malloc_realloc(env, p, k * sizeof(T));
  if (!q) return false;
  p = static_cast<T*>(q);
  if (n > old_n) std::fill(p + std::max<std::int64_t>(old_n, 0), p + n, fill);
  return true;
}

// The same without touching new entries.
template <class T>
[[nodiscard]] bool marray_resize_raw(SolverEnv* env, T*& p, std::int64_t n) {
  const std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(n, 1));
  void* q = malloc_realloc(env, p, k * sizeof(T));
  if (!q) return false;
  p = static_cast<T*>(q);
  return true;
}

template <class T>
void marray_free(SolverEnv* env, T*& p) {
  malloc_free(env, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}
