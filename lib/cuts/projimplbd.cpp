// Projected implied-bound cuts: rows projected onto binaries through implied bounds. Not built yet (see projimplbd.h).
#include "cuts/projimplbd.h"

int projimplbd_separate(MipNode* node, MipState* state, const double* x, int frac_count, const int* frac, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)frac_count;
  (void)frac;
  (void)cut_count;
  (void)work;
  return 0;
}
