// Second-order cone kernels in 128-bit arithmetic.
//
// Every kernel works cone by cone on consecutive entries, head first. Sums of
// squares and products run through a compensated 128-bit accumulator; the scaling
// kernels are written once over the entry type, so the double form rounds each entry
// after each step while the 128-bit form keeps every digit.
#include "barrier/socputil.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "simplex/real.h"

namespace {

// The push gives up after this many raises; each raise overshoots, so three suffice
// unless the vector is huge against the margin.
constexpr int kPushTries = 3;
// Overshoot of the push in the double and the 128-bit form, and its smallest relative raise.
constexpr double kPushOvershootDouble = 1.001 * 1.00001;
constexpr double kPushOvershoot = 1.00001;
constexpr double kPushMinRaise = 1e-13;
// Relative size under which a coefficient of the step quadratic counts as zero.
constexpr double kStepNegligible = 1e-13;
// The trial point of the back-off sits this share inside the step.
constexpr double kStepTrialShare = 0.999999;
// The shrink factors of one full run are 0.99 once, 0.9 nine times and 0.5 ten times, so twenty
// failed trials leave about 0.00037 of the first step.
constexpr int kStepTrials = 20;

// Running sum S with correction C (Kahan), both in 128 bits.
struct CompSum {
  BarQuad S = 0;
  BarQuad C = 0;
  void add(BarQuad t) {
    const BarQuad y = t - C;
    const BarQuad u = S + y;
    // C is what S gained beyond y, that is the rounding error of this addition, and the next add
    // takes it off its term. The parentheses matter: algebraically C is zero, so a build that
    // reassociates floating-point sums would remove the compensation.
    C = (u - S) - y;
    S = u;
  }
};

inline BarQuad qsqrt(BarQuad v) {
#if defined(__x86_64__)
  return sqrtq(v);
#else
  return std::sqrt(v);
#endif
}
inline BarQuad qroot4(BarQuad v) { return qsqrt(qsqrt(v)); }

template <class T>
BarQuad half_jnorm(int n, const T* v) {
  // An empty cone gives 0. A negative result means v lies outside the cone, but the sign of v_0
  // does not show here because the head is squared. For (3, 1, 2) the result is (9 - 5) / 2 = 2.
  if (n <= 0) return 0;
  CompSum tail;
  for (int i = 1; i < n; ++i) tail.add(static_cast<BarQuad>(v[i]) * static_cast<BarQuad>(v[i]));
  // The tail is summed on its own and taken from the squared head once, so the cancellation near
  // the boundary happens in a single subtraction.
  const BarQuad h = static_cast<BarQuad>(v[0]) * static_cast<BarQuad>(v[0]);
  return (h - tail.S) / 2;
}

// The push, in T (double rounds the new head, BarQuad keeps it).
template <class T>
int push_interior(int n, T* v, double overshoot) {
  if (n <= 0) return 0;
  int raises = 0;
  for (int k = 0; k < kPushTries; ++k) {
    CompSum tail;
    for (int i = 1; i < n; ++i) tail.add(static_cast<BarQuad>(v[i]) * static_cast<BarQuad>(v[i]));
    const BarQuad h0 = static_cast<BarQuad>(v[0]);
    const BarQuad e = h0 * h0 - tail.S;
    if (e > kSocpInsideMargin) break;
    // Since e is h0^2 minus the tail, g is the root of margin plus tail, the head that would sit
    // exactly on the margin. For (3, 3, 4) the tail is 25 and g about 5, so the 128-bit form lifts
    // the head to 5.00002 and the double form to about 5.00202.
    const BarQuad g = qsqrt(static_cast<BarQuad>(kSocpInsideMargin) - e + h0 * h0);
    const BarQuad delta = (g - h0) * overshoot;
    // Close to the boundary delta can be too small to change a rounded head. The relative floor
    // keeps the raise visible in double precision.
    const BarQuad floor = static_cast<BarQuad>(kPushMinRaise) * h0;
    // Storing in T may round the head, which is why the next pass measures v again instead of
    // trusting the computed raise.
    v[0] = static_cast<T>(h0 + std::max(delta, floor));
    ++raises;
  }
  return raises;
}

// The scaling of one cone in T; each step's result is stored in T.
template <class T>
void apply_scaling(int mode, int n, const BarQuad* w, T* v, BarQuad eta) {
  if (n <= 0) return;
  // The inverse of W is J W J. Negative modes therefore flip the tail here, run the same forward
  // formulas, and flip it back through the factor -g at the end.
  if (mode < 0)
    for (int i = 1; i < n; ++i) v[i] = -v[i];
  CompSum s;
  // w'v needs the old head and tail, so it is complete before any entry of v is overwritten.
  for (int k = 0; k < n; ++k) s.add(static_cast<BarQuad>(v[k]) * w[k]);
  if (mode == 1 || mode == -1) {
    // beta reads the old v[0] and must come before the head is stored. With w = (1.25, 0.75) and v
    // = (2, 0), w'v is 2.5 and beta is 4.5 / 2.25 = 2, giving (2.5, 1.5) before eta; v_0^2 -
    // ||v_bar||^2 stays 4.
    const BarQuad beta = (s.S + static_cast<BarQuad>(v[0])) / (w[0] + 1);
    v[0] = static_cast<T>(s.S);
    for (int i = 1; i < n; ++i) v[i] = static_cast<T>(static_cast<BarQuad>(v[i]) + beta * w[i]);
  } else {
    // Applying W twice equals 2 w w' - J, so W^2 v needs just the one product w'v and no beta.
    v[0] = static_cast<T>(2 * w[0] * s.S - static_cast<BarQuad>(v[0]));
    for (int i = 1; i < n; ++i) v[i] = static_cast<T>(static_cast<BarQuad>(v[i]) + 2 * w[i] * s.S);
  }
  if (mode >= 0) {
    const BarQuad f = mode == 1 ? eta : eta * eta;
    for (int k = 0; k < n; ++k) v[k] = static_cast<T>(static_cast<BarQuad>(v[k]) * f);
  } else {
    const BarQuad g = mode == -1 ? 1 / eta : 1 / (eta * eta);
    v[0] = static_cast<T>(static_cast<BarQuad>(v[0]) * g);
    for (int i = 1; i < n; ++i) v[i] = static_cast<T>(static_cast<BarQuad>(v[i]) * -g);
  }
}

inline int cone_size(const SocpCones* s, int c) { return s->Start[c + 1] - s->Start[c]; }

// Both double copies are refreshed together. The scaling routines call this after the last push,
// so the copies match the final lambda.
void round_lambda(SocpCones* s, int first, int n) {
  for (int k = first; k < first + n; ++k) {
    s->LambdaD[k] = static_cast<double>(s->Lambda[k]);
    s->LambdaD2[k] = s->LambdaD[k];
  }
}

}  // namespace

