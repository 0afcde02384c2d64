#pragma once
// Solution measures the MIP search, its heuristics and the saved solutions use; the
// analysis tools define them and fill quality_ops (model/quality.h) with them.
#include "model/quality.h"

// The relative gap between a bound and an incumbent for objective sense `sense` (1.0
// or -1.0): 1e101 when the bound is 1e101; 1e100 when either is at least 1e100 in
// magnitude; 0 when sense*bound > sense*incumbent - 1e-10; 1e100 when |incumbent| <
// 1e-6; else |incumbent - bound| / |incumbent|.
// Plain arithmetic, so it lives with the model store (model/solquality.cpp).
double quality_mip_gap(double sense, double bound, double incumbent);
// The objective of x in the model's stored (minimisation) form: constant, linear or
// piecewise-linear terms, half of each stored quadratic term, scaling undone.
inline double quality_objective_value(const SolverModel* model, const double* x) {
  return quality_ops.objective_value(model, x);
}
// The largest row, bound, cone and general-constraint violation of x (quadratic rows
// too unless the model is a MIP with MIQCPMethod not 0 and full is 0; bilinear rows
// only with full) and, when integrality is given, the largest integrality violation
// (integer kinds, semi-continuous zero-or-range, SOS). 0 or 10001.
inline int quality_violations(const SolverModel* model, const double* x, int full, double* violation,
                              double* integrality) {
  return quality_ops.violations(model, x, full, violation, integrality);
}
// Measures a MIP solution x: logs a warning per class beyond its tolerance (with a
// likely cause when the breach is large) and, with a store, fills its violation fields
// (indices run over rows, quadratic, bilinear, SOS and general constraints). 0, 10001,
// or the error of reading the coefficient statistics (the store is then not filled).
inline int quality_report_violations(SolverModel* model, const double* x, SavedSolutionStore* store) {
  return quality_ops.report_violations(model, x, store);
}
