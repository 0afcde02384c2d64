// The error-bounded breakpoints of the piecewise-linear form of a function constraint's
// function (the function itself is evaluated by model/gcfunc.cpp).
//
// The breakpoint search works piece by piece. On a convex stretch the band at a point
// x with value v is [v - E, v], on a concave one [v, v + E]. From the band's far end a
// line is laid tangent to f and then extended as far as f stays within E of it; the
// piece ends there, or at the next break (inflection or pole), where the side of the
// curvature is looked at again. Interpolating the recorded values then stays within E
// of f: the line and f differ by at most E, and the recorded values lie within the
// bands at the ends.
#include "presolve/gcpwl.h"

#include <algorithm>
#include <cmath>

#include "model/gcfunc.h"
#include "model/genconstrs.h"
#include "presolve/preputil_ops.h"

namespace {

// Points are polled for limits every this many.
constexpr std::int64_t kPollEvery = 10000;
// Upper bound on the trials of one search; each halves an interval or doubles a step.
constexpr int kMaxTrials = 400;

// The state of one breakpoint search.
struct PwlSearch {
  SolverEnv* env;
  PresolveWork* work;
  std::uint32_t type;
  int n;
  const double* p;
  double a;
  int relative;
  double ratio;
  double err;   // the error that the bands use (divided for ratio >= 0)
  double step;  // the minimum step
  double upper;
  double* xs;
  double* ys;
  std::int64_t count = 0;
  int small_steps = 0;

  double f(double x) const { return genconstrs_func_value(type, n, p, x, a); }
  double f1(double x) const { return genconstrs_func_deriv1(type, n, p, x, a); }
  double f2(double x) const { return genconstrs_func_deriv2(type, n, p, x, a); }
  double band(double v) const { return relative ? err * std::max(1.0, std::fabs(v)) : err; }
  int side(double x) const { return f2(x) >= 0 ? 1 : -1; }
  // The value recorded at a point with function value v and band [lo, hi].
  double value(double v, double lo, double hi) const { return ratio < 0 ? v : ratio * hi + (1.0 - ratio) * lo; }
  void fresh(int c, double v, double* lo, double* hi) const {
    *lo = c > 0 ? v - band(v) : v;
    *hi = c > 0 ? v : v + band(v);
  }

  int record(double x, double y) {
    if (xs) {
      xs[count] = x;
      ys[count] = y;
    }
    ++count;
    if (work && count % kPollEvery == 0) {
      if (int rc = preputil_progress_log(env, work); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, work); rc != 0) return rc;
    }
    return 0;
  }
};

// The next break within [x, u]: a break at or beyond u (a cubic's or quartic's
// inflection may lie there) is none.
double break_within(std::uint32_t type, int n, const double* p, int* kind, double x, double u) {
  const double b = genconstrs_func_next_break(type, n, p, kind, x, u);
  if (b >= u - kFuncBreakGap && *kind == kBreakInflection) {
    *kind = kBreakNone;
    return u;
  }
  return std::min(b, u);
}

}  // namespace

