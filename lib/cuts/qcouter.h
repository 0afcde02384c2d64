#pragma once
// Outer-approximation cuts of quadratic and bilinear constraints.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int qcouter_separate(MipNode* node, MipState* state, const double* x, int mode, int local, int* cut_count, double* work, double min_violation, double tol, double extra);
// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int qcouter_separate_constraints(MipNode* node, const double* x, int* cut_count, double* work);
