// Iterate evaluation and complementarity right-hand sides of the barrier.
//
// Residuals (tau scales the data in the homogeneous form, 1 otherwise):
//   r_p = tau b - (A x + slacks),  r_d = tau c - (A'y + z - w) + Q x,  r_u = tau u - x - s,
// the complementarity sums in 128-bit arithmetic so that mu stays exact when the
// products span many magnitudes.
#include "barrier/barvectors.h"

#include <algorithm>
#include <cmath>

#include "barrier/barax.h"
#include "barrier/barinit.h"
#include "barrier/barstate.h"
#include "model/model.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Measures the barrier's current point and prepares the right-hand side of a linear solve.
// bar_evaluate_iterate computes residuals, mu, objectives and the weights Diag and Theta, then has
// barvectors_complementarity_rhs build the k = 0 right-hand side. For other k that function reads
// the directions in Dx[0], Dz[0] and their companions, which must be filled beforehand. When mu
// stalls, barvectors_center_duals shifts Z and W in between and keeps Rd in step. Arrays of length
// n + m hold the columns first, then the row slacks.
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParFreePert = param_row("QUOR_PAR_BARFREEPERT");

// theta is capped here: an entry at its bound gets at most this weight.
constexpr double kMaxTheta = 1e12;
// Free columns: the perturbation of their diagonal lies in this range.
constexpr double kFreePertMin = 1e-12;
constexpr double kFreePertMax = 1e-6;
constexpr double kWorkShare = 0.75;

void add_work(WorkTimer* work, double amount) {
  if (work) work->work += amount;
}

double norm(int k, const double* v) { return std::sqrt(bar_dot(k, v, v)); }

bool has(const BarrierState* s, int k, unsigned char bit) { return (s->VarClass[k] & bit) != 0; }

}  // namespace

