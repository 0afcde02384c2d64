#pragma once
// The pivot row of the dual simplex and its ratio test: alpha_r = e_r' B^-1 [A I] over
// the nonbasic variables, the choice of the entering variable (dual superbasic rows,
// the bound-flipping long step with its Harris stage, or the two-stage Harris test),
// bound flips, rejection of rows whose pivot is too small, and the bookkeeping of the
// basis change. The general tableau row for other callers is here too.
//
// Pivot-row entries are signed so that candidates have alpha_rj < 0: the row is
// negated when the leaving variable goes to its upper bound, and the signed row copy
// already negates the columns of variables at their upper bound.
#include <cstdint>

#include "simplex/work.h"

// rho' [A I] of a basis row for other callers. dense 1: result dense over n+m (zeroed
// first unless already dense); structural part sum of rho_i times row i of the given
// row-wise matrix over |rho_i| > drop_tol, logical part rho. dense 0: sparse, structural
// entries above drop_tol in first-touch order, then one logical entry per rho entry.
// *work_out receives the operation count.
template <class Real>
void dpvtrow_tableau_row(int dense, SimplexWork& w, const std::int64_t* row_start, const int* row_len,
                         const int* col_index, const double* values, const SparseVector<Real>& rho,
                         SparseVector<Real>& result, double drop_tol, double* work_out);

// 1 when the variable at the position leaves to its upper bound.
template <class Real>
int dpvtrow_leave_upper(SimplexWork& w, int position);

// RhoRow := e_r' B^-1 (r = LeaveRow), PivotRow := the signed pivot row. 0, or 2 when rho
// is empty (FactorWord 6 with factor updates, else Status 12).
template <class Real>
int dpvtrow_pivot_row(SimplexWork& w, int to_upper, int* count, double* work);

// One ratio test: chooses the leaving row and the entering variable and carries out the
// bound flips and the basis change. 1 when no entering variable could be determined,
// else 0 (LeaveRow -1 when no pivot is to be made).
template <class Real>
int dpvtrow_dual_ratio_test(SimplexWork& w, double* work);

// target := the true pivot-row entries of the reference variables (NonbasicFlag 0);
// sets RhoNorm2 to their sum of squares.
template <class Real>
void dpvtrow_reference_entries(SimplexWork& w, int to_upper, SparseVector<Real>& target);

// Flips the listed pivot-row entries' variables to their other bounds and updates the
// basic values through one FTRAN.
template <class Real>
void dpvtrow_apply_flips(SimplexWork& w, int count, const int* entries, double* work);

// x_B -= B^-1 r for the packed change r of the right-hand side in the bank's second work
// vector (the first one takes the FTRAN's result); the changed positions are repriced.
template <class Real>
void dpvtrow_shift_basic_values(SimplexWork& w, double* work);

// Shifts the negative reduced cost of variable j at a bound to a positive value
// through its cost shift. 1 when a shift was made.
template <class Real>
int dpvtrow_shift_reduced_cost(SimplexWork& w, int j);

// The rejected-row list (RowScratch): rejects LeaveRow; releases the last count rows
// (0: all, and the smallest-pivot record is reset).
template <class Real>
void dpvtrow_reject_row(SimplexWork& w);
template <class Real>
void dpvtrow_release_rejected(SimplexWork& w, int count);
