// No-op stand-in of the singleton-column pass: nothing changed, nothing found.
#include "presolve/prepred.h"

int prepred_singleton_columns(PresolveWork*, SolverEnv*) {
  return 0;
}
