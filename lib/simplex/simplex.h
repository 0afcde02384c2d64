#pragma once
// Single basis columns: the entering column taken through FTRAN with the spike kept for
// the factor update, its dual variant with the second solve of the steepest-edge
// update, the product B x_B, and the accuracy check of a basic column.
#include <cstdint>

#include "simplex/work.h"
#include "runtime/querycb.h"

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

// Whether a pivot still in trouble right after a fresh factorization at the strictest
// threshold ends the run. With QUOR_PAR_SIMPLEXENDFAC 0 it does at once; otherwise the
// run may refactor again, but only a few times without an iteration in between, so that
// it cannot loop without end.
bool simplex_fresh_trouble_final(SimplexWork& w);

// Exchanges count, index array and value array.
template <class Real>
void sparse_vector_swap(SparseVector<Real>& a, SparseVector<Real>& b);

// out[0..m) := v, dense or sparse.
template <class Real>
void sparse_vector_to_dense(const SparseVector<Real>& v, Real* out, int m) {
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i) out[i] = v.Value[i];
  } else {
    for (int i = 0; i < m; ++i) out[i] = 0;
    for (int k = 0; k < v.Count; ++k) out[v.Index[k]] = v.Value[k];
  }
}

// a_j' y for a structural j, y_i for the logical n + i.
template <class Real>
Real simplex_column_dot(const SimplexWork& w, int j, const Real* y) {
  if (j >= w.Cols) return y[j - w.Cols];
  Real v = 0;
  for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) v += Real(w.ColValue[e]) * y[w.RowIndex[e]];
  return v;
}

// The progress record of the simplex callback with the work area's figures (the
// objective as the caller knows it); the perturbation fields are the caller's.
inline CbSimplexProgress simplex_progress(const SimplexWork& w, double objval) {
  CbSimplexProgress progress{};
  progress.iters = w.Iters + w.PriorIters;
  progress.objval = objval;
  progress.sense = w.DataSense;
  progress.priminf = w.PrimalInfeas;
  progress.dualinf = w.DualInfeas;
  return progress;
}
