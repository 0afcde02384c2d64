#pragma once
// Zero-half cuts: {0, 1/2}-Chvatal-Gomory cuts from the system modulo 2 of the model rows
// and pool cuts in integer form.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node (type 12; rank 1 + the largest rank of the pool
// cuts combined) and raises *cut_count by their number. level: the family's level. 0 or
// an error code.
[[nodiscard]] int zerohalf_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int level, int* cut_count, double* work);
