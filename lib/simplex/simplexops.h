#pragma once
// What the simplex needs of the LP layer above it: the LP's results read in the
// caller's terms (which also know quadratic and barrier results) and their quality.
// Filled at environment start (solve/hookinit.cpp); read only afterwards.
struct SolverModel;

// The quality of an LP solution in user units, from the values the result exports
// give: bound and constraint violations, the primal residual b - A x - slack, the
// dual violations (reduced costs and duals of the wrong sign) and the dual residual
// c - A'y - d, with the largest primal and dual magnitudes.
struct LpQuality {
  double BoundVio;
  double ConstrVio;
  double PrimalResidual;
  double DualVio;
  double DualResidual;
  double MaxX;     // largest |x| or |slack|
  double MaxDual;  // largest |reduced cost| or |dual|
};

struct SimplexLpOps {
  // x[n] and slack[m] in user units (either may be null): lpsol_get_x_slack.
  int (*get_x_slack)(SolverModel* model, double* x, double* slack);
  // Basis statuses vbasis[n], cbasis[m] (either may be null): lpsol_get_basis.
  int (*get_basis)(SolverModel* model, int* vbasis, int* cbasis);
  // The solution's quality: lpquality_compute (0, 10001 or 10005).
  int (*quality)(SolverModel* model, LpQuality* q);
};
extern SimplexLpOps simplex_lp_ops;
