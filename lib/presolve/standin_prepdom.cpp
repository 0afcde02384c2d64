// No-op stand-ins of the prepdom passes: nothing changed, nothing found.
#include "presolve/prepdom.h"

// Every parameter is unnamed and unread, so these passes accept whatever arguments a driver holds,
// touch no state between calls, depend on no order among themselves and report 0, the success
// code.
int prepdom_dominated_columns(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepdom_subsume_pass(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepdom_cliqsub_pass(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepdom_subsumed_rows(PresolveWork*, SolverEnv*, WorkMeter*) {
  return 0;
}

int prepdom_equality_row_cancellation(PresolveWork*, SolverEnv*, int, WorkMeter*) {
  return 0;
}

int prepdom_equality_row_locks_fix(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepdom_column_pair_substitution(PresolveWork*, SolverEnv*) {
  return 0;
}
