#pragma once
// The primal ratio tests. Given the entering column alpha (PivotCol, basic values move
// as x_i - theta alpha_i), the basic values x and ranges r by basis position (values
// measured from the lower bound, absolute at code 'F'), the bound codes ('B' below the
// lower bound, 'L' at it, 'N' between, 'U' at the upper bound, 'A' above it, 'X' zero
// range, 'F' infinite lower bound), the ratio tolerance tau, the pivot tolerance piv,
// the infinity inf and the entering variable's own range u (inf when unbounded), each
// test returns the step theta and the pivot magnitude through the out-parameters and
// the leaving entry as its result: a basis position for a dense column (Count < 0), an
// index into the stored entries of a sparse one; -1 for none. The scratch arrays come
// from the caller: candPos/breakRow hold at least 2m+2 ints, candRatio/breakValue at
// least 2m+2 doubles.
#include "simplex/work.h"

// Phase two: Harris ratio test with column weighting. Positions whose basic variable
// index is below weightCols weigh their pivot by 1 + (len - 1) / 10 (capped at 2), len
// its column length. -1 with theta = u (bound flip) or theta = inf (no block).
template <class Real>
int ratio_primal_two_pass(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                          double tau, double piv, double inf, double u, int weightCols, const int* colLen,
                          const int* header, int* candPos, double* candRatio, double* theta, double* pivot);

// Phase one: Harris ratio test by bound code (infeasible variables block only at the
// bound they violate). -1 with theta = u or inf.
template <class Real>
int ratio_primal_by_status(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                           double tau, double piv, double inf, double u, int* candPos, double* candRatio,
                           double* theta, double* pivot);

// Phase one over breakpoints: the step may cross bounds while the sum of
// infeasibilities keeps falling. -1 with theta = min(u, inf) or u. Adds its operation
// count to *work when given.
template <class Real>
int ratio_primal_phase_one(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                           double tau, double piv, double inf, double u, int* breakRow, double* breakValue,
                           double* theta, double* pivot, double* work);
