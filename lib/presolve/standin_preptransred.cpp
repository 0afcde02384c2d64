// No-op stand-ins of the preptransred passes: nothing changed, nothing found.
#include "presolve/preptransred.h"

int preptransred_pass(PresolveWork*, SolverEnv*) {
  return 0;
}
