// The external nonlinear method slot: this build has no method behind it.
#include "barrier/ipopt.h"

#include "barrier/nlpdata.h"

int ipopt_solve_unavailable() { return kNlpSlotUnavailable; }
