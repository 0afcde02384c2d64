#pragma once
// The quadratic simplex's pricing and cycling state of one run (QpState), which the
// work area of its sparse factor points at: that tells the factor's repair that the
// basis belongs to a quadratic run, whose complementary pairs a swap of columns for
// logicals would break.
#include <cstdint>

#include "runtime/malloc.h"

template <class Real>
struct QpState {
  // Candidate list of the pricing: basic variables of the priced class whose score
  // reached the threshold when a step last moved them (Listed marks them, over all
  // variables of the optimality system).
  EnvVector<int> Candidates;
  EnvVector<char> Listed;
  double Threshold = 0;
  // Signatures of the recent pivots, a ring of HistoryCap entries.
  EnvVector<std::uint64_t> History;
  int HistoryCap = 0;
  long HistoryCount = 0;
  int CycleCount = 0;  // repeats of a periodic pattern since the last perturbation
  int CyclesSeen = 0;  // all repeats of the run
  explicit QpState(SolverEnv* env)
      : Candidates(EnvAllocator<int>(env)), Listed(EnvAllocator<char>(env)), History(EnvAllocator<std::uint64_t>(env)) {}
};
