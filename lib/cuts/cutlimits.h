#pragma once
// Limits of a MIP state's cut pool and the removal of tiny cut coefficients; shared by
// the cut loop and the pool.
#include <cstdint>

struct MipState;

// Row limit rows*4 + 500 and nonzero limit nonzeros*3 + 5000 of the state's model
// (rows*8 + 1000 and nonzeros*6 + 20000 with the root flag); a nonzero
// QUOR_PAR_CUTGROWTH or QUOR_PAR_CUTNZGROWTH replaces the factor and drops the constant.
void cut_pool_limits(const MipState* state, int* row_limit, std::int64_t* nz_limit);
// Removes from the '<' cut every coefficient of magnitude below tol, moving its term
// into rhs at the bound that keeps the cut valid. A zero coefficient goes without a
// bound lookup; a tiny one whose needed bound is infinite (|bound| >= 1e30) stays.
void cut_drop_small_coefs(const double* lb, const double* ub, int* len, double* rhs, int* ind, double* val,
                          double tol);
