// Directions of the barrier. A slot's (dx, dy) solve the augmented system
//   -Theta^-1 dx + A'dy = solve_rhs,  A dx = r  (r = r_p for the predictor, 0 else),
// then the homogeneous tau direction, ds, dw, dkappa and dz follow from the
// linearised complementarity.
#include "barrier/bardirections.h"

#include <algorithm>
#include <cmath>

#include "barrier/barfactor.h"
#include "barrier/barinit.h"
#include "barrier/barstate.h"
#include "runtime/timer.h"

namespace {

constexpr double kWorkShare = 0.75;

bool has(const BarrierState* s, int k, unsigned char bit) { return (s->VarClass[k] & bit) != 0; }

void add_work(WorkTimer* work, double amount) {
  // A NULL work record is allowed; the amount is then simply not counted.
  if (work) work->work += amount;
}

// One solve with the refinement the factor asks for; the residual norms go to e_p, e_d.
void solve_refined(SolverModel* model, BarrierState* s, CholeskyFactor* f, double* x, double* y, const double* r_x,
                   const double* r_y, double* e_p, double* e_d, WorkTimer* work) {
  (void)barlinsolve_solve(model, s, f, x, y, r_x, r_y, work);
  *e_p = *e_d = 0;
  // With RefineMode 0 the plain solve stands and both norms stay 0, so a zero means not measured
  // rather than exact.
  if (f->RefineMode != 0) barrefine_refine(model, s, f, x, y, r_x, r_y, e_p, e_d, work);
}

}  // namespace

// Must run before bardirections_solve whenever Kappa > 0, since that call scales HomU and HomV by
// dtau. The right-hand side is built in Dx[1], so a corrector direction held there is lost.
int bardirections_homogeneous_solve(SolverModel* model, BarrierState* s, CholeskyFactor* f, WorkTimer* work) {
  const int n = s->NumCols, m = s->NumRows;
  double* q = s->Dx[1];  // the corrector slot is free before the predictor
  for (int k = 0; k < n + m; ++k) q[k] = k < n ? s->Cost[k] : 0.0;
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) q[j] -= s->W[j] * s->Upper[j] / s->S[j];
  solve_refined(model, s, f, s->HomU, s->HomV, q, s->Rhs, &s->HomErr[0], &s->HomErr[1], work);
  std::fill(q, q + n + m, 0.0);
  return 0;
}

int bardirections_solve(SolverModel* model, BarrierState* s, CholeskyFactor* f, int slot, WorkTimer* work) {
  const int n = s->NumCols, m = s->NumRows;
  double* dx = s->Dx[slot];
  double* dy = s->Dy[slot];
  double* dz = s->Dz[slot];
  double* ds = s->Ds[slot];
  double* dw = s->Dw[slot];
  // Only the predictor carries residuals; the corrector reads zeros here, so the formulas below
  // serve both slots unchanged.
  const double* r = slot == 0 ? s->Rp : s->ZeroRhs;
  const double* g = slot == 0 ? s->Ru : s->ZeroRhs;
  const double h = slot == 0 ? s->GapRes : 0.0;
  double& ep = s->SolveErr[2 * slot];
  double& ed = s->SolveErr[2 * slot + 1];
  solve_refined(model, s, f, dx, dy, s->SolveRhs, r, &ep, &ed, work);

  const double tau = s->Tau, kappa = s->Kappa;
  double dtau = 0;
  if (kappa > 0) {
    // dtau is the root of h + c'dx - b'dy + u'dw + dkappa = 0 once dx and dy are replaced by dx +
    // HomU dtau and dy + HomV dtau, and ds, dw and dkappa by their formulas below. N gathers the
    // constant terms, D the negated factor of dtau.
    double D = kappa / tau + bar_dot(m, s->Rhs, s->HomV) - bar_dot(n, s->Cost, s->HomU);
    double N = s->CompRhsTk / tau + h - bar_dot(m, s->Rhs, dy) + bar_dot(n, s->Cost, dx);
    for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
      if (has(s, j, kClassUpper)) {
        const double u = s->Upper[j];
        D += u * s->W[j] * (u - s->HomU[j]) / s->S[j];
        N += u * (s->CompRhsU[j] - s->W[j] * (g[j] - dx[j])) / s->S[j];
      }
    dtau = N / D;
    // Has to precede ds, dw and dz, which read the combined dx.
    for (int k = 0; k < n + m; ++k) dx[k] += s->HomU[k] * dtau;
    for (int i = 0; i < m; ++i) dy[i] += s->HomV[i] * dtau;
    // The residuals combine linearly, so the sum of the norms bounds the residual of the combined
    // direction.
    ep += std::fabs(dtau) * s->HomErr[0];
    ed += std::fabs(dtau) * s->HomErr[1];
    add_work(work, kWorkShare * (10.0 * (s->UpperEnd - s->UpperFirst) + 12.0 * n + 4.0 * m));
  }
  s->DtauP[slot] = s->DtauD[slot] = dtau;
  for (int j = 0; j < n; ++j) {
    if (j >= s->UpperFirst && j < s->UpperEnd && has(s, j, kClassUpper)) {
      // With Upper 4, dtau 0.5, g 1 and dx 2, ds is 1; CompRhsU 5, W 3 and S 2 then give dw = (5 -
      // 3) / 2 = 1.
      ds[j] = s->Upper[j] * dtau + g[j] - dx[j];
      dw[j] = (s->CompRhsU[j] - ds[j] * s->W[j]) / s->S[j];
    } else {
      ds[j] = dw[j] = 0;
    }
  }
  // Solves kappa dtau + tau dkappa = CompRhsTk; without kappa both steps are 0.
  s->DkappaP[slot] = s->DkappaD[slot] = kappa > 0 ? (s->CompRhsTk - kappa * dtau) / tau : 0.0;
  // Solves Z dx + X dz = CompRhs for entries with a lower bound; the others get 0, which also
  // clears values from an earlier iteration.
  for (int k = 0; k < n + m; ++k)
    dz[k] = k < n + s->FactorRows && has(s, k, kClassLower) ? (s->CompRhs[k] - s->Z[k] * dx[k]) / s->X[k] : 0.0;
  add_work(work, kWorkShare * (9.0 * (s->UpperEnd - s->UpperFirst) + 5.0 * n + 5.0 * s->FactorRows));
  return 0;
}
