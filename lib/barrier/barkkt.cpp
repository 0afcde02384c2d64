// Neighbour collection of the symbolic analysis for explicit patterns.
#include "barrier/barkkt.h"

#include <cstdint>

#include "barrier/barfactor.h"

void barkkt_collect_neighbours(const CholeskyFactor* factor, int node, const int* perm,
                               const int* inv_perm, int* marks, int* list, int* count) {
  marks[node] = node;
  const int col = inv_perm[node];
  int c = *count;
  for (std::int64_t q = factor->PatStart[col]; q < factor->PatStart[col + 1]; ++q) {
    const int x = perm[factor->PatIndex[q]];
    if (x > node && marks[x] != node) {
      marks[x] = node;
      list[c++] = x;
    }
  }
  *count = c;
}
