// BQP cuts, with the PSD cuts inside the same call. Not built yet (see bqpcuts.h).
#include "cuts/bqpcuts.h"

int bqpcuts_separate(MipNode* node, const double* x, int bqp, int psd, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)bqp;
  (void)psd;
  (void)cut_count;
  (void)work;
  return 0;
}
