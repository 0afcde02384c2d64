// No-op stand-in of the piecewise-linear pass not built yet: nothing changed, nothing found.
#include "presolve/prepnonlin.h"

int prepnonlin_pwl_reduce(PresolveWork*, SolverEnv*) {
  return 0;
}
