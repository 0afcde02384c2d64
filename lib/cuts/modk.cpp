// Mod-k cuts for k = 3 and 5. Not built yet (see modk.h).
#include "cuts/modk.h"

int modk_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int flag, int k, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)implied_lower;
  (void)implied_upper;
  (void)flag;
  (void)k;
  (void)cut_count;
  (void)work;
  return 0;
}
