#pragma once
// The optimize calls and the in-library solve entry that every solve goes through.
struct SolverModel;
struct WorkTimer;

// The update-and-solve step of QRXoptimize, QRXoptimizeasync and the asynchronous
// solve thread: starts that thread when the model's asynchronous mark is 1, else
// applies pending changes and solves, with a maximisation's objective limits negated
// for the solve. Runtime, Work and Cutoff are handled around it. 0 or an error code.
int solve_optimize_core(SolverModel* model);
// The door check of the optimize calls: a valid model that no solve is running on
// (10017 while one is); a refusal is recorded on the model's environment.
int solve_check_for_optimize(SolverModel* model);
// Sets the asynchronous mark and runs solve_optimize_core (for worker jobs and tuning
// runs). 0 or the error of starting the solve.
int solve_optimize_async(SolverModel* model);
// Solves a model inside the library (timer may be NULL): pending changes, forced-MIP
// and forced-NLP marks, the multi-scenario driver or the dispatcher, and the repeat
// as a MIP of a non-convex continuous model under NonConvex 2. 0 or an error code.
int solve_model(SolverModel* model, WorkTimer* timer);
