// Zero-half cuts from the mod-2 system of the rows. Not built yet (see zerohalf.h).
#include "cuts/zerohalf.h"

int zerohalf_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int level, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)implied_lower;
  (void)implied_upper;
  (void)level;
  (void)cut_count;
  (void)work;
  return 0;
}
