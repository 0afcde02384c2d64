// Conflict analysis on the propagation trail: from the reason that emptied the box, the
// trail is walked backwards and each propagated bound the aggregated row depends on is
// replaced by the row that produced it (resolution by aggregation with a positive
// multiplier), while the row still proves the box empty. The result is a nonnegative
// combination of model rows and learned rows, so it holds for every feasible point.
//
// A reason on integer columns may enter rounded instead (mixed-integer rounding over
// the global bounds, then single-row strengthening) when that is at least as tight at
// the walked-back box, and the aggregate is strengthened after each step; both keep
// every point of the search's global box that meets the rows.
//
// The multiplier of a column is 0 when it is not listed and 1e-100 when listed but
// cancelled. A step in progress records the old multipliers of the columns it touches
// and is undone from that record when it fails.
#include <algorithm>
#include <cmath>

#include "mip/boundstr.h"
#include "mip/consset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

constexpr double kZero = 1e-10;          // a multiplier this small counts as none
constexpr double kCancelled = 1e-100;    // listed but cancelled
constexpr double kInfiniteBound = 1e30;
constexpr double kInf = 1e100;
constexpr double kRatioMin = 1e-4;       // resolution multipliers outside (min, max) stop the walk
constexpr double kRatioMax = 1e4;
constexpr double kProofMargin = 1e-6;    // the row must exceed its right-hand side by this over the box
constexpr double kLearnedRowSlack = 1e-8;  // added to the rhs of learned rows of kind 3 or more
constexpr int kStoreLengthBase = 10;     // rows longer than n/10 + this are not stored
constexpr double kMinRoundCoef = 0.001;  // a reason is rounded only on an entry at least this large
// Rounding: columns with both global bounds this far out cannot be complemented, and a
// scaled right-hand side whose fraction lies within this of an integer is not rounded.
constexpr double kComplementBound = 1e6;
constexpr double kMinFraction = 0.05;

void charge(double* work, double units) {
  if (work) *work += units;
}

struct Analysis {
  PropScope* p;
  PropagationTrail* t;
  int n;
  int m;

  double contribution(double b, int j) const {
    if (b > kZero) return p->lb[j] <= -kInfiniteBound ? -kInf : b * p->lb[j];
    if (b < -kZero) return p->ub[j] >= kInfiniteBound ? -kInf : b * p->ub[j];
    return 0;
  }

  void set_pending(int code, bool on) {
    if (on && !t->pending[code] && t->last[code] >= 0) {
      t->pending[code] = 1;
      t->pending_count += 1;
    } else if (!on && t->pending[code]) {
      t->pending[code] = 0;
      t->pending_count -= 1;
    }
  }

  void add_term(int j, double delta) {
    const double b = t->mult[j];
    double nb = b + delta;
    if (t->saving && t->saved_mult[j] == 0) {
      t->saved_mult[j] = std::fabs(b) <= kZero ? kCancelled : b;
      t->saved_list[t->saved_count++] = j;
    }
    if (b == 0) t->list[t->list_count++] = j;
    if (std::fabs(nb) <= kZero) nb = kCancelled;
    if (t->min_act > -kInf) {
      const double old = contribution(b, j), now = contribution(nb, j);
      if (now <= -kInf) t->min_act = -kInf;
      else t->min_act += now - old;
    }
    t->mult[j] = nb;
    set_pending(j, nb < -kZero);
    set_pending(n + j, nb > kZero);
  }

  // The reason's form (a <= row) scaled by sign: entries, rhs, kind.
  void reason_form(int reason, int* len, const int** ind, const double** val, double* rhs, int* kind) const {
    if (reason < m) {
      const NodePropRows* pr = p->pr;
      *len = static_cast<int>(pr->start[reason + 1] - pr->start[reason]);
      *ind = pr->ind + pr->start[reason];
      *val = pr->val + pr->start[reason];
      *rhs = pr->rhs[reason];
      *kind = 0;
      return;
    }
    int tag = 0;
    consset_get_row(p->pool->store, reason - m, rhs, len, ind, val, &tag);
    *kind = tag;
    if (tag >= 3) *rhs += kLearnedRowSlack;
  }

