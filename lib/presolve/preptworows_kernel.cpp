// The two-row bound kernel: the range of sum c x over a box subject to one constraint
// sum d x >= beta, solved exactly as a fractional knapsack. Every column starts at its
// cheapest bound; the open requirement is then bought from the items in ratio order,
// found by a weighted selection (repeated partition around the first item of the
// range), not by a sort. The wrappers read a row with a sense.
#include <algorithm>
#include <cmath>

#include "presolve/preptworows.h"
#include "runtime/misc_numeric.h"
#include "runtime/timer.h"

namespace {

constexpr double kInfValue = 1e100;
// Weights above this count as infinite.
constexpr double kInfWeight = 5e99;
// Requirements below this are met.
constexpr double kMet = 1e-10;
// Coefficients at or below this are treated as zero by the wrappers.
constexpr double kTiny = 1e-13;
// Bounds at or beyond this magnitude are infinite for the wrappers' own terms.
constexpr double kHugeBound = 1e30;

void charge(PresolveWork* w, double units) {
  if (w && w->work_counter) w->work_counter->work += units * w->work_weight;
}

// Minimum of sum (s c) x subject to sum d x >= beta over the box; items go into ratio[]
// and weight[] (n slots each). -1e100 unbounded below, +1e100 infeasible.
double minimum(PresolveWork* w, int n, const double* c, const double* d, const int* idx, const double* lb,
               const double* ub, double s, double beta, double L, double* ratio, double* weight) {
  double t = 0, b = beta, v = 0;
  int m = 0;
  bool unbounded = false;
  for (int p = 0; p < n && !unbounded; ++p) {
    const double cc = s * c[p], dd = d[p];
    if (cc == 0 && dd == 0) continue;
    const double l = lb[idx[p]], u = ub[idx[p]];
    const bool linf = l <= -L, uinf = u >= L;
    // Column at x contributes cc x to t and dd x to the requirement.
    auto start = [&](double x) {
      t += cc * x;
      b -= dd * x;
    };
    if (cc >= 0 && dd > 0) {
      if (!linf) {
        start(l);
        ratio[m] = cc / dd;
        weight[m++] = uinf ? kInfValue : (u - l) * dd;
      } else if (uinf) {
        if (cc > 0) unbounded = true;
        else {  // costless and unlimited: the requirement can always be met for free
          ratio[m] = 0;
          weight[m++] = kInfValue;
        }
      } else {
        start(u);
        v = std::max(v, cc / dd);
      }
    } else if (cc <= 0 && dd < 0) {
      if (!uinf) {
        start(u);
        ratio[m] = cc / dd;
        weight[m++] = linf ? kInfValue : (u - l) * -dd;
      } else if (linf) {
        if (cc < 0) unbounded = true;
        else {
          ratio[m] = 0;
          weight[m++] = kInfValue;
        }
      } else {
        start(l);
        v = std::max(v, cc / dd);
      }
    } else if (cc > 0) {  // dd <= 0: the lower bound is cheapest and eases the constraint
      if (linf) unbounded = true;
      else start(l);
    } else {  // cc < 0, dd >= 0
      if (uinf) unbounded = true;
      else start(u);
    }
  }
  charge(w, 7.0 * n);
  if (unbounded) return -kInfValue;
  if (v > 0) {
    // Items cheaper than the multiplier the unlimited columns set are used whole.
    int keep = 0;
    for (int k = 0; k < m; ++k) {
      if (ratio[k] <= v && !(weight[k] > kInfWeight && ratio[k] == v)) {
        if (weight[k] > kInfWeight) return -kInfValue;
        b -= weight[k];
        t += ratio[k] * weight[k];
      } else {
        ratio[keep] = ratio[k];
        weight[keep++] = weight[k];
      }
    }
    charge(w, 2.0 * m);
    m = keep;
    if (b < kMet) return t + v * b;
  }
  if (b < kMet) return t;
  // Weighted selection of the split item.
  int lo = 0, hi = m;
  double need = b, acc = 0;
  while (lo < hi) {
    const double pivot = ratio[lo];
    // Three-way partition of [lo, hi): < pivot, == pivot, > pivot.
    int lt = lo, i = lo, gt = hi;
    while (i < gt) {
      if (ratio[i] < pivot) {
        std::swap(ratio[i], ratio[lt]);
        std::swap(weight[i++], weight[lt++]);
      } else if (ratio[i] > pivot) {
        --gt;
        std::swap(ratio[i], ratio[gt]);
        std::swap(weight[i], weight[gt]);
      } else {
        ++i;
      }
    }
    charge(w, 2.0 * (hi - lo));
    double wl = 0;
    for (int k = lo; k < lt; ++k) wl += weight[k];
    if (wl >= need) {
      hi = lt;
      continue;
    }
    for (int k = lo; k < lt; ++k) acc += ratio[k] * weight[k];
    need -= wl;
    double we = 0;
    for (int k = lt; k < gt; ++k) we += weight[k];
    if (we >= need) return t + acc + pivot * need;
    acc += pivot * we;
    need -= we;
    lo = gt;
  }
  if (need > kMet) return kInfValue;
  return t + acc;
}

}  // namespace

