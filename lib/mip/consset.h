#pragma once
// The conflict store: learned rows sum(val x) <= rhs in row-compressed form with a
// column view, changed only through queues that a flush applies together. Rows are
// numbered from 0; between two flushes the rows and the column view describe the same
// rows, queued additions are invisible and rows queued for deletion still visible.
// One owner thread; no locks.
#include <cstdint>

struct SolverEnv;

struct ConflictStore {
  int n;                       // columns
  int rows;
  int row_cap;
  std::int64_t nz_cap;
  double* rhs;                 // per row
  std::int64_t* row_start;     // rows + 1, row_start[0] = 0
  int* ind;                    // per nonzero
  double* val;
  int* tag;                    // per row
  // Column view: column j's slot region is [col_start[j], col_start[j+1]); its first
  // col_count[j] slots hold its entries in row order.
  std::int64_t* col_start;     // n + 1
  int* col_count;
  std::int64_t col_cap;        // slots of col_row (and col_val)
  int* col_row;
  double* col_val;             // only in a store made with values
  // Queued additions.
  int pend_count;
  int pend_cap;
  std::int64_t pend_nz;
  double* pend_rhs;
  int* pend_len;
  int** pend_ind;
  double** pend_val;
  int* pend_tag;
  // Queued deletions.
  int del_count;
  int del_cap;
  int* del_list;
  int* del_mark;               // per row: -1 queued for deletion, else 0
  // Changes when the store is made and whenever a flush renumbers its rows; unique over
  // all stores, so what is kept per row stays valid while store and numbering match.
  std::uint64_t numbering;
};

// An empty store for n columns (two spare slots per column). 0 or 10001 (*out NULL).
[[nodiscard]] int consset_create(SolverEnv* env, ConflictStore** out, int n, int with_values);
void consset_free(SolverEnv* env, ConflictStore** slot);
int consset_row_count(const ConflictStore* s);
std::int64_t consset_nonzero_count(const ConflictStore* s);
// Each output optional.
void consset_get_arrays(const ConflictStore* s, const double** rhs, const std::int64_t** start, const int** ind,
                        const double** val, const int** tag);
void consset_get_row(const ConflictStore* s, int row, double* rhs, int* len, const int** ind, const double** val,
                     int* tag);
void consset_get_column(const ConflictStore* s, int col, int* count, const int** rows, const double** val);
// Queues a copy of the row; work += 2 len + 4. 0 or 10001.
[[nodiscard]] int consset_add_row(SolverEnv* env, ConflictStore* s, int len, const int* ind, const double* val,
                                  int tag, double* work, double rhs);
// Queues a row for deletion (once). 0 or 10001.
[[nodiscard]] int consset_delete_row(SolverEnv* env, ConflictStore* s, int row);
// Applies the queues: deletions renumber the survivors in order, additions follow the
// existing rows; the column view is extended in place (borrowing spare slots of
// nearby columns) or rebuilt. 0 or 10001.
[[nodiscard]] int consset_flush(SolverEnv* env, ConflictStore* s, double* work);
// Refills the column view from the rows with two spare slots per column. 0 or 10001.
[[nodiscard]] int consset_rebuild_column_view(SolverEnv* env, ConflictStore* s, double* work);
