// Infeasibility-proof cuts from the conflict rows of a worker. Not built yet (see infproofcuts.h).
#include "cuts/infproofcuts.h"

int infproofcuts_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)worker;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
