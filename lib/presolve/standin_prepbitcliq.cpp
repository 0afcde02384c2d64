// No-op stand-in of sparsification: nothing changed, nothing found.
#include "presolve/prepbitcliq.h"

int prepbitcliq_sparsify(PresolveWork*, SolverEnv*, WorkMeter*, int, int) {
  return 0;
}
