// Clique cuts from the clique tables. Not built yet (see clique.h).
#include "cuts/clique.h"

int clique_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)reduced_costs;
  (void)cut_count;
  (void)work;
  return 0;
}
