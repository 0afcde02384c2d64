// Starting point of the barrier: a least-squares primal point from one factorization
// with a class-based scaling, duals from the costs by class or by least squares, both
// shifted into the interior by Mehrotra-type shifts with a floor that restarts raise.
#include "barrier/barstart.h"

#include <algorithm>
#include <cmath>

#include "barrier/barfactor.h"
#include "barrier/barinit.h"
#include "barrier/barstate.h"
#include "barrier/barvectors.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kParBarStart = param_row("QUOR_PAR_BARSTART");

// No start value exceeds this magnitude.
constexpr double kStartCap = 1e10;
// Smallest shift before the floor.
constexpr double kMinShift = 1e-4;

// k runs over columns and then row slacks at n + i, so a loop to n + m covers both; S and W have
// only n entries, so tests of the upper bit stay below n.
bool has(const BarrierState* s, int k, unsigned char bit) { return (s->VarClass[k] & bit) != 0; }

const double* base(const WorkTimer* t) { return t ? &t->work : nullptr; }

}  // namespace

// Sets y = 0 and splits v = c + Qx so that z - w = v wherever a bound exists. A two-sided column
// with v = 6 gets z = 3, w = -3; the negative half is left for the shift to repair. Free columns
// keep zeros. X must already be set when Qdiag exists.
void barstart_class_duals(BarrierState* s) {
  const int n = s->NumCols, m = s->NumRows;
  std::fill(s->Y, s->Y + m, 0.0);
  std::fill(s->Z, s->Z + n + m, 0.0);
  std::fill(s->W, s->W + n, 0.0);
  for (int j = 0; j < n; ++j) {
    const double v = s->Cost[j] + (s->Qdiag ? s->Qdiag[j] * s->X[j] : 0.0);
    switch (s->VarClass[j]) {
      case kClassLower | kClassUpper:
        s->Z[j] = v / 2;
        s->W[j] = -v / 2;
        break;
      case kClassLower:
        s->Z[j] = v;
        break;
      case kClassUpper:
        s->W[j] = -v;
        break;
      default:
        break;
    }
  }
}

// Only computes the two shifts; the iterate stays as it is and the caller applies them.
void barstart_shift(SolverModel* /*model*/, BarrierState* s, double* dxOut, double* dzOut) {
  const int n = s->NumCols, m = s->NumRows;
  double px = 1e100, pz = 1e100;
  for (int k = 0; k < n + m; ++k)
    if (has(s, k, kClassLower)) {
      px = std::min(px, s->X[k]);
      pz = std::min(pz, s->Z[k]);
    }
  for (int j = 0; j < n; ++j)
    if (has(s, j, kClassUpper)) {
      px = std::min(px, s->S[j]);
      pz = std::min(pz, s->W[j]);
    }
  // A smallest value of -2 gives a shift of 3, leaving at least 1. A positive minimum, or no
  // bounded variable at all (1e100), ends at kMinShift.
  px = std::max(-1.5 * px, kMinShift);
  pz = std::max(-1.5 * pz, kMinShift);
  double S = 0, Sx = 0, Sz = 0;
  auto pair = [&](double x, double z) {
    S += (px + x) * (pz + z);
    Sx += px + x;
    Sz += pz + z;
  };
  for (int k = 0; k < n + m; ++k)
    if (has(s, k, kClassLower)) pair(s->X[k], s->Z[k]);
  for (int j = 0; j < n; ++j)
    if (has(s, j, kClassUpper)) pair(s->S[j], s->W[j]);
  // Adds half the average complementarity product, weighted by the opposite side. The sums are
  // zero when nothing is bounded, hence the fallback of 100.
  double dx = Sz > 0 ? px + 0.5 * S / Sz : 100;
  double dz = Sx > 0 ? pz + 0.5 * S / Sx : 100;
  if (!s->Qdiag && s->NumCones == 0) {
    // Geometric mean with the data's largest entry, which only ever raises the shift: dx = 1 with
    // MaxB = 10000 gives about 100.
    dx = std::max(dx, std::sqrt(1.0001 * dx * s->MaxB));
    dz = std::max(dz, std::sqrt(1.0001 * dz * s->MaxC));
  }
  double floor = s->StartFloor;
  // The || binds before the ?:, so 1000 applies to careful runs and to cone-free models with a
  // diagonal Q, 0.1 otherwise. A nonzero StartFloor overrides both.
  if (floor == 0) floor = s->Careful || (s->NumCones == 0 && s->Qdiag) ? 1000 : 0.1;
  *dxOut = std::max(dx, floor);
  *dzOut = std::max(dz, floor);
}

