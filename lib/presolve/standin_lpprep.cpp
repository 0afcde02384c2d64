// No-op stand-in of the main presolve's aggregator: nothing changed.
#include "presolve/lpprep.h"

int lpprep_aggregate(PresolveWork*, SolverEnv*, const ModelData*, WorkMeter*) { return 0; }
