#pragma once
// Probing-and-lifting cuts.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct SolverModel;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int probelift_separate(MipNode* node, SolverModel* lp, const double* x, int root_pass, int* cut_count, double* work);
