// Strong Chvatal-Gomory cuts (see strongcg.h).
//
// The row is built with variable-upper-bound substitutions, continuous columns go to
// the bound their coefficient pushes against, integer columns are complemented; scales
// t/d over divisor candidates d are tried with the strong CG rounding, the bound
// choice is improved by flips, and the rounded cut is written in the row's columns.
#include "cuts/strongcg.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "cuts/cut.h"
#include "cuts/mirround.h"

namespace {

constexpr double kEps = 0x1p-52;
// Coefficient range the rounding accepts: largest and largest over smallest.
constexpr double kMaxCoef = 1e8;
constexpr double kMaxRange = 8192.0;
// The right-hand side fraction of a trial, and of a flip.
constexpr double kFracLo = 0.069;
constexpr double kFracHi = 0.925;
constexpr double kFlipLo = 1.0 / 14.0;
constexpr double kFlipHi = 11.0 / 12.0;
constexpr double kLargeDelta = 100000.0;
constexpr double kSmallDelta = 0.001;
constexpr double kRoundingsPerRow = 10000.0;
// A later scale must beat the best score by this.
constexpr double kScoreGain = 1e-6;
constexpr double kTiny = 1e-10;
constexpr double kFact[6] = {1, 2, 3, 4, 5, 8};
// Rows of at most this many entries after substitution use the routine's own arrays.
constexpr int kOwnEntries = 128;

inline double frac(double v) { return v - std::floor(v); }

}  // namespace

namespace {

// The strong CG rounding at one fraction f, with the terms that depend on f alone
// worked out once for the many coefficients a trial rounds.
struct StrongRound {
  double f, k, L;
  explicit StrongRound(double f0) : f(f0), k(std::trunc(1.0 / f0)), L(1.0 / (0.0125 * (k + 1.0)) - 1.0) {}
  double operator()(double a) const {
    const double r = a - std::floor(a + kEps);
    if (r <= f + kEps) return a - r;
    const double p = std::trunc(k * (r - f) / (1.0 - f));
    const double q = std::trunc((k + 1.0) * (r - f) / (1.0 - f));
    const double h = (r - (p + 1.0) / (k + 1.0)) / f;
    double t;
    if (p == q) {
      const double c = 1.0 - p / k + (f + (1.0 - f) * p / k - r) * L / f;
      t = std::max(h, c);
    } else {
      const double c = (k - p - 1.0) / k + (f + (1.0 - f) * (p + 1.0) / k - r) * L / f;
      t = std::min(h, c);
    }
    return a - f * t;
  }
};

}  // namespace

double strongcg_round_coef(double a, double f) { return StrongRound(f)(a); }

