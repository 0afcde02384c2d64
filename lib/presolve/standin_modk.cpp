// No-op stand-ins of the modk passes: nothing changed, nothing found.
#include "presolve/modk.h"

int modk_presolve(SolverEnv*, PresolveWork*, int, int, WorkMeter*) {
  return 0;
}
