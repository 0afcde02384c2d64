#pragma once
// Single basis columns: the entering column taken through FTRAN with the spike kept for
// the factor update, its dual variant with the second solve of the steepest-edge
// update, the product B x_B, and the accuracy check of a basic column.
#include "simplex/work.h"

// PivotCol := B^-1 a_q (q = EnterVar), negated when EnterDown is 1; mode 0 or 1 sets
// EnterDown first, any other mode keeps it. The Spike holds the transform of +a_q.
template <class Real>
void simplex_ftran_entering(SimplexWork& w, int mode, double* work);

// PivotCol := B^-1 a_q without its LeaveRow entry, which goes to PivotByCol; under
// PricingScheme 1 and 3 RhoRow receives the second solve at PivotCol's positions.
template <class Real>
void simplex_ftran_entering_dual(SimplexWork& w, double* work);

// acc += B x_B, x_B by basis position.
template <class Real>
void simplex_basis_multiply(const SimplexWork& w, const Real* basic_values, Real* acc);

// Compares B^-1 a_var of a basic variable with its unit vector. *next_check receives
// the updates to wait before the next check (5, 10, 20 or 50). Trouble requests a
// refactorization (FactorWord 6, lower update limit, MarkowitzTol >= 0.5) or, on a fresh
// cautious factor, ends the solve with Status 12.
template <class Real>
void simplex_check_column(SimplexWork& w, int var, int* next_check, double* work);

// Exchanges count, index array and value array.
template <class Real>
void sparse_vector_swap(SparseVector<Real>& a, SparseVector<Real>& b);
