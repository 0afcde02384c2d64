// No-op stand-ins of the preppar passes: nothing changed, nothing found.
#include "presolve/preppar.h"

int preppar_parallel_pass(PresolveWork*, SolverEnv*, WorkMeter*, int, int) {
  return 0;
}
