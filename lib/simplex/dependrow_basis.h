#pragma once
// A nonsingular starting basis from a list of candidates by the rank-revealing sparse
// LU of the dependent-line factorization: the candidates it pivots on, in order, and
// the slacks of the rows it does not pivot. The dual's crash and crossover ask for it.
#include <cstdint>

struct ModelData;
struct SimplexWork;
struct SolverEnv;

// The starting-basis request handed to the rank-revealing factorization.
struct CrossoverBasisRequest {
  ModelData* data;
  SimplexWork* work;     // receives the basis
  std::int32_t count;    // candidates
  std::int32_t* candidates;  // variables in priority order (columns j, slacks n+i)
  std::int32_t option;   // 1 when NumericFocus < 1 and not on a restart
  std::int32_t mode;     // LU strategy: 0 Markowitz, -1 automatic, else ordered; 0 after a Markowitz run
};

// Factorizes the rows of the request's work area against its candidates and installs
// the basis (VarStatus and the factor's header). work: the deterministic work counter,
// charged units x weight (may be null). 0; 10001; 10025 (the ordered phase would pass
// two billion entries); or the user callback's stop code. Limit statuses (9, 11, 16)
// go to the work area's Status with 0 returned and no basis installed.
[[nodiscard]] int dependrow_start_basis(CrossoverBasisRequest* request, SolverEnv* env, double* work, double weight);
