#pragma once
// The model-level parts of the run-time helpers: the bracket around every solve of a
// model, the termination requests on a model, and an SOS test on bounds.
struct SolverModel;
struct WorkTimer;

// Around every solve of a model (optimize, IIS, strong branching, presolve, the basis
// solves): begin zeroes Runtime, Work and RunVTime and does misc_optimize_begin_env
// with the model's sense; end does misc_optimize_end_env into those three fields.
void misc_optimize_begin(SolverModel* model, WorkTimer* timer);
void misc_optimize_end(SolverModel* model, WorkTimer* timer);

// 1 when the bounds lb, ub already satisfy SOS k of the model: with t = IntFeasTol, at
// most one member (type 1), or at most two adjacent members (type 2), can be nonzero
// (u > t or l < -t); other types give 1.
int misc_sos_bounds_satisfied(const SolverModel* model, int k, const double* lb, const double* ub);
