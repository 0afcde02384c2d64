// The sign test of a quadratic constraint with one quadratic term.
#include "mip/bilinear_sign.h"

int bilinear_row_sign_test(int nlin, int nquad, const int* qrow, const int* qcol, const double* qval,
                           const double* lb, char sense) {
  if (nquad != 1) return 0;
  if (sense == '=') return 1;
  const int i = qrow[0], j = qcol[0];
  if (i != j) return 1;
  const bool nonconvexSide = sense == '<' ? qval[0] < 0 : qval[0] > 0;
  return nonconvexSide && (nlin > 0 || lb[i] < 0) ? 1 : 0;
}
