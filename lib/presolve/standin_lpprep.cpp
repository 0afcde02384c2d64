// No-op stand-ins of the main presolve's row and column passes: nothing changed.
#include "presolve/lpprep.h"

int lpprep_drop_tiny_coefficients(PresolveWork*, SolverEnv*) { return 0; }
int lpprep_propagate_row_bounds(PresolveWork*, SolverEnv*) { return 0; }
int lpprep_dual_fix_singleton_columns(PresolveWork*, SolverEnv*) { return 0; }
int lpprep_dual_redundancy_fix(PresolveWork*, SolverEnv*) { return 0; }
int lpprep_dual_bounds_fix_columns(PresolveWork*, SolverEnv*, WorkMeter*) { return 0; }
int lpprep_fix_empty_columns(PresolveWork*, SolverEnv*) { return 0; }
int lpprep_singleton_rows_to_bounds(PresolveWork*, SolverEnv*, int, int, int* count) {
  *count = 0;
  return 0;
}
int lpprep_aggregate(PresolveWork*, SolverEnv*, const ModelData*, WorkMeter*) { return 0; }
