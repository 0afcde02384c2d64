// Lift-and-project cuts; mode 1 on the Gomory candidates, mode 0 on the fractional list. Not built yet (see lapcuts.h).
#include "cuts/lapcuts.h"

int lapcuts_separate(MipNode* node, Relaxation* rel, const double* x, int count, const int* list, int mode, int pass, int* cut_count, double* work) {
  (void)node;
  (void)rel;
  (void)x;
  (void)count;
  (void)list;
  (void)mode;
  (void)pass;
  (void)cut_count;
  (void)work;
  return 0;
}
