#include "mip/mipstate_xfer.h"

int mipstate_export_stats(SolverModel*, MipSearchStats*) { return 10024; }
int mipstate_import_stats(SolverModel*, const double*, double, double, double) { return 10024; }
int mipstate_export_presolve_chain(SolverModel*, int* count, PresolveState*** list) {
  *count = 0;
  *list = nullptr;
  return 10024;
}
