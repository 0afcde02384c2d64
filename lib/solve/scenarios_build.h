#pragma once
// The extended model of a multi-scenario model and the driver that solves it; the
// scenarios themselves and their results are the model's (model/scenarios.h).
struct SolverModel;
struct WorkTimer;

// Builds the extended model of the model's scenarios into *slot ;
// nothing when the slot holds one already. work (may be NULL) grows with the elements
// visited. 0, 10008 with the refused value's text, or another error (slot empty).
int scenarios_build_extended(SolverModel* model, SolverModel** slot, double* work);
// Solves a multi-scenario model through its extended model and copies the results
// back (X, pool and one result per scenario). 0 or an error code.
int scenarios_optimize(SolverModel* model, WorkTimer* timer);
// ScenNObjBound of scenario ScenarioNumber (user's sense): the bound the search kept
// by the extended model knows for it.
int scenarios_get_scennobjbound(SolverModel* model, double* value);
