#pragma once
// The concurrent optimizers as the dispatcher calls them. Until instances run side
// by side, a concurrent LP takes the optimizer's own solve-alone branch (dual simplex
// through the LP solve entry) and a concurrent MIP answers 10024.
struct SolverModel;
struct WorkTimer;

// Solves a continuous model; results as after an LP solve. 0, 10003 for a missing
// concurrent environment or one whose Method is not 0, 1 or 2, or the LP solve's code.
int concurrent_lp(SolverModel* model, WorkTimer* timer);
// Solves a MIP by several searches at once. 10024 in this build.
int concurrent_mip(SolverModel* model, WorkTimer* timer);
