#pragma once
// Network cuts on the network structure of the model rows.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int netcut_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int netcut_separate_flow(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int* cut_count, double* work);
