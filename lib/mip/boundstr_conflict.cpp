// Conflict analysis on the propagation trail: from the reason that emptied the box, the
// trail is walked backwards and each propagated bound the aggregated row depends on is
// replaced by the row that produced it (resolution by aggregation with a positive
// multiplier), while the row still proves the box empty. The result is a nonnegative
// combination of model rows and learned rows, so it holds for every feasible point.
//
// The multiplier of a column is 0 when it is not listed and 1e-100 when listed but
// cancelled. A step in progress records the old multipliers of the columns it touches
// and is undone from that record when it fails.
#include <algorithm>
#include <cmath>

#include "mip/boundstr.h"
#include "mip/consset.h"
#include "mip/context.h"
#include "model/model.h"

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
  Analysis an{p, t, n, m};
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
  an.add_reason(t->conflict_reason, t->conflict_dir > 0 ? 1.0 : -1.0);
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
    const double gamma = -mj / e_coef;
    if (!(gamma > kRatioMin && gamma < kRatioMax)) break;
    an.start_step();
    an.add_reason(reason, eps * gamma);
    const bool cancelled = std::fabs(t->mult[j]) <= kZero || t->mult[j] == kCancelled;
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
