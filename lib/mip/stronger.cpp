/*
 * Tightens one row a x <= b in place and, separately, reads bound changes off a row. Row wraps the
 * caller's arrays and caches the least and largest activity, so a rule that rewrites coefficients
 * has to call reset() before either is read again. Strengthening goes from cheap to costly:
 * redundancy test, clean-up, exact subset sums on short 0/1 rows, sweeps of general rules, then a
 * divisor and a cover step. Propagation works from the least activity over the global domain and
 * sends its changes to that domain or to a node.
 */
#include "mip/stronger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/boundset.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kRowBdStrength = param_row("QUOR_PAR_MIPBDSTRENGTH");
constexpr int kRowKnapLiftLen = param_row("QUOR_PAR_PREKNAPLIFTLEN");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Lies outside the -1e100 and 1e100 that the activity methods store for an unbounded row, so a
// cached infinite result is not taken for a missing one.
constexpr double kNotComputed = 1e101;
constexpr double kInf = 1e30;

// The row being strengthened with its cached activity bounds.
struct Row {
  SolverEnv* env;
  int* n;
  int* idx;
  double* a;
  double* b;
  const double* lb;
  const double* ub;
  const char* vt;
  double* work;
  double minact = kNotComputed;
  double maxact = kNotComputed;
  int continuous = -1;  // -1 not yet known

  int len() const { return *n; }
  double lo(int p) const {
    const int j = idx[p];
    return vt[j] == 'S' || vt[j] == 'N' ? std::min(0.0, lb[j]) : lb[j];
  }
  double hi(int p) const {
    const int j = idx[p];
    return vt[j] == 'S' || vt[j] == 'N' ? std::max(0.0, ub[j]) : ub[j];
  }
  bool integer(int p) const { return vt[idx[p]] != 'C' && vt[idx[p]] != 'S'; }
  void add_work(double units) const {
    if (work) *work += units * len();
  }
  void reset() { minact = maxact = kNotComputed; }
  // One infinite bound among the minimising ones makes the whole result -1e100. For 2x - 3y with x
  // in [0,4] and y in [0,5] this gives 0 - 15 = -15, and max_activity() gives 8. b plays no part,
  // so changing b alone needs no reset().
  double min_activity() {
    if (minact == kNotComputed) {
      double s = 0;
      for (int p = 0; p < len(); ++p) {
        if (a[p] == 0) continue;
        const double v = a[p] > 0 ? lo(p) : hi(p);
        if (std::fabs(v) >= kInf) {
          s = -1e100;
          break;
        }
        s += a[p] * v;
      }
      minact = s;
      add_work(3);
    }
    return minact;
  }
  double max_activity() {
    if (maxact == kNotComputed) {
      double s = 0;
      for (int p = 0; p < len(); ++p) {
        if (a[p] == 0) continue;
        const double v = a[p] > 0 ? hi(p) : lo(p);
        if (std::fabs(v) >= kInf) {
          s = 1e100;
          break;
        }
        s += a[p] * v;
      }
      maxact = s;
      add_work(3);
    }
    return maxact;
  }
  bool has_continuous() {
    if (continuous < 0) {
      continuous = 0;
      for (int p = 0; p < len() && !continuous; ++p) continuous = integer(p) ? 0 : 1;
      add_work(2);
    }
    return continuous == 1;
  }
  // Drops the entries whose coefficient is at most tol in magnitude (no change to b).
  bool drop_zeros(double tol) {
    // k never passes p, so nothing unread is overwritten. The activities are reset only when an
    // entry went: a caller that also changed kept coefficients must reset them itself.
    int k = 0;
    for (int p = 0; p < len(); ++p)
      if (std::fabs(a[p]) > tol) {
        idx[k] = idx[p];
        a[k++] = a[p];
      }
    const bool dropped = k != len();
    *n = k;
    if (dropped) reset();
    continuous = -1;
    return dropped;
  }
  // Sum of coefficient times the bound that maximises its term (the largest activity
  // over finite bounds), used to place b after the coefficients were rewritten.
  double max_terms() const {
    double s = 0;
    for (int p = 0; p < len(); ++p) s += a[p] * (a[p] > 0 ? hi(p) : lo(p));
    return s;
  }
  double min_terms() const {
    double s = 0;
    for (int p = 0; p < len(); ++p) s += a[p] * (a[p] > 0 ? lo(p) : hi(p));
    return s;
  }
};

