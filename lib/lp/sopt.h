#pragma once
// The LP driver's entries as the solve road uses them: the LP (and QP) solve
// entry and the two warm-start questions of the method choice. Until the LP driver
// is in the build, lib/solve/standin_sopt.cpp answers for them.
struct SolverModel;
struct WorkTimer;

// Solves the continuous model by the method that its Method parameter names (with
// the driver's own presolve and warm-start policy). Leaves the status word, the
// simplex statistics and the solution on the model. 0 or an error code.
int sopt_lp_optimize(SolverModel* model, WorkTimer* timer);
// 1 when the model has a simplex work area, or a warm start with a basis, for a
// non-empty model; else 0.
int lpsol_has_basis(const SolverModel* model);
// 1 when the model's warm start holds both a primal and a dual start; else 0.
int lpsol_has_primal_dual_start(const SolverModel* model);
