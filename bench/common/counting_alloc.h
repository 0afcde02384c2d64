// Allocation hooks that count every tracked allocation, for benches that check a hot path
// allocates nothing: pass them to QRXemptyenvadv and read bench_alloc_calls around the loop.
#pragma once

#include <atomic>
#include <cstdlib>

namespace benchalloc {

inline std::atomic<long> g_calls{0};

inline void* count_malloc(size_t n, void*) {
  ++g_calls;
  return std::malloc(n);
}
inline void* count_calloc(size_t n, size_t s, void*) {
  ++g_calls;
  return std::calloc(n, s);
}
inline void* count_realloc(void* p, size_t n, void*) {
  ++g_calls;
  return std::realloc(p, n);
}
inline void count_free(void* p, void*) { std::free(p); }

}  // namespace benchalloc