void bar_evaluate_iterate(SolverModel* model, BarrierState* s, int /*cone_update*/, WorkTimer* work) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  const double tau = s->Tau;
  double* x = s->X;
  double* z = s->Z;

  // Rp and Rd first receive the matrix products and are turned into residuals in place below.
  barax_mult_both(model, s, x, s->Y, s->Rp, s->Rd, work);
  for (int i = 0; i < m; ++i) s->Rp[i] = tau * s->Rhs[i] - s->Rp[i];
  s->PresRaw = norm(s->FactorRows, s->Rp);
  s->PresAllRaw = norm(m, s->Rp);
  for (int j = 0; j < n; ++j) {
    s->Rd[j] = tau * s->Cost[j] - (s->Rd[j] + z[j] - s->W[j]);
    if (s->Qdiag) s->Rd[j] += s->Qdiag[j] * x[j];
  }
  // A row slack has no cost and a unit column, so its residual is 0 - (y + z); an equality row has
  // no slack and keeps only z.
  for (int i = 0; i < m; ++i) s->Rd[n + i] = d->Sense[i] != '=' ? -(s->Y[i] + z[n + i]) : -z[n + i];
  s->DresRaw = norm(n + m, s->Rd);
  for (int j = 0; j < n; ++j)
    s->Ru[j] = j >= s->UpperFirst && j < s->UpperEnd && has(s, j, kClassUpper) ? tau * s->Upper[j] - x[j] - s->S[j] : 0.0;
  s->UresRaw = norm(n, s->Ru);

  // Adding the slack back to Rp leaves the row's own room: Rp = -5 with slack 3 gives -2, a
  // violation of 2.
  double pviol = 0, dviol = 0;
  for (int i = 0; i < m; ++i)
    pviol = std::max(pviol, d->Sense[i] == '=' ? std::fabs(s->Rp[i]) : std::max(0.0, -(s->Rp[i] + x[n + i])));
  for (int j = 0; j < n; ++j)
    if (has(s, j, kClassUpper)) pviol = std::max(pviol, std::max(0.0, -(s->Ru[j] + s->S[j])));
  // With a lower bound, z can absorb a negative residual: z = 3 and Rd = -1 count 0, while Rd = -5
  // counts 2. A positive residual counts in full.
  for (int j = 0; j < n; ++j) {
    double t = std::fabs(s->Rd[j]);
    if (has(s, j, kClassLower) && s->Rd[j] < 0) t = std::max(0.0, -(s->Rd[j] + z[j]));
    dviol = std::max(dviol, t);
  }
  // Inequality rows need y <= 0, with no distinction between '<' and '>'.
  for (int i = 0; i < m; ++i)
    if (d->Sense[i] != '=') dviol = std::max(dviol, s->Y[i]);
  s->Pres = s->PresRaw / tau;
  s->PresAll = s->PresAllRaw / tau;
  s->Dres = s->DresRaw / tau;
  s->Ures = s->UresRaw / tau;
  s->Pviol = pviol / tau;
  s->Dviol = dviol / tau;

  BarQuad comp = 0;
  for (int k = 0; k < n + m; ++k) comp += static_cast<BarQuad>(x[k]) * z[k];
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j) comp += static_cast<BarQuad>(s->S[j]) * s->W[j];
  // tau * kappa counts as one more product in the sum. Mu divides by tau twice because both
  // factors of a product carry tau: MuH 0.04 at tau 0.2 is Mu 1.
  s->MuH = s->NCompl >= 1 ? static_cast<double>((comp + static_cast<BarQuad>(tau) * s->Kappa) / s->NCompl) : 0.0;
  s->Mu = s->MuH / (tau * tau);

  double q = 0;
  if (s->Qdiag)
    for (int j = 0; j < n; ++j) q += s->Qdiag[j] * x[j] * x[j];
  // One division by tau here and one more in Pobj and Dobj bring x'Qx back to unscaled terms.
  q = 0.5 * q / tau;
  double wu = 0;
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) wu += s->W[j] * s->Upper[j];
  s->Pnum = bar_dot(n, s->Cost, x) + q + tau * s->ObjOffset;
  s->Pobj = s->Pnum / s->ObjScale / tau + s->ObjConstant;
  s->Dnum = bar_dot(m, s->Rhs, s->Y) - wu - q + tau * s->ObjOffset;
  s->Dobj = s->Dnum / s->ObjScale / tau + s->ObjConstant;
  s->GapRes = s->Kappa - s->Dnum + s->Pnum;
  // The bound only rises, and only from points whose dual violation is under a tenth of the
  // feasibility tolerance.
  if (s->Dviol < 0.1 * param_dbl<kParFeasTol>(env)) s->DualBound = std::max(s->DualBound, s->Dobj);

  // The FreeStep test also keeps the division below from dividing by zero.
  if (s->Iter == 0 || s->NCompl == 0 || s->FreeStep == 0)
    s->FreeReg = kFreePertMax;
  else
    s->FreeReg = std::clamp(s->MuH / 20 / s->FreeStep, kFreePertMin, kFreePertMax);

  // Acts when the last recorded step cut mu by less than 1 percent. It must come before the
  // weights and the right-hand side, which read Z, W and Rd.
  if (s->Iter > 10 && s->HistMu[s->Iter - 1] > 0.99 * s->HistMu[s->Iter - 2]) barvectors_center_duals(model, s);

  const int pert = param_int<kParFreePert>(env);
  const bool freePert = pert == 1 || (pert == -1 && s->NumCones == 0);
  // Theta is the inverse of the summed ratios: z = 2 and x = 4 give Diag 0.5 and Theta 2. A column
  // with no bound and no quadratic term has g = 0 and needs a substitute weight.
  for (int j = 0; j < n; ++j) {
    double g = 0;
    if (has(s, j, kClassLower)) g += z[j] / x[j];
    if (has(s, j, kClassUpper)) g += s->W[j] / s->S[j];
    if (s->Qdiag) g += s->Qdiag[j];
    s->Diag[j] = g;
    if (g > 0) {
      s->Theta[j] = std::min(1 / g, kMaxTheta);
    } else if (freePert) {
      // For x = 10 and Pobj = 99 the perturbation is 1e-8 * 100 / 100 = 1e-8, so Theta is 1e8.
      // Near x = 0 the floor on v avoids a zero divisor and the clamp yields 1e-6.
      const double v = std::fabs(x[j]) <= 1e-10 ? 1e-20 : x[j] * x[j];
      s->Theta[j] = 1 / std::clamp(1e-8 * (1 + std::fabs(s->Pobj)) / v, kFreePertMin, kFreePertMax);
      s->Diag[j] = 0;
    } else {
      s->Diag[j] = 0;
      s->Theta[j] = 1 / s->FreeReg;
    }
  }
  for (int i = 0; i < m; ++i) {
    const int k = n + i;
    if (d->Sense[i] != '=') {
      s->Diag[k] = z[k] / x[k];
      s->Theta[k] = std::min(1 / s->Diag[k], kMaxTheta);
    } else {
      s->Diag[k] = s->Theta[k] = 0;
    }
  }
  add_work(work, kWorkShare * (4.0 * m + 6.0 * n) + kWorkShare * (6.0 * m + 17.0 * n + 4.0 * (s->UpperEnd - s->UpperFirst)));
  // Rd and Ru must be final here, since the k = 0 right-hand side is built from them.
  barvectors_complementarity_rhs(model, s, 0, work, 0.0);
}

