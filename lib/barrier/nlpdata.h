#pragma once
// The nonlinear solver's internal problem form and its derivative store.
//
// Internal variable order: lower-only, upper-only (negated), boxed, free, each block in
// model order; so positions [0, OneSided) have a lower bound only, [OneSided, Lower)
// both bounds and [Lower, n) none. Internal constraint order: equalities, upper-bounded,
// lower-bounded (negated), so every constraint reads g(x) = rhs or g(x) <= rhs.
// The merged derivative patterns hold each (constraint, variable) and each Hessian pair
// (first >= second) once; a raw entry's map gives the merged entry it adds to, or its
// bitwise complement when it is subtracted (orientations of opposite signs).
#include <cstdint>

#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;

// Bounds closer than this make a variable fixed, which the solver cannot handle.
inline constexpr double kNlpFixedGap = 1e-13;
// Result code: the model is outside what the local solver handles.
inline constexpr int kNlpCannotHandle = 11000;
// Internal marker: the iteration stopped before its first step.
inline constexpr int kNlpNotStarted = 11001;
// Result of the external method slot, which is not available.
inline constexpr int kNlpSlotUnavailable = 11002;

struct NlpRawProblem {
  int n = 0;
  int m = 0;
  std::int64_t jac_count = 0;
  std::int64_t hess_count = 0;
  EnvBuffer<double> lb, ub;          // n
  EnvBuffer<double> clower, cupper;  // m
  EnvBuffer<double> start;           // n
};

struct NlpData {
  // Counts
  int n = 0;
  int one_sided = 0;
  int boxed = 0;
  int free_vars = 0;
  int lower = 0;  // one-sided + boxed
  int m = 0;
  int equalities = 0;
  int inequalities = 0;
  int pairs = 0;  // one-sided + 2 boxed + inequalities
  std::int64_t raw_jac = 0;
  std::int64_t raw_hess = 0;
  // Internal order
  EnvBuffer<double> lb, ub, start;  // n
  EnvBuffer<double> rhs;            // m
  // Maps: model index to internal position and back; orientations by model index
  EnvBuffer<int> var_pos, var_of;        // n
  EnvBuffer<int> con_pos, con_of;        // m
  EnvBuffer<double> var_sign, con_sign;  // n, m
  EnvBuffer<std::int64_t> jac_map;       // raw Jacobian entries
  EnvBuffer<std::int64_t> hess_map;      // raw Hessian entries
};

struct NlpDerivatives {
  int n = 0;
  int m = 0;
  double objective = 0;
  EnvBuffer<double> grad;  // n, internal order
  EnvBuffer<double> cval;  // m, internal order
  std::int64_t jac_count = 0;
  EnvBuffer<int> jac_row, jac_col;
  EnvBuffer<double> jac_val;
  std::int64_t hess_count = 0;
  EnvBuffer<int> hess_first, hess_second;
  EnvBuffer<double> hess_val;
  EnvBuffer<double> scratch_a, scratch_b;  // max(n, m) each: model x and model y
  EnvBuffer<double> scratch_raw;           // max(raw counts)
};

// Counts, bounds and start of the model's problem. 0 or 10001 (also for n + m > 2e9).
[[nodiscard]] int nlpdata_build_raw_problem(const SolverModel* model, NlpRawProblem* raw);
// Arrays of the internal form for the given sizes. 0 or 10001.
[[nodiscard]] int nlpdata_alloc_internal(SolverEnv* env, int n, int m, std::int64_t raw_jac, std::int64_t raw_hess,
                                         NlpData* data);
// Arrays of the derivative store for the raw counts. 0 or 10001.
[[nodiscard]] int nlpdata_alloc_derivatives(SolverEnv* env, int n, int m, std::int64_t raw_jac,
                                            std::int64_t raw_hess, NlpDerivatives* der);
// Shrinks the pattern and value arrays to the merged counts. 0 or 10001.
[[nodiscard]] int nlpdata_shrink_derivatives(NlpDerivatives* der, std::int64_t jac_count, std::int64_t hess_count);
// Classifies, orders and orients the problem and merges the derivative patterns.
// 0, 10001, or 11000 for a fixed variable or a constraint of no class.
[[nodiscard]] int nlpdata_build_internal(const SolverModel* model, const NlpRawProblem& raw, NlpData* data,
                                         NlpDerivatives* der, std::int64_t* jac_merged, std::int64_t* hess_merged);
// Sorts the count pairs (first, second) and keeps each distinct pair once at the
// front; map[k] = kept index of the pair that entry k had. order is count scratch.
// Returns the kept count (0 when count <= 0).
std::int64_t nlpdata_merge_pattern(std::int64_t count, int* first, int* second, std::int64_t* order,
                                   std::int64_t* map);
// Objective, gradient, constraint values and merged derivatives at internal x with
// internal multipliers y.
void nlpdata_evaluate(const SolverModel* model, const NlpData& data, const double* x, const double* y,
                      NlpDerivatives* der);
// Model x_j = sign_j x[pos_j].
void nlpdata_x_to_model(const NlpData& data, const double* x, double* model_x);