// Entries without effect go, their least contribution moving into b.
bool clean_row(Row& r) {
  const int n = r.len();
  int k = 0;
  bool removed = false;
  for (int p = 0; p < n; ++p) {
    const double a = r.a[p];
    const double range = r.hi(p) - r.lo(p);
    if (std::fabs(a) < 1e-10) {
      removed = true;
      continue;
    }
    // A fixed column is a constant: 3x with x fixed at 2 turns b = 10 into 4. The factor n in the
    // second test keeps the total shift from all entries it drops below 1e-8.
    if (range < 1e-10 || std::fabs(a) * range * n < 1e-8) {
      *r.b -= a > 0 ? a * r.lo(p) : a * r.hi(p);
      removed = true;
      continue;
    }
    r.idx[k] = r.idx[p];
    r.a[k++] = a;
  }
  *r.n = k;
  r.add_work(4);
  if (removed) {
    r.reset();
    r.continuous = -1;
  }
  return removed;
}

bool all_binary01(Row& r) {
  if (r.has_continuous()) return false;
  for (int p = 0; p < r.len(); ++p)
    if (r.lo(p) != 0.0 || r.hi(p) != 1.0) return false;
  return true;
}

// Sorted distinct sums (within 1e-10) of the given magnitudes up to cap; out must hold
// 2^count entries, tmp as many.
int subset_sums(const double* h, int count, double cap, double* out, double* tmp) {
  // Merges the ascending list with the same list shifted by v, once per magnitude. With magnitudes
  // 2 and 3 and cap 4 it goes {0}, {0, 2}, {0, 2, 3}; the 5 is cut by the cap. 0 always stays in
  // the list, so the size is at least 1.
  int size = 1;
  out[0] = 0;
  for (int q = 0; q < count; ++q) {
    const double v = h[q];
    if (v <= 1e-13) continue;
    int x = 0, y = 0, t = 0;
    while (x < size || y < size) {
      double next;
      if (y >= size || (x < size && out[x] <= out[y] + v)) {
        next = out[x++];
      } else {
        next = out[y++] + v;
        if (next > cap + 1e-4) {
          y = size;
          continue;
        }
      }
      if (t == 0 || next > tmp[t - 1] + 1e-10) tmp[t++] = next;
    }
    std::copy(tmp, tmp + t, out);
    size = t;
  }
  return size;
}

