// Lifted flow cover cuts (see flowcov.h).
//
// The row is classified into arcs and replaced columns, a cover of inflow arcs (C+)
// and an outflow set (C-) is chosen with excess lambda, the base coefficients of the
// flow cover inequality are set, the arcs outside the cover are lifted with the
// superadditive function F, the replaced columns' slacks get their coefficients, and
// the cut is written back in the row's columns when it is violated and efficacious.
#include "cuts/flowcov.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "cuts/cut.h"
#include "cuts/mirround.h"

namespace {

enum FlowFlag : int {
  kBinIn = 1,
  kBndIn = 2,
  kBinOut = 4,
  kBndOut = 8,
  kAtLower = 16,
  kAtUpper = 32,
  kCandidate = 64,
  kBelowCap = 128,
  kMember = 256,
};
constexpr int kIn = kBinIn | kBndIn;
constexpr int kOut = kBinOut | kBndOut;
// Coefficients below this are moved out of the cut.
constexpr double kTiny = 1e-10;
// A variable upper bound needs the column's lower bound this close to 0.
constexpr double kZeroLower = 1e-10;

// k: the smallest index in [0, I-1] with z <= M_{k+1} (I - 1 when none).
int lift_index(int I, const double* M, double z) {
  int lo = 0, hi = I - 1;  // answer in [lo, hi]
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (z <= M[mid]) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

}  // namespace

double flowcov_lift_value(int I, const double* M, double z, double S, double lambda) {
  const double MI = M[I - 1];
  if (z > S) return MI - S - I * lambda;
  if (z > MI - lambda) return MI - z - I * lambda;
  const int k = lift_index(I, M, z);
  if (z > M[k] - lambda) return M[k] - z - (k + 1) * lambda;
  return -k * lambda;
}

void flowcov_lifted_cut(int count, int* items, const double* a, const double* lb, const double* ub, const double* x,
                        double b, double B, double eps, double e, const char* types, const int* vub,
                        FlowCoverScratch* s, int* out_n, double* out_rhs, int* out_ind, double* out_val,
                        double* work) {
  *out_n = 0;
  *out_rhs = 0.0;
  double w = 0.0;
  auto done = [&]() {
    if (work) *work += w;
  };
  int* F = s->flags;
  auto lo_of = [&](int j) { return types[j] != 'C' ? cut_int_lower(lb[j]) : lb[j]; };
  auto up_of = [&](int j) { return types[j] != 'C' ? cut_int_upper(ub[j]) : ub[j]; };

  // Classification: arcs to the front, replaced columns to the back.
  int lo = 0, hi = count;
  bool fractional = false;
  while (lo < hi) {
    const int j = items[lo];
    const double aj = a[j];
    w += 8.0;
    const int y = vub ? vub[j] : -1;
    if (types[j] == 'B' || (y >= 0 && std::fabs(lb[j]) <= kZeroLower)) {
      const bool bin = types[j] == 'B';
      F[lo] = bin ? (aj > 0 ? kBinIn : kBinOut) : (aj > 0 ? kBndIn : kBndOut);
      s->cap[lo] = bin ? std::fabs(aj) : (ub[j] >= B ? B : std::fabs(aj) * ub[j]);
      s->y[lo] = bin ? x[j] : x[y];
      s->flow[lo] = std::fabs(aj) * x[j];
      const double yv = s->y[lo];
      if (yv - std::floor(yv + eps) >= eps) fractional = true;
      ++lo;
      continue;
    }
    const double l = lo_of(j), u = up_of(j);
    const bool no_l = l <= -B, no_u = u >= B;
    if (no_l && no_u) return done();
    bool upper;
    if (no_l) upper = true;
    else if (no_u) upper = false;
    else upper = 2.0 * x[j] > l + u;
    b -= aj * (upper ? u : l);
    --hi;
    std::swap(items[lo], items[hi]);
    F[hi] = upper ? kAtUpper : kAtLower;
  }
  const int arcs = lo;
  if (arcs == 0 || !fractional) return done();

  // Cover candidates.
  const double t = (1.0 - eps) * B;
  double R = b, E = 0.0;
  for (int k = 0; k < arcs; ++k) {
    s->ratio[k] = B;
    const double u = s->cap[k], fl = s->flow[k], y = s->y[k];
    if (F[k] & kIn) {
      if (fl > eps && u < t) {
        s->ratio[k] = (1.0 - y) / u;
        if (fl > u * y - eps) {
          F[k] |= kCandidate;
          E += u;
        } else {
          F[k] |= kBelowCap;
        }
      }
    } else if (u > t) {
      F[k] |= kMember;
    } else {
      R += u;
      if (u > fl) {
        F[k] |= kCandidate;
        s->ratio[k] = y / u;
        E += u;
      }
    }
  }
  w += 6.0 * arcs;
  const double G = R + eps;
  while (E < G) {
    int best = -1;
    double best_slack = 0.0;
    for (int k = 0; k < arcs; ++k) {
      if ((F[k] & (kBelowCap | kCandidate)) != kBelowCap) continue;
      const double sl = s->cap[k] * s->y[k] - s->flow[k];
      if (best < 0 || sl < best_slack) best = k, best_slack = sl;
    }
    if (best < 0) break;
    if (best_slack > t) return done();
    F[best] |= kCandidate;
    E += s->cap[best];
    w += 4.0;
  }

  // Members.
  double H = 0.0;
  for (int k = 0; k < arcs; ++k)
    if ((F[k] & kCandidate) && s->ratio[k] < eps) {
      F[k] |= kMember;
      H += s->cap[k];
    }
  w += 3.0 * arcs;
  while (H < G) {
    int best = -1;
    for (int k = 0; k < arcs; ++k)
      if ((F[k] & (kCandidate | kMember)) == kCandidate && (best < 0 || s->ratio[k] < s->ratio[best])) best = k;
    if (best < 0) break;
    F[best] |= kMember;
    H += s->cap[best];
    w += 4.0;
  }
  if (H < G) return done();

  // C+: member inflow arcs; C-: outflow arcs that are not members.
  const double lambda = H - R;
  auto in_cplus = [&](int k) { return (F[k] & kIn) && (F[k] & kMember); };
  auto in_cminus = [&](int k) { return (F[k] & kOut) && !(F[k] & kMember); };

  // Base coefficients.
  double A = b, S0 = 0.0;
  int I = 0;
  for (int k = 0; k < arcs; ++k)
    if (in_cminus(k)) A += s->cap[k];
  double v = A;
  for (int k = 0; k < arcs; ++k) {
    const double u = s->cap[k];
    s->g[k] = 0.0;
    s->L[k] = 0.0;
    if (in_cplus(k)) {
      s->g[k] = 1.0;
      if (u > lambda + 1e-10) {
        s->caplist[I++] = u;
        s->L[k] = lambda - u;
      }
      v += s->L[k];
    } else if (F[k] & kOut) {
      if (in_cminus(k)) continue;
      S0 += u;
      if (u > lambda && s->flow[k] >= lambda * s->y[k]) {
        s->L[k] = -lambda;
        s->caplist[I++] = u;
      } else {
        s->g[k] = -1.0;
      }
    }
  }
  w += 5.0 * arcs;
  if (I == 0) return done();
  std::sort(s->caplist, s->caplist + I, std::greater<double>());
  for (int k = 1; k < I; ++k) s->caplist[k] += s->caplist[k - 1];
  const double* M = s->caplist;
  const double MI = M[I - 1];
  const double S = S0 + A;

  // Lifting.
  for (int k = 0; k < arcs; ++k) {
    const double u = s->cap[k];
    if (in_cminus(k)) {
      double L = flowcov_lift_value(I, M, u, S, lambda);
      if (L > -eps) L = 0.0;
      else v += L;
      s->L[k] = L;
    } else if ((F[k] & kBinIn) && !in_cplus(k)) {
      s->L[k] = -flowcov_lift_value(I, M, u, S, lambda);
    } else if ((F[k] & kBndIn) && !in_cplus(k)) {
      const double fl = s->flow[k], y = s->y[k];
      if (u > eps + MI - lambda) {
        if (S > u && fl > y * (MI - I * lambda)) {
          s->g[k] = 1.0;
          s->L[k] = I * lambda - MI;
        }
      } else {
        const int q = lift_index(I, M, u);
        if (u > M[q] - lambda && fl > M[q] - (q + 1) * lambda) {
          s->g[k] = 1.0;
          s->L[k] = (q + 1) * lambda - M[q];
        }
      }
    }
  }
  w += 8.0 * arcs;

  // Violation at the point, with the replaced columns' slack terms.
  double V = -v;
  for (int k = 0; k < arcs; ++k) V += s->g[k] * s->flow[k] + s->L[k] * s->y[k];
  w += 4.0 * arcs;
  auto slack_coef = [&](int k, double* q_out) {
    const int j = items[k];
    const double q = (F[k] & kAtLower) ? a[j] : -a[j];
    *q_out = q;
    if (q > 0) return types[j] == 'I' ? flowcov_lift_value(I, M, q, S, lambda) : 0.0;
    return q;
  };
  for (int k = arcs; k < count; ++k) {
    const int j = items[k];
    double q = 0.0;
    const double c = slack_coef(k, &q);
    const double sv = (F[k] & kAtLower) ? x[j] - lo_of(j) : up_of(j) - x[j];
    V += c * sv;
    w += 10.0;
  }
  if (V < e) return done();

  // The cut in the row's columns; tiny terms go to the bound that keeps it valid.
  int n = 0;
  bool valid = true;
  auto put = [&](int j, double c) {
    if (mir_is_empty(out_val[j])) {
      out_ind[n++] = j;
      out_val[j] = 0.0;
    }
    out_val[j] += c;
  };
  auto term = [&](int j, double c, double l, double u) {
    if (std::fabs(c) > kTiny) put(j, c);
    else if (!cut_move_term_to_rhs(c, l, u, &v)) valid = false;
  };
  for (int k = 0; k < arcs; ++k) {
    const int j = items[k];
    const double g = s->g[k], L = s->L[k];
    if (F[k] & (kBinIn | kBinOut)) {
      term(j, L + g * std::fabs(a[j]), 0.0, 1.0);
    } else {
      const double c = (F[k] & kBndIn) ? g * a[j] : -g * a[j];
      term(j, c, lb[j], ub[j]);
      term(vub[j], L, 0.0, 1.0);
    }
  }
  w += 8.0 * arcs;
  for (int k = arcs; k < count; ++k) {
    const int j = items[k];
    double q = 0.0;
    const double c = slack_coef(k, &q);
    if (std::fabs(c) < kTiny) {
      // c s with c < 0 leaves at the slack's largest value.
      if (c < 0) {
        const double l = lo_of(j), u = up_of(j);
        if (l <= -B || u >= B) valid = false;
        else v -= c * (u - l);
      }
    } else if (F[k] & kAtLower) {
      put(j, c);
      v += c * lo_of(j);
    } else {
      put(j, -c);
      v -= c * up_of(j);
    }
    w += 6.0;
  }
  // Efficacy.
  double act = 0.0, norm = 0.0;
  for (int k = 0; k < n; ++k) {
    const double c = out_val[out_ind[k]];
    act += c * x[out_ind[k]];
    norm += c * c;
  }
  w += 4.0 * n;
  if (!valid || !((act - v) / std::sqrt(norm + 1e-13) >= e) || n == 0) {
    for (int k = 0; k < n; ++k) out_val[out_ind[k]] = kMirEmpty;
    w += 2.0 * n;
    return done();
  }
  *out_n = n;
  *out_rhs = v;
  done();
}
