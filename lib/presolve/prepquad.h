#pragma once
// Reductions of quadratic objectives and quadratic rows, and the clique-aware row pass
// with the row-clique routines it shares with probing. The single passes over quadratic
// rows behind prepquad_pass_driver are declared in prepquad_pass.h.
#include "presolve/prepwork.h"

struct SolverModel;

// ---- Row cliques ----
// Literals: column j for x_j, ~j (negative) for its complement 1 - x_j.

// Cliques read off rows (at most one literal of a clique is 1; exactly one for sense
// '='), with the index from columns to the cliques holding one of their literals.
struct RowCliqueIndex {
  int count;            // cliques
  int* start;           // count + 1 offsets into literal
  char* sense;          // '=' or '<' per clique
  int* literal;
  int* col_start;       // column count + 2 offsets into col_clique
  int* col_clique;      // clique numbers in clique order per column
  int num_processed;    // rows with entries that were looked at, in list order
  int* processed;
  char* defines;        // per processed row (by position): 1 when it defined a clique
  int longest;          // largest entry count among the processed rows
  std::int64_t literal_capacity;
  int clique_capacity;
};

// A row split into clique partitions and single members. Members of partition p are
// member[start[p] .. start[p + 1]); single members (positive literals) follow from
// start[count] to num_members. Arrays are the caller's, each with room for the row's
// live entries (start: one more).
struct RowPartition {
  int count;
  int num_members;
  char* sense;
  int* start;
  double* min_delta;    // I <= 0 per partition
  double* max_delta;    // H >= 0 per partition
  int* member;
  double* coef;         // row coefficient of the member's column
  double min_act, max_act;  // clique activities (rhs not subtracted)
  int min_flag, max_flag;   // the side's magnitudes stay below 1e7
};

// Reads cliques off n rows (list, or rows 0 .. n - 1 when null) into *idx (zeroed by
// the caller, freed with prepquad_free_row_cliques); binaries_only restricts members to
// binary columns. Fixes nearly fixed columns it meets. 0, 3 (crossing bounds, bad_col
// set) or 10001.
[[nodiscard]] int prepquad_build_row_cliques(SolverEnv* env, PresolveWork* w, int n, const int* list,
                                             int binaries_only, RowCliqueIndex* idx);
void prepquad_free_row_cliques(SolverEnv* env, RowCliqueIndex* idx);
// Partitions row greedily into the cliques of idx and, with activities, computes its
// clique activities. counter (per clique) and the column scratch (w->dim.dbl_zero)
// are zero on entry and on return; touched has room for idx->count cliques. meter may
// be null.
void prepquad_clique_row_activity(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int row,
                                  const RowCliqueIndex* idx, int* counter, int* touched, RowPartition* part,
                                  int activities);
// The clique-aware row pass over the rows at distance two of the latest changes:
// infeasible rows, redundant rows, fixed binaries, tighter bounds and coefficients.
// 0, 3 (bad_row or bad_col set), 10001, or the stop code of the progress and limit checks.
[[nodiscard]] int prepquad_clique_row_reductions(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
// Lock-based fixing of columns with a quadratic objective, and ties to a binary partner
// that decides the derivative's sign. 0, 3 or an error code.
[[nodiscard]] int prepquad_dual_fix_quadratic_columns(SolverEnv* env, PresolveWork* w);
// Columns without entries fixed at the minimiser of c x + 0.5 q x^2 over their bounds
// (5 when it is unbounded); binary squares moved to the cost in the main presolve.
// 0, 5 or an error code.
[[nodiscard]] int prepquad_fix_empty_quadratic_columns(SolverEnv* env, PresolveWork* w);
// Dual reductions of columns in quadratic rows: a column that its cost and all its QCs
// prefer smaller (larger) goes to the linear dual fixing; with tighten, the bounds its
// rows imply in its cost's direction, within the range where its QCs hold for every
// value of the other columns. 0, 3, 5 or an error code.
[[nodiscard]] int prepquad_dual_reduce_qc_columns(SolverEnv* env, PresolveWork* w, int tighten);
// Products of two non-binary columns in quadratic rows expanded through a column that
// an equality row defines over binaries (PreQLinearize 1 or 2), after the dual
// reductions when DualReductions and Presolve are on. 0 or an error code.
[[nodiscard]] int prepquad_linearize_q(SolverEnv* env, PresolveWork* w);
// Every reduction over quadratic rows in one fixed order; reductions that propagate
// bounds work on the candidate bound arrays when given (both or none). last (set in the
// main presolve's later calls) allows splitting rows on a common binary. 0, 3, 5 or an
// error code.
[[nodiscard]] int prepquad_pass_driver(SolverEnv* env, PresolveWork* w, double* scratch_lb, double* scratch_ub, int last);
