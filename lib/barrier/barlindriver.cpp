// Solves with the factor alone and the inertia count.
#include "barrier/barlindriver.h"

#include <algorithm>

#include "barrier/barfactor.h"
#include "barrier/barthreads.h"

namespace {
// Pivots within this of zero count as zero in the inertia.
constexpr double kInertiaZero = 1e-100;
}  // namespace

void barlindriver_factor_solve(SolverModel* model, CholeskyFactor* f, const double* b, double* x) {
  const int n = f->n;
  if (x != b) std::copy(b, b + n, x);
  barthreads_parallel_forward(model, f, x);
  for (int i = 0; i < n; ++i) {
    // A zero inverse beside a nonzero pivot marks the first column of a 2x2 block, whose
    // off-diagonal entry sits in the second column's InvPivots. A dropped pivot has zeros in both
    // and takes the other branch, which yields 0.
    if (f->Pivoting && i + 1 < n && f->InvPivots[i] == 0 && f->Pivots[i] != 0) {
      const double d1 = f->Pivots[i], d2 = f->Pivots[i + 1], e = f->InvPivots[i + 1];
      const double det = d1 * d2 - e * e;
      // Both components are saved before either is overwritten. With d1 = 2, d2 = 3, e = 1 and
      // right-hand side (5, 10), det is 5 and the result is (1, 3).
      const double x1 = x[i], x2 = x[i + 1];
      x[i] = (d2 * x1 - e * x2) / det;
      x[i + 1] = (d1 * x2 - e * x1) / det;
      ++i;
    } else {
      x[i] *= f->InvPivots[i];
    }
  }
  barthreads_parallel_backward(model, f, x);
}

void barlindriver_count_inertia(SolverModel*, CholeskyFactor* f) {
  int pos = 0, neg = 0, zero = 0;
  for (int i = 0; i < f->n; ++i) {
    if (i + 1 < f->n && f->InvPivots[i] == 0 && f->Pivots[i] != 0) {
      const double d1 = f->Pivots[i], d2 = f->Pivots[i + 1], e = f->InvPivots[i + 1];
      // For d1 = 2, d2 = 1, e = 3 the determinant is -7, so the block adds one to each sign.
      if (d1 * d2 - e * e > 0) {
        (d1 > 0 ? pos : neg) += 2;
      } else {
        ++pos;
        ++neg;
      }
      ++i;
      continue;
    }
    const double d = f->Pivots[i];
    if (d > kInertiaZero)
      ++pos;
    else if (d < -kInertiaZero)
      ++neg;
    else
      ++zero;
  }
  f->Positive = pos;
  f->Negative = neg;
  f->Zero = zero;
}
