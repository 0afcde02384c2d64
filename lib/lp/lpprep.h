#pragma once
// The LP presolve as the solve entry calls it. Until the presolve subsystem is in the
// build, lib/lp/standin_lpprep.cpp answers for it: every model is solved without
// presolve (status -1000).
struct SolverModel;
struct WorkTimer;

// Presolves the model's active data into a presolved model that the model keeps.
// *status: 0 a presolved model remains, 2 to 5 solved, 9/11/16 a limit, -1000 solve
// without presolve. 0 or an error code.
int lpprep_presolve_lp(SolverModel* model, WorkTimer* timer, int* status, int barrier);
