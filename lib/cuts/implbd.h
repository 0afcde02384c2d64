#pragma once
// Implied-bound cuts: an implication "binary y at a value forces a bound on column x"
// of the global domain's implied-bound list, written linearly (x >= c + e y, or
// x <= c + e y) and cut where the point violates it.
//
// Row slacks as targets or binaries and the lifting by cliques of implications on the
// same bound are not built: such implications give no cut or an unlifted one, which
// only weakens.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node (type 4, rank 1) and raises *cut_count by their
// number. 0 or an error code.
[[nodiscard]] int implbd_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
