#pragma once
// Entries of subsystems not in this build that the solve road calls: the IIS
// computation and the MIP search. Until they exist, lib/solve/standin_iis.cpp and
// standin_mip.cpp answer for them with 10024; the subsystems' own headers and sources
// replace this header and those files. Each stand-in file holds one subsystem's
// entries only, so that a test program can link doubles in their place.
struct SolverModel;
struct WorkTimer;

// Computes an IIS of the model. 0 or an error code.
int iis_dispatch(SolverModel* model);
// The MIP road after its presets: the solution record, MIP starts, the search-free
// outcomes, MIP presolve and the tree search. 0 or an error code; the results in the
// model's solution record.
int solve_mip_search(SolverModel* model, WorkTimer* timer);