  void add_reason(int reason, double a) {
    int len, kind;
    const int* ind;
    const double* val;
    double rhs;
    reason_form(reason, &len, &ind, &val, &rhs, &kind);
    for (int k = 0; k < len; ++k) add_term(ind[k], a * val[k]);
    t->rhs += a * rhs;
    t->kind = std::max(t->kind, kind);
    charge(p->work, 2.0 * len);
  }

  double coefficient(int reason, int j) const {
    int len, kind;
    const int* ind;
    const double* val;
    double rhs;
    reason_form(reason, &len, &ind, &val, &rhs, &kind);
    charge(p->work, len);
    for (int k = 0; k < len; ++k)
      if (ind[k] == j) return val[k];
    return 0;
  }

  // Rounding works over the search's global box and keeps its row in the scratch.
  const double* gl;
  const double* gu;
  const char* types;
  int* sidx;
  double* sval;
  int* sup;                // per scratch entry: 1 when complemented with the upper bound
  double* sdense;          // per column, 0 between uses

  // Tries the reason's form (entries over sigma) rounded; when it is at least as tight
  // at the walked-back box and names the target (if one), adds it times mu over the
  // target's coefficient (1 without a target) and reports applied. 0 or 10001.
  int round_row(int reason, double sigma, double mu, int target, int* applied) {
    *applied = 0;
    int len, kind;
    const int* ind;
    const double* val;
    double rhs;
    reason_form(reason, &len, &ind, &val, &rhs, &kind);
    double beta = rhs / sigma, s0 = beta, nu0 = 0;
    int cnt = 0;
    for (int k = 0; k < len; ++k) {
      const double c = val[k] / sigma;
      charge(p->work, 2);
      if (!(std::fabs(c) > kZero)) continue;
      const int j = ind[k];
      s0 -= c * (c > 0 ? t->lbw[j] : t->ubw[j]);
      nu0 += c * c;
      const double L = gl[j], U = gu[j];
      if (L <= -kComplementBound && U >= kComplementBound) return 0;
      const bool upper = L <= -kComplementBound ||
                         (U < kComplementBound && ((c > 0 && t->lbw[j] > L + kZero) || (c < 0 && t->ubw[j] >= U - kZero)));
      sidx[cnt] = j;
      sval[cnt] = upper ? -c : c;
      sup[cnt] = upper ? 1 : 0;
      beta -= c * (upper ? U : L);
      ++cnt;
      charge(p->work, 5);
    }
    const double f0 = beta - std::floor(beta + kZero);
    if (!(f0 >= kMinFraction && 1 - f0 >= kMinFraction)) return 0;
    double h1 = std::floor(beta + kZero);
    int kept = 0;
    for (int k = 0; k < cnt; ++k) {
      const int j = sidx[k];
      const double c = sval[k];
      double C;
      if (types[j] == 'C') {
        C = std::min(c, 0.0) / (1 - f0);
      } else {
        const double fl = std::floor(c);
        C = fl + std::max(c - fl - f0, 0.0) / (1 - f0);
      }
      charge(p->work, 4);
      if (!(std::fabs(C) > kZero)) continue;
      if (sup[k]) {
        sval[kept] = -C;
        h1 -= C * gu[j];
      } else {
        sval[kept] = C;
        h1 += C * gl[j];
      }
      sidx[kept++] = j;
    }
    int changed = 0;
    if (int rc = stronger_strengthen_row(p->env, &kept, sidx, sval, &h1, gl, gu, types, 0, 0, &changed, p->work);
        rc != 0)
      return rc;
    double s1 = h1, nu1 = 0, alpha = 1;
    bool found = target < 0;
    for (int k = 0; k < kept; ++k) {
      const int j = sidx[k];
      const double c = sval[k];
      s1 -= c * (c > 0 ? t->lbw[j] : t->ubw[j]);
      nu1 += c * c;
      if (j == target && std::fabs(c) > 0) {
        alpha = mu / std::fabs(c);
        found = true;
      }
    }
    charge(p->work, 3 + 2.0 * kept);
    if (!found || kept == 0 ||
        !(s0 / std::max(std::sqrt(nu0), kZero) + kZero >= s1 / std::max(std::sqrt(nu1), kZero)))
      return 0;
    for (int k = 0; k < kept; ++k) add_term(sidx[k], alpha * sval[k]);
    t->rhs += alpha * h1;
    t->kind = std::max(t->kind, kind);
    *applied = 1;
    return 0;
  }