int barstart_initial_point(SolverModel* model, BarrierState* s, CholeskyFactor* f, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  s->Tau = 1;
  s->Kappa = 0;
  for (int j = 0; j < n; ++j) {
    const unsigned char c = s->VarClass[j];
    // Theta is 0.5 for two bounds, 1 for one and 1e-6 for a free column, so Diag becomes 2, 1 and
    // 1e6.
    const double theta = c == (kClassLower | kClassUpper) ? 0.5 : c != 0 ? 1.0 : 1e-6;
    s->Theta[j] = theta;
    s->Diag[j] = 1 / theta;
  }
  for (int i = 0; i < m; ++i) s->Theta[n + i] = s->Diag[n + i] = d->Sense[i] != '=' ? 1.0 : 0.0;

  meter_start(&s->Meters[kMeterFactor], base(timer));
  const int frc = barfactor_factor(model, s, f, timer);
  meter_stop(&s->Meters[kMeterFactor], base(timer));
  if (frc != 0) return frc;
  // Returning 0 here does not mean a start exists: the caller has to look at the model status too.
  if (model->Status != kStatusLoaded) return 0;
  if (int st = misc_check_limits(env, timer); st != 0) {
    model->Status = st;
    return 0;
  }

  for (int k = 0; k < n + m; ++k) s->SolveRhs[k] = k < n && has(s, k, kClassUpper) ? -s->Upper[k] : 0.0;
  (void)barlinsolve_solve(model, s, f, s->X, s->Dy[0], s->SolveRhs, s->Rhs, timer);
  // Makes x + s = u exact for now. Shifting both later breaks it (4 + 6 = 10 becomes 5 + 7 = 12
  // with dx = 1), so the start is interior but not necessarily feasible.
  for (int j = 0; j < n; ++j) s->S[j] = has(s, j, kClassUpper) ? s->Upper[j] - s->X[j] : 0.0;

  barstart_class_duals(s);
  double dx = 0, dz = 0;
  barstart_shift(model, s, &dx, &dz);
  const int start = param_int<kParBarStart>(env);
  if (start != 1) {
    // The predictor's slot serves as scratch and is zeroed again below. The second solve reuses
    // the same factorization, with costs in place of bounds and zero row right-hand sides.
    double* a = s->Dx[0];
    for (int k = 0; k < n + m; ++k)
      s->SolveRhs[k] = k < n ? s->Cost[k] + (s->Qdiag ? s->Qdiag[k] * s->X[k] : 0.0) : 0.0;
    (void)barlinsolve_solve(model, s, f, a, s->Dy[0], s->SolveRhs, s->ZeroRhs, timer);
    // Keep the class estimate to restore it when the least-squares one loses.
    std::copy(s->Dy[0], s->Dy[0] + m, s->Y);
    std::fill(s->Z, s->Z + n + m, 0.0);
    std::fill(s->W, s->W + n, 0.0);
    for (int j = 0; j < n; ++j) {
      if (has(s, j, kClassLower)) s->Z[j] = -a[j];
      if (has(s, j, kClassUpper)) s->W[j] = a[j];
    }
    for (int i = 0; i < m; ++i) s->Z[n + i] = d->Sense[i] != '=' ? -a[n + i] : 0.0;
    double dx2 = 0, dz2 = 0;
    barstart_shift(model, s, &dx2, &dz2);
    // BarStart 2 forces the least-squares duals; otherwise they win only with a strictly smaller
    // dual shift. dx moves along with dz because the primal shift also depends on Z and W.
    if (start == 2 || dz2 < dz) {
      dx = dx2;
      dz = dz2;
    } else {
      // X and S are unchanged since the first call, so recomputing reproduces the class estimate
      // and also resets Y, which the solve's result had overwritten.
      barstart_class_duals(s);
    }
    std::fill(a, a + n + m, 0.0);
  }
  std::fill(s->Dy[0], s->Dy[0] + m, 0.0);

  for (int k = 0; k < n + m; ++k) {
    if (has(s, k, kClassLower)) {
      s->X[k] = std::min(s->X[k] + dx, kStartCap);
      s->Z[k] = std::min(s->Z[k] + dz, kStartCap);
    } else {
      // Columns without a lower bound are not shifted, only capped; with an upper bound alone, S
      // and W move while X stays.
      s->X[k] = std::clamp(s->X[k], -kStartCap, kStartCap);
    }
  }
  for (int j = 0; j < n; ++j)
    if (has(s, j, kClassUpper)) {
      s->S[j] = std::min(s->S[j] + dx, kStartCap);
      s->W[j] = std::min(s->W[j] + dz, kStartCap);
    }
  for (int i = 0; i < m; ++i) s->Y[i] = std::clamp(s->Y[i], -kStartCap, kStartCap);
  bar_evaluate_iterate(model, s, 1, timer);
  barvectors_center_duals(model, s);
  return 0;
}

int barstart_enter_homogeneous(SolverModel* model, BarrierState* s, WorkTimer* timer) {
  // Staying in the plain form takes all of these at once: an early iteration, Mu within ten times
  // its minimum, both residuals no worse than their best, and MuH still at least 10.
  if (s->Iter <= 2 && s->Mu <= 10 * s->MinMu && s->Pres <= s->MinPres && s->Dres <= s->MinDres && s->MuH >= 10)
    return 0;
  SolverEnv* env = model->Env;
  const int n = s->NumCols, m = s->NumRows;
  // Allocated on the first entry only and reused afterwards. A failure returns before Tau and
  // Kappa are touched.
  if (!s->HomU) s->HomU = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n + m) + 1, sizeof(double)));
  if (!s->HomV) s->HomV = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  if (!s->HomU || !s->HomV) return QRX_ERROR_OUT_OF_MEMORY;
  s->Tau = 1;
  // Kappa starts from the primal-dual gap c'x - b'y + u'w, raised to at least 1, then averaged
  // geometrically with MuH: a gap of 400 and MuH = 4 give 40.
  double kappa = bar_dot(n, s->Cost, s->X) - bar_dot(m, s->Rhs, s->Y);
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) kappa += s->W[j] * s->Upper[j];
  kappa = std::max(kappa, 1.0);
  if (s->MuH > 0) kappa = std::sqrt(kappa * s->MuH);
  s->Kappa = kappa;
  // Tau and Kappa form one more complementary pair.
  s->NCompl += 1;
  bar_evaluate_iterate(model, s, 0, timer);
  return 0;
}
