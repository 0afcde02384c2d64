#pragma once
// Seam to the model conversions that the presolve drivers call at their close and that
// other subsystems build: until they are in the build, a presolve that needs one ends
// with 10024 naming it.
struct SolverModel;
struct WorkMeter;

// A linearised copy of a quadratic-objective model (mode PreQLinearize: 1 per product,
// 2 per binary factor, -1 automatic, -2 automatic with the objective taken as
// nonconvex), or none (*out null). 0 or an error code.
[[nodiscard]] int transform_linearize_qp(SolverModel* model, SolverModel** out, int mode, WorkMeter* meter);
// The quadratic constraints of the presolved model in the solver's form, by the
// barrier's hook (prep_ops.qconstr_reformulate); without it the rebuild's refusals
// (10020, 10021), else 10024.
[[nodiscard]] int qcpconvert_reformulate_qconstrs(SolverModel* model, int restarts, WorkMeter* meter);
