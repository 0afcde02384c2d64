#pragma once
// Evaluation of the barrier iterate (residuals, violations, objectives,
// complementarity, the scaling diagonals of the factorization) and the complementarity
// right-hand sides of the predictor and the correctors.
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// Evaluates the current iterate and ends with the affine right-hand side (k = 0).
// cone_update is accepted for the cone pieces, which this build does not have.
void bar_evaluate_iterate(SolverModel* model, BarrierState* state, int cone_update, WorkTimer* work);
// The right-hand side of corrector k (0 = affine) with target mu t: comp_rhs,
// comp_rhs_u, comp_rhs_tk and solve_rhs.
void barvectors_complementarity_rhs(SolverModel* model, BarrierState* state, int k, WorkTimer* work,
                                    double target);
// Moves z (and w) toward mu_h / x (mu_h / s) by as much of the dual residual as points
// that way.
void barvectors_center_duals(SolverModel* model, BarrierState* state);
