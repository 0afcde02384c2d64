// No-op stand-ins of the prepsmallcliq passes: nothing changed, nothing found.
#include "presolve/prepsmallcliq.h"

int prepsmallcliq_small_cliques(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepsmallcliq_solve_biconnected(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepsmallcliq_solve_components(PresolveWork*, SolverEnv*, WorkMeter*, int* count) {
  *count = 0;
  return 0;
}
