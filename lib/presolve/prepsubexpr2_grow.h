#pragma once
// Growth of the paired arrays of the duplicate detection.
#include <cstdint>

struct SolverEnv;

// Two parallel arrays of `capacity` items each, from the environment's allocator.
struct PairedArrays {
  double* wide;   // 8-byte items
  int* narrow;    // 4-byte items
  std::int64_t capacity;
};

// Makes room for `needed` items: nothing when the capacity suffices; else the capacity
// doubles (at least to `needed`; 2e9 once it exceeds 999999999) and both arrays are
// reallocated, keeping their items. 0 or 10001 (an array that was already moved keeps
// its new block; the capacity is raised only when both succeed).
[[nodiscard]] int prepsubexpr2_grow_arrays(SolverEnv* env, PairedArrays* a, std::int64_t needed);
