#pragma once
// A set of sparse rows of one common width with a default value. Rows are kept
// compressed (ascending indices, values); one row at a time, the working row, is
// held as a dense array for editing and compressed back on the next store-back
// (another check-out, a get, hash or scatter of that row) when it was checked out
// for writing. Rows outside 0..rows-1 are the caller's to prevent.
#include <cstdint>

struct SolverEnv;

struct ArraySet {
  int width;
  int rows;
  int working_row;   // row held in dense, -1 for none
  int modified;      // the working row was checked out for writing since it was loaded
  int checked_out;
  double default_value;
  double* dense;     // width entries: the working row
  int* scratch_ind;  // width entries, for compressing
  double* scratch_val;
  int* row_len;      // per row
  int** row_ind;     // per row, ascending; NULL for an empty row
  double** row_val;
};

// Empty rows, no working row. 0, or 10001 with *out NULL and nothing allocated.
int arrayset_create(SolverEnv* env, ArraySet** out, int width, int rows, double default_value);
// Frees everything and sets *set to NULL; NULL ignored.
void arrayset_free(SolverEnv* env, ArraySet** set);
// Compresses the working row back into its stored form when it was checked out for writing.
int arrayset_store_current(SolverEnv* env, ArraySet* set);
// Makes row the working row and hands out the dense row in *out. 0 or 10001.
int arrayset_checkout_row(SolverEnv* env, ArraySet* set, int row, int for_write, double** out);
// Ends a check-out when *row is the set's dense row; sets *row to NULL.
void arrayset_release_row(ArraySet* set, double** row);
// The stored row (the set's own arrays); each out may be NULL. 0 or 10001.
int arrayset_get_row(SolverEnv* env, ArraySet* set, int row, int* len, int** ind, double** val);
// Replaces the row by the given entries, sorted by index. 0 or 10001 (row unchanged).
int arrayset_set_row(SolverEnv* env, ArraySet* set, int row, int count, const int* ind,
                     const double* val);
double arrayset_default(const ArraySet* set);
// Writes the row's stored entries into dense at their indices. 0 or 10001.
int arrayset_scatter_row(SolverEnv* env, ArraySet* set, int row, double* dense);
// dense[from..to-1] = the default value.
void arrayset_fill_default(const ArraySet* set, int row, double* dense, int from, int to);
// Folds the row's entries into the running 64-bit hash *hash. 0 or 10001.
int arrayset_hash_row(SolverEnv* env, ArraySet* set, int row, std::uint64_t* hash);
// New width; shrinking drops stored entries at or beyond it. 0 or 10001 (width unchanged).
int arrayset_resize_width(SolverEnv* env, ArraySet* set, int width);
// New row count; new rows are empty. 0 or 10001 (count unchanged).
int arrayset_resize_rows(SolverEnv* env, ArraySet* set, int rows);
