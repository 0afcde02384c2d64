// No-op stand-ins of the prepsubst passes not built yet: nothing changed, nothing found.
#include "presolve/prepsubst.h"

int prepsubst_merge_symmetric_columns(PresolveWork*, SolverEnv*, MipState*, int* count) {
  *count = 0;
  return 0;
}

int prepsubst_merge_symmetry_groups(PresolveWork*, SolverEnv*, SymmetryGroups*, int* count) {
  *count = 0;
  return 0;
}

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
