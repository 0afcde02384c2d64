#pragma once
// Infeasibility-proof cuts from the conflict rows of a worker.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;
struct WorkerContext;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int infproofcuts_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x, int* cut_count, double* work);
