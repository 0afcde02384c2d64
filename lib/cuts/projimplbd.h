#pragma once
// Projected implied-bound cuts: rows projected onto binaries through implied bounds.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int projimplbd_separate(MipNode* node, MipState* state, const double* x, int frac_count, const int* frac, int* cut_count, double* work);
