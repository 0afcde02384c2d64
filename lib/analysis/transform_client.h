#pragma once
// The compute-server calls of the derivations that change or presolve the model
// itself. The client's own calls are those of model/clientroutines.h; converting a
// remote model to its fixed form is not carried yet and refuses (10024 with the
// client's message).
#include "model/clientroutines.h"

struct SolverModel;

// The fixed form of a remote model, made on the server. 0 or an error code.
int client_convert_to_fixed(SolverModel* model) noexcept;
