/* The first program a new user reads: it asks the library who it is, then reads an
   LP model (examples/production.lp unless a file is named on the command line),
   solves it and prints the status and the objective. */
#include <stdio.h>

#include "quorix_c.h"

#ifndef QRX_EXAMPLE_MODEL
#define QRX_EXAMPLE_MODEL "production.lp"
#endif

static const char *status_name(int status) {
  switch (status) {
    case QRX_OPTIMAL: return "OPTIMAL";
    case QRX_INFEASIBLE: return "INFEASIBLE";
    case QRX_INF_OR_UNBD: return "INF_OR_UNBD";
    case QRX_UNBOUNDED: return "UNBOUNDED";
    default: return "not optimal";
  }
}

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : QRX_EXAMPLE_MODEL;
  int major, minor, technical;
  QRXversion(&major, &minor, &technical);
  printf("Quorix %d.%d.%d (%s)\n", major, minor, technical, QRXplatform());

  QRXenv *env = NULL;
  QRXmodel *model = NULL;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "OutputFlag", 0);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, file, &model);
  if (rc == 0) rc = QRXoptimize(model);
  int status = 0;
  double objval = 0.0;
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0) {
    printf("Model %s: status %d (%s)", file, status, status_name(status));
    if (status == QRX_OPTIMAL && QRXgetdblattr(model, "ObjVal", &objval) == 0) printf(", objective %.10g", objval);
    printf("\n");
  } else {
    fprintf(stderr, "Error %d: %s\n", rc, model ? QRXgetmerrormsg(model) : env ? QRXgeterrormsg(env) : "no environment");
  }
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
