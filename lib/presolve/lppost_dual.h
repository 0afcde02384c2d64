#pragma once
// Postsolve of LP solutions with reduced costs and row duals, and of simplex bases.
//
// Vectors are over the working columns (x, d) and working rows (s, y); the duals are in
// the stored minimisation form d = c + A'y with '>' rows held negated, and a row's y is
// turned to its user sign only at the end. Statuses: k >= 0 basic in position k (the
// working row), -1 at lower bound, -2 at upper bound, -3 superbasic.
//
// The dual rules read the full forms of the fixing and substitution records; a compact
// one ends the operation with 10005 (the duals and the basis are then not available).
struct SolverEnv;
struct SolverModel;
struct ModelData;
struct PresolveState;

// The vectors the record walk updates; B and R null for the plain dual postsolve.
struct DualVectors {
  double* x;
  double* s;
  double* d;
  double* y;
  int* B;
  int* R;
};

// Walks the records newest first with the dual rules (their basis variant when B and R
// are given). pstat: the presolved basis (columns then rows) when there is one, read by
// the parallel-row rule; null otherwise. 0, or 10005 for a compact record.
[[nodiscard]] int lppost_dual_records(SolverEnv* env, const PresolveState* st, const int* pstat, DualVectors v);

// LP solution postsolve of model (its presolve state and presolved model): presolved x,
// s, d, y into x, d over the working columns and s, y over the working rows; slacks
// recomputed from x on the source data, y of '>' rows turned. 0, or 10005 (no presolve
// result, or a compact record).
[[nodiscard]] int lppost_uncrush_duals(SolverModel* model, const double* px, const double* ps, const double* pd,
                                       const double* py, double* x, double* s, double* d, double* y);

// Basis postsolve. pstat (presolved columns then rows), pxs ([x | s]) and pdy ([d | y])
// describe the presolved basic solution on pdata; stat, xs and dy receive the working
// statuses and vectors (columns then rows, work_cols + work_rows entries). src: the
// source data whose row senses and matrix finish the slacks. 0, 10001 or 10005.
[[nodiscard]] int lppost_uncrush_basis(SolverModel* model, const ModelData* src, const int* pstat,
                                       const double* pxs, const double* pdy, int work_rows, int work_cols,
                                       const PresolveState* st, int* stat, double* xs, double* dy,
                                       const ModelData* pdata);
