#pragma once
// Outer approximation of second-order cones: a model with cones solved as a sequence
// of LPs that approximate every cone from outside by linear cuts.
struct SolverModel;
struct SolverEnv;
struct WorkTimer;

// Solves the model (cones, no quadratic constraints) on a private LP copy; the result
// goes into the model's BarrierResult (primal values and row slacks once an LP was
// optimal) with its status: 2, 3, 4 or 5 (a recession direction of every cone), 9, 11,
// 12, 13 (no progress, or the pass cap), 16, or the last LP's status. 0, 10001, or the
// error of a model call; the copy is freed on every path.
[[nodiscard]] int socpouter_optimize(SolverModel* model, WorkTimer* timer);
// One pass line (forced, or once per DisplayInterval); *last takes the time shown.
void socpouter_log_pass(SolverEnv* env, int force, int pass, int cuts, double* last, const WorkTimer* timer,
                        double objective, double infeasibility);
