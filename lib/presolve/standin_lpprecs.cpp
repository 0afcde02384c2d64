// No-op stand-ins of the LP presolve's reduction passes: nothing changed, nothing found.
#include "presolve/lpprecs.h"

int lpprecs_aggregate(PresolveWork*, SolverEnv*, WorkMeter*) { return 0; }
int lpprecs_bound_prepass(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_column_locks(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_column_pass(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_dual_bound_strengthening(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_dual_bounds(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_dual_fix_column(SolverEnv*, PresolveWork*, int, double, double) { return 0; }
int lpprecs_fix_empty_columns(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_forcing_rows(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_implied_bounds(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_quadratic_row_substitution(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_row_activity_tests(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_singleton_rows(PresolveWork*, SolverEnv*) { return 0; }
int lpprecs_two_row_pass(PresolveWork*, SolverEnv*, int) { return 0; }
