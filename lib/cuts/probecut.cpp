// Probing cuts (see probecut.h). The two domains are the branch boxes of the projected
// implied-bound cuts, proved by propagation rather than read from the implied-bound list.
#include "cuts/probecut.h"

#include "cuts/projimplbd.h"

void probecut_row_cut(int j, const char* types, const double* x, const double* lb, const double* ub,
                      const double* const blb[2], const double* const bub[2], int len, const int* cols,
                      const double* vals, double rhs, double s, int* cut_len, int* cut_ind, double* cut_val,
                      double* cut_rhs) {
  projimplbd_project_row(rhs, s, j, types, x, lb, ub, blb, bub, len, cols, vals, cut_len, cut_ind, cut_val, cut_rhs);
}
