#pragma once
// Copies of a model: a new, independent model built by replaying the source's data
// through the building calls. The copy owns nothing of the source and carries none of
// its solve state (solution, basis, warm start, presolve, IIS or tuning results,
// callbacks); whoever makes it frees it with model_free.
struct SolverEnv;
struct SolverModel;

// Switches of transform_copy_core.
struct CopySwitches {
  int Relax;               // discrete parts relaxed: types 'C', no SOS, general constraints,
                           // Lazy flags or scenarios; semi-variables take 0 into their range
  int NoObjective;         // minimise 0: no linear, quadratic, piecewise-linear or
                           // multiple objectives
  int BilinearAsQuadratic; // bilinear constraints become quadratic constraints
  int SideArrays;          // MIP starts, hints, priorities, partitions, pool and IIS
                           // force flags are copied too
};

// The copy core: *out is a fully updated copy of the source as of its last update, made
// under a copy of env. The source is read in its stored form and left as it was. 0 with
// *out set, or an error code with *out NULL; the error is also recorded on the source's
// environment. No other thread may use the source meanwhile.
[[nodiscard]] int transform_copy_core(SolverModel* model, SolverEnv* env, SolverModel** out,
                                      const CopySwitches& sw);

// The plain copy that every sub-solve works on (no switch on).
[[nodiscard]] int transform_copy_model(SolverModel* model, SolverEnv* env, SolverModel** out);
// Bilinear constraints copied as quadratic constraints.
[[nodiscard]] int transform_copy_bilinear_as_quadratic(SolverModel* model, SolverEnv* env,
                                                       SolverModel** out);
// The plain copy with the per-element side arrays.
[[nodiscard]] int transform_copy_with_extras(SolverModel* model, SolverEnv* env, SolverModel** out);
// On the source's own environment: the relaxed copy, and the copy without objective.
[[nodiscard]] int transform_relaxed_copy(SolverModel* model, SolverModel** out);
[[nodiscard]] int transform_feasibility_copy(SolverModel* model, SolverModel** out);

// What transform_copy_variant copies.
enum CopyVariant : int {
  kCopyModel = 0,          // the model itself
  kCopyPresolved = 1,      // its kept presolved model
  kCopyRelaxation = 2,     // the LP relaxation of the MIP search held by the presolved model
};
// A plain copy of the model or of one of its derived models. 10005 when the derived
// model does not exist; any other kind returns 0 and makes nothing (*out NULL).
[[nodiscard]] int transform_copy_variant(SolverModel* model, SolverEnv* env, SolverModel** out,
                                         int kind);
