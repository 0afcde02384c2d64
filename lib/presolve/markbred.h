#pragma once
// Exact solution of very small integer models.
#include <cstdint>

#include "presolve/prepwork.h"


// A model of 3 to 7 dense equality rows of nonnegative integer data over 30 to 70
// columns: binaries in several rows and no slack, or one slack of cost 1 per row. The
// rows are decided by an exact 0/1 search: a solution fixes every binary; without one
// the model is infeasible (no slacks) or the search repeats with one slack at 1, the
// MIP state's bound raised by one per failed round. state: the restarting MIP search
// (null: no node count, progress checks or bound). 0 (fixed, or nothing done), 3
// (infeasible; bad_row set), 10001, or the first nonzero result of a column fix.
[[nodiscard]] int markbred_dense_equality_system(SolverEnv* env, void* state, PresolveWork* w, WorkMeter* meter);

// A model left with one linear row over integer columns, solved exactly: a knapsack
// dynamic program over the row's capacity, or for a three-column equality with at most
// one costed column an enumeration of that column with a two-variable Diophantine
// solve. Every column of the row is fixed at its optimal value. table_limit bounds the
// table (capacity x columns), work_limit the effort. Returns 0 (solved and fixed, or
// nothing done with the model unchanged), 3 (no integer point satisfies the row;
// w->bad_row set), 10001, or the first nonzero result of a column fix.
[[nodiscard]] int markbred_single_row_model(SolverEnv* env, PresolveWork* w, double table_limit, double work_limit);

// Solves c1 x1 + c2 x2 = r (c1, c2 positive and coprime; i1 the inverse of c1 modulo c2,
// i2 that of c2 modulo c1) within l1 <= x1 <= u1, l2 <= x2 <= u2. Returns 1 with the
// pair in x, 0 when r is not reachable by the residues, -1 when no pair fits the bounds.
int markbred_solve_two_variable_equation(std::int64_t i1, std::int64_t i2, double* x, std::int64_t c1,
                                         std::int64_t c2, double l1, double l2, double u1, double u2,
                                         std::int64_t r, double tol);
