// Sparse products, norms and the work charge of the nonlinear solver.
#include "barrier/nlputil.h"

#include <algorithm>
#include <cmath>

#include "runtime/timer.h"

// Multiplies sparse matrices held as index pairs with values, computes vector norms, and adds a
// cost proportional to the entry count to an optional timer. Both products clear the output before
// reading the input vector, so the two must not overlap.
void nlputil_charge(WorkTimer* timer, double units) {
  if (timer) timer->work += units;
}

void nlputil_transpose_product(int dim, std::int64_t count, const int* first, const int* second, const double* values,
                               const double* v, double* y, WorkTimer* timer) {
  std::fill(y, y + dim, 0.0);
  for (std::int64_t k = 0; k < count; ++k) y[second[k]] += values[k] * v[first[k]];
  nlputil_charge(timer, 5.0 * static_cast<double>(count));
}

void nlputil_symmetric_product(int dim, std::int64_t count, const int* first, const int* second,
                               const double* values, const double* v, double* y, WorkTimer* timer) {
  std::fill(y, y + dim, 0.0);
  for (std::int64_t k = 0; k < count; ++k) {
    const int a = first[k], b = second[k];
    y[a] += values[k] * v[b];
    // A diagonal entry is its own mirror image and must count once: an off-diagonal 3 at (2, 1)
    // adds 3 v[1] to y[2] and 3 v[2] to y[1].
    if (a != b) y[b] += values[k] * v[a];
  }
  nlputil_charge(timer, 6.0 * static_cast<double>(count));
}

double nlputil_vector_norm(std::int64_t count, const double* v, double kind) {
  if (count <= 0) return 0;
  double r = 0;
  if (kind == 1) {
    for (std::int64_t k = 0; k < count; ++k) r += std::fabs(v[k]);
  } else if (kind == 2) {
    for (std::int64_t k = 0; k < count; ++k) r += v[k] * v[k];
    r = std::sqrt(r);
  } else if (kind >= kNormMax) {
    for (std::int64_t k = 0; k < count; ++k) r = std::max(r, std::fabs(v[k]));
  }
  return r;
}
