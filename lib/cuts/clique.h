#pragma once
// Clique cuts from the clique tables.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int clique_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int* cut_count, double* work);