BarQuad socputil_dot(int n, const double* x, const double* y) {
  CompSum s;
  for (int k = 0; k < n; ++k) s.add(static_cast<BarQuad>(x[k]) * static_cast<BarQuad>(y[k]));
  return s.S;
}

BarQuad socputil_dot_quad(int n, const BarQuad* x, const BarQuad* y) {
  CompSum s;
  for (int k = 0; k < n; ++k) s.add(x[k] * y[k]);
  return s.S;
}

BarQuad socputil_half_jnorm(int n, const double* v) { return half_jnorm(n, v); }
BarQuad socputil_half_jnorm_quad(int n, const BarQuad* v) { return half_jnorm(n, v); }

int socputil_push_interior(int n, double* v) { return push_interior(n, v, kPushOvershootDouble); }
int socputil_push_interior_quad(int n, BarQuad* v) { return push_interior(n, v, kPushOvershoot); }

void socputil_apply_scaling_quad(int mode, int n, const BarQuad* w, BarQuad* v, BarQuad eta) {
  apply_scaling(mode, n, w, v, eta);
}

void socputil_apply_scaling(const SocpCones* s, int mode, double* v) {
  for (int c = 0; c < s->NumCones; ++c) {
    const int f = s->Start[c];
    apply_scaling(mode, cone_size(s, c), s->W + f, v + f, s->Eta[c]);
  }
}

