#pragma once
// The primal simplex driver: runs the primal simplex on a model's work area from its
// status array (or the slack basis) until its Status leaves 1. One loop serves both
// phases: while basic variables lie outside their bounds it minimises their total
// infeasibility, then the true objective. Pricing is devex over all nonbasic variables
// with a Harris two-pass ratio test and bound flips.
//
// End statuses: 2 optimal, 3 infeasible, 5 unbounded, 7 iteration limit, 9/11/16 from
// the limits check, 12 numerical trouble, -1000 the factor's arrays were released,
// -1004 continue with the dual simplex (PrimDualSwitch counts these hand-overs).
// Basic values are absolute, as the dual driver keeps them, so either driver can
// continue from the basis the other left.
#include "simplex/work.h"

struct WorkTimer;

// The primal simplex's own state, one per number type.
template <class Real>
struct PrimalPricing {
  Real* RefWeights;   // n+m: devex reference weights
  Real* Multipliers;  // m: simplex multipliers y
  Real* NbValue;      // n+m: value of each nonbasic variable
  Real* PivotRowVal;  // n+m: the pivot row over the nonbasic variables
  int Phase;          // 1 while basic variables are infeasible, else 2
  int ItersSinceFactor;
  int Polish;         // 1 once phase two was optimal within the optimality tolerance
  Real* RhsShift;     // m: right-hand-side shifts of the perturbed basic values
  int Perturbed;      // 1 once this run perturbed (at most once per run)
  std::uint64_t RandState;
  int* CrashCount;    // n+m: scratch of the triangular crash
  int Focus;          // phase one prices only this variable's infeasibility (-1 all)
  int FocusTurns;     // focus attempts made in this run
};

// Creates (or keeps) the work area's primal state of type Real. 0 or 10001.
template <class Real>
[[nodiscard]] int putility_alloc_pricing(SimplexWork& w);
// Releases a primal state with its arrays and clears the slot; null is accepted.
template <class Real>
void putility_free_pricing(SolverEnv* env, PrimalPricing<Real>*& slot);

// Runs the primal simplex on model->Simplex (built by lpini_build_work). timer (may be
// null) receives the work and drives the limits check. 0 when the run ended with a
// decision in Status; else 10001 or the error of the factorization.
template <class Real>
[[nodiscard]] int primal_simplex(SolverModel* model, WorkTimer* timer);

// Runs the primal simplex in the work area's number type.
[[nodiscard]] int sopt_dispatch_primal(SolverModel* model, WorkTimer* timer);
