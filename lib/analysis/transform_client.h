#pragma once
// The compute-server calls of the derivations that change or presolve the model
// itself. The client's own calls are those of model/clientroutines.h.
#include "model/clientroutines.h"

struct SolverModel;

// Routine 26: queued changes sent, then the remote model turned into its fixed form on
// the server and the local copy by the same transform. 0, 10017 while a remote call
// runs, the server's code, or the code of a local copy that could not follow (the
// model then refuses every call but freeing).
int client_convert_to_fixed(SolverModel* model) noexcept;