// Exact subset-sum strengthening of a 0/1 row of at most 10 entries.
int lift_small_row(Row& r, bool* changed) {
  const int n = r.len();
  double h[10], others[10];
  double c = *r.b;
  // A negative entry is complemented (x replaced by 1 - x), which adds its magnitude to the
  // capacity: 3x - 2y <= 1 becomes 3x + 2y' <= 3. From here the row reads sum h z <= c with h >=
  // 0.
  for (int p = 0; p < n; ++p) {
    h[p] = std::fabs(r.a[p]);
    if (r.a[p] < 0) c += h[p];
  }
  const auto cap = static_cast<std::size_t>(1) << n;
  EnvBuffer<double> sums, tmp;
  if (!sums.alloc_zeroed(r.env, cap) || !tmp.alloc_zeroed(r.env, cap)) return 10001;
  bool marked[10] = {};
  bool any = false;
  for (int j = 0; j < n; ++j) {
    if (marked[j] || h[j] <= 1e-13) continue;
    int k = 0;
    for (int p = 0; p < n; ++p)
      if (p != j) others[k++] = h[p];
    const int size = subset_sums(others, k, c, sums.data(), tmp.data());
    if (r.work) *r.work += 5.0 * size;
    const double largest = sums[static_cast<std::size_t>(size - 1)];
    // Others never fill the capacity: x_j = 1 leaves the gap unused.
    if (largest < c - 1e-4) {
      // Lowering h_j and c together leaves both cases of x_j as they were. In 5x + 2y + 2z <= 6
      // the others reach 4, so u = 2 gives 3x + 2y + 2z <= 4; the step below then finds best = 0
      // for room 1 and raises it to 4x + 2y + 2z <= 4.
      const double u = std::min(c - largest, h[j]);
      if (u > 1e-4) {
        h[j] -= u;
        c -= u;
        if (r.a[j] > 0) {
          r.a[j] -= u;
          *r.b -= u;
        } else {
          // For a complemented entry c is b plus the magnitude, so lowering both leaves b alone,
          // while raising the magnitude at a fixed c takes the same amount off b.
          r.a[j] += u;
        }
        any = true;
        if (h[j] < 1e-13) {
          h[j] = 0;
          r.a[j] = 0;
          continue;
        }
      }
    }
    // No exact fit beside x_j = 1: raise h_j to close the gap.
    const double room = c - h[j];
    // Stays -1 when h_j alone exceeds c: not even the empty sum fits then, and the coefficient is
    // left as it is.
    double best = -1;
    for (int q = 0; q < size; ++q)
      if (sums[static_cast<std::size_t>(q)] <= room + 1e-4) best = sums[static_cast<std::size_t>(q)];
    if (best >= 0 && std::fabs(best - room) > 1e-4) {
      const double u = room - best;
      if (u > 1e-4) {
        h[j] += u;
        if (r.a[j] > 0) {
          r.a[j] += u;
        } else {
          r.a[j] -= u;
          *r.b -= u;
        }
        any = true;
      }
    }
    // An equal magnitude sees the same set of other magnitudes, so its pass would find nothing
    // more to change.
    for (int p = j + 1; p < n; ++p)
      if (std::fabs(h[p] - h[j]) <= 1e-10) marked[p] = true;
  }
  if (any) {
    r.reset();
    r.drop_zeros(1e-10);
    *changed = true;
  }
  return 0;
}

// 0/1 rows of 11 or more entries: the cases settled by the sizes alone. *settled tells
// that the general rules need not run.
void lift_large_row(Row& r, bool* changed, bool* settled) {
  *settled = false;
  const int n = r.len();
  double c = *r.b, sum = 0, smallest = 1e100, second = 1e100, largest = 0;
  for (int p = 0; p < n; ++p) {
    const double h = std::fabs(r.a[p]);
    if (r.a[p] < 0) c += h;
    sum += h;
    largest = std::max(largest, h);
    if (h < smallest) {
      second = smallest;
      smallest = h;
    } else if (h < second) {
      second = h;
    }
  }
  r.add_work(3);
  if (c + 1e-6 >= sum || largest < 1e-4 || largest > 1e12 * smallest) return;
  const bool equal = largest - smallest <= 1e-10;
  // No point meets c < 0, and an equal-magnitude row with room for exactly one entry, or for all
  // but one, is already as strong as the rules below would make it.
  if (c < 0 || (equal && (std::fabs(c - smallest) <= 1e-10 || std::fabs(c - (n - 1) * smallest) <= 1e-10))) {
    *settled = true;
    return;
  }
  // New magnitudes by rule; fitting entries (magnitude within c) and the rest.
  double newc = -1;
  double fit_mag = 1, never_mag = 1;
  if (c + 1e-6 >= sum - smallest) {
    // c is below the full sum but holds any n - 1 entries, so the row only says that not all of
    // them can be 1.
    newc = n - 1;
  } else if (c < smallest - 1e-4) {
    newc = 0;
  } else {
    // Among the entries that can be 1: the two smallest of them.
    double s1 = 1e100, s2 = 1e100;
    for (int p = 0; p < n; ++p) {
      const double h = std::fabs(r.a[p]);
      if (h > c + 1e-4) continue;
      if (h < s1) {
        s2 = s1;
        s1 = h;
      } else if (h < s2) {
        s2 = h;
      }
    }
    if (s1 + s2 > c + 1e-4) {
      // Any two fitting entries overrun c, so at most one may be 1. An entry that exceeds c alone
      // gets magnitude 2, which the new capacity 1 still forbids.
      newc = 1;
      never_mag = 2;
    } else if (equal && c > smallest) {
      // Equal magnitudes only count: with magnitude 3 and c = 10 at most three entries can be 1.
      newc = std::floor(c / smallest + 1e-6);
      never_mag = 2 * newc;
    }
  }
  if (newc < 0) return;  // the general rules follow
  double bnew = newc;
  for (int p = 0; p < n; ++p) {
    const double h = std::fabs(r.a[p]);
    const double m = h > c + 1e-4 ? never_mag : fit_mag;
    if (r.a[p] > 0) {
      r.a[p] = m;
    } else {
      r.a[p] = -m;
      bnew -= m;
    }
  }
  *r.b = bnew;
  r.reset();
  r.drop_zeros(1e-10);
  *changed = true;
  *settled = true;
}

