#pragma once
// Search directions of the barrier from the factored normal equations, with the tau
// direction of the homogeneous form.
struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkTimer;

// Fills direction slot (0 predictor, 1 corrector) from solve_rhs, comp_rhs, comp_rhs_u
// and comp_rhs_tk; slot 0 also carries the residuals r_p, r_u and the gap residual.
// Returns 0.
int bardirections_solve(SolverModel* model, BarrierState* state, CholeskyFactor* factor, int slot,
                        WorkTimer* work);
// (hom_u, hom_v): the response of the normal equations to a unit change of tau. 0.
int bardirections_homogeneous_solve(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                    WorkTimer* work);
