#pragma once
// The work limit QUOR_PAR_VTIMELIMIT as the solvers read it. While an instance of a
// concurrent run solves, the first instance to finish lowers the limit of all the others
// from its own thread, so every reader inside a solve takes it by one atomic load
// (relaxed: it is a plain stop word, nothing is published through it).
#include <atomic>

#include "runtime/param.h"

inline double param_vtimelimit(const SolverEnv* env) noexcept {
  constexpr int row = param_row("QUOR_PAR_VTIMELIMIT");
  return std::atomic_ref<double>(const_cast<SolverEnv*>(env)->Param[row].d).load(std::memory_order_relaxed);
}
