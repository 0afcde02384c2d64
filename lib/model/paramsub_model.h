#pragma once
// Environments of their own for the solvers of a concurrent run and the objectives of
// a multi-objective run, kept by a model (see runtime/paramsub.h).
struct SolverModel;

// Release every environment of the family, free the array, count 0.
void param_free_concurrent_envs(SolverModel* model) noexcept;
void param_free_multiobj_envs(SolverModel* model) noexcept;