  // Single-row strengthening of the aggregate over the global box; the differences
  // enter term by term while the row still proves the box empty. 0 or 10001.
  int strengthen() {
    int cnt = 0;
    for (int k = 0; k < t->list_count; ++k) {
      const int j = t->list[k];
      if (t->mult[j] == kCancelled) continue;
      sidx[cnt] = j;
      sval[cnt] = t->mult[j];
      ++cnt;
    }
    charge(p->work, 4.0 * t->list_count);
    const int before = cnt;
    double h = t->rhs;
    int changed = 0;
    if (int rc = stronger_strengthen_row(p->env, &cnt, sidx, sval, &h, gl, gu, types, 0, 0, &changed, p->work); rc != 0)
      return rc;
    if (!changed) return 0;
    // A stronger row over the global box may no longer prove this node's box empty
    // (a coefficient cut down to what the other columns allow): then it is not taken.
    double act = 0;
    for (int k = 0; k < cnt && act > -kInf; ++k) {
      const double c = contribution(sval[k], sidx[k]);
      act = c <= -kInf ? -kInf : act + c;
    }
    charge(p->work, cnt);
    if (!(act - h > kProofMargin)) return 0;
    for (int k = 0; k < cnt; ++k) sdense[sidx[k]] = sval[k];
    // Every listed column moves to its new value (0 when dropped).
    for (int k = 0; k < t->list_count; ++k) {
      const int j = t->list[k];
      if (t->mult[j] == kCancelled) continue;
      const double d = sdense[j] - t->mult[j];
      sdense[j] = 0;
      if (d != 0) add_term(j, d);
    }
    for (int k = 0; k < cnt; ++k) {
      const int j = sidx[k];
      if (sdense[j] != 0) add_term(j, sdense[j]);
      sdense[j] = 0;
    }
    charge(p->work, 2.0 * before);
    t->rhs = h;
    return 0;
  }

  void start_step() {
    t->saving = 1;
    t->saved_count = 0;
    t->saved_rhs = t->rhs;
    t->saved_kind = t->kind;
    t->saved_min_act = t->min_act;
  }
  void end_step() {
    for (int k = 0; k < t->saved_count; ++k) t->saved_mult[t->saved_list[k]] = 0;
    t->saved_count = 0;
    t->saving = 0;
  }
  void undo_step() {
    t->saving = 0;
    for (int k = 0; k < t->saved_count; ++k) {
      const int j = t->saved_list[k];
      const double old = t->saved_mult[j] == kCancelled ? 0.0 : t->saved_mult[j];
      const double cur = t->mult[j] == kCancelled ? 0.0 : t->mult[j];
      add_term(j, old - cur);
      if (old == 0 && t->mult[j] == kCancelled) t->mult[j] = kCancelled;
    }
    t->rhs = t->saved_rhs;
    t->kind = t->saved_kind;
    t->min_act = t->saved_min_act;
    end_step();
  }
};

}  // namespace