void preptworows_two_row_kernel(PresolveWork* w, int n, const double* c, const double* d, const int* idx,
                                const double* lb, const double* ub, double* weight, double beta, double L,
                                double* ratio, int f, double* out_max, double* out_min) {
  // The minimum uses the front of the scratch, the maximum the back.
  const double mn = minimum(w, n, c, d, idx, lb, ub, 1.0, beta, L, ratio, weight);
  const double mx = minimum(w, n, c, d, idx, lb, ub, -1.0, beta, L, ratio + (f - n), weight + (f - n));
  *out_min = mn;
  *out_max = mx >= kInfValue ? -kInfValue : mx <= -kInfValue ? kInfValue : -mx;
}

void preptworows_range_under_row(PresolveWork* w, int n, const int* idx, const double* c, const double* a,
                                 double* sc, double* sd, int* sidx, double beta, double s, double L,
                                 const double* lb, const double* ub, double* weight, double* ratio, int f,
                                 double* out_max, double* out_min) {
  double b = -s * beta;
  double g = 0, h = 0;
  int m = 0;
  for (int p = 0; p < n; ++p) {
    const int j = idx[p];
    const double cj = c[p], dj = -s * a[p];
    if (std::fabs(cj) <= kTiny) {
      if (std::fabs(dj) <= kTiny) continue;
      const double x = dj > 0 ? ub[j] : lb[j];
      if (std::fabs(x) >= kHugeBound) b = -kInfValue;
      else if (b > -kInfValue) b -= dj * x;
    } else if (std::fabs(dj) <= kTiny) {
      const double xmin = cj > 0 ? lb[j] : ub[j], xmax = cj > 0 ? ub[j] : lb[j];
      if (std::fabs(xmin) >= kHugeBound) g = -kInfValue;
      else if (g > -kInfValue) g += cj * xmin;
      if (std::fabs(xmax) >= kHugeBound) h = kInfValue;
      else if (h < kInfValue) h += cj * xmax;
    } else {
      sc[m] = cj;
      sd[m] = dj;
      sidx[m++] = j;
    }
  }
  charge(w, 6.0 * n);
  if (b <= -kInfValue) {
    double work = 0;
    const double lo = misc_row_min_activity(m, sidx, sc, lb, ub, &work, 1.0);
    const double hi = misc_row_min_activity(m, sidx, sc, lb, ub, &work, -1.0);
    charge(w, work);
    *out_min = (g <= -kInfValue || lo <= -kInfValue) ? -kInfValue : g + lo;
    *out_max = (h >= kInfValue || hi <= -kInfValue) ? kInfValue : h - hi;
    return;
  }
  if (g <= -kInfValue && h >= kInfValue) {
    *out_min = -kInfValue;
    *out_max = kInfValue;
    return;
  }
  double kmax = 0, kmin = 0;
  preptworows_two_row_kernel(w, m, sc, sd, sidx, lb, ub, weight, b, L, ratio, f, &kmax, &kmin);
  *out_min = (g <= -kInfValue || kmin <= -kInfValue) ? -kInfValue : g + kmin;
  *out_max = (h >= kInfValue || kmax >= kInfValue) ? kInfValue : h + kmax;
  // An infeasible constraint stays visible through the kernel's crossed results.
  if (kmin >= kInfValue) *out_min = kInfValue;
  if (kmax <= -kInfValue) *out_max = -kInfValue;
}

void preptworows_pair_helper(PresolveWork* w, int n, const int* idx, const double* c, const double* a, char sense,
                             double* sc, double* sd, double beta, double L, int* sidx, const double* lb,
                             const double* ub, double* weight, double* ratio, int f, double* out_max,
                             double* out_min) {
  double mx = kInfValue, mn = -kInfValue;
  if (sense == '<' || sense == '=') {
    double x = 0, y = 0;
    preptworows_range_under_row(w, n, idx, c, a, sc, sd, sidx, beta, 1.0, L, lb, ub, weight, ratio, f, &x, &y);
    mx = std::min(mx, x);
    mn = std::max(mn, y);
  }
  if (sense == '>' || sense == '=') {
    double x = 0, y = 0;
    preptworows_range_under_row(w, n, idx, c, a, sc, sd, sidx, beta, -1.0, L, lb, ub, weight, ratio, f, &x, &y);
    mx = std::min(mx, x);
    mn = std::max(mn, y);
  }
  *out_max = mx;
  *out_min = mn;
}