// Rounds the row scaled by s, its columns shifted to the bound that minimises their
// term. check_range applies the multiplier range test.
bool round_scaled_row(Row& r, double s, bool check_range) {
  // No coefficient is written before the last test, so a false return leaves the row as it was and
  // another multiplier can be tried. The rounding holds for integer columns only; both callers
  // turn continuous ones away first.
  const int n = r.len();
  if (n < 2) return false;
  if (check_range && (s < 1e-4 || s > 1000)) return false;
  const double mn = r.min_activity();
  if (mn <= -1e100) return false;
  const double c = s * *r.b - s * mn;
  if (c < 1e-6 || c > 1e8) return false;
  const double e = std::floor(c + 1e-10);
  // g starts as the fraction cut from c and grows by what entries rounded up can add; below 1, the
  // integer left side still cannot pass e. The test f < g limits what entries rounded down can
  // lose to the fraction cut from c, so the new row implies the old one. Over 0/1 columns 1.9x +
  // 2.1y <= 3.5 has e = 3: 1.9 goes up (g = 0.6), 2.1 goes down (f = 0.2), giving 2x + 2y <= 3.
  double g = c - e, f = 0;
  for (int p = 0; p < n; ++p) {
    const double v = std::fabs(s * r.a[p]);
    double m = v - std::floor(v + 1e-10);
    if (m < 0) m = 0;
    const double range = r.hi(p) - r.lo(p);
    if (m < g + 1e-10) {
      f += m * range;
    } else {
      f += (1 - m) * range;
      g += (1 - m) * range;
    }
  }
  r.add_work(5);
  if (!(g > 0.001 && g < 0.999 && f - 1e-6 < g)) return false;
  // Second sweep with the same decisions (g grows as it did above).
  double g2 = c - e;
  for (int p = 0; p < n; ++p) {
    const double v = std::fabs(s * r.a[p]);
    double m = v - std::floor(v + 1e-10);
    if (m < 0) m = 0;
    const double range = r.hi(p) - r.lo(p);
    double mag;
    if (m < g2 + 1e-10) {
      mag = std::floor(v + 1e-10);
    } else {
      mag = std::ceil(v - 1e-10);
      g2 += (1 - m) * range;
    }
    // The shifted row is in magnitudes; the sign comes back here, and adding the least terms of
    // the new coefficients to e undoes the shift.
    r.a[p] = r.a[p] > 0 ? mag : -mag;
  }
  *r.b = e + r.min_terms();
  r.reset();
  r.drop_zeros(1e-10);
  return true;
}

// The smallest amount by which a subset sum of h (other than entry skip) reaches t:
// 0 within 1e-6, 1e100 when none reaches it.
double min_overshoot(const double* h, int count, int skip, double t) {
  double best = 1e100;
  const unsigned total = 1u << count;
  for (unsigned mask = 0; mask < total; ++mask) {
    if (mask & (1u << skip)) continue;
    double s = 0;
    for (int q = 0; q < count; ++q)
      if (mask & (1u << q)) s += h[q];
    if (s >= t - 1e-6) best = std::min(best, std::max(0.0, s - t));
  }
  return best < 1e-6 ? 0 : best;
}

