#pragma once
// The multi-objective optimization driver; the objectives it solves are the model's
// (model/multiobj.h).
struct SolverModel;
struct WorkTimer;

// Solves a multi-objective model level by level of priority; the results go to the
// model's solution record. 0 or an error code.
int multiobj_optimize(SolverModel* model, WorkTimer* timer);
