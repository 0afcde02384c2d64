// No-op stand-ins of the prepsubexpr passes: nothing changed, nothing found.
#include "presolve/prepsubexpr.h"

int prepsubexpr_pass(SolverEnv*, PresolveWork*, WorkMeter*) {
  return 0;
}