void barvectors_complementarity_rhs(SolverModel* /*model*/, BarrierState* s, int k, WorkTimer* work, double t) {
  const int n = s->NumCols, m = s->NumRows;
  const double* x = s->X;
  const double* z = s->Z;
  const double* dx = s->Dx[0];
  const double* dz = s->Dz[0];
  // Trial steps somewhat longer than the last ones: AlphaP 0.4 gives 0.9, and a full step is
  // capped at 1.001.
  const double gp = std::min(1.5 * s->AlphaP + 0.3, 1.001);
  const double gd = std::min(1.5 * s->AlphaD + 0.3, 1.001);
  // The further correctors push products into [t/10, 10 t].
  auto further = [t](double v) { return v < t / 10 ? t / 10 - v : v > 10 * t ? std::max(10 * t - v, -10 * t) : 0.0; };
  // k = 0 aims each product at zero, k = 1 at t less the second-order term. For larger k and t =
  // 1, a trial product 0.04 gives 0.06, 5 gives 0, 15 gives -5 and 30 is held at -10.
  auto target = [&](double xv, double zv, double dxv, double dzv) {
    if (k == 0) return -xv * zv;
    if (k == 1) return t - dxv * dzv;
    return further((xv + gp * dxv) * (zv + gd * dzv));
  };
  for (int e = 0; e < n + s->FactorRows; ++e)
    s->CompRhs[e] = has(s, e, kClassLower) ? target(x[e], z[e], dx[e], dz[e]) : 0.0;
  for (int j = 0; j < n; ++j)
    s->CompRhsU[j] = j >= s->UpperFirst && j < s->UpperEnd && has(s, j, kClassUpper)
                         ? target(s->S[j], s->W[j], s->Ds[0][j], s->Dw[0][j])
                         : 0.0;
  if (k == 0)
    s->CompRhsTk = -s->Tau * s->Kappa;
  else if (k == 1)
    s->CompRhsTk = t - s->DtauP[0] * s->DkappaP[0];
  else
    s->CompRhsTk = further((s->Tau + gp * s->DtauP[0]) * (s->Kappa + gp * s->DkappaP[0]));

  // Only k = 0 carries the linear residuals; the correctors solve for complementarity alone.
  const double* base = k == 0 ? s->Rd : s->ZeroRhs;
  for (int e = 0; e < n + m; ++e) {
    double r = base[e];
    // Eliminating dz = (CompRhs - z dx) / x leaves CompRhs / x on the right and z / x in Diag.
    if (e < n + s->FactorRows && has(s, e, kClassLower)) r -= s->CompRhs[e] / x[e];
    s->SolveRhs[e] = r;
  }
  // The same elimination for dw, with ds = Ru - dx; the sign flips because w enters the dual
  // residual with a minus.
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) s->SolveRhs[j] += (s->CompRhsU[j] - (k == 0 ? s->Ru[j] : 0.0) * s->W[j]) / s->S[j];
  add_work(work, kWorkShare * (3.0 * m + 13.0 * n + 3.0 * (s->UpperEnd - s->UpperFirst)));
}

// Moves z toward MuH / x only as far as this shrinks the residual. With MuH 1, x 0.5 and z 1 the
// target move is 1; Rd 0.3 raises z to 1.3 and leaves Rd 0, while Rd -0.3 changes practically
// nothing.
void barvectors_center_duals(SolverModel* model, BarrierState* s) {
  if (s->NumCones > 0) return;
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  // The move of a dual toward its target c, by as much of the residual r as points there.
  auto limited = [](double r, double c) { return c > 0 ? std::clamp(r, 1e-20, c) : std::clamp(r, c, -1e-20); };
  for (int k = 0; k < n + m; ++k) {
    const bool lower = k < n ? has(s, k, kClassLower) : s->VarClass[k] == kClassLower && d->Sense[k - n] != '=';
    if (lower) {
      const double e = limited(s->Rd[k], s->MuH / s->X[k] - s->Z[k]);
      s->Z[k] += e;
      s->Rd[k] -= e;
    }
    if (k < n && has(s, k, kClassUpper)) {
      // w enters the residual with the other sign.
      const double e = limited(-s->Rd[k], s->MuH / s->S[k] - s->W[k]);
      // Raising w raises Rd by the same amount, so Rd still matches the moved duals.
      s->W[k] += e;
      s->Rd[k] += e;
    }
  }
}
