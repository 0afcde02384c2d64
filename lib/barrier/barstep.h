#pragma once
// Ratio tests, trial complementarity, corrector weights and the damped step of the
// barrier.
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// Largest steps (from 1.001 down) that keep the primal and the dual iterate
// nonnegative along slot 0 + weight x slot 1.
void barstep_max_steps(SolverModel* model, BarrierState* state, double* alpha_p, double* alpha_d,
                       WorkTimer* work, double weight);
// Average complementarity after steps alpha_p, alpha_d along slot 0 (at least 1e-30;
// 0 without complementarity pairs).
double barstep_affine_mu(const BarrierState* state, double alpha_p, double alpha_d);
// The weight of corrector k among `trials` weights from 1 down to its floor, folded
// into slot 0 (primal and dual parts apart); leaves the trial steps in the state.
// True when no weight above 0 helped.
bool barstep_combine_corrector(SolverModel* model, BarrierState* state, int k, int trials, WorkTimer* work);
// Trial weights of barstep_combine_corrector: i = 0 .. trials - 1 from 1 down to c.
double barstep_corrector_weight(int i, int trials, double c);
// Moves the iterate along slot 0 by the damped steps.
void barstep_take_step(BarrierState* state, double alpha_p, double alpha_d);
