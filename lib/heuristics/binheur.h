#pragma once
// The binary heuristic (source 11) for models whose columns are all binary: a
// randomised dive that fixes every column (a value no open row objects to, else the
// preferred one, propagating each decision), then a depth-first search with
// backtracking steered by the open rows. A search that runs out of levels proves the
// node's box holds no 0/1 point and marks the node infeasible.
//
// BinaryPropagation is the light engine both phases use: a column is 0, 1 or free and
// a row keeps only its minimum and maximum activity (as excesses over the right-hand
// side). Every row reads as at-most or equality; its entries are kept by decreasing
// magnitude.
#include <cstdint>

struct SolverEnv;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct IntStack;
struct SolverModel;

struct BinaryPropagation {
  SolverModel* model;
  double* work;            // the caller's counter; may be null
  int infeasible;
  int ignore_conflicts;
  int n, m;
  int* column_state;       // -1 free, 0 or 1
  int* row_conflicts;
  double* min_excess;      // minimum activity minus rhs
  double* max_excess;      // maximum activity minus rhs
  double* row_max_coef;    // |first entry|
  char* equality;          // per row: 1 for '='
  int level_count;
  int fixed_count;
  int* level_start;        // n + 1
  int* fixed_list;         // n
  int* trial_value;        // n; -1 before any choice
  IntStack* pending_rows;  // ids -m .. m-1: r the at-most side, ~r the at-least side
  // Row-wise copy, entries by decreasing |a|.
  std::int64_t* row_start;
  int* row_col;
  double* row_val;
};

// Builds the engine over the node's bounds (fixed columns at build count as fixed).
// 0 or 10001 (nothing left allocated).
[[nodiscard]] int binheur_build_propagation(BinaryPropagation* bp, MipNode* node, double* work);
void binheur_free_propagation(SolverEnv* env, BinaryPropagation* bp);
// The value no open row objects to: 0, 1, or -1 when there is none.
int binheur_safe_value(BinaryPropagation* bp, int col);
// Fixes col at value without propagation; marks rows to propagate.
void binheur_fix_column(BinaryPropagation* bp, int col, int value);
// side +1: the at-most side of row; -1: the at-least side.
void binheur_propagate_row(BinaryPropagation* bp, int row, int side);
// One decision (see the file comment of binheur.cpp).
void binheur_decide(BinaryPropagation* bp, int col, int value);
void binheur_undo_level(BinaryPropagation* bp);

// What one call did, for tests: 1 when it returned at the entry tests, the submissions
// made, and 1 when the search proved the node infeasible.
struct BinHeurTrace {
  int skipped;
  int submitted;
  int proved_infeasible;
};

// mode 1 .. 3 (QUOR_PAR_BINHEUR). best (may be null): 1e100, then the objective of an
// accepted submission. 0, 10001 or the error of a submission.
[[nodiscard]] int binheur_heuristic(MipNode* node, WorkerContext* worker, int mode, double* best, WorkTimer* work,
                                    BinHeurTrace* trace = nullptr);