int strongcg_separate_row(const unsigned* flags, int n, const int* ind, const double* a, const double* lb,
                          const double* ub, const double* x, double beta, double min_eff, double int_tol,
                          const int* partner, int cand_limit, double inf, double* cand, MirEntries* e,
                          int* out_ind, double* out_val, int* out_count, double* out_rhs, double* work) {
  *out_count = 0;
  *out_rhs = 0.0;
  double w = 9.0 * n;
  auto done = [&]() {
    if (work) *work += w;
    return 0;
  };
  auto integer = [&](int j) { return !(flags[j] & 0x8u); };
  auto lo_of = [&](int j) { return integer(j) ? cut_int_lower(lb[j]) : lb[j]; };
  auto up_of = [&](int j) { return integer(j) ? cut_int_upper(ub[j]) : ub[j]; };

  // Partners of the row's columns are never substituted (see mir_round).
  auto is_partner_in_row = [&](int j) {
    for (int k = 0; k < n; ++k) {
      const int c = ind[k];
      if (c != j && partner[c] == j) return true;
    }
    return false;
  };

  // Substitution into out_val; a substitution variable's list entry is ~j.
  int len = 0;
  auto touch = [&](int j, int entry) {
    if (mir_is_empty(out_val[j])) {
      out_ind[len++] = entry;
      out_val[j] = 0.0;
    }
  };
  for (int k = 0; k < n; ++k) {
    const int j = ind[k];
    const double aj = a[j];
    if (mir_is_empty(aj) || aj == 0.0) continue;
    if (flags[j] & 0x1u) {
      beta -= aj * lb[j];
      continue;
    }
    const int b = partner[j];
    if (b >= 0 && b != j && std::fabs(lb[j]) <= kTiny && ub[j] < inf && 2.0 * x[j] > ub[j] * x[b] &&
        mir_is_empty(out_val[j]) && partner[b] < 0 && !is_partner_in_row(j)) {
      touch(j, ~j);
      out_val[j] = -aj;
      touch(b, b);
      out_val[b] += ub[j] * aj;
    } else {
      touch(j, j);
      out_val[j] += aj;
    }
  }

  // Short rows keep their entries in the routine's own arrays (they stay in cache);
  // longer ones use the caller's.
  double own_dist[kOwnEntries], own_coef[kOwnEntries];
  int own_col[kOwnEntries], own_kind[kOwnEntries];
  MirEntries own{own_dist, own_col, own_coef, own_kind, kOwnEntries};
  if (len <= kOwnEntries) e = &own;

  // Complementing; every visited dense entry goes back to the marker.
  int p = 0, back = 0;
  double amax = 0.0, amin = 1e300;
  bool ok = true;
  for (int k = 0; k < len; ++k) {
    const int entry = out_ind[k];
    const bool subst = entry < 0;
    const int j = subst ? ~entry : entry;
    const double c0 = out_val[j];
    out_val[j] = kMirEmpty;
    if (!ok) continue;
    const int b = subst ? partner[j] : -1;
    const double v = subst ? ub[j] * x[b] - x[j] : x[j];
    const double l = lo_of(j), u = up_of(j);
    const bool has_l = l > -inf, has_u = u < inf;
    w += 10.0;
    if (std::fabs(c0) < kTiny) {
      // A tiny term leaves at the bound that keeps the row valid.
      if (c0 > 0 ? !has_l : !has_u) ok = false;
      else beta -= c0 * (c0 > 0 ? l : u);
      continue;
    }
    if (!has_l && !has_u) {
      ok = false;
      continue;
    }
    if (!integer(j)) {
      if (c0 > 0 ? !has_l : !has_u) ok = false;
      else beta -= c0 * (c0 > 0 ? l : u);
      continue;
    }
    amax = std::max(amax, std::fabs(c0));
    amin = std::min(amin, std::fabs(c0));
    const bool at_upper = !has_l || (has_u && 2.0 * v >= l + u);
    int kind = subst ? b + 2 : 1;
    double c, dist;
    if (at_upper) {
      beta -= c0 * u;
      c = -c0;
      dist = u - v;
    } else {
      beta -= c0 * l;
      c = c0;
      dist = v - l;
      kind = -kind;
    }
    const int pos = dist > int_tol ? p++ : e->cap - 1 - back++;
    e->col[pos] = j;
    e->kind[pos] = kind;
    e->coef[pos] = c;
    e->dist[pos] = dist;
  }
  if (!ok || p == 0 || amax > kMaxCoef || kMaxRange * amin < amax) return done();
  // The back part lies reversed at the top; in the routine's own arrays it may overlap
  // the place it moves to, so it is put in order where it lies and then moved down
  // (each entry lands at or below where it is read).
  const int top = e->cap - back;
  std::reverse(e->col + top, e->col + e->cap);
  std::reverse(e->kind + top, e->kind + e->cap);
  std::reverse(e->coef + top, e->coef + e->cap);
  std::reverse(e->dist + top, e->dist + e->cap);
  for (int t = 0; t < back; ++t) {
    const int from = top + t, to = p + t;
    e->col[to] = e->col[from];
    e->kind[to] = e->kind[from];
    e->coef[to] = e->coef[from];
    e->dist[to] = e->dist[from];
  }
  const int total = p + back;

  // Candidates.
  const int first = std::min(p, std::max(cand_limit, 1));
  for (int k = 0; k < first; ++k) cand[k] = std::fabs(e->coef[k]);
  std::sort(cand, cand + first, std::greater<double>());
  int K = 0;
  for (int k = 0; k < first; ++k)
    if (K == 0 || cand[k] < cand[K - 1] - 1e-10) cand[K++] = cand[k];
  int D = K;
  const int m = std::min(std::max(cand_limit, 1) / K, 6);
  if (m >= 2) {
    int t = K;
    for (int k = 0; k < K; ++k)
      for (int q = 1; q < m; ++q) cand[t++] = cand[k] / kFact[q];
    std::sort(cand, cand + t, std::greater<double>());
    int lo = 0;
    while (lo < t && cand[lo] >= kLargeDelta) ++lo;
    while (t > lo && cand[t - 1] <= kSmallDelta) --t;
    if (t == lo) return done();
    D = 0;
    for (int k = lo; k < t; ++k)
      if (D == 0 || cand[k] < cand[D - 1] - 1e-10) cand[D++] = cand[k];
  }
  w += 2.0 * D;
  if (D > static_cast<int>(kRoundingsPerRow / p)) {
    const double s = static_cast<double>(D) * p / kRoundingsPerRow;
    int kept = 0;
    for (int k = 0; k * s < D; ++k) cand[kept++] = cand[static_cast<int>(std::floor(k * s))];
    D = kept;
    w += 2.0 * kept;
  }

  // Violation and norm of scale s at fraction f over the front part.
  auto score = [&](double s, double f, double* viol) {
    const StrongRound round(f);
    double v = -round(s * beta), N = 0.0;
    for (int k = 0; k < p; ++k) {
      const double g = round(s * e->coef[k]);
      v += g * e->dist[k];
      N += g * g;
    }
    *viol = v;
    return std::max(1.0, N);
  };

  // Choosing the scale.
  double best = min_eff * min_eff, scale = 0.0, fbest = 0.0;
  for (int k = 0; k < D; ++k) {
    const double d = cand[k];
    const double f0 = frac(beta / d);
    w += 1.0;
    if (f0 < kFracLo || f0 > kFracHi) continue;
    for (int t = 1; t * f0 < kFracHi; ++t) {
      const double s = t / d, f = t * f0;
      double viol = 0.0;
      const double N = score(s, f, &viol);
      w += 2.0 * p;
      if (viol > 0 && viol * viol / N > best + kScoreGain) {
        best = viol * viol / N;
        scale = s;
        fbest = f;
      }
    }
  }
  if (scale == 0.0) return done();

  // Flip step.
  for (int k = 0; k < p; ++k) {
    const int j = e->col[k];
    const double l = lo_of(j), u = up_of(j);
    if (!(l > -inf) || !(u < inf)) continue;
    const double a0 = e->coef[k], d0 = e->dist[k], b0 = beta;
    e->kind[k] = -e->kind[k];
    e->coef[k] = -a0;
    e->dist[k] = (u - l) - d0;
    beta = b0 - a0 * (u - l);
    const double f = frac(scale * beta);
    bool keep = false;
    if (f > kFlipLo && f <= kFlipHi) {
      double viol = 0.0;
      const double N = score(scale, f, &viol);
      if (viol > 0 && viol * viol / N > best) {
        best = viol * viol / N;
        fbest = f;
        keep = true;
      }
    }
    if (!keep) {
      e->kind[k] = -e->kind[k];
      e->coef[k] = a0;
      e->dist[k] = d0;
      beta = b0;
    }
    w += 2.0 * p;
  }

  // The cut.
  const StrongRound round_best(fbest);
  double rhs = round_best(scale * beta);
  double comp_rhs = rhs, act = 0.0, norm = 0.0;
  int cnt = 0;
  auto add = [&](int j, double g) {
    if (mir_is_empty(out_val[j])) {
      out_ind[cnt++] = j;
      out_val[j] = 0.0;
    }
    out_val[j] += g;
  };
  bool valid = true;
  for (int k = 0; k < total; ++k) {
    const int j = e->col[k];
    const int kind = e->kind[k];
    const double g = round_best(scale * e->coef[k]);
    const double l = lo_of(j), u = up_of(j);
    w += 4.0;
    if (std::fabs(g) < kTiny) {
      if (g < 0) {
        if (!(l > -inf) || !(u < inf)) valid = false;
        else rhs -= g * (u - l), comp_rhs -= g * (u - l);
      }
      continue;
    }
    act += g * e->dist[k];
    norm += g * g;
    const int ak = kind < 0 ? -kind : kind;
    if (ak == 1) {
      if (kind < 0) add(j, g), rhs += g * l;
      else add(j, -g), rhs -= g * u;
    } else {
      const int b = ak - 2;
      if (kind < 0) add(j, -g), add(b, ub[j] * g), rhs += g * l;
      else add(j, g), add(b, -ub[j] * g), rhs -= g * u;
    }
  }
  w += 2.0 * cnt;
  const double viol = act - comp_rhs;
  if (!valid || cnt == 0 || !(viol > 0) || !(viol * viol > std::max(1.0, norm) * min_eff * min_eff)) {
    for (int k = 0; k < cnt; ++k) out_val[out_ind[k]] = kMirEmpty;
    return done();
  }
  *out_count = cnt;
  *out_rhs = rhs;
  return done();
}
