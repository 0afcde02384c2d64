#pragma once
// The set-partitioning search (source 46) for pure set-partitioning models: a
// depth-first exact-cover search (the open row with the fewest free columns, one of
// its columns set to 1, every other free column of the rows it covers set to 0,
// backtracking at a dead end). The record lives in the worker context, so each call of
// a worker goes on where its last call stopped; an exhausted search marks the node's
// subtree infeasible.
#include <cstdint>

struct SolverEnv;
struct MipNode;
struct MipState;
struct WorkerContext;
struct WorkTimer;

struct SetPartitionSearch {
  MipState* owner;
  int row_count, column_count;
  // The model's arrays (not owned): column-wise, and the row-wise copy this record keeps.
  const std::int64_t* col_start;
  const int* col_len;
  const int* col_row;
  std::int64_t* row_start;   // owned: row-wise copy (row_count + 1 starts)
  int* row_col;              // owned
  int* row_open_count;       // -1 once covered
  signed char* column_value; // -1 free, 0 or 1
  int* fix_stack;
  int stack_length;
  int base_length;
  int count_floor;
  int cached_count, cached_row;
  double start_fraction;
};

// The dyadic start position of worker k: 0.5, 0.25, 0.75, 0.125, 0.375, ...
double binheur_start_fraction(int k);

// Frees the record in *slot and clears it. Null accepted.
void binheur_free_work(SolverEnv* env, SetPartitionSearch** slot);
// One fixing of column j at value (0 or 1), with the fixings it forces.
void binheur_setpart_fix(SetPartitionSearch* sp, int j, int value, double* work);

// A search call under budget on the worker's record (built or rebuilt as needed). best
// (may be null): 1e100, then the objective of an accepted submission. 0, 10001 or the
// error of a submission or a bound-change record.
[[nodiscard]] int binheur_setpart_search(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                         double budget);