// Coefficients that cannot reach the excess alone (the cover rule).
bool small_against_excess(Row& r) {
  if (r.has_continuous()) return false;
  const double mx = r.max_activity();
  if (mx >= 1e100) return false;
  // d is the excess: measured from the maximising bounds, the row says that magnitudes times
  // distances moved must add up to at least d.
  const double d = mx - *r.b;
  const double t = d - 1e-6;
  const int n = r.len();
  int count = 0;
  double u = 0, big = 0, tiny = 1e100;
  for (int p = 0; p < n; ++p) {
    const double range = r.hi(p) - r.lo(p);
    const double m = std::fabs(r.a[p]);
    // A column wider than one step is accepted only when its coefficient is more than half of t,
    // so that two steps from its bound already reach the excess.
    if (range != 1.0 && !(r.vt[r.idx[p]] == 'I' && t < 2 * m)) return false;
    if (m < t) {
      ++count;
      u += m;
      big = std::max(big, m);
      tiny = std::min(tiny, m);
    }
  }
  r.add_work(3);
  if (count == 0) return false;
  bool any = false;
  // The small entries together fall short of d, so some large one must move, and that alone is
  // enough. 5x + 5y + z <= 6 over 0/1 columns has d = 5 and becomes 5x + 5y <= 5.
  if (d - 1e-5 > u) {
    for (int p = 0; p < n; ++p) {
      const double m = std::fabs(r.a[p]);
      if (m >= t || r.hi(p) - r.lo(p) != 1.0) continue;
      *r.b -= r.a[p] > 0 ? r.a[p] * r.hi(p) : r.a[p] * r.lo(p);
      r.a[p] = 0;
      any = true;
    }
    if (any) r.drop_zeros(0);
  } else if (count <= 10 && d + 1e-6 < u && big - tiny > 1e-6) {
    int pos[10];
    double h[10];
    int k = 0;
    for (int p = 0; p < n; ++p)
      if (std::fabs(r.a[p]) < t) pos[k++] = p;
    for (int q = 0; q < k; ++q) h[q] = std::fabs(r.a[pos[q]]);
    for (int q = 0; q < k; ++q) {
      const int p = pos[q];
      // With entry q moved, the others still have to supply d - h_q; if their sums overshoot that
      // by at least rr, h_q can fall by rr. For d = 5 and magnitudes 4, 3, 3 the first needs 1
      // more, the least sum reaching it is 3, and 4 drops to 2.
      const double rr = min_overshoot(h, k, q, d - h[q]);
      if (r.work) *r.work += static_cast<double>(1u << k);
      if (!(rr > 1e-6) || rr >= 1e100) continue;
      double step = rr;
      if (r.hi(p) - r.lo(p) > 1) step = std::min(step, h[q] - d / 2);
      if (step <= 1e-10) continue;
      step = std::min(step, h[q]);
      // b moves with the largest activity, so d stays right for the entries that follow.
      if (r.a[p] > 0) {
        r.a[p] -= step;
        *r.b -= step * r.hi(p);
      } else {
        r.a[p] += step;
        *r.b += step * r.lo(p);
      }
      // Later entries must be judged against the lowered magnitude, or two reductions could each
      // rely on the other's old value.
      h[q] -= step;
      any = true;
    }
    if (any) r.drop_zeros(1e-10);
  }
  if (any) r.reset();
  return any;
}

