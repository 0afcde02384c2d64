// Relax-and-lift cuts of tight rows. Not built yet (see relaxliftcuts.h).
#include "cuts/relaxliftcuts.h"

int relaxliftcuts_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
