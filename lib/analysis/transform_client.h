#pragma once
// The compute-server calls of the derivations that change or presolve the model
// itself. The client's own calls are those of model/clientroutines.h.
#include "model/clientroutines.h"

struct SolverModel;

// Routine 26: the remote model turned into its fixed form on the server, the local
// copy refreshed from it. 0, 10017 while a remote call runs, or the server's code.
int client_convert_to_fixed(SolverModel* model) noexcept;
