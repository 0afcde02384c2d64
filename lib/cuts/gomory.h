#pragma once
// Gomory cuts from tableau rows. Fills the candidate list with the columns whose row gave no cut.
// Not built yet: the separator finds no cut and returns 0.
struct MipNode;
struct Relaxation;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int gomory_separate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac, int max_rank, int dual_reductions, int* cand_count, int* cand, int* cut_count, double* work);
