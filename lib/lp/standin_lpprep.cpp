// Stand-in for the LP presolve until the presolve subsystem is in the build; its own
// sources replace this file and lib/lp/lpprep.h.
#include "lp/lpprep.h"

int lpprep_presolve_lp(SolverModel*, WorkTimer*, int* status, int) {
  *status = -1000;
  return 0;
}
