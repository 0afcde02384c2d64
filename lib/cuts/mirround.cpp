// MIR rounding and cut finishing (see mirround.h).
//
// mir_round: build the row with variable-upper-bound substitutions, complement every
// column at a bound, test the row's ranges, collect divisor candidates and their
// multiples, pick the most efficacious divisor, improve the bound choice by flipping,
// and write the rounded cut back in the row's columns. mir_finish_cut: eliminate
// slacks, clean tiny coefficients, limit the dynamism, test and add.
#include "cuts/mirround.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "runtime/misc_numeric.h"

namespace {

// Input coefficients at most this are ignored; accumulated ones this close to 0 cancel.
constexpr double kInputTiny = 1e-13;
// Rounded coefficients below this leave the cut (moved to a bound).
constexpr double kCoefTiny = 1e-10;
// Complemented coefficient range the rounding accepts.
constexpr double kMaxCoef = 1e8;
constexpr double kMinCoefRatio = 1e-10;
// Candidates must give a right-hand side fraction in this range, the trials in the other.
constexpr double kCandFracLo = 0.00125;
constexpr double kCandFracHi = 0.99875;
constexpr double kTrialFracLo = 0.01;
constexpr double kTrialFracHi = 0.99;
// Multiples of candidates outside (kSmallDelta, kLargeDelta) are dropped.
constexpr double kLargeDelta = 100000.0;
constexpr double kSmallDelta = 0.001;
// Candidates considered at most, and coefficient roundings per row.
constexpr int kMaxCandidates = 500;
constexpr double kRoundingsPerRow = 10000.0;
// Divisors of the multiples.
constexpr double kFact[6] = {1, 2, 3, 4, 5, 8};
// Partner entries at or below this mark a binary brought in by a chosen substitution
// (column counts stay far below it).
constexpr int kMarkBase = -1000000000;

inline double frac(double v) { return v - std::floor(v); }

// The MIR rounding of coefficient a/d at right-hand side fraction f0.
inline double mir_coef(double q, double f0) {
  const double fl = std::floor(q);
  const double f = q - fl;
  return f > f0 ? fl + (f - f0) / (1.0 - f0) : fl;
}

struct Rounder {
  const double* lb;
  const double* ub;
  const char* types;
  double inf;
  MirEntries* e;
  int p;                 // front entries
  int total;             // stored entries
  double C2, CA;         // continuous part: sum c^2 and sum c x'
  double beta;

  bool present_lo(double l) const { return l > -inf; }
  bool present_up(double u) const { return u < inf; }
  int col_of(int k) const { return e->col[k]; }
  bool integer(int j) const { return types[j] != 'C'; }
  double lo(int j) const { return integer(j) ? cut_int_lower(lb[j]) : lb[j]; }
  double up(int j) const { return integer(j) ? cut_int_upper(ub[j]) : ub[j]; }

  // Efficacy of divisor d with the current complementation (-1e100 outside the range).
  double efficacy(double d) const {
    const double f0 = frac(beta / d);
    if (f0 < kTrialFracLo || f0 > kTrialFracHi) return -1e100;
    double act = 0.0, norm = 0.0;
    for (int k = 0; k < p; ++k) {
      const double g = mir_coef(e->coef[k] / d, f0);
      act += g * e->dist[k];
      norm += g * g;
    }
    act += CA / d / (1.0 - f0);
    norm += C2 / (d * d * (1.0 - f0) * (1.0 - f0));
    return (act - std::floor(beta / d)) / std::sqrt(norm + 1e-13);
  }
};

}  // namespace

int mir_candidate_room(int count, int limit) { return std::max(count + 1, std::min(limit, kMaxCandidates)) + 1; }