// One sweep of the general rules; true when the row changed.
bool general_rules(Row& r, int mode) {
  bool any = false;
  const int n = r.len();
  if (n == 0) return false;
  const bool cont = r.has_continuous();

  // a. Coefficient tightening against the excess.
  {
    const double mx = r.max_activity();
    if (mx < 1e100) {
      const double d = mx - *r.b;
      // N is the least magnitude, or 0 as soon as one column is not integer, which shuts off the
      // second case below.
      double N = 1e100;
      for (int p = 0; p < n; ++p) N = r.integer(p) ? std::min(N, std::fabs(r.a[p])) : 0.0;
      bool tight = false;
      for (int p = 0; p < n && d > 0; ++p) {
        if (!r.integer(p)) continue;
        const double m = std::fabs(r.a[p]);
        double g = 0;
        // One step of an entry with m > d removes the whole excess, so m = d is enough: 10x + y <=
        // 11 with x in [0,1] and y in [0,5] has d = 4 and becomes 4x + y <= 5. If m is below d but
        // any two entries reach d, m may fall to the larger of d - N and d / 2, where pairs still
        // reach it; magnitudes of 4 with d = 5 become 2.5.
        if (d < m)
          g = m - d;
        else if (m < d - 1e-4 && d < m + N)
          g = std::min(m + N - d, m - d / 2);
        if (g <= 1e-10) continue;
        if (r.a[p] > 0) {
          r.a[p] -= g;
          *r.b -= g * r.hi(p);
        } else {
          r.a[p] += g;
          *r.b += g * r.lo(p);
        }
        tight = true;
      }
      r.add_work(2);
      if (tight) {
        r.reset();
        any = true;
      }
    }
  }

  // c. A common divisor of an all-integer row rounds b down.
  if (!cont && r.len() > 0) {
    double f = misc_common_divisor(r.len(), r.a);
    r.add_work(2);
    bool ok = f >= 0.001;
    if (ok && f > 10000) {
      for (int p = 0; p < r.len() && ok; ++p) ok = std::fabs(r.a[p] - std::round(r.a[p])) <= 1e-10;
      f = 1;
    }
    if (ok) {
      // 6x + 4y <= 9 with divisor 2 gives 4.5, hence 3x + 2y <= 4. When b divides evenly nothing
      // is gained and the row keeps its scale.
      const double fl = std::floor(*r.b / f + 1e-4);
      if (fl < *r.b / f - 1e-6) {
        *r.b = fl;
        if (std::fabs(f - 1) > 1e-10)
          for (int p = 0; p < r.len(); ++p) r.a[p] = std::floor(r.a[p] / f + 0.5);
        r.reset();
        any = true;
      }
    }
  }

  if (mode < 1 || cont) return any;

  // d. Scaled rounding against the excess.
  bool nonneg = true;
  for (int p = 0; p < r.len() && nonneg; ++p) nonneg = r.lo(p) >= 0;
  if (nonneg && r.len() > 0) {
    const double mx = r.max_activity();
    if (mx < 1e100 && mx - *r.b > 0) {
      for (int k = 1; k <= 9; ++k) {
        // s brings the scaled excess v to about k + 0.001, so R is k + 1; rounding the
        // coefficients up lets the row ask for R instead of v. 3x + 3y + 3z <= 5 over 0/1 columns
        // has excess 4: k = 1 gives coefficients near 0.75, rounded to 1, and R = 2, so x + y + z
        // <= 1.
        const double s = -(k + 0.001) / (mx - *r.b);
        if (s < -1000 || s > -1e-4) continue;
        const double v = s * *r.b - s * mx;
        if (v < 1e-6 || v > 1e8) continue;
        const double R = std::ceil(v);
        const double w = v / R;
        bool fits = true, better = false;
        for (int p = 0; p < r.len() && fits; ++p) {
          const double m = std::fabs(s * r.a[p]);
          const double cm = std::ceil(m - 1e-10);
          // Scaled by w, the new row must stay within the old one in each entry, or it would be
          // weaker in places.
          fits = cm * w <= m + 1e-6;
          better = better || cm * w < m - 1e-6;
        }
        r.add_work(2);
        if (!fits || !better) continue;
        for (int p = 0; p < r.len(); ++p) {
          const double cm = std::ceil(std::fabs(s * r.a[p]) - 1e-10);
          r.a[p] = r.a[p] > 0 ? cm : -cm;
        }
        *r.b = r.max_terms() - R;
        r.reset();
        any = true;
        break;
      }
    }
  }

  // e. Rounding of the shifted row, plain and with a few multipliers.
  const double mn = r.min_activity();
  if (r.len() >= 2 && mn > -1e6 && mn < 1e6) {
    bool done = round_scaled_row(r, 1.0, false);
    if (!done && r.len() >= 2) {
      double H = 0, G = 1e100;
      for (int p = 0; p < r.len(); ++p) {
        H = std::max(H, std::fabs(r.a[p]));
        G = std::min(G, std::fabs(r.a[p]));
      }
      for (int k = 1; k <= 5 && !done && H > 0; ++k) done = round_scaled_row(r, k / H, true);
      for (int k = 1; k <= 10 && !done && G > 0 && G < 1e100; ++k) done = round_scaled_row(r, k / (2 * G), true);
    }
    any = any || done;
  }
  return any;
}

