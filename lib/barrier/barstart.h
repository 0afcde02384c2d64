#pragma once
// The starting iterate of the barrier (also the restart point) and the entry into the
// homogeneous form during a run.
struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkTimer;

// A least-squares primal point and a dual point (class-based or least-squares), both
// shifted into the interior; then the iterate is evaluated. 0 or a factorization
// error; a limit reached after the factorization sets the model status and returns 0.
[[nodiscard]] int barstart_initial_point(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                         WorkTimer* timer);
// Enters the homogeneous form (tau, kappa) unless the plain iterations still make
// progress. 0 or 10001.
[[nodiscard]] int barstart_enter_homogeneous(SolverModel* model, BarrierState* state, WorkTimer* timer);
// The primal and dual shifts of the start.
void barstart_shift(SolverModel* model, BarrierState* state, double* dx, double* dz);
// The class-based dual estimate from the costs (and the Q diagonal at x).
void barstart_class_duals(BarrierState* state);
