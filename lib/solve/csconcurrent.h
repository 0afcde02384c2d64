#pragma once
// The distributed concurrent optimization driver as the solve road calls it; not in this build yet.
struct SolverModel;
struct WorkTimer;

// Solves a continuous model on distributed worker jobs. 10024 in this build.
int csconcurrent_optimize(SolverModel* model, WorkTimer* timer);
