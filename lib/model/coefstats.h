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
