// Cuts and solutions from sub-MIPs of the model and of its relaxation. Not built yet (see submipcut.h).
#include "cuts/submipcut.h"

int submipcut_separate(MipNode* node, WorkerContext* worker, int* cut_count, double* work) {
  (void)node;
  (void)worker;
  (void)cut_count;
  (void)work;
  return 0;
}

int submipcut_separate_relaxed(MipNode* node, Relaxation* rel, int* cut_count, double* work) {
  (void)node;
  (void)rel;
  (void)cut_count;
  (void)work;
  return 0;
}
