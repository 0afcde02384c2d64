// RLT cuts of products of columns. Not built yet (see rltcuts.h).
#include "cuts/rltcuts.h"

int rltcuts_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
