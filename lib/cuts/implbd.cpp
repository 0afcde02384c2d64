// Implied-bound cuts: x_j <= b + (c - b) y from the implied-bound list. Not built yet (see implbd.h).
#include "cuts/implbd.h"

int implbd_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
