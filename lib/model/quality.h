#pragma once
// The solution-quality routines the layers below the analysis tools call. The analysis
// tools define them; they reach the lower layers through quality_ops, filled at
// environment start, and the functions below call through it.
//
// The quality record lives in SolveStats: QualityState (0 never computed, 1 computed
// while output was silent, 2 while it was on), Quality[23] and QualityIndex[11] in the
// order of the positions below; DualVio -1 means that no dual values were computed.
struct SolverEnv;
struct SolverModel;
struct SolveStats;

// Positions in SolveStats::Quality.
enum QualityValue : int {
  kQMaxVio, kQBoundVio, kQBoundSVio, kQConstrVio, kQConstrSVio, kQConstrResidual, kQConstrSResidual,
  kQDualVio, kQDualSVio, kQDualResidual, kQDualSResidual, kQComplVio,
  kQBoundVioSum, kQBoundSVioSum, kQConstrVioSum, kQConstrSVioSum, kQConstrResidualSum, kQConstrSResidualSum,
  kQDualVioSum, kQDualSVioSum, kQDualResidualSum, kQDualSResidualSum, kQComplVioSum,
  kNumQualityValues
};
// Positions in SolveStats::QualityIndex.
enum QualityIndex : int {
  kQBoundVioIndex, kQBoundSVioIndex, kQConstrVioIndex, kQConstrSVioIndex, kQConstrResidualIndex,
  kQConstrSResidualIndex, kQDualVioIndex, kQDualSVioIndex, kQDualResidualIndex, kQDualSResidualIndex,
  kQComplVioIndex, kNumQualityIndices
};

struct ModelData;
struct SavedSolutionStore;

struct QualityOps {
  int (*record_is_current)(const SolverEnv* env, const SolveStats* stats);
  int (*compute_residuals)(SolverModel* model, const double* x, const double* y, const double* s, const double* d,
                           SolveStats* stats, int withCompl);
  void (*constr_slacks)(SolverModel* model, const double* x, double* s, int turn);
  void (*constr_slacks_data)(const ModelData* data, const double* x, double* s, int turn);
  double (*objective_value)(const SolverModel* model, const double* x);
  int (*violations)(const SolverModel* model, const double* x, int full, double* violation, double* integrality);
  int (*report_violations)(SolverModel* model, const double* x, SavedSolutionStore* store);
};
extern QualityOps quality_ops;

// Nonzero when the kept record need not be computed again: computed with output on, or
// computed at all and output is silent (OutputFlag below 0, or 0 without a callback).
inline int quality_record_is_current(const SolverEnv* env, const SolveStats* stats) {
  return quality_ops.record_is_current(env, stats);
}

// Measures a continuous solution against the model in the caller's terms: x over the
// variables, slacks s (right-hand side minus activity), duals y over the constraints and
// reduced costs d over the variables, the last two in the minimisation form (d = c +
// A'y + Qx; a '<' row has y >= 0). Any of s, y, d may be NULL (recomputed or skipped);
// complementarity is measured with withCompl (a solution that does not come from a
// basis). With quadratic constraints y and s continue over them after the rows, and d
// must be given. Scaled twins use the data's factors. 0, 10001, or 10003 when duals
// are given for a model with bilinear rows (the primal part is stored).
inline int quality_compute_residuals(SolverModel* model, const double* x, const double* y, const double* s,
                                     const double* d, SolveStats* stats, int withCompl) {
  return quality_ops.compute_residuals(model, x, y, s, d, stats, withCompl);
}

// Row slacks rhs - A x of the model data (every row in the stored form, scaled twins
// through the data's factors); with turn set, rows of sense '>' read in the user's form
// (their slack negated back). x over the data's variables, s over its constraints.
inline void quality_constr_slacks(SolverModel* model, const double* x, double* s, int turn) {
  quality_ops.constr_slacks(model, x, s, turn);
}
// The same on a given model data (the dual-form data or the model data).
inline void quality_constr_slacks_data(const ModelData* data, const double* x, double* s, int turn) {
  quality_ops.constr_slacks_data(data, x, s, turn);
}
