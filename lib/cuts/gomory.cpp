// Gomory cuts from tableau rows. Fills the candidate list with the columns whose row gave no cut. Not built yet (see gomory.h).
#include "cuts/gomory.h"

int gomory_separate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac, int max_rank, int dual_reductions, int* cand_count, int* cand, int* cut_count, double* work) {
  (void)node;
  (void)rel;
  (void)x;
  (void)frac_count;
  (void)frac;
  (void)max_rank;
  (void)dual_reductions;
  (void)cand_count;
  (void)cand;
  (void)cut_count;
  (void)work;
  return 0;
}
