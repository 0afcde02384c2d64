// No-op stand-in of the quadratic-row bound pass: nothing changed, nothing found.
#include "presolve/prepqprobe.h"

int prepqprobe_quadratic_bounds(SolverEnv*, PresolveWork*) {
  return 0;
}
