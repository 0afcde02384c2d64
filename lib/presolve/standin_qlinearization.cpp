// No-op stand-ins of the qlinearization passes: nothing changed, nothing found.
#include "presolve/qlinearization.h"

int qlinearization_unit_scale(SolverEnv*, PresolveWork*, WorkMeter*) {
  return 0;
}
