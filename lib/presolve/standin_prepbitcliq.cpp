// No-op stand-ins of the prepbitcliq passes: nothing changed, nothing found.
#include "presolve/prepbitcliq.h"

int prepbitcliq_clique_rows(PresolveWork*, SolverEnv*, WorkMeter*, int) {
  return 0;
}
