// No-op stand-ins of the prepred passes: nothing changed, nothing found.
#include "presolve/prepred.h"

int prepred_singleton_columns(PresolveWork*, SolverEnv*) {
  return 0;
}

int prepred_tighten_bounds_pass(PresolveWork*, SolverEnv*) {
  return 0;
}
