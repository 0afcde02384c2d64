// No-op stand-ins of the prepred passes: nothing changed, nothing found.
#include "presolve/prepred.h"

int prepred_singleton_columns(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepred_tighten_bounds_pass(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepred_tighten_column_bounds(double inf, int, PresolveWork*, int, int, int, int, double* new_lb, double* new_ub) {
  *new_lb = -inf;
  *new_ub = inf;
  return 0;
}