// Final step a: the gcd of the other coefficients lifts one binary's coefficient.
int divisor_lifting(Row& r, bool* changed) {
  const int n = r.len();
  if (n <= 2 || r.has_continuous()) return 0;
  bool equal = true;
  for (int p = 0; p < n; ++p) {
    const double v = r.a[p];
    if (std::fabs(v - std::round(v)) > 1e-10 || std::fabs(v) > 2e7) return 0;
    equal = equal && std::fabs(std::fabs(v) - std::fabs(r.a[0])) <= 1e-10;
  }
  if (equal) return 0;
  EnvBuffer<double> g;
  if (!g.alloc_zeroed(r.env, static_cast<std::size_t>(n))) return 10001;
  if (int rc = misc_gcd_excluding_each(r.env, n, r.a, g.data(), r.work); rc != 0) return rc;
  for (int p = 0; p < n; ++p) {
    // Dividing by the gcd of the others makes them integral, so only this binary's coefficient is
    // rounded: 4x + 6y + 3z <= 8 over 0/1 columns, scaled by 1/2, becomes 2x + 3y + 2z <= 4. g
    // describes the row before such a change, so one column is tried and no more.
    if (r.vt[r.idx[p]] != 'B' || !(g[static_cast<std::size_t>(p)] > 1)) continue;
    if (round_scaled_row(r, 1.0 / g[static_cast<std::size_t>(p)], true)) *changed = true;
    break;
  }
  return 0;
}

}  // namespace

int stronger_strengthen_row(SolverEnv* env, int* n, int* idx, double* coef, double* b, const double* lb,
                            const double* ub, const char* vtypes, int cover_rule, int mode, int* changed,
                            double* work) {
  *changed = 0;
  Row r{env, n, idx, coef, b, lb, ub, vtypes, work};
  // 1. A row that can never be violated is emptied.
  if (r.max_activity() <= *b + 1e-6) {
    *n = 0;
    *b = 0;
    *changed = 1;
    return 0;
  }
  if (mode == -2) return 0;
  bool touched = clean_row(r);
  if (touched) *changed = 1;
  if (mode == -1) return 0;

  // 3. Rows that nothing below improves.
  if (std::fabs(*b - std::round(*b)) < 1e-10) {
    if (*n == 0) return 0;
    if (!r.has_continuous()) {
      bool unit = true;
      for (int p = 0; p < *n && unit; ++p) unit = std::fabs(std::fabs(coef[p]) - 1) <= 1e-6;
      if (unit) return 0;
    }
  }

  // 4. Exact subset sums over 0/1 columns.
  if (mode >= 1 && *n > 2 && all_binary01(r)) {
    int limit = 10;
    if (mode >= 2) {
      const int par = param_int<kRowKnapLiftLen>(env);
      limit = par == -1 ? 512 : par;
    }
    if (*n <= limit) {
      if (*n <= 10) {
        bool ch = false;
        if (int rc = lift_small_row(r, &ch); rc != 0) {
          if (ch) *changed = 1;
          return rc;
        }
        if (ch) *changed = 1;
        // The exact pass stands in for the general rules, whether it changed the row or not.
        return 0;
      }
      bool ch = false, settled = false;
      lift_large_row(r, &ch, &settled);
      if (ch) *changed = 1;
      if (settled) return 0;
    }
  }

  // 5. General rules.
  const int rounds = mode == 0 ? 1 : 10;
  for (int k = 0; k < rounds; ++k) {
    if (*n == 0 || r.max_activity() <= *b + 1e-6) break;
    if (!general_rules(r, mode)) break;
    touched = true;
  }

  // 6. Final steps.
  if (mode >= 1 && *n > 0) {
    bool ch = false;
    if (int rc = divisor_lifting(r, &ch); rc != 0) {
      if (ch || touched) *changed = 1;
      return rc;
    }
    if (cover_rule && r.max_activity() > *b + 1e-6 && small_against_excess(r)) ch = true;
    if (ch) {
      r.reset();
      touched = true;
    }
  }
  if (touched) {
    *changed = 1;
    clean_row(r);
  }
  return 0;
}

