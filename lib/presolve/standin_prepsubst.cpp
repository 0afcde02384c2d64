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

int prepsubst_aggregate_equations(PresolveWork*, SolverEnv*, int, int, const int*, int* status) {
  *status = 0;
  return 0;
}

int prepsubst_aggregate_changed_rows(PresolveWork*, SolverEnv*, int, int* status) {
  *status = 0;
  return 0;
}

int prepsubst_solve_single_column_equation(PresolveWork*, SolverEnv*, int, int* status, int* done, int* skip,
                                           double, double) {
  *status = *done = 0;
  *skip = 1;
  return 0;
}