void mir_round(int n, const int* ind, const double* a, double beta, const double* lb, const double* ub,
               int* partner, const double* x, const char* types, const int* choice, double inf, double int_tol,
               double min_eff,
               int cand_limit, MirEntries* e, double* cand, int* out_ind, double* out_val, int* out_count,
               double* out_rhs, double* work) {
  double w = 0.0;
  *out_count = kMirUnfit;
  *out_rhs = 0.0;
  Rounder R{lb, ub, types, inf, e, 0, 0, 0.0, 0.0, beta};

  // Columns that are partners of a column of the row are never substituted: their slot
  // means x_b, and a slot mixing x_j and s_j would give an invalid cut. They are listed
  // in e->kind for the moment (rare: partners are binaries, which have none).
  int blocked = 0;
  for (int k = 0; k < n; ++k) {
    const int j = ind[k];
    const int b = partner[j];
    if (b >= 0 && partner[b] >= 0 && blocked < e->cap) e->kind[blocked++] = b;
  }
  // Partner entries during the call: a substituted column holds -b-2; a binary that
  // entered the row through a substitution under a bound choice holds a mark (its own
  // entry encoded below kMarkBase). Both are undone before the routine returns.
  auto subst_of = [&](int j) { return partner[j] <= -2 && partner[j] > kMarkBase ? -partner[j] - 2 : -1; };
  auto own_partner = [&](int j) { return partner[j] <= kMarkBase ? kMarkBase - 1 - partner[j] : partner[j]; };
  auto is_blocked = [&](int j) {
    for (int t = 0; t < blocked; ++t)
      if (e->kind[t] == j) return true;
    return false;
  };

  // Building the complemented row in out_val over the list out_ind.
  int len = 0;
  auto touch = [&](int j) {
    if (mir_is_empty(out_val[j])) {
      out_ind[len++] = j;
      out_val[j] = 0.0;
    }
  };
  for (int k = 0; k < n; ++k) {
    const int j = ind[k];
    const double aj = a[j];
    if (!(std::fabs(aj) > kInputTiny)) continue;
    // Only a fresh slot may become a substitution variable: one already holding a
    // partner's contribution would mix x_j and s_j.
    const bool fresh = mir_is_empty(out_val[j]);
    touch(j);
    const int b = partner[j] <= kMarkBase ? -1 : partner[j];
    const double uj = ub[j];
    bool subst = b >= 0 && b != j && fresh && std::fabs(lb[j]) <= kCoefTiny && uj < inf && !is_blocked(j);
    if (subst) {
      // The bound is closer than the lower bound 0, or the caller chose it.
      subst = choice ? choice[j] == kChoiceSubstitute && (choice[b] != kChoiceLower || mir_is_empty(out_val[b]))
                     : 2.0 * x[j] > uj * x[b];
    }
    if (subst) {
      if (choice && mir_is_empty(out_val[b])) partner[b] = kMarkBase - 1 - partner[b];
      touch(b);
      out_val[b] += uj * aj;
      out_val[j] = -aj;
      partner[j] = -b - 2;
    } else {
      out_val[j] += aj;
    }
  }
  w += 9.0 * n;

  // Restores every partner entry and the marker on the list (all but the cut's path).
  auto reset_row = [&]() {
    for (int k = 0; k < len; ++k) {
      const int j = out_ind[k];
      if (const int b = subst_of(j); b >= 0) partner[j] = b;
      else partner[j] = own_partner(j);
      out_val[j] = kMirEmpty;
    }
  };

  // Complementing.
  double amax = 0.0, amin = 1e300;
  int back = 0;  // back entries are stored from the top of the arrays
  for (int k = 0; k < len; ++k) {
    const int j = out_ind[k];
    const double c0 = out_val[j];
    if (std::fabs(c0) <= kInputTiny) continue;
    const int b = subst_of(j);
    const bool subst = b >= 0;
    const double v = subst ? ub[j] * x[b] - x[j] : x[j];
    const double l = R.lo(j);
    const double u = R.up(j);
    const bool has_l = R.present_lo(l), has_u = R.present_up(u);
    if (!has_l && !has_u) {
      reset_row();
      *out_count = kMirUnfit;
      if (work) *work += w + 3.0 * std::max(n, 1);
      return;
    }
    amax = std::max(amax, std::fabs(c0));
    amin = std::min(amin, std::fabs(c0));
    bool at_upper;
    if (choice) {
      // Substitution variables at 0, binaries brought in by one at 1, the others as
      // chosen; an absent chosen bound gives way to the other.
      at_upper = subst ? false : partner[j] <= kMarkBase ? true : choice[j] != kChoiceLower;
      if (at_upper ? !has_u : !has_l) at_upper = !at_upper;
    } else {
      at_upper = !has_l || (has_u && 2.0 * v >= l + u);
    }
    double c, dist;
    int kind = subst ? b + 2 : 1;
    if (at_upper) {
      R.beta -= c0 * u;
      c = -c0;
      dist = u - v;
    } else {
      R.beta -= c0 * l;
      c = c0;
      dist = v - l;
      kind = -kind;
    }
    w += 11.0;
    if (!R.integer(j)) {
      if (c > 0) continue;  // only its bound term stays
      R.C2 += c * c;
      R.CA += c * dist;
    }
    const bool front = R.integer(j) && dist > int_tol;
    const int pos = front ? R.p++ : e->cap - 1 - back++;
    e->col[pos] = j;
    e->kind[pos] = kind;
    e->coef[pos] = c;
    e->dist[pos] = dist;
  }
  // Partners whole again; the slots are kept by the entries' kinds.
  reset_row();
  const int p = R.p;
  if (p == 0 || amax > kMaxCoef || amin < kMinCoefRatio * amax) {
    *out_count = kMirUnfit;
    if (work) *work += w;
    return;
  }
  if (std::fabs(R.beta) <= kCoefTiny) {
    *out_count = kMirZeroRhs;
    if (work) *work += w;
    return;
  }
  for (int t = 0; t < back; ++t) {
    const int from = e->cap - 1 - t, to = p + t;
    e->col[to] = e->col[from];
    e->kind[to] = e->kind[from];
    e->coef[to] = e->coef[from];
    e->dist[to] = e->dist[from];
  }
  R.total = p + back;
  w += 3.0 * back;

  // Divisor candidates.
  int D = 0;
  for (int k = 0; k < p; ++k) cand[D++] = std::fabs(e->coef[k]);
  if (p > 1 && p < cand_limit) {
    const double g = misc_common_divisor(p, cand);
    if (g > 0) cand[D++] = g;
  }
  w += 4.0 * D;
  std::sort(cand, cand + D, std::greater<double>());
  int K = 0;
  for (int k = 0; k < D; ++k) {
    const double v = cand[k];
    if (K > 0 && !(v < cand[K - 1] - 1e-10)) continue;
    const double f = frac(R.beta / v);
    if (f < kCandFracLo || f > kCandFracHi) continue;
    cand[K++] = v;
  }
  if (K == 0) {
    *out_count = kMirNoCandidate;
    if (work) *work += w;
    return;
  }
  // Multiples.
  const int L = std::min(cand_limit, kMaxCandidates);
  const int m = std::min(L / K, 6);
  if (m >= 2) {
    int t = K;
    for (int k = 0; k < K; ++k)
      for (int q = 1; q < m; ++q) cand[t++] = cand[k] / kFact[q];
    std::sort(cand, cand + t, std::greater<double>());
    int first = 0;
    while (first < t && cand[first] >= kLargeDelta) ++first;
    while (t > first && cand[t - 1] <= kSmallDelta) --t;
    if (t == first) {
      *out_count = kMirNoCandidate;
      if (work) *work += w;
      return;
    }
    D = 0;
    for (int k = first; k < t; ++k)
      if (D == 0 || cand[k] < cand[D - 1] - 1e-10) cand[D++] = cand[k];
    w += static_cast<double>(K + 2) * (m * K + 1);
  } else if (m == 1) {
    D = K;
  } else {
    for (int i = 0; i < L; ++i) cand[i] = cand[static_cast<int>(static_cast<std::int64_t>(i) * K / L)];
    D = L;
  }
  // Bounding the trials.
  if (D > static_cast<int>(kRoundingsPerRow / p)) {
    const double s = static_cast<double>(D) * p / kRoundingsPerRow;
    int kept = 0;
    for (int k = 0; k * s < D; ++k) cand[kept++] = cand[static_cast<int>(std::floor(k * s))];
    D = kept;
    w += 2.0 * kept;
  }

  // Choosing delta: the first strictly best efficacy.
  double best = min_eff, delta = 0.0;
  for (int k = 0; k < D; ++k) {
    const double eff = R.efficacy(cand[k]);
    w += 2.0 * std::max(p, 1) + 2.0;
    if (eff > best) {
      best = eff;
      delta = cand[k];
    }
  }
  if (delta == 0.0) {
    *out_count = kMirNoEfficacy;
    if (work) *work += w;
    return;
  }

  // Flip step.
  for (int k = 0; k < p; ++k) {
    const int j = e->col[k];
    const double l = R.lo(j), u = R.up(j);
    if (!R.present_lo(l) || !R.present_up(u)) continue;
    const double a0 = e->coef[k], d0 = e->dist[k], b0 = R.beta;
    e->kind[k] = -e->kind[k];
    e->coef[k] = -a0;
    e->dist[k] = (u - l) - d0;
    R.beta = b0 - a0 * (u - l);
    const double eff = R.efficacy(delta);
    w += 2.0 * std::max(p, 1) + 3.0;
    if (eff > best) {
      best = eff;
    } else {
      e->kind[k] = -e->kind[k];
      e->coef[k] = a0;
      e->dist[k] = d0;
      R.beta = b0;
    }
  }
  w += 3.0 * std::max(p, 1);

  // The cut in the row's columns.
  const double q0 = R.beta / delta;
  const double f0 = frac(q0);
  double rhs = std::floor(q0);
  double act = 0.0, norm = 0.0;
  int cnt = 0;
  auto add = [&](int j, double g) {
    if (mir_is_empty(out_val[j])) {
      out_ind[cnt++] = j;
      out_val[j] = 0.0;
    }
    out_val[j] += g;
  };
  auto abandon = [&](int code) {
    for (int k = 0; k < cnt; ++k) out_val[out_ind[k]] = kMirEmpty;
    *out_count = code;
    if (work) *work += w + 2.0 * cnt;
  };
  for (int k = 0; k < R.total; ++k) {
    const int j = e->col[k];
    const int kind = e->kind[k];
    const double c = e->coef[k];
    const double g = R.integer(j) ? mir_coef(c / delta, f0) : (c / delta) / (1.0 - f0);
    const double l = R.lo(j), u = R.up(j);
    if (std::fabs(g) < kCoefTiny) {
      // Leaving g x' out is valid for g >= 0; otherwise x' goes to its largest value.
      if (g < 0) {
        if (!R.present_lo(l) || !R.present_up(u)) {
          abandon(kMirWeakCut);
          return;
        }
        rhs -= g * (u - l);
      }
      continue;
    }
    act += g * e->dist[k];
    norm += g * g;
    const int ak = kind < 0 ? -kind : kind;
    if (ak == 1) {
      if (kind < 0) {
        add(j, g);
        rhs += g * l;
      } else {
        add(j, -g);
        rhs -= g * u;
      }
    } else {
      const int b = ak - 2;
      const double uj = ub[j];
      if (kind < 0) {
        add(j, -g);
        add(b, uj * g);
        rhs += g * l;
      } else {
        add(j, g);
        add(b, -uj * g);
        rhs -= g * u;
      }
      norm += uj * g * uj * g;
    }
    w += 10.0;
  }
  norm += 1e-13;
  // The activity in the complemented space; the rhs there is floor(q0) adjusted by the
  // moved terms (the bound terms cancel in activity - rhs).
  double comp_rhs = std::floor(q0);
  for (int k = 0; k < R.total; ++k) {
    const int j = e->col[k];
    const double c = e->coef[k];
    const double g = R.integer(j) ? mir_coef(c / delta, f0) : (c / delta) / (1.0 - f0);
    if (std::fabs(g) < kCoefTiny && g < 0) comp_rhs -= g * (R.up(j) - R.lo(j));
  }
  const double eff = (act - comp_rhs) / std::sqrt(norm);
  if (!(eff > min_eff) || cnt == 0) {
    abandon(kMirWeakCut);
    return;
  }
  *out_count = cnt;
  *out_rhs = rhs;
  if (work) *work += w;
}

