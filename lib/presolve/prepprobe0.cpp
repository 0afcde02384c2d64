// Early probing of 0-1 columns.
//
// Phases of the pass, in order: both probe states are set up from the working bounds;
// the rows whose (binary entries x entries) cost lies beyond the row budget are excluded
// from propagation; the 0-1 candidates are ordered shortest rows first (a draw from a
// generator seeded by Seed breaks near-ties); then each candidate is probed at 0 and at
// 1, and the outcome is applied: a failed setting fixes the other value, bounds both
// settings tighten are tightened to their hull, rows one setting leaves slack get a
// stronger coefficient, and columns the settings send to opposite bounds become affine
// functions of the candidate (through the substitution engine).
//
// Invariant between candidates: both probe states hold the working model's current
// bounds and empty change stacks (a reset restores exactly the stacked columns).
#include "presolve/prepprobe0.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/propset.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
// A probe bound must cross the other bound by more than this to be infeasible, and
// beat the current one by as much to count.
constexpr double kCrossTol = 1e-6;
// Probe bounds beyond this magnitude are never recorded: they carry no information.
constexpr double kProbeBoundLimit = 1e10;
// Bounds at or beyond this magnitude are infinite in an activity.
constexpr double kActivityInf = 1e30;
constexpr double kInfiniteSum = 1e100;
// The largest double below 1e-4: a row slack beyond it counts.
constexpr double kSlackThreshold = 9.999999999999999e-05;
// Above this activity range the propagation tolerances scale with the range.
constexpr double kWideRange = 100.0;
constexpr double kRelTol = 1e-6;
constexpr double kNarrowCoefThreshold = 1e-8;
// Integer rounding of a propagated bound.
constexpr double kRoundTol = 1e-5;
// A bound counts as reached, a range as zero, within this.
constexpr double kReachTol = 1e-10;
// A rewritten coefficient below this magnitude leaves the row.
constexpr double kZeroCoef = 1e-9;
// Hull bounds are applied only when tighter by more than this.
constexpr double kHullTol = 1e-6;
// The relative draw that breaks near-ties among candidate keys.
constexpr double kKeyNoise = 1e-4;
// Row budgets: factor x nonzeros + constant at small and large effort.
constexpr double kSmallBudgetFactor = 3.0, kSmallBudgetConst = 1000.0;
constexpr double kLargeBudgetFactor = 30.0, kLargeBudgetConst = 10000.0;
// Progress and limits are polled after this much work.
constexpr double kPollWork = 1e7;

// The two light probe states, freed on every path.
struct ProbeStates {
  SolverEnv* env;
  PropagationSet down{};
  PropagationSet up{};
  explicit ProbeStates(SolverEnv* e) : env(e) {}
  ~ProbeStates() {
    prepprobe0_free_state(env, &down);
    prepprobe0_free_state(env, &up);
  }
};

bool live_row(const PresolveWork* w, int r) { return w->row_len[r] > 0; }

// Applies a hull bound (lower when lower) to column c of the working model.
void apply_hull(PresolveWork* w, int c, bool lower, double v, double inf) {
  const double l = w->lb[c], u = w->ub[c];
  const double nl = lower ? v : l, nu = lower ? u : v;
  prepred_update_activities(w, c, l, u, nl, nu, inf);
  w->lb[c] = nl;
  w->ub[c] = nu;
  ++w->tightened_bounds;
  prepmark_mark_column(w->marks, c);
}

// Hull step for one kind: columns tightened by both probes take the weaker result.
void hull_bounds(PresolveWork* w, ProbeStates& ps, int kind, int* mark, double inf) {
  PropagationSet& d = ps.down;
  PropagationSet& u = ps.up;
  const int nd = d.stack_len[kind], nu = u.stack_len[kind];
  for (int k = 0; k < nd; ++k) mark[d.change_stack[kind][k]] = k;
  for (int k = 0; k < nu; ++k) {
    const int c = u.change_stack[kind][k];
    if (mark[c] < 0) continue;
    if (kind == 0) {
      const double v = std::min(d.lb[c], u.lb[c]);
      if (v > w->lb[c] + kHullTol) apply_hull(w, c, true, v, inf);
    } else {
      const double v = std::max(d.ub[c], u.ub[c]);
      if (v < w->ub[c] - kHullTol) apply_hull(w, c, false, v, inf);
    }
  }
  for (int k = 0; k < nd; ++k) mark[d.change_stack[kind][k]] = -1;
  prepwork_add_work(w, 4.0 * nd + 5.0 * nu);
}

