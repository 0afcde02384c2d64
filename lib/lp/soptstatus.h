#pragma once
// The closing status line of a solve, by the model's status.
struct SolverModel;
struct WorkTimer;

// The closing status line by the model's status. 0 or the error of the quality
// computation that the optimal line may need.
int sopt_log_status(SolverModel* model, const WorkTimer* timer);
