// Steps of the barrier: the ratio test, the complementarity after a trial step, the
// corrector weights and the damped step that moves the iterate.
#include "barrier/barstep.h"

#include <algorithm>
#include <cmath>

#include "barrier/barinit.h"
#include "barrier/barstate.h"
#include "runtime/timer.h"

namespace {

constexpr double kWorkShare = 0.75;
// The ratio test starts from a step just beyond 1 (read as a full step).
constexpr double kFullStep = 1.001;
// Values are kept at or above this.
constexpr double kFloor = 1e-30;

// VarClass[k] holds a set of class bits, so one entry can carry both the lower and the upper bit
// and then takes part in both loops of each routine.
bool has(const BarrierState* s, int k, unsigned char bit) { return (s->VarClass[k] & bit) != 0; }

// Shortens the step only when v would turn negative, which for a nonnegative v needs d < 0. The
// new step lands v about at kFloor, less a tiny margin: v = 1, d = -2 cuts 1.001 to just under
// 0.5. With v close to the floor the result can drop below 0, so barstep_max_steps raises it to 0
// at the end.
void limit(double v, double d, double* step) {
  if (v + *step * d < 0) *step = -(v - kFloor) / d - 1e-13;
}

}  // namespace

void barstep_max_steps(SolverModel* /*model*/, BarrierState* s, double* ap, double* ad, WorkTimer* work,
                       double weight) {
  const int n = s->NumCols, m = s->NumRows;
  double p = kFullStep, q = kFullStep;
  // A weight of 0 leaves slot 1 of the direction arrays unread.
  auto dir = [weight](const double* a, const double* b, int k) { return weight == 0 ? a[k] : a[k] + weight * b[k]; };
  for (int k = 0; k < n + m; ++k)
    if (has(s, k, kClassLower)) {
      limit(s->X[k], dir(s->Dx[0], s->Dx[1], k), &p);
      limit(s->Z[k], dir(s->Dz[0], s->Dz[1], k), &q);
    }
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) {
      limit(s->S[j], dir(s->Ds[0], s->Ds[1], j), &p);
      limit(s->W[j], dir(s->Dw[0], s->Dw[1], j), &q);
    }
  // Tau and Kappa have a primal and a dual direction each, so they bound both p and q.
  limit(s->Tau, s->DtauP[0] + weight * s->DtauP[1], &p);
  limit(s->Kappa, s->DkappaP[0] + weight * s->DkappaP[1], &p);
  limit(s->Tau, s->DtauD[0] + weight * s->DtauD[1], &q);
  limit(s->Kappa, s->DkappaD[0] + weight * s->DkappaD[1], &q);
  p = std::max(p, 0.0);
  q = std::max(q, 0.0);
  if (s->SameStep) p = q = std::min(p, q);
  *ap = p;
  *ad = q;
  if (work) work->work += kWorkShare * (6.0 * (s->UpperEnd - s->UpperFirst) + 7.0 * n + 7.0 * m);
}

double barstep_affine_mu(const BarrierState* s, double ap, double ad) {
  const int n = s->NumCols, m = s->NumRows;
  if (s->NCompl < 1) return 0;
  BarQuad sum = 0;
  // Row entries (k >= n) count here whatever their class bits, unlike in the ratio test.
  for (int k = 0; k < n + m; ++k)
    if (k >= n || has(s, k, kClassLower))
      sum += static_cast<BarQuad>(s->X[k] + ap * s->Dx[0][k]) * (s->Z[k] + ad * s->Dz[0][k]);
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) sum += static_cast<BarQuad>(s->S[j] + ap * s->Ds[0][j]) * (s->W[j] + ad * s->Dw[0][j]);
  sum += static_cast<BarQuad>(s->Tau + ap * s->DtauP[0]) * (s->Kappa + ad * s->DkappaP[0]);
  return std::max(static_cast<double>(sum / s->NCompl), 1e-30);
}

double barstep_corrector_weight(int i, int trials, double c) {
  // trials must be at least 2, because trials - 1 divides. With 5 trials and c = 0.2 the weights
  // are 1, 0.8, 0.6, 0.4 and 0.2.
  return static_cast<double>(trials - 1 - i) * (1 - c) / (trials - 1) + c;
}

bool barstep_combine_corrector(SolverModel* model, BarrierState* s, int k, int trials, WorkTimer* work) {
  const int n = s->NumCols, m = s->NumRows;
  // For k < 2 the floor is at least 0.01, so a weight of 0 can only occur from k = 2 on, as the
  // last trial. AlphaP = AlphaD = 0.5 gives a floor of 0.25.
  const double c = k < 2 ? std::clamp(s->AlphaP * s->AlphaD, 0.01, 1.0) : 0.0;
  double bestP = -1e100, bestD = -1e100, hp = 0, hd = 0;
  for (int i = 0; i < trials; ++i) {
    const double l = barstep_corrector_weight(i, trials, c);
    double p = s->AlphaP, q = s->AlphaD;
    // Weight 0 means slot 0 unchanged, so the steps already stored in the state stand without a
    // new ratio test.
    if (l != 0) barstep_max_steps(model, s, &p, &q, work, l);
    // The weights fall with i, so asking for a gain of 0.01% keeps the larger weight on a near
    // tie. Steps are never below 0, hence the first trial replaces the start value.
    if (p > 1.0001 * bestP) {
      bestP = p;
      hp = l;
    }
    if (q > 1.0001 * bestD) {
      bestD = q;
      hd = l;
    }
  }
  s->AlphaPTry = bestP;
  s->AlphaDTry = bestD;
  for (int e = 0; e < n + m; ++e) {
    s->Dx[0][e] += hp * s->Dx[1][e];
    s->Dz[0][e] += hd * s->Dz[1][e];
  }
  for (int j = 0; j < n; ++j) {
    s->Ds[0][j] += hp * s->Ds[1][j];
    s->Dw[0][j] += hd * s->Dw[1][j];
  }
  for (int i = 0; i < m; ++i) s->Dy[0][i] += hd * s->Dy[1][i];
  s->DtauP[0] += hp * s->DtauP[1];
  s->DkappaP[0] += hp * s->DkappaP[1];
  s->DtauD[0] += hd * s->DtauD[1];
  s->DkappaD[0] += hd * s->DkappaD[1];
  s->SolveErr[0] = std::max(s->SolveErr[0], hp * s->SolveErr[2]);
  s->SolveErr[1] = std::max(s->SolveErr[1], hd * s->SolveErr[3]);
  return hp == 0 && hd == 0;
}

