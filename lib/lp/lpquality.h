#pragma once
// The quality of an LP solution in user units, from the values the result exports
// give: bound and constraint violations, the primal residual b - A x - slack, the
// dual violations (reduced costs and duals of the wrong sign) and the dual residual
// c - A'y - d, with the largest primal and dual magnitudes.
struct SolverModel;

struct LpQuality {
  double BoundVio;
  double ConstrVio;
  double PrimalResidual;
  double DualVio;
  double DualResidual;
  double MaxX;     // largest |x| or |slack|
  double MaxDual;  // largest |reduced cost| or |dual|
};

// 0, 10001, or 10005 when the model has no simplex solution to read.
int lpquality_compute(SolverModel* model, LpQuality* q);
