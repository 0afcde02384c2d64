// Images of pool cuts under the symmetry generators. Not built yet (see symmcut.h).
#include "cuts/symmcut.h"

int symmcut_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
