// No-op stand-ins of the prepquad passes: nothing changed, nothing found.
#include "presolve/prepquad.h"

int prepquad_dual_fix_quadratic_columns(SolverEnv*, PresolveWork*) {
  return 0;
}

int prepquad_fix_empty_quadratic_columns(SolverEnv*, PresolveWork*) {
  return 0;
}

int prepquad_linearize_q(SolverEnv*, PresolveWork*) {
  return 0;
}

int prepquad_pass_driver(SolverEnv*, PresolveWork*, double*, double*, int) {
  return 0;
}
