// No-op stand-ins of the prepnonlin passes not built yet: nothing changed, nothing found.
#include "presolve/prepnonlin.h"

int prepnonlin_pwl_reduce(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepnonlin_sos_bigm(SolverEnv*, PresolveWork*, int, WorkMeter*) {
  return 0;
}
