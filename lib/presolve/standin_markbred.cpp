// No-op stand-ins of the markbred passes: nothing changed, nothing found.
#include "presolve/markbred.h"

int markbred_dense_equality_system(MipState*, PresolveWork*, WorkMeter*) {
  return 0;
}

int markbred_single_row_model(double, double, SolverEnv*, PresolveWork*) {
  return 0;
}
