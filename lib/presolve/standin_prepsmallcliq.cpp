// No-op stand-ins of the sub-model solves: nothing changed, nothing found.
#include "presolve/prepsmallcliq.h"

int prepsmallcliq_solve_biconnected(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepsmallcliq_solve_components(PresolveWork*, SolverEnv*, WorkMeter*, int* count) {
  *count = 0;
  return 0;
}
