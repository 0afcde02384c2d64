#pragma once
// Mod-k cuts: Chvatal-Gomory cuts whose row multipliers are multiples of 1/k, found by a
// Gaussian elimination modulo k (k = 2, 3, 5, 7, 11 or 13) over the integer forms of the
// model rows and pool cuts.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node (type 15; rank 1 + the largest rank of the pool cuts
// combined) and raises *cut_count by their number. flag 1 takes pool cuts of type 1
// only, above 1 all but Gomory cuts. 0 or an error code.
[[nodiscard]] int modk_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int flag, int k, int* cut_count, double* work);
// The multiplier t (mod k) with a + t c = 0 (mod k); 0 for an unsupported k.
int modk_multiplier(int a, int c, int k);
