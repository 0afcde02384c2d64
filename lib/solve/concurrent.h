#pragma once
// The concurrent optimizers: one model solved by several private copies side by side.
struct SolverModel;
struct WorkTimer;

// Solves a continuous model; results as after an LP solve. 0, 10003 for a missing
// concurrent environment or one whose Method is not 0, 1 or 2, or the LP solve's code.
int concurrent_lp(SolverModel* model, WorkTimer* timer);
// Solves a MIP by several searches at once (seeds, or the concurrent environments);
// the merged results in the model's solution record. 0, 10003, 10024 for a model with
// scenarios, 10001, or an instance's error.
int concurrent_mip(SolverModel* model, WorkTimer* timer);
// Two crossovers side by side on the model's barrier result (Crossover 1 and 3), the
// first to finish cleaned up on the model. 0, 10001 or an instance's error.
int concurrent_cleanup_solve(SolverModel* model, WorkTimer* timer, double crossoverValue);
