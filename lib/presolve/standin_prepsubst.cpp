// No-op stand-ins of the coefficient passes: nothing changed, nothing found.
#include "presolve/prepsubst.h"

int prepsubst_coefficient_pass(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepsubst_integer_coefficients(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepsubst_strengthen_rows(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepsubst_final_pass(PresolveWork*, SolverEnv*) {
  return 0;
}