void socputil_jordan_solve(const SocpCones* s, const BarQuad* lambda, double* q) {
  for (int c = 0; c < s->NumCones; ++c) {
    const int n = cone_size(s, c);
    if (n <= 0) continue;
    const BarQuad* l = lambda + s->Start[c];
    double* v = q + s->Start[c];
    const BarQuad c0 = l[0];
    const BarQuad q0 = static_cast<BarQuad>(v[0]);
    // A cone of one entry has no tail, and the Jordan product is then ordinary multiplication.
    if (n == 1) {
      v[0] = static_cast<double>(q0 / c0);
      continue;
    }
    BarQuad tail = 0, lq = 0;
    for (int i = 1; i < n; ++i) {
      tail += l[i] * l[i];
      lq += l[i] * static_cast<BarQuad>(v[i]);
    }
    // The solve divides by e and by c0, so lambda has to lie strictly inside its cone; the scaling
    // routines push it for that reason.
    const BarQuad e = c0 * c0 - tail;
    const BarQuad h = lq / e;
    // The tail update is (q_i - u_0 l_i) / l_0 with the new head u_0 substituted. For lambda = (2,
    // 1) and q = (5, 4), e = 3, h = 4/3 and coef = -1, so the result is (2, 1).
    const BarQuad coef = h / c0 - q0 / e;
    for (int i = 1; i < n; ++i) v[i] = static_cast<double>(static_cast<BarQuad>(v[i]) / c0 + coef * l[i]);
    v[0] = static_cast<double>(c0 * q0 / e - h);
  }
}

void socputil_centering_rhs(const SocpCones* s, int form, double* out, double sigma_mu) {
  for (int c = 0; c < s->NumCones; ++c) {
    const int n = cone_size(s, c);
    const int f = s->Start[c];
    if (n <= 0) continue;
    // Form 1 holds the target minus the Jordan product of the two direction bases. It reads no
    // slopes and leaves out the -lambda part that the other form supplies.
    if (form == 1) {
      const double* dp = s->DxBase + f;
      const double* dd = s->DzBase + f;
      out[f] = static_cast<double>(static_cast<BarQuad>(sigma_mu) - socputil_dot(n, dp, dd));
      for (int i = 1; i < n; ++i) out[f + i] = -(dp[0] * dd[i] + dp[i] * dd[0]);
    } else {
      const BarQuad* l = s->Lambda + f;
      // This is minus the Jordan square of lambda, which the solve below turns into -lambda: (2,
      // 1) gives (-5, -4) and then (-2, -1).
      out[f] = static_cast<double>(-socputil_dot_quad(n, l, l));
      for (int i = 1; i < n; ++i) out[f + i] = static_cast<double>(-2 * l[0] * l[i]);
    }
  }
  socputil_jordan_solve(s, s->Lambda, out);
}

double socputil_cone_step(int n, const BarQuad* p, const double* b, const double* t, double tau) {
  if (n <= 0) return kSocpFullStep;
  auto dir = [&](int k) { return t[k] * tau + b[k]; };
  // The boundary quadratic l + m a + g a^2 of p + a d.
  double l = static_cast<double>(p[0] * p[0]);
  // l, m and g are the coefficients of v_0^2 - ||v_bar||^2 along the ray; l is its value at p and
  // is positive when p is inside.
  double m = static_cast<double>(2 * p[0] * static_cast<BarQuad>(dir(0)));
  double g = dir(0) * dir(0);
  for (int i = 1; i < n; ++i) {
    const double di = dir(i);
    l = static_cast<double>(static_cast<BarQuad>(l) - p[i] * p[i]);
    m = static_cast<double>(static_cast<BarQuad>(m) - 2 * p[i] * static_cast<BarQuad>(di));
    g -= di * di;
  }
  const double r = std::fabs(l) * kStepNegligible;
  double alpha;
  if (std::fabs(g) < r && std::fabs(m) < r) return kSocpFullStep;
  // With a negligible g the root formula would divide by almost zero, so the linear crossing is
  // used. For p = (2, 0) and d = (-1, 1), l = 4, m = -4 and g = 0 give alpha = 1.
  if (m < 0 && std::fabs(g) < std::fabs(m) * kStepNegligible) {
    alpha = -l / m;
  } else if (m >= 0 && std::fabs(g) < m * kStepNegligible) {
    return kSocpFullStep;
  } else {
    // Neither coefficient pulls the quadratic down, so it has no crossing at a positive step.
    if (g >= 0 && m > 0) return kSocpFullStep;
    // For negative g this is the positive root, for positive g with negative m the smaller one.
    // For p = (1, 0) and d = (0, 2), l = 1, m = 0 and g = -4 give alpha = 0.5. The clamp at zero
    // keeps a rounded discriminant from yielding NaN.
    alpha = (-m - std::sqrt(std::max(m * m - 4 * g * l, 0.0))) / (2 * g);
  }
  if (!(alpha < kSocpFullStep)) return kSocpFullStep;
  // Back off until the trial point is strictly inside.
  alpha = std::max(alpha, 0.0);
  for (int k = 0; k < kStepTrials; ++k) {
    const double bstep = kStepTrialShare * alpha;
    const double h = static_cast<double>(p[0] + static_cast<BarQuad>(bstep * dir(0)));
    double e = h * h;
    for (int i = 1; i < n; ++i) {
      const double v = static_cast<double>(p[i] + static_cast<BarQuad>(bstep * dir(i)));
      e -= v * v;
    }
    // The test is made on the slightly shorter trial step, but the untrimmed alpha is returned, so
    // it can reach the boundary itself.
    if (e > 0) return alpha;
    alpha *= k == 0 ? 0.99 : (k < 10 ? 0.9 : 0.5);
  }
  return alpha;
}

