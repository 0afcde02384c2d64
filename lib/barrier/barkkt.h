#pragma once
// Augmented-system (KKT) factorization support; here the symbolic analysis' neighbour
// collection for factors with an explicit pattern (quadratic and KKT modes).

struct CholeskyFactor;

// Marks node, then adds to list (at *count) the permuted index of every entry of the
// node's column in the factor's attached pattern (the column is inv_perm[node])
// that lies above node and is not yet marked; marks[x] == node means marked.
void barkkt_collect_neighbours(const CholeskyFactor* factor, int node, const int* perm,
                               const int* inv_perm, int* marks, int* list, int* count);
