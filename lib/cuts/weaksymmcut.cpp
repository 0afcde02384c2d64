// Cuts from the aggregated model of colour classes. Not built yet (see weaksymmcut.h).
#include "cuts/weaksymmcut.h"

int weaksymmcut_separate(MipNode* node, int* cut_count, double* work) {
  (void)node;
  (void)cut_count;
  (void)work;
  return 0;
}