void socputil_cone_step_lengths(const SocpCones* s, double* alpha_p, double* alpha_d, double tau) {
  for (int c = 0; c < s->NumCones; ++c) {
    const int n = cone_size(s, c);
    if (n <= 0) continue;
    const int h = s->Start[c];
    const double l0 = static_cast<double>(s->Lambda[h]);
    const double dp = s->DxBase[h] + tau * s->DxSlope[h];
    const double dd = s->DzBase[h] + tau * s->DzSlope[h];
    // The head gets its own limit because the boundary quadratic works with squares and cannot
    // tell v_0 from -v_0. With l0 = 2, dp = -4 and a step of 1, the step drops to about 0.5. Both
    // steps are read as well as written, so the caller must set them first.
    if (l0 + *alpha_p * dp < 0) *alpha_p = (l0 - kSocpInsideMargin) / -dp;
    if (l0 + *alpha_d * dd < 0) *alpha_d = (l0 - kSocpInsideMargin) / -dd;
    *alpha_p = std::min(*alpha_p, socputil_cone_step(n, s->Lambda + h, s->DxBase + h, s->DxSlope + h, tau));
    *alpha_d = std::min(*alpha_d, socputil_cone_step(n, s->Lambda + h, s->DzBase + h, s->DzSlope + h, tau));
  }
}

void socputil_cone_jw_products(const ModelData* d, SocpCones* s) {
  std::fill(s->RowWork, s->RowWork + d->NumConstrs, 0.0);
  for (int c = 0; c < s->NumCones; ++c) {
    const std::int64_t lo = s->RowStart[c], hi = s->RowStart[c + 1];
    for (std::int64_t p = lo; p < hi; ++p) s->RowWork[s->RowIndex[p]] = 0.0;
    for (int j = s->Start[c]; j < s->Start[c + 1]; ++j) {
      // J leaves the head's sign alone and negates the tail.
      const double u = static_cast<double>(j == s->Start[c] ? s->W[j] : -s->W[j]);
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
        s->RowWork[d->RowIndex[e]] += d->ColValue[e] * u;
    }
    // The gather also clears the touched rows, so the next cone starts from zero without another
    // pass over all rows. The row list must cover the rows of the cone's columns; a row left out
    // would lose its sum.
    for (std::int64_t p = lo; p < hi; ++p) {
      s->RowOut[p] = s->RowWork[s->RowIndex[p]];
      s->RowWork[s->RowIndex[p]] = 0.0;
    }
  }
}

BarQuad socputil_cone_comp_sum(const SocpCones* s) { return socputil_dot(s->NumEntries, s->X, s->Z); }

void socputil_init_scaling(SocpCones* s) {
  const BarQuad sqrt2 = qsqrt(2);
  for (int c = 0; c < s->NumCones; ++c) {
    const int n = cone_size(s, c);
    if (n <= 0) continue;
    const int f = s->Start[c];
    const double* x = s->X + f;
    const double* z = s->Z + f;
    const BarQuad h = socputil_half_jnorm(n, x);
    const BarQuad l = socputil_half_jnorm(n, z);
    const BarQuad a = socputil_dot(n, x, z);
    // This eta gives eta x and z / eta the same half J-norm. Both norms must be positive, so x and
    // z have to start strictly inside the cone.
    const BarQuad eta = qroot4(l / h);
    const BarQuad t = qsqrt(a + 2 * qsqrt(h * l));
    // The factor u makes w_0^2 - ||w_bar||^2 equal 1. For x = (1, 0) and z = (4, 0), eta = 2, t^2
    // = 8 and u = 1/4, so w = (1, 0) and lambda = (2, 0).
    const BarQuad u = 1 / (t * sqrt2);
    BarQuad* w = s->W + f;
    w[0] = u * (static_cast<BarQuad>(z[0]) / eta + eta * static_cast<BarQuad>(x[0]));
    for (int i = 1; i < n; ++i) w[i] = u * (static_cast<BarQuad>(z[i]) / eta - eta * static_cast<BarQuad>(x[i]));
    socputil_push_interior_quad(n, w);
    s->Eta[c] = eta;
    BarQuad* lam = s->Lambda + f;
    for (int k = 0; k < n; ++k) lam[k] = static_cast<BarQuad>(x[k]);
    // lambda is eta W x, which equals W^-1 z / eta for this scaling, so computing it from x alone
    // is enough.
    apply_scaling(1, n, w, lam, eta);
    socputil_push_interior_quad(n, lam);
    round_lambda(s, f, n);
  }
}

