#pragma once
// The compute-server and recording calls of the derivations that change or presolve
// the model itself. The client's own calls are those of model/clientroutines.h; the
// recorder writes nothing until it carries them.
#include "model/clientroutines.h"

struct SolverModel;

// The fixed form of a remote model, made on the server. 0 or an error code.
int client_convert_to_fixed(SolverModel* model) noexcept;
// Records a feasibility-relaxation call on a recorded model. 0 or an error code.
int record_feasrelax(SolverModel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
                     const double* rhspen) noexcept;
