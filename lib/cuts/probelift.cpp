// Probing-and-lifting cuts. Not built yet (see probelift.h).
#include "cuts/probelift.h"

int probelift_separate(MipNode* node, SolverModel* lp, const double* x, int root_pass, int* cut_count, double* work) {
  (void)node;
  (void)lp;
  (void)x;
  (void)root_pass;
  (void)cut_count;
  (void)work;
  return 0;
}
