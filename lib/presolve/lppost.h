#pragma once
// Postsolve: results of the presolved model mapped back to the working columns of the
// user's model by walking the record stack from the head (newest record first).
#include <cstdint>

struct SolverEnv;
struct PresolveState;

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
