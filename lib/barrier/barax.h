#pragma once
// Products with the barrier model's constraint matrix A extended by a +1 slack column
// for every row whose sense is not '='. Each adds its deterministic work to the
// timer (NULL allowed): 0.75 of a sweep over the matrix per product.
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// out[i] = sum_j a_ij v[j], plus v[n + i] when row i is not '=' (m entries).
void barax_mult_rows(SolverModel* model, const BarrierState* state, const double* v, double* out,
                     WorkTimer* work);
// out[j] = sum_i a_ij v[i] for the columns; out[n + i] = v[i] for rows that are not
// '=', 0 for '=' rows (n + m entries).
void barax_mult_cols(SolverModel* model, const BarrierState* state, const double* v, double* out,
                     WorkTimer* work);
// Both in one sweep over the columns: ax = A x (with slacks), aty = A' y.
void barax_mult_both(SolverModel* model, const BarrierState* state, const double* x, const double* y,
                     double* ax, double* aty, WorkTimer* work);
