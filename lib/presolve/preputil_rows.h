#pragma once
// Operations on single sparse rows: cleaning of fixed and tiny terms, orderings that
// put continuous and general-integer terms first and binary terms after by decreasing
// magnitude, and the removal of a row from the working model.
#include "presolve/prepwork.h"

// Drops fixed terms (bounds within 1e-13; their value moves into rhs and the limits) and
// tiny ones (|a| <= 1e-13); a non-'=' row of integer columns is divided by the common
// divisor of its coefficients when that lies in [0.001, 10000]. A non-'=' row without
// finite activity limits goes to the knapsack strengthening instead. lower / upper may
// be null (no limit; 1e100 in magnitude means none). Returns 0 or that step's result.
[[nodiscard]] int preputil_reduce_row_fixed_terms(SolverEnv* env, double weight, int* count, int* cols,
                                                  double* coefs, char sense, double* rhs, double* lower,
                                                  double* upper, const double* lb, const double* ub,
                                                  const char* types, WorkTimer* timer);
// Non-binary terms first by decreasing activity range (unbounded first), then binary
// terms by decreasing |coefficient|. scratch: count doubles.
void preputil_sort_row_binaries_by_magnitude(int count, int* cols, double* coefs, const char* types,
                                             const double* lb, const double* ub, double* scratch,
                                             WorkTimer* timer);
// Non-binary terms first (in place); binary terms by decreasing value where the tag is
// set and by increasing value where it is 0, tags moved along.
void preputil_sort_row_binaries_with_tags(int count, int* cols, double* coefs, char* tags, const char* types,
                                          WorkTimer* timer);
// Unlinks the row's live entries from their columns (marked changed) and removes it.
void preputil_remove_row(PresolveWork* w, int row);
struct SolverModel;
// Orders every row of the model's row-wise copy with the previous operation (the
// model's bounds, the given types) and stores each row's first binary position in the
// copy's first-binary array (RowAux). Nothing without a row-wise copy. 0 or 10001.
[[nodiscard]] int preputil_sort_model_rows_binaries(SolverModel* model, const char* types, WorkTimer* timer);
