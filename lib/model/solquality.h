#pragma once
// The solution-quality attributes (MaxVio to ComplVioIndex) of a continuous solution,
// computed on first request from the model's solution values and bound to the quality
// record of its SolveStats. The log stays silent while they are computed.
struct SolverModel;

// On-demand function of the quality rows. 0; 10005 when the model holds no solution to
// measure; 10001, or the code of the computation.
int solquality_ondemand(SolverModel* model, int start, int len, const int* list, const void* out);
