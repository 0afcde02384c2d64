#pragma once
// Images of pool cuts under the symmetry generators: a cut that holds for every solution
// better than the cutoff holds for each of their images under the model's symmetry
// group, so its image under a generator is a cut as well.
struct MipNode;

// Adds the violated images of the pool's active cuts to the node and raises *cut_count
// by their number. 0 or an error code.
[[nodiscard]] int symmcut_separate(MipNode* node, const double* x, int* cut_count, double* work);
