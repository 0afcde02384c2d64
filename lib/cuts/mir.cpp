// The MIR family: MIR, flow cover and strong CG cuts from aggregated rows. Not built yet (see mir.h).
#include "cuts/mir.h"

int mir_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int mir_value, int flow_cover_value, int reserved, int strong_cg_value, void* none, const int* implied_lower, const int* implied_upper, int* cut_count, double* stats, double* work) {
  (void)node;
  (void)state;
  (void)x;
  (void)reduced_costs;
  (void)mir_value;
  (void)flow_cover_value;
  (void)reserved;
  (void)strong_cg_value;
  (void)none;
  (void)implied_lower;
  (void)implied_upper;
  (void)cut_count;
  (void)stats;
  (void)work;
  return 0;
}