void socputil_update_scaling(SocpCones* s) {
  const BarQuad sqrt2 = qsqrt(2);
  for (int c = 0; c < s->NumCones; ++c) {
    const int n = cone_size(s, c);
    if (n <= 0) continue;
    const int f = s->Start[c];
    const double* x = s->X + f;
    const double* z = s->Z + f;
    BarQuad* w = s->W + f;
    BarQuad* Q = s->Q + f;
    BarQuad* P = s->P + f;
    BarQuad* M = s->M + f;
    BarQuad* R = s->R + f;
    BarQuad* S = s->S + f;
    BarQuad* lam = s->Lambda + f;
    const BarQuad eta = s->Eta[c];
    // The new scaling's size from the two half J-norms.
    const BarQuad jx = socputil_half_jnorm(n, x);
    const BarQuad jz = socputil_half_jnorm(n, z);
    const BarQuad H = qsqrt(jx * jz);
    // rho equals sqrt(jx / jz) and brings z to the size of x. With jx = 8 and jz = 0.5, H = 2, rho
    // = 4 and the new eta is half the old one.
    const BarQuad rho = H / jz;
    const BarQuad a = socputil_dot(n, x, z);
    const BarQuad K = qsqrt(2 * H + a);
    // The new factor multiplies the old one, so X and Z are read in the old scaling's coordinates,
    // unlike in socputil_init_scaling, which builds eta from them alone.
    const BarQuad etaNew = eta * qroot4(jz / jx);
    // J w of the old scaling, normalised.
    Q[0] = sqrt2 * w[0] / eta;
    for (int i = 1; i < n; ++i) Q[i] = -sqrt2 * w[i] / eta;
    socputil_push_interior_quad(n, Q);
    // Taken after the push, so that qn belongs to the Q used below and its root exists.
    const BarQuad qn = socputil_half_jnorm_quad(n, Q);
    // Sum and difference of x and the scaled z.
    P[0] = (x[0] + rho * z[0]) / K;
    // P and M pair x with J z, which is why the signs of their tails are opposite to those of
    // their heads.
    M[0] = x[0] - rho * z[0];
    for (int i = 1; i < n; ++i) {
      P[i] = (x[i] - rho * z[i]) / K;
      M[i] = x[i] + rho * z[i];
    }
    // The new point through the old scaling.
    for (int k = 0; k < n; ++k) S[k] = P[k];
    // This needs the old w and eta, so it must run before either is overwritten below.
    apply_scaling(-1, n, w, S, eta);
    socputil_push_interior_quad(n, S);
    const BarQuad g = socputil_half_jnorm_quad(n, S);
    s->Eta[c] = etaNew;
    // The new w is J S times etaNew / sqrt2, the factor that restores w_0^2 - ||w_bar||^2 = 1; the
    // push then repairs what rounding took away.
    w[0] = etaNew * S[0] / sqrt2;
    for (int i = 1; i < n; ++i) w[i] = -etaNew * S[i] / sqrt2;
    socputil_push_interior_quad(n, w);
    // The scaled point.
    const BarQuad Y = socputil_dot_quad(n, M, Q) / (sqrt2 * S[0] + 2 * qsqrt(g));
    const BarQuad r2 = 2 * qsqrt(rho);
    for (int k = 0; k < n; ++k) R[k] = (M[k] - Y * P[k]) / r2;
    // The head comes straight from K. If x = z = (2, 1), then H = 1.5, a = 5 and K = sqrt(8), so
    // the head is 2, as expected when both points already agree.
    lam[0] = K / sqrt2;
    const BarQuad beta = (sqrt2 * R[0] + Y) / (sqrt2 * Q[0] + 2 * qsqrt(qn));
    for (int i = 1; i < n; ++i) lam[i] = R[i] + beta * Q[i];
    socputil_push_interior_quad(n, lam);
    round_lambda(s, f, n);
  }
}
