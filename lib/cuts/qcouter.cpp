// Outer-approximation cuts of quadratic and bilinear constraints. Not built yet (see qcouter.h).
#include "cuts/qcouter.h"

int qcouter_separate(MipNode* node, MipState* state, const double* x, int mode, int local, int* cut_count, double* work, double min_violation, double tol, double extra) {
  (void)node;
  (void)state;
  (void)x;
  (void)mode;
  (void)local;
  (void)cut_count;
  (void)work;
  (void)min_violation;
  (void)tol;
  (void)extra;
  return 0;
}

int qcouter_separate_constraints(MipNode* node, const double* x, int* cut_count, double* work) {
  (void)node;
  (void)x;
  (void)cut_count;
  (void)work;
  return 0;
}
