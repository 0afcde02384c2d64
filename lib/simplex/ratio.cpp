// The primal ratio tests: Harris two-pass tests for phase two (with column weighting)
// and phase one (by bound code), and the phase-one test over breakpoints of the sum of
// infeasibilities. Basic values move as x_i - theta alpha_i; values are measured from
// the lower bound (absolute at code 'F').
#include "simplex/ratio.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The entries of a column: a dense one over the m positions, or its stored entries.
// An entry's index k is the result of a ratio test; its position is pos(k).
template <class Real>
struct Entries {
  const SparseVector<Real>& col;
  int count;
  bool dense;
  Entries(const SparseVector<Real>& c, int m) : col(c), count(c.Count < 0 ? m : c.Count), dense(c.Count < 0) {}
  int pos(int k) const { return dense ? k : col.Index[k]; }
  double abs_value(int k) const { return static_cast<double>(real_abs(col.Value[k])); }
};

// Relaxed-bound pass result shared by the two Harris tests: with no candidate the
// entering variable runs to its own bound u (a bound flip) or, u infinite, unblocked.
// Every candidate lies below u, so a candidate always means a pivot, even when the
// smallest ratio is within a hair of u.
inline int harris_no_block(double u, double inf, double* theta, double* pivot) {
  *theta = u < inf ? u : inf;
  *pivot = 0.0;
  return -1;
}

// Records (k, q) when q lies below the running bound b and lowers b to the relaxed t.
inline void harris_record(int k, double q, double t, double& b, int& nc, int* candPos, double* candRatio) {
  if (q < b) {
    candPos[nc] = k;
    candRatio[nc] = q;
    ++nc;
    b = std::min(b, t);
  }
}

// Second pass: among the candidates with ratio <= b the largest weighted pivot, the
// first one on ties.
template <class Real, class Weight>
int harris_choose(const Entries<Real>& e, int nc, const int* candPos, const double* candRatio, double b,
                  Weight&& weight, double* theta, double* pivot) {
  int best = -1;
  double bestScore = -1.0;
  for (int c = 0; c < nc; ++c) {
    if (!(candRatio[c] <= b)) continue;
    const int k = candPos[c];
    const double score = e.abs_value(k) * weight(k);
    if (score > bestScore) {
      bestScore = score;
      best = c;
    }
  }
  if (best < 0) {  // cannot happen for tau >= 0: the candidate that set b has q <= b
    *theta = candRatio[0];
    *pivot = e.abs_value(candPos[0]);
    return candPos[0];
  }
  *theta = candRatio[best];
  *pivot = e.abs_value(candPos[best]);
  return candPos[best];
}

}  // namespace

template <class Real>
int ratio_primal_two_pass(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                          double tau, double piv, double inf, double u, int weightCols, const int* colLen,
                          const int* header, int* candPos, double* candRatio, double* theta, double* pivot) {
  const Entries<Real> e(col, m);
  const Real rtau = Real(tau);
  double b = u;
  int nc = 0;
  for (int k = 0; k < e.count; ++k) {
    const Real a = col.Value[k];
    const int i = e.pos(k);
    const char c = code[i];
    if (a > Real(piv) && c != 'F' && c != 'G' && c != 'C') {
      harris_record(k, static_cast<double>(x[i] / a), static_cast<double>((x[i] + rtau) / a), b, nc, candPos,
                    candRatio);
    } else if (a < Real(-piv) && r[i] < inf && c != 'C') {
      const Real d = x[i] - Real(r[i]);
      harris_record(k, static_cast<double>(d / a), static_cast<double>((d - rtau) / a), b, nc, candPos, candRatio);
    }
  }
  if (nc == 0 || b >= inf) return harris_no_block(u, inf, theta, pivot);
  // Long columns are preferred as pivots: they would otherwise stay basic and keep
  // the factor dense.
  auto weight = [&](int k) {
    if (weightCols <= 0 || !colLen || !header) return 1.0;
    const int j = header[e.pos(k)];
    if (j < 0 || j >= weightCols) return 1.0;
    const int len = colLen[j];
    return len - 1 > 10 ? 2.0 : 1.0 + (len - 1) / 10.0;
  };
  return harris_choose(e, nc, candPos, candRatio, b, weight, theta, pivot);
}

