#pragma once
// Implied-bound cuts: an implication "binary y at a value forces a bound on column or
// row slack x" of the global domain's implied-bound list, written linearly
// (x >= c + e y, or x <= c + e y), lifted by other implications on the same bound whose
// binaries form a clique with y (from the clique tables), and cut where the point
// violates it. A row slack as target is written over its row. Row slacks as binaries
// are not used.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node (type 4, rank 1) and raises *cut_count by their
// number. 0 or an error code.
[[nodiscard]] int implbd_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
