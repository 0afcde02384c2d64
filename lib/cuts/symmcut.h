#pragma once
// Images of pool cuts under the symmetry generators.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int symmcut_separate(MipNode* node, const double* x, int* cut_count, double* work);
