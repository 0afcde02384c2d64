#pragma once
// Solves with the factor alone and the inertia of a pivoted factorization.
struct SolverModel;
struct CholeskyFactor;

// x = M^-1 b = L'^-1 D^-1 L^-1 b on the factor's threads (D^-1 as the inverse
// pivots, 2x2 blocks inverted as blocks, dropped pivots giving 0); b and x may be
// the same array.
void barlindriver_factor_solve(SolverModel* model, CholeskyFactor* factor, const double* b, double* x);
// Positive, Negative and Zero of a pivoting factor: a 1x1 pivot against +-1e-100, a
// 2x2 block two of the sign of its first entry when its determinant is positive,
// else one of each.
void barlindriver_count_inertia(SolverModel* model, CholeskyFactor* factor);
