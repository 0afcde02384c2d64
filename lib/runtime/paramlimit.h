#pragma once
// The words of an environment that another thread writes while a solve reads them. In a
// concurrent run the first instance to finish lowers the work limit QUOR_PAR_VTIMELIMIT
// and raises the concurrent stop flag of all the others from its own thread, so every
// reader inside a solve takes them by one atomic load (relaxed: they are plain stop
// words, nothing is published through them).
#include <atomic>
#include <cstdint>

#include "runtime/param.h"

inline double param_vtimelimit(const SolverEnv* env) noexcept {
  constexpr int row = param_row("QUOR_PAR_VTIMELIMIT");
  return std::atomic_ref<double>(const_cast<SolverEnv*>(env)->Param[row].d).load(std::memory_order_relaxed);
}

// 1 once another instance of a concurrent run has finished (the concurrent stop flag).
inline bool param_concurrent_stop(const SolverEnv* env) noexcept {
  return std::atomic_ref<std::int32_t>(const_cast<SolverEnv*>(env)->ConcurrentStop).load(std::memory_order_relaxed) !=
         0;
}
