// No-op stand-ins of the prepsubexpr2 passes not built yet: nothing changed, nothing found.
#include "presolve/prepsubexpr2.h"

int prepsubexpr2_lift_vubs(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepsubexpr2_redundant_rows(PresolveWork*, SolverEnv*) {
  return 0;
}