namespace {

int propagate_row(MipState* state, MipNode* node, int n, const int* idx, const double* coef, int* count,
                  int* infeasible, double* work, double b, double sign) {
  *count = 0;
  *infeasible = 0;
  SolverEnv* env = state->model->Env;
  if (param_int<kRowBdStrength>(env) == 0 || !state->domain) return 0;
  GlobalDomain* dom = state->domain;
  const double* lb = dom->lb;
  const double* ub = dom->ub;
  const char* vt = state->col_types;
  // L is the least value of sign * row over the global bounds; one infinite bound in it leaves
  // nothing to conclude.
  double L = 0;
  for (int p = 0; p < n; ++p) {
    const double l = sign * coef[p];
    if (l == 0) continue;
    const double v = l > 0 ? lb[idx[p]] : ub[idx[p]];
    if (std::fabs(v) >= kInf) return 0;
    L += l * v;
  }
  if (work) *work += 3.0 * n;
  const double rhs = sign * b;
  if (L > rhs + 1000 * param_dbl<kRowFeasTol>(env)) {
    *infeasible = 1;
    if (!node) {
      state->status = kMipInfeasible;
      return 0;
    }
    // A contradicting pair on column 0 ends the node at its merge.
    const double l0 = lb[0], u0 = ub[0];
    if (l0 > -kInf) return sideeffect_record_bound_change(node, 0, '<', l0 - 1);
    if (u0 < kInf) return sideeffect_record_bound_change(node, 0, '>', u0 + 1);
    if (int rc = sideeffect_record_bound_change(node, 0, '<', 0); rc != 0) return rc;
    return sideeffect_record_bound_change(node, 0, '>', 1);
  }
  // The loop tightens the bound opposite to the one L used, so slack stays right for the columns
  // that follow.
  const double slack = rhs - L;
  const double itol = param_dbl<kRowIntFeasTol>(env);
  bool global = false;
  for (int p = 0; p < n; ++p) {
    const int j = idx[p];
    const double l = sign * coef[p];
    if (std::fabs(l) <= 1e-4) continue;
    const double range = ub[j] - lb[j];
    if (!(slack < (range - 1e-4) * std::fabs(l))) continue;
    const bool integer = vt[j] != 'C' && vt[j] != 'S';
    char sense;
    double v;
    if (l > 0) {
      // With the others at their least, this column can use the whole slack: 2x + 3y <= 12 with
      // lower bounds 0 gives x <= 6 and y <= 4.
      v = lb[j] + slack / l;
      if (integer) v = std::floor(v + itol);
      sense = '<';
      if (!(v < ub[j] - 1e-6)) continue;
    } else {
      v = ub[j] + slack / l;
      if (integer) v = std::ceil(v - itol);
      sense = '>';
      if (!(v > lb[j] + 1e-6)) continue;
    }
    if (std::fabs(v) > 1e10) continue;
    if (node) {
      if (int rc = sideeffect_record_bound_change(node, j, sense, v); rc != 0) return rc;
    } else {
      boundset_tighten_bound(state, j, sense, work, v);
      global = true;
    }
    ++*count;
  }
  if (global) boundset_propagate(state, work);
  return 0;
}

}  // namespace

int stronger_propagate_row(MipState* state, MipNode* node, int n, const int* idx, const double* coef, int* count,
                           double* work, double b, double sign) {
  // The flag is dropped here; infeasibility shows in the state's status or in the node's records.
  int infeasible = 0;
  return propagate_row(state, node, n, idx, coef, count, &infeasible, work, b, sign);
}

int stronger_propagate_row_at_node(MipState* state, MipNode* node, int n, const int* idx, const double* coef,
                                   int* count, int* infeasible, double* work, double b) {
  if (int rc = propagate_row(state, node, n, idx, coef, count, infeasible, work, b, 1.0); rc != 0) return rc;
  // Outside a round the changes are already global: what they imply follows at once.
  if (*count > 0 && !*infeasible && !tree_defers_global_changes(state) && state->domain)
    (void)boundset_propagate(state, work);
  return 0;
}
