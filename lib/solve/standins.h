#pragma once
// Entries that the solve road calls in a file of their own, so that a test program
// can link doubles in their place: the MIP road (lib/solve/miproad.cpp). The IIS
// computation is in analysis/standins.h.
struct SolverModel;
struct WorkTimer;

// The MIP road after its presets: the solution record, MIP starts, the search-free
// outcomes, MIP presolve and the tree search. 0 or an error code; the results in the
// model's solution record.
int solve_mip_search(SolverModel* model, WorkTimer* timer);
// Binds the MIP result attributes to the solution record and logs the MIP summary: for
// optimizers that fill the record themselves (the concurrent MIP).
void solve_mip_report(SolverModel* model, WorkTimer* timer, int error);
