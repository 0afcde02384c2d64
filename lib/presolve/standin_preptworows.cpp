// No-op stand-ins of the preptworows passes: nothing changed, nothing found.
#include "presolve/preptworows.h"

int preptworows_two_row_bounds(PresolveWork*, SolverEnv*, WorkMeter*, int) {
  return 0;
}
