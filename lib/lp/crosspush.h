#pragma once
// The two push phases of crossover on a factored starting basis, in the work area's
// units (scaled data, columns bounded only above stored negated, slacks of rows
// a x + s = b). The primal push moves each superbasic variable to a bound or into the
// basis; the dual push drives the reduced costs of basic variables to zero or swaps
// them out of the basis. Both run in the work area's number type.
struct SimplexWork;
struct SolverModel;
struct WorkTimer;

// What both phases share with the crossover driver.
struct CrossPush {
  SolverModel* model;
  SimplexWork* w;     // the model's work area holding the factored basis
  WorkTimer* timer;   // may be null
  int S0;             // model status when crossover started (2 = optimal barrier result)
  bool final;         // final attempt: no early stop for a poor condition estimate
  bool first;         // this phase runs before the other one
  int crossover;      // the Crossover parameter
  double* x;          // n+m: column values then slack values (work units)
  double* d;          // n+m: start reduced costs (columns, then -y_i by row; work units)
  double* kappa;      // condition estimate shared by the phases
  bool* trouble;      // set when the driver should restart or give up the pushed basis
};

// Primal push. *remaining receives the superbasic variables
// left: -D when they stay superbasic (few of them, or a free one among them), D when
// they went to their nearer bounds. 0 (also when stopped by a limit or by trouble; a
// limit leaves its code in the work status), 10001, an error of the factor update, or
// the user callback's nonzero return.
[[nodiscard]] int crossover_primal_push(CrossPush& p, int* remaining);

// Dual push with candidate threshold t. Candidates still deferred at the end stay basic
// with their reduced costs for the clean-up. Results as crossover_primal_push.
[[nodiscard]] int crossover_dual_push(CrossPush& p, double t);

// The reduced costs of the basis: y = B^-T c_B, out_v = c_v - a_v' y for the columns and
// -y_i for the slacks, negated for variables at their upper bound (status -2), so that
// a negative entry of a nonbasic variable is a dual infeasibility. Listed basic
// variables (keep[0..count)) keep their start value d_v: c_B is reduced by it.
template <class Real>
void crossover_reduced_costs(SimplexWork& w, Real* out, const int* keep, int count, const double* d, double* work);

// The dual measures of a reduced-cost vector over n+m variables by status: largest and
// sum of |d| over basic (mb, sb) and superbasic (ms, ss) variables, and of the
// infeasibility max(0, -d) of variables at a bound when it reaches h (mn, sn).
struct DualMeasures {
  double mn, mb, ms, sn, sb, ss;
};
template <class Real>
DualMeasures crossover_dual_measures(int count, const Real* d, const int* status, double h);

// The measures of the work area's basis with nothing kept, in its number type (the
// reduced costs land in the bank's RedCost).
DualMeasures crossover_basis_dual_measures(SimplexWork& w, const double* d, double h, double* work);
