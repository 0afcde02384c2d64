#pragma once
// Environments of their own for the solvers of a concurrent run, the objectives of a
// multi-objective run (both kept by a model) and the runs of the tuning tool (kept by
// an environment). Each is a derived environment made on first request; making one
// locks LogFile on every environment of its master.

struct SolverEnv;
struct SolverModel;

// Release every environment of the family, free the array, count 0.
void param_free_concurrent_envs(SolverModel* model) noexcept;
void param_free_multiobj_envs(SolverModel* model) noexcept;
void param_free_tune_envs(SolverEnv* env) noexcept;
