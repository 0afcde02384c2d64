#pragma once
// Projected implied-bound cuts. For a fractional binary x_j, the bounds every other
// column must obey in the branches x_j = 0 and x_j = 1 follow from the implied-bound
// list and from the clique tables; a model row over columns whose bounds change is
// projected onto x_j (terms the point keeps near a branch bound stay, the others move
// to that bound), and a projection the point violates becomes a cut.
struct MipNode;
struct MipState;
struct CliqueTable;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int projimplbd_separate(MipNode* node, MipState* state, const double* x, int frac_count, const int* frac, int* cut_count, double* work);

// Applies the cliques of table to branch i (0: x_j = 0, 1: x_j = 1) of binary j: every
// other literal of a clique holding j's true literal is 0 in the branch, which tightens
// the branch bounds blb/bub of its column (recorded in marks/changed once). Sets
// *violated when the point breaks such a pair (then the candidate is useless).
void projimplbd_clique_bounds(const CliqueTable* table, int n, const double* x, char* marks, int* changed,
                              int* changed_count, double* blb, double* bub, int j, int i, int* violated);

// Projects the row s a'y <= s rhs (len entries) onto binary j. blb[i]/bub[i] are the
// bounds of branch i; lb/ub the local bounds. Writes the cut (at most len + 1 terms)
// into cut_ind/cut_val/*cut_rhs with its length in *cut_len, or length 0 for none.
void projimplbd_project_row(double rhs, double s, int j, const char* types, const double* x, const double* lb,
                            const double* ub, const double* const blb[2], const double* const bub[2], int len,
                            const int* cols, const double* vals, int* cut_len, int* cut_ind, double* cut_val,
                            double* cut_rhs);
