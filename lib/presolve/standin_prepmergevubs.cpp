// No-op stand-ins of the prepmergevubs passes: nothing changed, nothing found.
#include "presolve/prepmergevubs.h"

int prepmergevubs_merge(SolverEnv*, PresolveWork*, WorkMeter*) {
  return 0;
}
