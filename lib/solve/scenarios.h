#pragma once
// The multi-scenario optimization driver as the solve road calls it; not in this build yet.
struct SolverModel;
struct WorkTimer;

// Solves a multi-scenario model through its extended model. 10024 in this build.
int scenarios_optimize(SolverModel* model, WorkTimer* timer);
