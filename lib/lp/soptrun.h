#pragma once
// The simplex run on a model: builds or reuses the work area, installs a start, calls
// the dual or primal driver again and again while the internal status asks for a
// remedy (switch of side, 128-bit arithmetic, restart from the logical basis, release
// of temporary fixings), then records the outcome in
// the model's status and solve statistics.
#include "simplex/lpini.h"  // the SolveStats slots of the LP road

struct SolverModel;
struct WorkTimer;

// side 0 primal, 1 dual, -1 by Method. The status arrays (0 basic) come together or
// not at all; start values may be null. Returns 0 (outcome in the model's status and
// statistics), 100001 (singular warm basis: discard the work area and solve again),
// or an error code.
int sopt_simplex_run(SolverModel* model, int side, const int* colStatus, const int* rowStatus,
                     const double* colValues, const double* rowSlacks, const double* colDuals,
                     const double* rowDuals, WorkTimer* timer);
