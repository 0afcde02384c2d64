#pragma once
// Small services of the simplex work area: slot accessors that answer from whichever
// number type's factor exists, record allocators, and the precision dispatchers.
#include "simplex/work.h"

// Number of distinct non-zero values among the first count entries, 0 to 7, or 8 when
// there are more than seven (counting stops there); equal means exactly equal.
int sopt_count_distinct(int count, const double* values);

// The basic variable of each basis position; null without work area or factor.
const int* sopt_basis_header(const SimplexWork* w);
// Basis changes since the last refactorization; -1 without work area or factor.
int sopt_factor_update_count(const SimplexWork* w);
// The factor's release state (2: the drivers must stop); 0 without a factor.
int sopt_factor_state(const SimplexWork* w);
// The factor's slack-basis word (1: the all-slack basis is to be factored); -1 without one.
int sopt_factor_valid(const SimplexWork* w);

// Creates the empty factor record of type Real in the work area's slot (a previous one
// is released first). 0 or 10001.
template <class Real>
[[nodiscard]] int sopt_alloc_factor_record(SimplexWork& w);

// Allocates the work area's factor in its current number type (lufac_alloc). 0 or 10001.
[[nodiscard]] int sopt_dispatch_factor_alloc(SimplexWork& w);

// Creates the work area's dual pricing state of type Real with its arrays (CostShift
// zeroed; the scale arrays are the set-up's). 0 or 10001 (what was obtained stays for
// the release).
template <class Real>
[[nodiscard]] int sopt_alloc_dual_pricing(SimplexWork& w);
// Releases a dual pricing state with its arrays and clears the slot; null is accepted.
template <class Real>
void sopt_free_dual_pricing(SolverEnv* env, DualPricing<Real>*& slot);

// Creates (or keeps) the work area's primal pricing state of type Real with its arrays
// (all zeroed; DualWeights is left to the warm start). 0 or 10001 (nothing is left
// behind then).
template <class Real>
[[nodiscard]] int sopt_alloc_primal_pricing(SimplexWork& w);
// Releases a primal pricing state with its arrays and clears the slot; null is accepted.
template <class Real>
void sopt_free_primal_pricing(SolverEnv* env, PrimalPricing<Real>*& slot);
