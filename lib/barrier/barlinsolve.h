#pragma once
// Substitution kernels over a range of panels, and the solve of the barrier's
// augmented system through the normal equations.
struct SolverModel;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkTimer;

// Forward substitution L v = v over the panels of columns [first, end). A
// single-panel range first gathers the contributions of its sources (waiting for
// their states -1); rows below a panel that lie before end are updated at once,
// later rows are left to their panels' gathers. A dropped pivot zeroes its
// component and raises *max_dropped to its magnitude. Each panel's state becomes -1.
void barlinsolve_forward(CholeskyFactor* factor, int first, int end, double* max_dropped, double* v);
// Backward substitution L' v = v over the panels of [first, end), last panel first;
// rows at or beyond end are read once their panels' states are -1.
void barlinsolve_backward(CholeskyFactor* factor, int first, int end, double* v);

// Solves -Theta^-1 x + A' y = r_x, A x = r_y (A with a +1 slack column per row
// whose sense is not '=') through the normal equations held by factor: x and r_x
// have Cols + Rows entries, y has factor->n (rows, then one per dense column), r_y
// Rows; w is a work vector of Cols + Rows. Adds 0.75 x (SolveWork + 11 rows + 4
// cols) to timer (may be NULL).
void barlinsolve_solve_normal(SolverModel* model, CholeskyFactor* factor, const NormalMatrix* a,
                              double* x, double* y, const double* r_x, const double* r_y,
                              double* w, WorkTimer* timer);
