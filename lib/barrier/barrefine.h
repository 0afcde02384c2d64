#pragma once
// Refinement of a search direction on the augmented system
// K (x, y) = (r_x, r_y), K = [ -Theta^-1  A' ; A  0 ], with the normal-equations
// factor solve as an approximate inverse. A has a +1 slack column for every row
// whose sense is not '='; x has Cols + Rows entries (columns, then slacks), y at
// least Rows (the factor's n for the solves). Both routines keep the best iterate
// seen and report the norms of its row and column residual blocks.
struct SolverModel;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkTimer;

// out = K z for z = (x, y): the column block A' y - Theta^-1 x, the row block A x.
void barrefine_kkt_product(const NormalMatrix* a, const double* x, const double* y, double* out);
// out = (r_x, r_y) - K z.
void barrefine_kkt_residual(const NormalMatrix* a, const double* x, const double* y, const double* r_x,
                            const double* r_y, double* out);
// Iterative refinement: at most 5 corrections, each kept only when it cuts the
// squared residual norm below 0.99 of the last; stops once it is below tol^2.
// 0 or 10001 (its work vectors; x and y untouched then).
[[nodiscard]] int barrefine_refine(SolverModel* model, CholeskyFactor* factor, const NormalMatrix* a,
                                   double* x, double* y, const double* r_x, const double* r_y,
                                   double tol, double* row_norm, double* col_norm, WorkTimer* timer);
// Krylov refinement with quasi-minimal-residual smoothing: at most 100 steps,
// ending after three steps without a 1 percent gain or at a breakdown. 0 or 10001.
[[nodiscard]] int barrefine_krylov_refine(SolverModel* model, CholeskyFactor* factor,
                                          const NormalMatrix* a, double* x, double* y,
                                          const double* r_x, const double* r_y, double tol,
                                          double* row_norm, double* col_norm, WorkTimer* timer);
