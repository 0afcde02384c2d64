/* Builds a small LP through the API, solves it, prints the primal values X, the duals
   Pi and the basis, then lowers one bound and solves again from the basis it has.

     maximize    3 x + 5 y
     subject to  x         <= 4    (plant1)
                     2 y   <= 12   (plant2)
                 3 x + 2 y <= 18   (plant3)
                 x, y >= 0

   Worked by hand: x = 2, y = 6, objective 36, duals (0, 1.5, 1). With y <= 5 the
   third plant binds alone: x = 8/3, objective 33. The program exits with 1 when a
   call fails or a result differs from these. */
#include <math.h>
#include <stdio.h>

#include "quorix_c.h"

#define NVARS 2
#define NROWS 3

static const char *basis_name(int b) {
  switch (b) {
    case 0: return "basic";
    case -1: return "at lower bound";
    case -2: return "at upper bound";
    case -3: return "superbasic";
    default: return "?";
  }
}

/* Solves, prints the solution and the basis, and returns the objective through obj. */
static int solve_and_print(QRXmodel *model, double *obj) {
  static const char *vars[NVARS] = {"x", "y"};
  static const char *rows[NROWS] = {"plant1", "plant2", "plant3"};
  double x[NVARS], pi[NROWS], iters = 0;
  int vbasis[NVARS], cbasis[NROWS], status = 0;
  int rc = QRXoptimize(model);
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0 && status != QRX_OPTIMAL) {
    printf("status %d, not optimal\n", status);
    return 1;
  }
  if (rc == 0) rc = QRXgetdblattr(model, "ObjVal", obj);
  if (rc == 0) rc = QRXgetdblattr(model, "IterCount", &iters);
  if (rc == 0) rc = QRXgetdblattrarray(model, "X", 0, NVARS, x);
  if (rc == 0) rc = QRXgetdblattrarray(model, "Pi", 0, NROWS, pi);
  if (rc == 0) rc = QRXgetintattrarray(model, "VBasis", 0, NVARS, vbasis);
  if (rc == 0) rc = QRXgetintattrarray(model, "CBasis", 0, NROWS, cbasis);
  if (rc != 0) return rc;
  printf("objective %g after %g simplex iterations\n", *obj, iters);
  for (int j = 0; j < NVARS; ++j) printf("  %-6s X  = %8.4f  %s\n", vars[j], x[j], basis_name(vbasis[j]));
  for (int i = 0; i < NROWS; ++i) printf("  %-6s Pi = %8.4f  %s\n", rows[i], pi[i], basis_name(cbasis[i]));
  return 0;
}

int main(void) {
  double obj[NVARS] = {3, 5};
  int cbeg[NROWS] = {0, 1, 2};
  int cind[] = {0, 1, 0, 1};
  double cval[] = {1, 2, 3, 2};
  char sense[NROWS] = {'<', '<', '<'};
  double rhs[NROWS] = {4, 12, 18};
  char *rownames[NROWS] = {"plant1", "plant2", "plant3"};
  char *varnames[NVARS] = {"x", "y"};

  QRXenv *env = NULL;
  QRXmodel *model = NULL;
  double first = 0, second = 0;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "OutputFlag", 0);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXnewmodel(env, &model, "plants", NVARS, obj, NULL, NULL, NULL, varnames);
  if (rc == 0) rc = QRXsetintattr(model, "ModelSense", QRX_MAXIMIZE);
  if (rc == 0) rc = QRXaddconstrs(model, NROWS, 4, cbeg, cind, cval, sense, rhs, rownames);
  if (rc == 0) rc = solve_and_print(model, &first);
  /* The model keeps its basis: the second solve starts from it. */
  if (rc == 0) {
    printf("y <= 5:\n");
    rc = QRXsetdblattrelement(model, "UB", 1, 5.0);
  }
  if (rc == 0) rc = solve_and_print(model, &second);

  if (rc != 0) {
    fprintf(stderr, "Error %d: %s\n", rc, model ? QRXgetmerrormsg(model) : env ? QRXgeterrormsg(env) : "no environment");
  } else if (fabs(first - 36.0) > 1e-9 || fabs(second - 33.0) > 1e-9) {
    fprintf(stderr, "objectives %.10g and %.10g, expected 36 and 33\n", first, second);
    rc = 1;
  }
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