template <class Real>
int ratio_primal_by_status(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                           double tau, double piv, double inf, double u, int* candPos, double* candRatio,
                           double* theta, double* pivot) {
  const Entries<Real> e(col, m);
  const Real rtau = Real(tau);
  double b = u;
  int nc = 0;
  for (int k = 0; k < e.count; ++k) {
    const Real a = col.Value[k];
    const int i = e.pos(k);
    const char c = code[i];
    if (a > Real(piv)) {
      // Falling: an 'A' variable blocks at the upper bound it violates, a feasible one
      // at its lower bound; 'B' and 'F' never block.
      if (c == 'A' || c == 'C') {
        const Real d = x[i] - Real(r[i]);
        harris_record(k, static_cast<double>(d / a), static_cast<double>((d + rtau) / a), b, nc, candPos, candRatio);
      } else if (c == 'L' || c == 'N' || c == 'U' || c == 'X') {
        harris_record(k, static_cast<double>(x[i] / a), static_cast<double>((x[i] + rtau) / a), b, nc, candPos,
                      candRatio);
      }
    } else if (a < Real(-piv)) {
      // Rising: a 'B' variable blocks at the lower bound it violates, a feasible one
      // at a finite upper bound; 'A' and 'F' never block.
      if (c == 'B') {
        harris_record(k, static_cast<double>(x[i] / a), static_cast<double>((x[i] - rtau) / a), b, nc, candPos,
                      candRatio);
      } else if (((c == 'L' || c == 'N') && r[i] < inf) || c == 'U' || c == 'X' || c == 'G') {
        const Real d = x[i] - Real(r[i]);
        harris_record(k, static_cast<double>(d / a), static_cast<double>((d - rtau) / a), b, nc, candPos, candRatio);
      }
    }
  }
  if (nc == 0 || b >= inf) return harris_no_block(u, inf, theta, pivot);
  return harris_choose(e, nc, candPos, candRatio, b, [](int) { return 1.0; }, theta, pivot);
}