// Rewrites P's coefficient in '<' row i for a slack R under setting s.
void strengthen_row(PresolveWork* w, MatrixNode* e, int s, double R) {
  const int i = e->row;
  const double a = e->value;
  const double na = s == 0 ? a - R : a + R;
  const double drhs = s == 0 ? -R : 0.0;
  prepmark_mark_row(w->marks, i);
  prepmark_mark_column(w->marks, e->col);
  // P ranges over [0, 1]: a positive coefficient adds to the maximum, a negative one to
  // the minimum.
  // A removed entry adds nothing.
  const bool removed = std::fabs(na) < kZeroCoef;
  if (a > 0) w->row_max_act[i] -= a;
  else w->row_min_act[i] -= a;
  if (!removed && na > 0) w->row_max_act[i] += na;
  else if (!removed) w->row_min_act[i] += na;
  w->rhs[i] += drhs;
  w->row_max_act[i] -= drhs;
  w->row_min_act[i] -= drhs;
  if (removed) {
    preputil_delete_entry(w, e);
  } else {
    e->value = na;
  }
  ++w->modified_coefs;
}

// The entry count of the live rows of column j that are not excluded.
double row_entry_sum(const PresolveWork* w, int j, const int* excluded) {
  double sum = 0;
  for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
    if (e->col >= 0 && !excluded[e->row]) sum += w->row_len[e->row];
  return sum;
}

}  // namespace

int prepprobe0_init_state(SolverEnv* env, PropagationSet* s, PresolveWork* w, const double* lb, const double* ub) {
  const int n = w->num_cols;
  const std::size_t sz = static_cast<std::size_t>(std::max(n, 1));
  *s = PropagationSet{};
  s->num_cols = n;
  s->base_lb = w->lb;
  s->base_ub = w->ub;
  s->var_types = w->vtype;
  s->lb = static_cast<double*>(malloc_alloc(env, sz * sizeof(double)));
  s->ub = static_cast<double*>(malloc_alloc(env, sz * sizeof(double)));
  for (int k = 0; k < 2; ++k) {
    s->change_stack[k] = static_cast<int*>(malloc_alloc(env, sz * sizeof(int)));
    s->stack_slot[k] = static_cast<int*>(malloc_alloc(env, sz * sizeof(int)));
  }
  if (!s->lb || !s->ub || !s->change_stack[0] || !s->change_stack[1] || !s->stack_slot[0] || !s->stack_slot[1]) {
    prepprobe0_free_state(env, s);
    return kOutOfMemory;
  }
  std::copy(lb, lb + n, s->lb);
  std::copy(ub, ub + n, s->ub);
  std::fill(s->stack_slot[0], s->stack_slot[0] + n, -1);
  std::fill(s->stack_slot[1], s->stack_slot[1] + n, -1);
  prepwork_add_work(w, 3.0 * n);
  return 0;
}

void prepprobe0_free_state(SolverEnv* env, PropagationSet* s) {
  malloc_free(env, s->lb);
  malloc_free(env, s->ub);
  s->lb = s->ub = nullptr;
  for (int k = 0; k < 2; ++k) {
    malloc_free(env, s->change_stack[k]);
    malloc_free(env, s->stack_slot[k]);
    s->change_stack[k] = s->stack_slot[k] = nullptr;
    s->stack_len[k] = 0;
  }
}

int prepprobe0_set_bound(PropagationSet* s, int col, char kind, double v) {
  const double lb = s->lb[col], ub = s->ub[col];
  if (kind == kProbeUpper) {
    if (v < lb - kCrossTol) return 1;
    if (v > ub - kCrossTol) return 0;
  } else {
    if (v > ub + kCrossTol) return 1;
    if (v < lb + kCrossTol) return 0;
  }
  if (v < -kProbeBoundLimit || v > kProbeBoundLimit) return 0;
  const int k = kind == kProbeUpper ? 1 : 0;
  if (s->stack_slot[k][col] < 0) {
    s->stack_slot[k][col] = s->stack_len[k];
    s->change_stack[k][s->stack_len[k]++] = col;
  }
  (kind == kProbeUpper ? s->ub : s->lb)[col] = v;
  return 0;
}

