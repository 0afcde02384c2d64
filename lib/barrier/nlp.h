#pragma once
// Entry of the local nonlinear solver: the optimize road's call on a continuous
// presolved model (QUOR_PAR_SOLUTIONTARGET 0), the method choice and the judgement of
// its result, and the solver's own violation measure.
struct SolverModel;
struct WorkTimer;

// Solves model locally and stores the outcome in its solution record: status 13 with
// X, ObjVal and ObjBound -sense x 1e100, or 12, 7, 6 or a limit status (a point only
// when one is handed back and it is within Cutoff). timer may be NULL (Runtime and Work
// 0). 0, 10001, or an error of the iteration.
[[nodiscard]] int nlp_optimize_local(SolverModel* model, WorkTimer* timer);
// Runs the method of QUOR_PAR_NLPALG and judges its result. x holds one entry per
// variable; objective is in the model data's minimisation form (1e100: none).
// 0, 11000 (model outside the solver's scope or no method), 10001, or a method error.
[[nodiscard]] int nlp_solve(SolverModel* model, int* status, double* x, double* objective, WorkTimer* timer);
// Largest constraint and bound violation of x in the solver's view. 0 or 10001 (both
// outputs then 1e100).
[[nodiscard]] int nlp_solution_violations(const SolverModel* model, const double* x, double* constr_vio,
                                          double* bound_vio);