int boundstr_analyze_conflict(PropScope* p) {
  PropagationTrail* t = p->trail;
  if (!t || t->conflict_reason < 0 || !p->worker) return 0;
  const int n = p->pr->n, m = p->pr->m;
  if (t->conflict_reason >= m && !(p->pool && p->pool->store)) return 0;
  Analysis an{p, t, n, m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Rounding and strengthening need the search's global box and column types.
  const MipState* s = p->node ? p->node->owner : nullptr;
  EnvBuffer<int> sidx, sup;
  EnvBuffer<double> sval, sdense;
  const bool can_round = s && s->col_types;
  if (can_round) {
    const auto un = static_cast<std::size_t>(n) + 1;
    if (!sidx.alloc_zeroed(p->env, un) || !sup.alloc_zeroed(p->env, un) || !sval.alloc_zeroed(p->env, un) ||
        !sdense.alloc_zeroed(p->env, un))
      return 10001;
    an.gl = tree_local_lower_bounds(s);
    an.gu = tree_local_upper_bounds(s);
    an.types = s->col_types;
    an.sidx = sidx.data();
    an.sup = sup.data();
    an.sval = sval.data();
    an.sdense = sdense.data();
  }
  for (int k = 0; k < t->list_count; ++k) t->mult[t->list[k]] = 0;
  charge(p->work, 2.0 * t->list_count);
  for (int k = 0; k < t->saved_count; ++k) t->saved_mult[t->saved_list[k]] = 0;
  for (int c = 0; c < 2 * n; ++c) t->pending[c] = 0;
  t->list_count = t->saved_count = t->saving = t->pending_count = 0;
  t->rhs = 0;
  t->kind = 0;
  t->min_act = 0;
  std::copy(p->lb, p->lb + n, t->lbw);
  std::copy(p->ub, p->ub + n, t->ubw);
  {
    // The first row enters rounded on the entry changed last, when that works.
    const int r0 = t->conflict_reason;
    const double delta = t->conflict_dir > 0 ? 1.0 : -1.0;
    int applied = 0;
    if (can_round) {
      int len, kind;
      const int* ind;
      const double* val;
      double rhs;
      an.reason_form(r0, &len, &ind, &val, &rhs, &kind);
      int best = -1, pos = -1;
      for (int k = 0; k < len; ++k)
        if (t->last[ind[k]] > pos) pos = t->last[ind[k]], best = k;
      charge(p->work, 2.0 * len);
      if (best >= 0 && an.types[ind[best]] != 'C' && std::fabs(val[best]) > kMinRoundCoef)
        if (int rc = an.round_row(r0, delta * std::fabs(val[best]), 0.0, -1, &applied); rc != 0) return rc;
    }
    if (!applied) an.add_reason(r0, delta);
  }
  if (t->pending_count == 0) return 0;
  int committed = 0;
  for (int e = t->count - 1; e >= 0 && t->pending_count > 0; --e) {
    charge(p->work, 5);
    const int code = t->code[e];
    const int j = code < n ? code : code - n;
    (code < n ? t->ubw : t->lbw)[j] = t->old_value[e];
    const bool resolve = t->pending[code] != 0;
    t->last[code] = t->prev[e];
    if (!resolve) continue;
    const int stored = t->reason[e];
    const int reason = stored >= 0 ? stored : ~stored;
    const double eps = stored >= 0 ? 1.0 : -1.0;
    if (reason >= m && !(p->pool && p->pool->store)) break;
    const double mj = t->mult[j];
    const double e_coef = eps * an.coefficient(reason, j);
    if (e_coef == 0) break;
    an.start_step();
    int applied = 0;
    if (can_round && an.types[j] != 'C' && std::fabs(e_coef) > kMinRoundCoef && std::fabs(mj / e_coef) < kRatioMax)
      if (int rc = an.round_row(reason, eps * std::fabs(e_coef), std::fabs(mj), j, &applied); rc != 0) return rc;
    if (!applied) {
      const double gamma = -mj / e_coef;
      if (!(gamma > kRatioMin && gamma < kRatioMax)) {
        an.undo_step();
        break;
      }
      an.add_reason(reason, eps * gamma);
    }
    bool cancelled = std::fabs(t->mult[j]) <= kZero || t->mult[j] == kCancelled;
    if (cancelled && can_round)
      if (int rc = an.strengthen(); rc != 0) return rc;
    cancelled = std::fabs(t->mult[j]) <= kZero || t->mult[j] == kCancelled;
    if (!cancelled || !(t->min_act - t->rhs > kProofMargin)) {
      an.undo_step();
      break;
    }
    an.end_step();
    ++committed;
    if (t->pending_count < 2) break;
  }
  if (committed == 0) return 0;
  int listed = 0;
  for (int k = 0; k < t->list_count; ++k)
    if (std::fabs(t->mult[t->list[k]]) > kZero) ++listed;
  if (listed > n / 10 + kStoreLengthBase) return 0;
  int added = 0, infeasible = 0;
  if (int rc = context_analyze_conflict(p->worker, p->node, t->mult, t->list_count, t->list, t->kind + 1, &added,
                                        &infeasible, t->rhs, 1.0, p->work);
      rc != 0)
    return rc;
  if (added) p->conflict_added = 1;
  return 0;
}
