#pragma once
// Infeasibility-proof cuts: the rows of the worker's conflict pool (learned from
// infeasible nodes of this MIP state) that the point violates.
struct MipNode;
struct MipState;
struct WorkerContext;

// Adds every pool row violated at x by more than max(FeasibilityTol, 1e-4 (1 + |rhs|))
// to the node as a cut of type 13 and raises *cut_count by their number (also when an
// error stops it). Nothing without a worker or when its pool belongs to another state.
// 0 or an error code.
[[nodiscard]] int infproofcuts_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x, int* cut_count, double* work);
