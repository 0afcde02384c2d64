/* A mixed-integer program solved with the solver's log on: it reads a model (a MIPLIB
   model from tests/data unless a file is named on the command line), optimizes it
   while the log shows presolve, the root relaxation, the cutting planes, the node log
   and the gap closing, then prints the result and the nonzero values it found. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "quorix_c.h"

#ifndef QRX_EXAMPLE_MIP
#define QRX_EXAMPLE_MIP "vpm2.mps.gz"
#endif

/* Values printed at most; the rest is counted. */
#define SHOWN 12

static int report(QRXmodel *model) {
  int status = 0, n = 0;
  double objval = 0.0, bound = 0.0, gap = 0.0, nodes = 0.0, runtime = 0.0;
  int rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0) rc = QRXgetintattr(model, "NumVars", &n);
  if (rc != 0) return rc;
  if (status != QRX_OPTIMAL) {
    printf("Status %d: no proven optimum\n", status);
    return 0;
  }
  if ((rc = QRXgetdblattr(model, "ObjVal", &objval)) != 0 || (rc = QRXgetdblattr(model, "ObjBound", &bound)) != 0 ||
      (rc = QRXgetdblattr(model, "MIPGap", &gap)) != 0 || (rc = QRXgetdblattr(model, "NodeCount", &nodes)) != 0 ||
      (rc = QRXgetdblattr(model, "Runtime", &runtime)) != 0)
    return rc;
  printf("\nOptimal objective %.10g (bound %.10g, gap %.4f%%), %.0f nodes, %.2f seconds\n", objval, bound,
         100.0 * gap, nodes, runtime);
  double *x = malloc(sizeof(double) * (size_t)(n > 0 ? n : 1));
  if (!x) return QRX_ERROR_OUT_OF_MEMORY;
  rc = n > 0 ? QRXgetdblattrarray(model, "X", 0, n, x) : 0;
  int nonzero = 0;
  for (int j = 0; rc == 0 && j < n; ++j) {
    if (fabs(x[j]) < 1e-9) continue;
    if (nonzero++ < SHOWN) {
      char *name = NULL;
      rc = QRXgetstrattrelement(model, "VarName", j, &name);
      if (rc == 0) printf("  %-10s %g\n", name, x[j]);
    }
  }
  if (rc == 0 && nonzero > SHOWN) printf("  ... %d more nonzero values\n", nonzero - SHOWN);
  if (rc == 0) printf("%d of %d variables are nonzero\n", nonzero, n);
  free(x);
  return rc;
}

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : QRX_EXAMPLE_MIP;
  QRXenv *env = NULL;
  QRXmodel *model = NULL;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, file, &model);
  if (rc == 0) rc = QRXoptimize(model);
  if (rc == 0) rc = report(model);
  if (rc != 0)
    fprintf(stderr, "Error %d: %s\n", rc, model ? QRXgetmerrormsg(model) : env ? QRXgeterrormsg(env) : "no environment");
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
