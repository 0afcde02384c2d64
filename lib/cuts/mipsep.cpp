// Cover cuts found by solving a separation sub-MIP. Not built yet (see mipsep.h).
#include "cuts/mipsep.h"

int mipsep_separate(MipNode* node, const double* x, int* cut_count, double size_factor, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)size_factor;
  (void)work;
  return 0;
}
