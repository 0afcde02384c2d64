// No-op stand-ins of the symmagg passes: nothing changed, nothing found.
#include "presolve/symmagg.h"

int symmagg_aggregate_classes(double, double, SolverEnv*, PresolveWork*, int, int, int* count) {
  *count = 0;
  return 0;
}
