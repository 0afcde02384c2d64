#pragma once
// Basis changes applied to the factor: a Forrest-Tomlin update, or a refactorization
// with singular-basis repair, and the rules that decide when to refactorize.
#include <cstdint>

#include "simplex/work.h"

// Applies the basis change at position LeaveRow (the header already holds the entering
// variable, the Spike its transformed column) as an update while FactorWord is 0, else
// refactorizes from the header. 0 done (Status may hold -1000, -1002 or -1004);
// 1 refactorization requested (FactorWord 6 or 11): call again; 12 numerical trouble
// the repairs did not overcome; 10001; 10014 the factorization succeeded only when
// repeated; 100001/100002 the warm-start basis (QUOR_PAR_WARMBASIS 1/2) is singular.
template <class Real>
[[nodiscard]] int updbas_update_factor(SimplexWork& w, double* work);

// Sets FactorWord to 2 (update limit reached) or 10 (updating costs more than
// refactorizing) and returns it when a refactorization is due; otherwise FactorWord is
// untouched and the result means nothing.
int updbas_refactor_due(int updates, int limit, std::int64_t lnnz, std::int64_t unnz, int m, int spike_sum,
                        int update_nnz, int min_updates, SimplexWork& w, double* work);

// Lowers the update limit after trouble to about sqrt(m) (0.9 times the limit when that
// is smaller, never below 50); a positive QUOR_PAR_LUINTERVAL keeps it fixed.
void updbas_lower_update_limit(SimplexWork& w);

// Re-creates the LU arrays of a factor whose arrays were handed back, and its factor
// space (SpaceSize entries) when with_space is set; ReleaseState := 0. 0 or 10001.
template <class Real>
[[nodiscard]] int updbas_realloc_factor(SolverEnv* env, int m, BasisFactor<Real>& f, int with_space);