template <class Real>
int ratio_primal_phase_one(int m, const SparseVector<Real>& col, const Real* x, const double* r, const char* code,
                           double tau, double piv, double inf, double u, int* breakRow, double* breakValue,
                           double* theta, double* pivot, double* work) {
  const Entries<Real> e(col, m);
  double ops = e.count;

  // 1. The slope of the sum of infeasibilities at theta = 0 and the breakpoints below u
  // at which it changes (each crossing adds |alpha_i|).
  double s = 0.0, z = 0.0;
  int nb = 0;
  auto add = [&](int k, Real v) {
    const double t = static_cast<double>(v);
    if (t < u) {
      breakRow[nb] = k;
      breakValue[nb] = t;
      ++nb;
    }
  };
  for (int k = 0; k < e.count; ++k) {
    const Real a = col.Value[k];
    if (!(real_abs(a) > Real(piv))) continue;
    const int i = e.pos(k);
    const double ad = static_cast<double>(a);
    const char c = code[i];
    if (a > Real(0)) {
      switch (c) {
        case 'A':
          add(k, (x[i] - Real(r[i])) / a);  // becomes feasible
          add(k, x[i] / a);                 // reaches its lower bound
          s -= ad;
          break;
        case 'C':
          add(k, (x[i] - Real(r[i])) / a);  // becomes feasible; no lower bound to reach
          s -= ad;
          break;
        case 'B': s += ad; break;
        case 'L':
        case 'X': z += ad; break;
        case 'N':
        case 'U': add(k, x[i] / a); break;
        default: break;
      }
    } else {
      switch (c) {
        case 'A':
        case 'C': s -= ad; break;
        case 'B':
          add(k, x[i] / a);  // becomes feasible
          if (r[i] < inf) add(k, (x[i] - Real(r[i])) / a);  // reaches its upper bound
          s += ad;
          break;
        case 'L':
        case 'N':
        case 'G':
          if (r[i] < inf) add(k, (x[i] - Real(r[i])) / a);
          break;
        case 'U':
        case 'X': z -= ad; break;
        default: break;
      }
    }
  }
  s += z;

  auto finish = [&](int result) {
    if (work) *work += ops;
    return result;
  };
  auto run_to_own_bound = [&]() {
    *theta = std::min(u, inf);
    *pivot = 0.0;
    return finish(-1);
  };

  // 2.-3. The breakpoint g at which the slope turns non-negative, by repeated
  // partitioning of the breakpoint list around its first element: the part below the
  // pivot is entered only when crossing all of it would already turn the slope.
  if (nb == 0 && s < 0) return run_to_own_bound();
  double g = 0.0;
  int gEntry = -1;
  if (s < 0) {
    int lo = 0, hi = nb;
    while (lo < hi) {
      const double p = breakValue[lo];
      int store = lo + 1;
      double below = 0.0;
      for (int k = lo + 1; k < hi; ++k) {
        if (breakValue[k] < p) {
          std::swap(breakValue[k], breakValue[store]);
          std::swap(breakRow[k], breakRow[store]);
          below += e.abs_value(breakRow[store]);
          ++store;
        }
      }
      ops += hi - lo;
      const int at = store - 1;
      std::swap(breakValue[lo], breakValue[at]);
      std::swap(breakRow[lo], breakRow[at]);
      if (s + below >= 0) {
        hi = at;
        continue;
      }
      s += below + e.abs_value(breakRow[at]);
      if (s >= 0) {
        gEntry = breakRow[at];
        g = p;
        break;
      }
      lo = at + 1;
    }
    if (gEntry < 0) {
      // Rounding of the partial sums may leave the turn at the pivot that bounded the
      // last part entered. With no such bound the slope stays negative up to u; with u
      // infinite every breakpoint was taken and the exact slope beyond the last one is
      // not negative (each entry gives back at least what it took), so the turn is
      // there: the last pivot crossed, the largest breakpoint.
      if (hi < nb) {
        gEntry = breakRow[hi];
        g = breakValue[hi];
      } else if (u < inf) {
        return run_to_own_bound();
      } else {
        gEntry = breakRow[nb - 1];
        g = breakValue[nb - 1];
      }
    }
  }
  if (u < inf && u <= g) {
    *theta = u;
    *pivot = 0.0;
    return finish(-1);
  }

  // 4. The leaving variable: among the entries that reach a bound at g (within tau/2),
  // the largest |alpha_i|, the first on ties.
  const Real rg = Real(g), half = Real(tau / 2);
  int best = -1;
  double bestAbs = 0.0;
  Real bestDist = 0;
  for (int k = 0; k < e.count; ++k) {
    const Real a = col.Value[k];
    if (!(real_abs(a) > Real(piv))) continue;
    const int i = e.pos(k);
    const char c = code[i];
    const Real lower = x[i], upper = x[i] - Real(r[i]);  // distances to the two bounds
    Real d1 = 0, d2 = 0;
    int nd = 0;
    if (a > Real(0)) {
      if (c == 'A') {
        d1 = upper;
        d2 = lower;
        nd = 2;
      } else if (c == 'C') {
        d1 = upper;
        nd = 1;
      } else if (c == 'L' || c == 'N' || c == 'U' || c == 'X') {
        d1 = lower;
        nd = 1;
      }
    } else {
      if (c == 'B') {
        d1 = lower;
        nd = 1;
        if (r[i] < inf) {
          d2 = upper;
          nd = 2;
        }
      } else if (((c == 'L' || c == 'N') && r[i] < inf) || c == 'U' || c == 'X' || c == 'G') {
        d1 = upper;
        nd = 1;
      }
    }
    if (nd == 0) continue;
    Real d;
    if (real_abs(d1 - rg * a) < half)
      d = d1;
    else if (nd == 2 && real_abs(d2 - rg * a) < half)
      d = d2;
    else
      continue;
    const double aa = e.abs_value(k);
    if (aa > bestAbs) {
      bestAbs = aa;
      best = k;
      bestDist = d;
    }
  }
  ops += e.count;
  if (best >= 0) {
    *theta = static_cast<double>(bestDist / col.Value[best]);
    *pivot = bestAbs;
    return finish(best);
  }
  if (gEntry >= 0) {
    // The entry whose breakpoint is g missed the window only through rounding.
    *theta = g;
    *pivot = e.abs_value(gEntry);
    return finish(gEntry);
  }
  // The slope is not negative at 0 and nothing sits at a bound: the step cannot lower
  // the sum of infeasibilities, so no bound may be crossed. The test by bound code
  // gives the longest step that keeps every variable where its bounds allow.
  const int k = ratio_primal_by_status(m, col, x, r, code, tau, piv, inf, u, breakRow, breakValue, theta, pivot);
  return finish(k);
}

#define RATIO_INSTANTIATE(R)                                                                                      \
  template int ratio_primal_two_pass<R>(int, const SparseVector<R>&, const R*, const double*, const char*, double, \
                                        double, double, double, int, const int*, const int*, int*, double*,        \
                                        double*, double*);                                                         \
  template int ratio_primal_by_status<R>(int, const SparseVector<R>&, const R*, const double*, const char*,        \
                                         double, double, double, double, int*, double*, double*, double*);         \
  template int ratio_primal_phase_one<R>(int, const SparseVector<R>&, const R*, const double*, const char*,       \
                                         double, double, double, double, int*, double*, double*, double*, double*);
RATIO_INSTANTIATE(double)
RATIO_INSTANTIATE(Quad)
#undef RATIO_INSTANTIATE