int genconstrs_func_pwl_points(SolverEnv* env, PresolveWork* work, std::uint32_t type, int n, const double* p,
                               int relative, double* x_out, double* y_out, double a, double ratio, double error,
                               double lower, double upper, std::int64_t* count, int* small_steps) {
  PwlSearch s{env, work, type, n, p, a, relative, ratio, error, 0.0, upper, x_out, y_out};
  if (!x_out || !y_out) s.xs = s.ys = nullptr;
  *count = 0;
  if (small_steps) *small_steps = 0;
  s.step = std::max({(upper - lower) / 1e6, 1e-5, error});
  if (ratio >= 0) s.err = error / std::max(ratio, 1.0 - ratio);

  int kind = kBreakNone;
  double start = lower;
  double B = break_within(type, n, p, &kind, lower, upper);
  if (B <= lower + kFuncBreakGap) {
    if (kind == kBreakNone || kind == kBreakUnknown) return 0;
    start = kind == kBreakPole ? B + 2.0 * kFuncPoleGap : B;
    B = break_within(type, n, p, &kind, start + 1e-10, upper);
    if (B <= start + kFuncBreakGap) return 0;
  }
  int c = s.side(start + 1e-6);
  double x = start, fx = s.f(x), lo, hi;
  s.fresh(c, fx, &lo, &hi);
  double r = std::max(0.01, s.step);

  for (;;) {
    if (int rc = s.record(x, s.value(fx, lo, hi)); rc != 0) return rc;
    if (x >= upper - kFuncBreakGap) break;

    // Tangent from the band's far end at x to f, searched in (x, Bp]. Bp is the next
    // break, or an inflection the search finds on the way when the shape is unknown.
    double Bp = B;
    const double far = c > 0 ? lo : hi;
    auto slope = [&](double t) { return (s.f(t) - far) / (t - x); };
    double w = x, O = Bp, T = std::min(x + r, (x + Bp) / 2.0), S = 0.0;
    bool agreed = false, inflection = false;
    for (int trial = 0; trial < kMaxTrials; ++trial) {
      if (O - w <= kFuncBreakGap || O <= x + s.step) break;
      const double d1 = s.f1(T);
      if (kind == kBreakUnknown && s.side(T) != c) {
        if (std::fabs(s.f2(T)) < 1e-6) {
          inflection = true;
          break;
        }
        // The side changes in (w, T): the inflection found by bisection ends the piece.
        double a0 = w, a1 = T;
        for (int k = 0; k < 60 && a1 - a0 > 1e-12; ++k) {
          const double mid = (a0 + a1) / 2.0;
          (s.side(mid) == c ? a0 : a1) = mid;
        }
        Bp = O = std::max(a0, x + 1e-9);
        T = (w + O) / 2.0;
        continue;
      }
      S = slope(T);
      const double tol = std::fabs(d1) < 0.001 ? 1e-9 : 1e-6 * std::fabs(d1);
      const double gap = c * (S - d1);
      if (gap > tol) {  // near side: the touching point lies further on
        const double next = T + std::min((O - T) / 2.0, 2.0 * (T - w));
        w = T;
        T = next;
      } else if (gap < -tol) {  // far side
        O = T;
        T = (w + T) / 2.0;
      } else {
        agreed = true;
        break;
      }
    }
    // Trials that closed in on a touching point without meeting the slope take the
    // last near-side trial.
    if (!agreed && !inflection && O < Bp - kFuncBreakGap && O - w <= kFuncBreakGap && w > x + s.step) {
      T = w;
      S = slope(T);
      agreed = true;
    }

    double X, nlo, nhi;
    bool is_break;
    if (agreed && T < Bp - kFuncBreakGap) {
      // Extend the line beyond the touching point while f stays within the band.
      auto line = [&](double t) { return far + S * (t - x); };
      auto dev = [&](double t) { return c * (s.f(t) - line(t)); };
      double I = T, O2 = Bp, Xt = std::min(Bp, 2.0 * T - x);
      for (int trial = 0; trial < kMaxTrials && O2 - I > kFuncBreakGap; ++trial) {
        if (kind == kBreakUnknown && s.side(Xt) != c) {
          if (std::fabs(s.f2(Xt)) < 1e-6) {
            I = Xt;
            break;
          }
          O2 = Xt;
          Xt = (I + Xt) / 2.0;
          continue;
        }
        const double d = dev(Xt), e = s.band(s.f(Xt));
        if (d <= e && d >= e - std::min(1e-6, 0.01 * e)) {
          I = Xt;
          break;
        }
        if (d < e) {
          const double next = Xt + std::min((O2 - Xt) / 2.0, 2.0 * (Xt - I));
          I = Xt;
          Xt = next;
        } else {
          O2 = Xt;
          Xt = (I + Xt) / 2.0;
        }
      }
      X = I;
      r = T - x;
      is_break = X >= Bp - kFuncBreakGap;
      if (is_break) X = Bp;
      const double fX = s.f(X), lX = line(X);
      nlo = c > 0 ? std::min(lX, fX) : fX;
      nhi = c > 0 ? fX : std::max(lX, fX);
    } else {
      X = inflection ? T : (O <= x + s.step ? x + s.step : Bp);
      if (X >= Bp - kFuncBreakGap) X = Bp;
      const double fX = s.f(X);
      if (X <= x + s.step) {
        // Only a far-side trial within the minimum step means the error forced it.
        if (O < Bp - kFuncBreakGap && !inflection) s.small_steps = 1;
        s.fresh(c, fX, &nlo, &nhi);
        is_break = X == Bp || inflection;
      } else {
        nlo = nhi = fX;
        is_break = true;
      }
    }

    double fX = s.f(X);
    if (is_break && X < upper - kFuncBreakGap) {
      const bool pole = kind == kBreakPole && X == B;
      B = break_within(type, n, p, &kind, X + 1e-6, upper);
      const bool flip = s.side(X + 1e-6) != c;
      if (pole || (flip && ratio >= 0)) {
        if (int rc = s.record(X, s.value(fX, nlo, nhi)); rc != 0) return rc;
        if (pole) {
          X += 2.0 * kFuncPoleGap;
          fX = s.f(X);
        }
        if (flip) c = -c;
        s.fresh(c, fX, &nlo, &nhi);
      } else if (flip) {
        // On the curve (ratio < 0) the new side starts from its own fresh band; the old
        // band's far end would lie on the curve and leave no room for a tangent.
        c = -c;
        s.fresh(c, fX, &nlo, &nhi);
      }
    }
    x = X;
    fx = fX;
    lo = nlo;
    hi = nhi;
  }
  *count = s.count;
  if (small_steps) *small_steps = s.small_steps;
  return 0;
}
