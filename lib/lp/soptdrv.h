#pragma once
// The simplex drivers as the run loop calls them, each in the number type of the
// model's work area: run on the model's SimplexWork until its Status leaves 1. The
// timer (may be null) receives the work and drives the limits check. 0: the outcome
// is in Status; 100001/100002: singular warm basis; another value: a limit status
// (below 100) or an error code.
#include "simplex/duallp.h"  // sopt_dispatch_dual

struct SolverModel;
struct WorkTimer;

int sopt_dispatch_primal(SolverModel* model, WorkTimer* timer);
