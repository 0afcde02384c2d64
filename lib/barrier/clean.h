#pragma once
// Repair of small quadratic-constraint violations left by an optimal barrier solve.
struct SolverModel;

// For each violated quadratic constraint without linear terms, moves one variable the
// constraint holds privately (in no other quadratic constraint and no linear row) onto
// the constraint's boundary, by the root of smaller change, within what keeps the
// objective in place. The whole repair stays only when the largest violation does not
// grow and the objective does not worsen beyond (|o| + 1) 1e-10; the barrier result's
// objective and quadratic-constraint slacks are then updated. x is left unchanged
// otherwise. 0, 10001, or the violation measure's error.
[[nodiscard]] int clean_qc_violation(SolverModel* model, double* x);
// The largest violation of x over bounds, linear rows and quadratic constraints.
// 0 or an error.
[[nodiscard]] int clean_max_violation(const SolverModel* model, const double* x, double* viol);
