// No-op stand-in of the LP presolve pass not built yet: nothing changed, nothing found.
#include "presolve/lpprecs.h"

int lpprecs_chain_aggregate(PresolveWork*, SolverEnv*) { return 0; }
