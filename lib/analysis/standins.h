#pragma once
// Analysis entries that the solve road calls in a file of their own, so that a test
// program can link doubles in their place: the IIS computation
// (lib/analysis/iisdispatch.cpp).
struct SolverModel;

// Computes an IIS of the model. 0 or an error code.
int iis_dispatch(SolverModel* model);
