#pragma once
// Postsolve: results of the presolved model mapped back to the working columns of the
// user's model by walking the record stack from the head (newest record first).
#include <cstdint>

struct SolverEnv;
struct PresolveState;
struct RecParallelCols;
struct ReductionRecord;

// Split of a merged pair of parallel columns: x[kept] holds the merged value on entry;
// both columns get values inside their recorded bounds where possible (integer repairs
// by intkind). Returns the case taken: -1 gone at its lower bound, -2 at its upper
// bound, -3 kept at its lower bound, -4 at its upper bound, 0 gone set to 0.
int lppost_split_parallel(const RecParallelCols* p, double* x, double inf);
// The primal rule of one record on x (int_tol: IntFeasTol of the count function, inf:
// the state's infbound).
void lppost_apply_primal_record(const ReductionRecord* r, double* x, double int_tol, double inf);

// x (work_cols entries) from the presolved x: surviving columns through col_map, then
// every record's rule. Entries that nothing reaches keep what the buffer held.
void lppost_uncrush_primal_full(SolverEnv* env, const PresolveState* st, const double* px, double* x);
// The same into an out vector of len entries (a temporary when len < work_cols). 0 or 10001.
[[nodiscard]] int lppost_uncrush_primal(SolverEnv* env, const PresolveState* st, const double* px, double* x,
                                        int len);
// Bounds of the working columns from presolved bounds.
void lppost_uncrush_bounds_full(SolverEnv* env, const PresolveState* st, const double* plb, const double* pub,
                                double* lb, double* ub);
[[nodiscard]] int lppost_uncrush_bounds(SolverEnv* env, const PresolveState* st, const double* plb,
                                        const double* pub, double* lb, double* ub, int len);
