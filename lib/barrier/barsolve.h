#pragma once
// The interior-point method's entry and main loop: the road of a model (no rows or
// columns, presolve, the crossover that follows a pure LP), the predictor-corrector
// iterations with their log, callback, termination and stall tests, and the model's
// barrier result.
struct SolverEnv;
struct SolverModel;
struct ModelData;
struct BarrierResult;
struct BarrierState;
struct CholeskyFactor;
struct WorkTimer;

// The barrier on the model; the outcome is the model status with the model's
// BarrierResult (x, slack, rc, pi in the caller's units). Cutoff is the same afterwards.
// 0 or an error code (10001, 10024 for model kinds this build does not solve, or the
// code of a failing callee).
[[nodiscard]] int barsolve_optimize(SolverModel* model, WorkTimer* timer);
// A copy of the model's barrier result with its own arrays (*out NULL without one).
// 0, or 10001 with nothing left allocated.
[[nodiscard]] int barsolve_copy_solution(SolverModel* model, BarrierResult** out);
// The automatic PreDual rule: 1 to solve the dual, 0 the primal.
int bar_choose_predual(const ModelData* data);

// The iterations on one model: set-up, start, predictor-corrector steps, the end
// message and the model's result (in the scaled model's terms). *state receives the
// state (NULL when none was built); the caller frees it. 0 or an error code.
[[nodiscard]] int barsolve_main_loop(SolverModel* model, BarrierState** state, WorkTimer* timer);
// The progress line of a silenced vertex-seeking sub-solve: printed (with the caller's
// OutputFlag) once the seconds since the timer's start pass a multiple of
// DisplayInterval beyond *last, which is then moved on. -1 when it printed, else 0.
// The closing lines of a barrier run by status: shown_obj is the objective the status
// line shows; homogeneous set leaves out the hint towards the homogeneous algorithm.
void barsolve_log_closing(SolverEnv* env, int iter, int status, int err, double shown_obj, int homogeneous,
                          const WorkTimer* timer);
int barsolve_crossover_progress(SolverEnv* env, double* last, const WorkTimer* timer);
// 1 to go on, else the final status.
int barsolve_termination_test(SolverModel* model, BarrierState* state, WorkTimer* timer);
// Raises the predicted-work mark; 11 when it passes QUOR_PAR_VTIMELIMIT, else 1.
int barsolve_predict_iterations(SolverModel* model, BarrierState* state, const CholeskyFactor* factor,
                                WorkTimer* timer);
// Stores the iterate's figures at state->Iter and keeps it as the best iterate when it
// is better (always with final set). 0 or 10001.
[[nodiscard]] int barsolve_record_history(SolverEnv* env, BarrierState* state, int final);
// max(pres / (1 + |b|), dres / (1 + |c|)) of iteration k; k < 0: of the smallest so far.
double barsolve_relative_residual(const BarrierState* state, int k);
