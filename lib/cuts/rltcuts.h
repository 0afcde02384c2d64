#pragma once
// RLT cuts of products of columns.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int rltcuts_separate(MipNode* node, const double* x, int* cut_count, double* work);
