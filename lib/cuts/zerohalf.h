#pragma once
// Zero-half cuts from the mod-2 system of the rows.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int zerohalf_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int level, int* cut_count, double* work);
