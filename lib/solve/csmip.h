#pragma once
// The distributed MIP driver as the dispatcher calls it; not in this build yet.
struct SolverModel;
struct WorkTimer;

inline constexpr int kCsmipConcurrent = 0;   // distributed concurrent MIP
inline constexpr int kCsmipDistributed = 1;  // distributed MIP

// Solves a MIP on distributed worker jobs in the given mode. 10024 in this build.
int csmip_optimize(SolverModel* model, WorkTimer* timer, int mode);
