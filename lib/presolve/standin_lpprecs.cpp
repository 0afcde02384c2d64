// No-op stand-ins of the LP presolve passes not built yet: nothing changed, nothing found.
#include "presolve/lpprecs.h"

int lpprecs_aggregate_rounds(PresolveWork*, SolverEnv*, WorkMeter*) { return 0; }
int lpprecs_chain_aggregate(PresolveWork*, SolverEnv*) { return 0; }
