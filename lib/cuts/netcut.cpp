// Network cuts on the network structure of the model rows. Not built yet (see netcut.h).
#include "cuts/netcut.h"

int netcut_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}

int netcut_separate_flow(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper, int* cut_count, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)implied_lower;
  (void)implied_upper;
  (void)cut_count;
  (void)work;
  return 0;
}
