#pragma once
// Clique cuts over binary literals: a column index j stands for x_j, ~j (-j - 1) for
// 1 - x_j; at most one literal of a clique is 1, so the sum of its literals is at most 1.
//
// The search keeps no clique table yet: the separator finds cliques in the rows at the
// point, extends each greedily in the conflict graph the rows imply (with activities
// from the global bounds at call time), and separates the violated ones at once, within
// the call. Nothing is stored for later passes, which only weakens.
struct MipNode;
struct MipState;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int clique_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs,
                                  int* cut_count, double* work);

// The clique cut of k literal codes (plain +1, complemented -1, right-hand side 1 minus
// the complemented count), added to the node (type 6, rank 1) when its value at x
// exceeds 1.01; *added 1 then, else 0. Codes must name distinct columns. 0 or an error code.
[[nodiscard]] int clique_add_cut(MipNode* node, int k, const int* lits, const double* x, int* added, double* work);