int mir_finish_cut(MipNode* node, const double* x, const double* lb, const double* ub, const MirRows* rows, int* n,
                   int* ind, double* dense, double* compact, double rhs, double rel_f, double term_f,
                   double dyn_limit, int type, int rank, int* counter, double* work) {
  double w = 0.0;
  const int n0 = *n;
  int len = n0;
  // Slack elimination (rows hold only structural columns and their own slack).
  for (int k = 0; k < n0; ++k) {
    const int c = ind[k];
    if (c < rows->ncols) continue;
    const double g = dense[c];
    if (!(std::fabs(g) > kCoefTiny)) continue;
    const int r = c - rows->ncols;
    dense[c] = 0.0;
    rhs -= g * rows->rhs[r];
    const std::int64_t s = rows->start[r];
    const int rl = rows->len[r];
    const bool has_slack = rl > 0 && rows->ind[s + rl - 1] == c;
    const int last = has_slack ? rl - 1 : rl;
    for (int t = 0; t < last; ++t) {
      const int col = rows->ind[s + t];
      if (mir_is_empty(dense[col])) {
        ind[len++] = col;
        dense[col] = 0.0;
      }
      dense[col] -= g * rows->val[s + t];
    }
    w += 3.0 * rl;
  }
  // Compaction; tiny terms go to the bound that keeps the cut valid.
  int kept = 0;
  bool valid = true;
  double big = 0.0, small = 1e300;
  for (int k = 0; k < len; ++k) {
    const int c = ind[k];
    const double g = dense[c];
    dense[c] = kMirEmpty;
    if (std::fabs(g) > kCoefTiny && c < rows->ncols) {
      ind[kept] = c;
      compact[kept++] = g;
      big = std::max(big, std::fabs(g));
      small = std::min(small, std::fabs(g));
    } else if (valid && !cut_move_term_to_rhs(g, lb[c], ub[c], &rhs)) {
      valid = false;
    }
  }
  *n = kept;
  w += 2.0 * len;
  if (work) *work += w;
  if (!valid || kept == 0) {
    *n = 0;
    return 0;
  }
  // Dynamism.
  const double limit = dyn_limit < 0 ? (rank < 2 ? 1e8 : 1e6) : dyn_limit;
  if (big > small * limit) {
    cut_drop_small_coefs(lb, ub, n, &rhs, ind, compact, big / limit);
    if (*n == 0) return 0;
  }
  if ((rel_f > 0 || term_f > 0) && !cut_row_violation(*n, ind, compact, '<', lb, ub, x, rhs, rel_f, term_f)) return 0;
  // A cut must be violated at all to be worth the pool.
  double act = 0.0;
  for (int k = 0; k < *n; ++k) act += compact[k] * x[ind[k]];
  if (!(act > rhs)) return 0;
  if (int rc = sideeffect_add_cut(node, *n, ind, compact, '<', type, rank, work, rhs, 1.0); rc != 0) return rc;
  if (counter) ++*counter;
  return 0;
}

int mir_propagate_row(MipState* state, int n, int* ind, const double* dense, double* compact, int first_cut_slack,
                      double rhs, double* work) {
  // Cut-row slacks go to the end; a non-positive coefficient on one stops the routine.
  int front = 0;
  for (int k = 0; k < n; ++k)
    if (ind[k] < first_cut_slack) std::swap(ind[front++], ind[k]);
  for (int k = front; k < n; ++k)
    if (!(dense[ind[k]] > 0)) return 0;
  for (int k = 0; k < front; ++k) compact[k] = dense[ind[k]];
  if (work) *work += 2.0 * n;
  // The search has no row propagation service yet: nothing is tightened.
  (void)state;
  (void)rhs;
  return 0;
}
