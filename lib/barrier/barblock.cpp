// Dense products of column blocks into a panel: for a block with common rows R
// and members l, the panel's column k (k in R) receives at every row r >= k of R
// the sum over l of B[r, l] Theta_l B[k, l].
#include "barrier/barblock.h"

#include <algorithm>

#include "barrier/barfactor.h"

void barblock_assemble(const CholeskyFactor* f, int c, int w, const int* row_map, const int* blocks,
                       int nblocks, double* block, double* rect) {
  const NormalMatrix* a = f->Normal;
  for (int t = 0; t < nblocks; ++t) {
    const int b = blocks[t];
    const int* rows = f->BlockRows + f->BlockRowStart[b];
    const int nr = f->BlockRowStart[b + 1] - f->BlockRowStart[b];
    const int first = static_cast<int>(std::lower_bound(rows, rows + nr, c) - rows);
    for (int q = f->BlockStart[b]; q < f->BlockStart[b + 1]; ++q) {
      const int j = f->BlockMember[q];
      const double th = a->Theta[j];
      const double* v = a->ColValue + f->BlockMemberPos[q];
      for (int kk = first; kk < nr && rows[kk] < c + w; ++kk) {
        const int col = rows[kk] - c;
        const double u = th * v[kk];
        for (int rr = kk; rr < nr; ++rr) {
          const int rel = row_map[rows[rr]];
          if (rel < w)
            block[static_cast<std::ptrdiff_t>(rel) * w + col] += v[rr] * u;
          else
            rect[static_cast<std::ptrdiff_t>(rel - w) * w + col] += v[rr] * u;
        }
      }
    }
  }
}