void barstep_take_step(BarrierState* s, double ap, double ad) {
  const int n = s->NumCols, m = s->NumRows;
  double f, v;
  const double u = s->Careful ? 0.1 : 0.01;
  if (s->Careful) {
    f = 0.9;
    v = 0.1;
  } else if (s->NumCones > 0 || s->Qdiag) {
    f = 0.999;
    v = 0.001;
  } else {
    f = 0.999999;
    v = 1e-6;
  }
  const double A = std::min(f * ap, 1.0), B = std::min(f * ad, 1.0);
  if (A * B > 5e-5) s->LastGoodStep = s->Iter + 1;
  const double* dx = s->Dx[0];
  const double* dz = s->Dz[0];
  const double* ds = s->Ds[0];
  const double* dw = s->Dw[0];
  BarQuad S = 0;
  double P = 1e300;
  for (int k = 0; k < n + m; ++k)
    if (has(s, k, kClassLower)) {
      const double pr = (s->X[k] + A * dx[k]) * (s->Z[k] + B * dz[k]);
      S += pr;
      P = std::min(P, pr);
    }
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) {
      const double pr = (s->S[j] + A * ds[j]) * (s->W[j] + B * dw[j]);
      S += pr;
      P = std::min(P, pr);
    }
  const double tk = (s->Tau + A * s->DtauP[0]) * (s->Kappa + B * s->DkappaP[0]);
  const double G = s->NCompl > 0 ? static_cast<double>((static_cast<BarQuad>(tk) + S) / s->NCompl) : static_cast<double>(S);
  // A smallest product under u times the average raises the damping in proportion: u = 0.01, v =
  // 1e-6, G = 1 and P = 0.001 give v = 1e-5. A product of 0 or less goes straight to 0.5.
  if (P < u * G) v = P > 0 ? std::max(v, u * v * G / P) : 0.5;
  double I = 0, J = 0;
  auto steps = [&]() {
    double H;
    if (v < 0.5) {
      H = 1 - v;
    } else {
      H = 0.5;
      v = 0.5;
    }
    I = std::min(ap * H, 1.0);
    J = std::min(ad * H, 1.0);
  };
  steps();
  // Damping grows tenfold until the product of Tau and Kappa reaches u * G. The cap of 0.5 ends
  // the loop.
  if (s->Kappa > 0)
    while (v < 0.5 && u * G > (s->Tau + I * s->DtauP[0]) * (s->Kappa + J * s->DkappaP[0])) {
      v = std::min(10 * v, 0.5);
      steps();
    }
  for (int k = 0; k < n + m; ++k) {
    s->X[k] += I * dx[k];
    s->Z[k] += J * dz[k];
    // Entries without the lower bit may take either sign, so they are not floored.
    if (has(s, k, kClassLower)) {
      s->X[k] = std::max(s->X[k], kFloor);
      s->Z[k] = std::max(s->Z[k], kFloor);
    }
  }
  for (int j = s->UpperFirst; j < s->UpperEnd; ++j)
    if (has(s, j, kClassUpper)) {
      s->S[j] = std::max(s->S[j] + I * ds[j], kFloor);
      s->W[j] = std::max(s->W[j] + J * dw[j], kFloor);
    }
  const double tauP = s->Tau + I * s->DtauP[0], tauD = s->Tau + J * s->DtauD[0];
  for (int i = 0; i < m; ++i) s->Y[i] += J * s->Dy[0][i];
  s->Kappa += I * s->DkappaP[0];
  // The two steps lead to two values of Tau and only tauP is kept. Scaling Y, Z and W by tauP /
  // tauD preserves their ratios to Tau: with tauP = 0.5 and tauD = 1 they are halved.
  if (tauP != tauD) {
    const double r = tauP / tauD;
    for (int i = 0; i < m; ++i) s->Y[i] *= r;
    for (int k = 0; k < n + m; ++k) s->Z[k] *= r;
    for (int j = 0; j < n; ++j) s->W[j] *= r;
  }
  s->Tau = tauP;
  s->SumX2 = bar_dot(n + m, s->X, s->X);
  s->SumY2 = bar_dot(m, s->Y, s->Y);
  s->SumZ2 = bar_dot(n + m, s->Z, s->Z);
  s->MaxX = bar_max_abs(n + m, s->X);
  s->MaxZ = bar_max_abs(n + m, s->Z);
  if (s->NFree > 0) {
    double sum = 0;
    // Measures the undamped direction of the entries with no class bit, not the distance moved.
    for (int j = 0; j < n; ++j)
      if (s->VarClass[j] == 0) sum += dx[j] * dx[j];
    s->FreeStep = std::sqrt(sum);
  }
}
