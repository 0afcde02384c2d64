// No-op stand-ins of the prepprobe0 passes: nothing changed, nothing found.
#include "presolve/prepprobe0.h"

int prepprobe0_probe(PresolveWork*, SolverEnv*, WorkMeter*, int) {
  return 0;
}