void prepprobe0_reset_state(double weight, WorkTimer* counter, PropagationSet* s) {
  double units = 0;
  for (int k = 0; k < 2; ++k) {
    double* cur = k == 0 ? s->lb : s->ub;
    const double* saved = k == 0 ? s->base_lb : s->base_ub;
    for (int p = 0; p < s->stack_len[k]; ++p) {
      const int c = s->change_stack[k][p];
      cur[c] = saved[c];
      s->stack_slot[k][c] = -1;
    }
    units += 4.0 * s->stack_len[k];
    s->stack_len[k] = 0;
  }
  if (counter) counter->work += units * weight;
}

void prepprobe0_row_activity_range(PresolveWork* w, const double* lb, const double* ub, int row, double* mn,
                                   double* mx) {
  double lo = 0, hi = 0, nodes = 0;
  for (const MatrixNode* e = w->row_head[row]; e; e = e->next_in_row) {
    ++nodes;
    if (e->col < 0) continue;
    const double a = e->value, l = lb[e->col], u = ub[e->col];
    const double for_min = a > 0 ? l : u, for_max = a > 0 ? u : l;
    if (std::fabs(for_min) >= kActivityInf) lo = -kInfiniteSum;
    else lo += a * for_min;
    if (std::fabs(for_max) >= kActivityInf) hi = kInfiniteSum;
    else hi += a * for_max;
  }
  prepwork_add_work(w, 5.0 * nodes);
  *mn = lo - w->rhs[row];
  *mx = hi - w->rhs[row];
}

int prepprobe0_propagate_row(PresolveWork* w, PropagationSet* s, const MatrixNode* pe, int d) {
  const int i = pe->row;
  double mn, mx;
  prepprobe0_row_activity_range(w, s->lb, s->ub, i, &mn, &mx);
  const double r = d > 0 ? -mn : mx;
  const double g = mx - mn;
  double t, e;
  if (g > kWideRange) {
    t = g * kRelTol;
    e = (g * kRelTol) * 1e-10 / kRelTol;
  } else {
    t = kSlackThreshold;
    e = kNarrowCoefThreshold;
  }
  int infeasible = 0;
  for (const MatrixNode* x = w->row_head[i]; x; x = x->next_in_row) {
    if (x->col < 0 || x == pe) continue;
    const int j = x->col;
    const double c = d * x->value, lb = s->lb[j], ub = s->ub[j];
    if (!((ub - lb - t) * std::fabs(c) > r)) continue;
    const bool integral = s->var_types && s->var_types[j] != 'C';
    if (c > e) {
      double v = lb + r / c;
      if (integral) v = std::floor(v + kRoundTol);
      infeasible |= prepprobe0_set_bound(s, j, kProbeUpper, v);
    } else if (c < -e) {
      double v = ub + r / c;
      if (integral) v = std::ceil(v - kRoundTol);
      infeasible |= prepprobe0_set_bound(s, j, kProbeLower, v);
    }
  }
  prepwork_add_work(w, 4.0 * std::max(0, w->row_len[i]));
  return infeasible;
}

int prepprobe0_probe_value(PresolveWork* w, PropagationSet* s, int col, const int* excluded, int value) {
  if (value == 0 ? prepprobe0_set_bound(s, col, kProbeUpper, 0.0) : prepprobe0_set_bound(s, col, kProbeLower, 1.0))
    return 1;
  for (int sweep = 0; sweep < 2; ++sweep) {
    double visited = 0;
    for (const MatrixNode* e = w->col_head[col]; e; e = e->next_in_col) {
      if (e->col < 0) continue;
      ++visited;
      const int i = e->row;
      if (excluded[i]) continue;
      int bad = 0;
      if (w->row_min_inf[i] == 0) bad = prepprobe0_propagate_row(w, s, e, +1);
      if (!bad && w->sense[i] == '=' && w->row_max_inf[i] == 0) bad = prepprobe0_propagate_row(w, s, e, -1);
      if (bad) {
        prepwork_add_work(w, 5.0 * visited);
        return 1;
      }
    }
    prepwork_add_work(w, 5.0 * visited);
  }
  return 0;
}

