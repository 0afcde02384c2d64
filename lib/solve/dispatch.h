#pragma once
// The model-type dispatcher: one solve of a model by the road its kind calls for,
// with the parameter presets of that road in force for the length of the solve.
struct SolverModel;
struct WorkTimer;

// Saves the dispatch's parameter set, logs the model header (header 1, user's model
// only), applies the presets, runs the multi-objective, concurrent or distributed,
// MIP or continuous road, and restores the parameters on every exit. Runtime, Work
// and RunVTime come from the timer (which may be NULL). 0 or an error code.
int solve_dispatch(SolverModel* model, int header, WorkTimer* timer);
