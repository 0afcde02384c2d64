#pragma once
// Sparse products and norms of the nonlinear solver, charging their work to a timer.
#include <cstdint>

struct WorkTimer;

// y = 0, then y[second_k] += value_k v[first_k]: J'v for (constraint, variable)
// entries, J v with the two index arrays swapped. y has max(second) + 1 entries the
// caller sizes (dim).
void nlputil_transpose_product(int dim, std::int64_t count, const int* first, const int* second, const double* values,
                               const double* v, double* y, WorkTimer* timer);
// y = S v for the symmetric S of dimension dim given by one triangle.
void nlputil_symmetric_product(int dim, std::int64_t count, const int* first, const int* second,
                               const double* values, const double* v, double* y, WorkTimer* timer);
// Norm kinds: 1 sum of magnitudes, 2 Euclidean, 1e100 or more the largest magnitude.
inline constexpr double kNormMax = 1e100;
// The norm of kind of v; 0 for an empty vector or another kind.
double nlputil_vector_norm(std::int64_t count, const double* v, double kind);
// Adds units to the timer's work (NULL ignored).
void nlputil_charge(WorkTimer* timer, double units);
