#pragma once
// The coefficient statistics of a model: largest and smallest magnitudes of objective,
// quadratic objective, bounds, right-hand sides, matrix and quadratic-constraint data,
// in the caller's terms (scaling and stored orientation undone), computed into the
// model's record on first request. Reading them never changes the model data or its
// simplex work area.
struct SolverModel;

// Positions in SolverModel::CoeffStats.
enum CoeffStat : int {
  kMaxObjCoeff, kMinObjCoeff, kMaxQObjCoeff, kMinQObjCoeff, kMaxBound, kMinBound, kMaxRHS, kMinRHS,
  kMaxCoeff, kMinCoeff, kMaxQCCoeff, kMinQCCoeff, kMaxQCLCoeff, kMinQCLCoeff, kMaxQCRHS, kMinQCRHS,
  kNumCoeffStats
};

// On-demand function of the sixteen rows: computes the record when the model has none
// and binds every row to its place. 0, 10001, or the error of reading an objective or
// scenario row.
int coefstats_ondemand(SolverModel* model, int start, int len, const int* list, const void* out);

// Figures of the general constraints for the coefficient report, each pair {largest,
// smallest} magnitude, {0, 1e100} when nothing was admitted: x and y of the middle
// points (all but the first and the last) of PWL constraints, indicator right-hand
// sides (nonzero) and coefficients, and the constants of MAX and MIN constraints
// (nonzero and finite).
struct GenConstrCoeffStats {
  double pwl_x[2];
  double pwl_y[2];
  double ind_rhs[2];
  double ind_coef[2];
  double max_const[2];
  double min_const[2];
};
void genconstrs_coeff_stats(const SolverModel* model, GenConstrCoeffStats* out);
