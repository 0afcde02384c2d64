#pragma once
// The multi-objective optimization driver as the solve road calls it; not in this build yet.
struct SolverModel;
struct WorkTimer;

// Solves a multi-objective model objective by objective. 10024 in this build.
int multiobj_optimize(SolverModel* model, WorkTimer* timer);
