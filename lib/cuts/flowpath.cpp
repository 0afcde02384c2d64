// Flow path cuts on paths of flow-conservation rows. Not built yet (see flowpath.h).
#include "cuts/flowpath.h"

int flowpath_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
