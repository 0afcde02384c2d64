#pragma once
// Flow path cuts on paths of flow-conservation rows.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int flowpath_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
