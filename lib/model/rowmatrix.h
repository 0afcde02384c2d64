#pragma once
// The row-wise copy of the constraint matrix kept in ModelData beside the stored
// column-wise one: built on demand, dropped whenever the data changes.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;

// Rebuilds the copy from the stored columns (the old copy freed first): row i holds
// RowStart[i] .. RowEnd[i]-1 of RowColIndex / RowValue in increasing column order,
// with the stored values. 0 or 10001 (then no copy is left).
int misc_build_row_matrix(SolverModel* model);
// Drops the copy; nothing without one.
void misc_free_row_matrix(SolverModel* model);

// For each of `items` items, the groups with a positive selection that hold it: group
// g holds member[gstart[g] .. gend[g]-1] (gend NULL: up to gstart[g+1]). *ostart gets
// items + 1 starts into *olist, the groups in increasing order; both from the tracked
// allocator, the caller frees them. 0 or 10001 (nothing left allocated).
int misc_transpose_selected(SolverEnv* env, int items, int groups, const int* select, const int* gstart,
                            const int* gend, const int* member, int** ostart, int** olist);
// Normal form of quadratic triplets: row <= column, sorted by row, repeated (row,
// column) pairs merged into the first, zero values removed (order kept); *count is
// the new count. 0 or 10001 (the triplets as they were).
int misc_q_triplets_canonicalize(SolverEnv* env, std::int64_t* count, int* row, int* col, double* val);
