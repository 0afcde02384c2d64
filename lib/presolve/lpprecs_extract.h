#pragma once
// The matrices the dependent-line factorization runs on, extracted from the working
// model: the equality rows over all columns, or all rows over the free continuous
// columns. Both are handed over column-wise with the values carried through the
// elimination (right-hand sides per row, or costs per column).
#include <cstdint>

#include "presolve/prepwork.h"
#include "runtime/malloc.h"

struct DepRowLists {
  int rows = 0, cols = 0;
  std::int64_t nnz = 0;
  EnvBuffer<int> map;                // LU row -> model row, or LU column -> model column
  EnvBuffer<std::int64_t> col_start;  // cols + 1
  EnvBuffer<int> row_index;
  EnvBuffer<double> value;
  EnvBuffer<double> carried;  // rhs per LU row (equality rows) or cost per LU column
};

// The equality rows with live entries (in row order) over all columns of the working
// model, with their right-hand sides; from the compressed form or the entry lists.
// Charges 4 x weight per row and 9 x weight per entry. 0 or 10001.
[[nodiscard]] int lpprecs_equality_row_lists(SolverEnv* env, PresolveWork* w, DepRowLists* out);
// All rows over the free continuous unflagged columns with entries (in column order),
// with their costs; map gives the model column. Same charges. 0 or 10001.
[[nodiscard]] int lpprecs_free_column_lists(SolverEnv* env, PresolveWork* w, DepRowLists* out);
