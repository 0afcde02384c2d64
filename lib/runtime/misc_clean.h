#pragma once
// Cleaning of sparse vectors and triplet lists in place: entries sorted, repeated
// indices merged by adding, and merged values that are too small dropped.

// Sorts the (index, value) pairs by index and merges runs of one index into their
// sum. A sum survives when |sum| > tol and, for tol > 0, also when it is more than
// 2^-52 times the largest magnitude of the run's entries and partial sums (a sum
// that cancelled down to rounding noise goes). tol 0 drops exactly the zero sums.
// *len becomes the number kept; *dropped (may be NULL) the merged entries dropped.
void misc_clean_sparse_vector(int* len, int* ind, double* val, int* dropped, double tol);

// The same for (row, column, value) triplets: sorted by row, each row's run
// cleaned as a vector of (column, value).
void misc_clean_sparse_triplets(int* len, int* row, int* col, double* val, int* dropped,
                                double tol);
