// Cuts of the pair-variable structure. Not built yet (see pairvars.h).
#include "cuts/pairvars.h"

int pairvars_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
