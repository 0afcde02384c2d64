#pragma once
// Translation of general constraints into the linear, SOS and quadratic structure the
// solvers handle, done on the presolve working model.
struct SolverEnv;
struct SolverModel;
struct PresolveWork;

// Replaces every general constraint of `work` by rows, columns, SOS and quadratic
// constraints of the working model and drops the general constraints. Run only when the
// working model holds at least one. Returns 0, 3 when the model is found infeasible,
// 10001, or 10003 when the piece limit is exceeded.
[[nodiscard]] int genconstrs_presolve_translate(SolverEnv* env, SolverModel* model, PresolveWork* work);