int prepprobe0_probe(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level) {
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  const int n = w->num_cols, m = w->num_rows;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double mult_limit = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
  ProbeStates ps(env);
  if (int rc = prepprobe0_init_state(env, &ps.down, w, w->lb, w->ub); rc != 0) return rc;
  if (int rc = prepprobe0_init_state(env, &ps.up, w, w->lb, w->ub); rc != 0) return rc;

  // Row exclusion: the cheapest rows up to the budget take part in propagation.
  EnvBuffer<int> excluded, order;
  EnvBuffer<double> cost;
  if (!excluded.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(std::max({m, n, 1}))) ||
      !cost.alloc_zeroed(env, static_cast<std::size_t>(std::max({m, n, 1}))))
    return kOutOfMemory;
  int listed = 0;
  double units = 0;
  for (int i = 0; i < m; ++i) {
    if (!live_row(w, i)) continue;
    units += 3.0 * w->row_len[i];
    int binaries = 0;
    for (const MatrixNode* e = w->row_head[i]; e; e = e->next_in_row)
      if (e->col >= 0 && w->vtype && w->vtype[e->col] == 'B') ++binaries;
    const double c = static_cast<double>(binaries) * w->row_len[i];
    if (c > 0) {
      cost[i] = c;
      order[listed++] = i;
    }
  }
  prepwork_add_work(w, units + 4.0 * m);
  {
    // The index sort reads keys by row: sort the listed rows' costs in place of them.
    EnvBuffer<double> keys;
    if (!keys.alloc_zeroed(env, static_cast<std::size_t>(std::max(listed, 1)))) return kOutOfMemory;
    EnvBuffer<int> idx;
    if (!idx.alloc_zeroed(env, static_cast<std::size_t>(std::max(listed, 1)))) return kOutOfMemory;
    for (int k = 0; k < listed; ++k) keys[k] = cost[order[k]], idx[k] = k;
    sort_index_by_dbl_asc(listed, keys.data(), idx.data());
    const double nnz = static_cast<double>(w->nnz);
    const double budget =
        level <= 1 ? kSmallBudgetFactor * nnz + kSmallBudgetConst : kLargeBudgetFactor * nnz + kLargeBudgetConst;
    double sum = 0;
    bool over = false;
    for (int k = 0; k < listed; ++k) {
      const int i = order[idx[k]];
      sum += keys[idx[k]];
      if (sum > budget) over = true;
      if (over) excluded[i] = 1;
    }
    prepwork_add_work(w, 2.0 * listed);
  }

  // Candidates: live 0-1 columns of integral type, shortest rows first.
  std::uint64_t rng = static_cast<std::uint64_t>(static_cast<std::int64_t>(param_int<param_row("Seed")>(env)));
  int ncand = 0;
  units = 0;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] <= 0 || !w->vtype || w->vtype[j] == 'C' || w->lb[j] != 0.0 || w->ub[j] != 1.0) continue;
    const double u = misc_rand_double(&rng);
    cost[ncand] = -row_entry_sum(w, j, excluded.data()) * (1.0 + kKeyNoise * u);
    order[ncand++] = j;
    units += 4.0 * w->col_len[j];
  }
  prepwork_add_work(w, units + 5.0 * n);
  sort_dbl_desc_int(ncand, cost.data(), order.data());

  EnvBuffer<int> mark;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return kOutOfMemory;
  std::fill(mark.data(), mark.data() + n, -1);
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;

  // Substitutions of one candidate go to the engine together.
  EnvBuffer<int> target, subst;
  EnvBuffer<double> scale, offset;
  if (!target.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !subst.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !scale.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !offset.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))))
    return kOutOfMemory;
  std::fill(target.data(), target.data() + n, -1);

  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  double last_poll = base ? *base : 0.0;
  int walked = 0;
  for (int k = 0; k < ncand; ++k) {
    const int P = order[k];
    ++walked;
    if (w->col_len[P] <= 0) continue;
    const int down_bad = prepprobe0_probe_value(w, &ps.down, P, excluded.data(), 0);
    const int up_bad = prepprobe0_probe_value(w, &ps.up, P, excluded.data(), 1);
    int rc = 0;
    if (down_bad || up_bad) {
      rc = prepred_fix_column(env, w, P, 1, down_bad ? 1.0 : 0.0, inf);
    } else {
      hull_bounds(w, ps, 0, mark.data(), inf);
      hull_bounds(w, ps, 1, mark.data(), inf);

      // Rows one setting leaves slack.
      bool fixed = false;
      for (MatrixNode* e = w->col_head[P]; e && !fixed; e = e->next_in_col) {
        if (e->col < 0 || excluded[e->row]) continue;
        const int i = e->row;
        const bool eq = w->sense[i] == '=';
        double R = 0;
        int s = -1;
        for (int probe = 0; probe < 2 && s < 0; ++probe) {
          const PropagationSet& st = probe == 0 ? ps.down : ps.up;
          double mn, mx;
          prepprobe0_row_activity_range(w, st.lb, st.ub, i, &mn, &mx);
          if (mx < -kSlackThreshold) R = -mx, s = probe;
          else if (eq && mn > kSlackThreshold) R = mn, s = probe;
        }
        if (s < 0) continue;
        if (eq) {
          rc = prepred_fix_column(env, w, P, 1, 1.0 - s, inf);
          fixed = true;
        } else {
          strengthen_row(w, e, s, R);
        }
      }
      prepwork_add_work(w, 4.0 * std::max(0, w->col_len[P]));

      // Columns sent to opposite bounds by the two settings.
      int nsub = 0;
      for (int sweep = 0; sweep < 2 && !fixed && rc == 0; ++sweep) {
        // Sweep 0: S at its lower bound when P = 0, at its upper bound when P = 1.
        const int dk = sweep == 0 ? 1 : 0, uk = 1 - dk;
        const int nd = ps.down.stack_len[dk];
        for (int q = 0; q < nd && rc == 0; ++q) {
          const int S = ps.down.change_stack[dk][q];
          if (ps.up.stack_slot[uk][S] < 0) continue;
          const double l = w->lb[S], u = w->ub[S];
          const bool opposite = sweep == 0
                                    ? ps.up.lb[S] > u - kReachTol && ps.down.ub[S] < l + kReachTol
                                    : ps.up.ub[S] < l + kReachTol && ps.down.lb[S] > u - kReachTol;
          if (!opposite || w->col_len[S] <= 0 || w->col_flags[S] != 0 || S == P || target[S] >= 0) continue;
          if (std::fabs(u - l) < kReachTol) {
            rc = prepred_fix_column(env, w, S, 1, l < 0 && 0 < u ? 0.0 : (l + u) * 0.5, inf);
            continue;
          }
          const double range = std::fabs(u - l);
          if (!(w->col_min_scale[P] > 1.0 / mult_limit && w->col_max_scale[P] < mult_limit &&
                range * w->col_min_scale[S] > 1.0 / mult_limit && range * w->col_max_scale[S] < mult_limit))
            continue;
          target[S] = P;
          scale[S] = sweep == 0 ? u - l : l - u;
          offset[S] = sweep == 0 ? l : u;
          subst[nsub++] = S;
        }
        prepwork_add_work(w, 9.0 * nd + 4.0 * ps.up.stack_len[uk]);
      }
      if (nsub > 0 && rc == 0) rc = prepsubst_apply_substitutions(w, env, target.data(), scale.data(), offset.data());
      for (int q = 0; q < nsub; ++q) target[subst[q]] = -1;
    }
    prepprobe0_reset_state(w->work_weight, w->work_counter, &ps.down);
    prepprobe0_reset_state(w->work_weight, w->work_counter, &ps.up);
    if (rc != 0) return rc;
    if (meter && meter_limit_reached(meter, base)) break;
    if (base && *base - last_poll > kPollWork) {
      last_poll = *base;
      if (int r = preputil_progress_log(env, w); r != 0) return r;
      if (int r = preputil_check_limits(env, w); r != 0) return r;
      if (w->pass_limit < 0) break;
    }
  }
  prepwork_add_work(w, 2.0 * walked);
  return 0;
}
