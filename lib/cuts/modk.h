#pragma once
// Mod-k cuts for k = 3 and 5.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int modk_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int flag, int k, int* cut_count, double* work);
