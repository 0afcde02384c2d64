// No-op stand-ins of the prepsubst passes: nothing changed, nothing found.
#include "presolve/prepsubst.h"

int prepsubst_aggregate_symmetric(PresolveWork*, SolverEnv*, MipState*, int* count) {
  *count = 0;
  return 0;
}

int prepsubst_apply_list(PresolveWork*, SolverEnv*, MipState*) {
  return 0;
}

int prepsubst_substitute_quadratic(PresolveWork*, SolverEnv*, int, int, const int*, int* status) {
  *status = 0;
  return 0;
}

int prepsubst_substitute_rows(PresolveWork*, SolverEnv*, int, int* status) {
  *status = 0;
  return 0;
}
