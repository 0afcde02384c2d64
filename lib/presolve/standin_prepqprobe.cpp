// No-op stand-ins of the prepqprobe passes: nothing changed, nothing found.
#include "presolve/prepqprobe.h"

int prepqprobe_probe(SolverModel*, MipState*, PresolveWork*, SolverEnv*, WorkMeter*, int, int, int, int, int) {
  return 0;
}

int prepqprobe_quadratic_bounds(SolverEnv*, PresolveWork*) {
  return 0;
}
