// Rounding heuristics and the fix-and-propagate completion (see round.h).
//
// round_fix_and_complete: the box is copied from the node (columns) and the global
// domain (row slacks); a prefix that the incumbent satisfies is applied straight to
// the box; an engine is made over it; then sweeps over the remaining fixings, each
// followed by propagation, with the opposite branch tried when a side proves
// infeasible. A failed fixing moves to the front of the loop, which restarts once from
// the box; the box left at the target goes to submip_solve.
#include "heuristics/round.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/improve.h"
#include "presolve/propset.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Compile-time constants, because param_dbl takes the row as a template argument.
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

// Columns whose range is at most this are fixed; the incumbent meets a fixing this close.
constexpr double kFixedRange = 1e-10;
// Share of the target the incumbent-satisfied prefix may reach, with and without keep-prefix.
constexpr double kPrefixKept = 0.9;
// A prefix that may be dropped is held shorter: with a target of 60 it covers at most 18 fixings,
// against 54 when it is kept.
constexpr double kPrefixDropped = 0.3;
// Sweeps over the fixings, at most.
constexpr int kMaxSweeps = 3;
// Work between two looks at the limits inside the fixing loop.
constexpr double kPollWork = 1e7;
// Row and objective tests of the rounding.
constexpr double kRowTol = 1e-6;
// Steps at most this large are no move.
constexpr double kZeroStep = 1e-10;
// Reduced-cost keys are at least this.
constexpr double kMinKey = 1e-6;
// Continuous SOS members below this are at zero for the list builders.
constexpr double kSosZero = 1e-5;
// Work per position of a builder's budget and the search-work shares.
constexpr double kWorkPerSize = 1e4;
constexpr double kIntegralFirstShare = 0.05;
constexpr double kGlobalBoundsShare = 0.1;
constexpr double kGlobalBoundsRootMult = 3.0;
// In round_fix_at_global_bounds, lists of at most this many fixings get extra budget, measured in
// multiples of the work at the end of the root.
constexpr int kGlobalBoundsFew = 100;
// Minimum share of fixed columns for builders that need it.
constexpr double kFixedShareMin = 0.8;
// The root-range builder: not on models of this size (2n), only with more fixings than
// this share of n plus the extra; integer range ends within this of an integer count
// as it, a range empty by more than this takes the outer rounding; fixings closer than
// this to the node's bound are left out; completion fraction and share of fixed columns.
constexpr double kRootRangeMaxSize = 2e9;
constexpr double kRootRangeMinShare = 0.1;
constexpr double kRootRangeMinExtra = 5.0;
constexpr double kRangeIntTol = 1e-5;
constexpr double kRangeEmptyBy = 0.5;
constexpr double kRangeBoundGap = 1e-6;
constexpr double kRootRangeFraction = 0.9;
constexpr double kRootRangeFixedShare = 0.5;

// Without a timer the counter is null, and the routines here that add to it test for that.
double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }
double total_work(WorkTimer* t) { return t ? t->work : 0.0; }
// Only 10001 and 10011 reach the caller. Other codes become 0, so a failure inside a heuristic
// counts as finding nothing instead of ending the search.
int pass_on(int rc) { return rc == 10001 || rc == 10011 ? rc : 0; }

// The optimal relaxation of a node: values x, reduced costs d (null when absent).
struct LpView {
  const double* x = nullptr;
  const double* d = nullptr;
  bool ok = false;
};
// The reduced costs follow the n column values and the r->rows row entries in one array. Unless
// the relaxation is optimal, ok stays false and the pointers null, so callers must test ok before
// reading x.
LpView lp_view(const MipNode* node) {
  LpView v;
  const NodeLpResult* r = node->result;
  if (!r || !r->solution || r->lp_status != kNodeLpOptimal) return v;
  const int n = node->owner->model->Data->NumVars;
  v.x = r->solution;
  v.d = r->solution + n + r->rows;
  v.ok = true;
  return v;
}

// The upper limit is applied last, so hi is returned if the limits cross.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
double rounded(double x) { return std::floor(x + 0.5); }
// The floor makes columns with tiny or absent reduced costs tie, and the stable sort then keeps
// them in column order.
double key_of(const double* d, int j) { return d ? std::max(std::fabs(d[j]), kMinKey) : kMinKey; }

// A fixing list under construction.
struct FixList {
  EnvBuffer<int> col;
  EnvBuffer<double> val;
  EnvBuffer<char> sense;
  EnvBuffer<double> key;
  int k = 0;
  // add does not check the capacity, so cap must cover every entry the builder can append: n for
  // one fixing per column, 2n where both sides of a column may be listed.
  bool init(SolverEnv* env, std::size_t cap) {
    return col.alloc_zeroed(env, cap + 1) && val.alloc_zeroed(env, cap + 1) && sense.alloc_zeroed(env, cap + 1) &&
           key.alloc_zeroed(env, cap + 1);
  }
  void add(int j, double v, char s, double kk) {
    col[k] = j;
    val[k] = v;
    sense[k] = s;
    key[k++] = kk;
  }
  // Sorts entries from..k-1 by key (ascending, or descending), equal keys in order.
  bool sort_group(SolverEnv* env, int from, bool descending) {
    const int len = k - from;
    if (len <= 1) return true;
    EnvBuffer<int> idx;
    EnvBuffer<int> c2;
    EnvBuffer<double> v2, k2;
    EnvBuffer<char> s2;
    if (!idx.alloc_zeroed(env, len) || !c2.alloc_zeroed(env, len) || !v2.alloc_zeroed(env, len) ||
        !k2.alloc_zeroed(env, len) || !s2.alloc_zeroed(env, len))
      return false;
    // The indices are absolute positions in the list, so the comparator and the copies read the
    // arrays directly without adding from.
    std::iota(idx.data(), idx.data() + len, from);
    const double* kk = key.data();
    std::stable_sort(idx.data(), idx.data() + len,
                     [&](int a, int b) { return descending ? kk[a] > kk[b] : kk[a] < kk[b]; });
    // The permuted entries go to copies first; writing them in place would overwrite entries that
    // are still to be read.
    for (int t = 0; t < len; ++t) {
      c2[t] = col[idx[t]];
      v2[t] = val[idx[t]];
      k2[t] = key[idx[t]];
      s2[t] = sense[idx[t]];
    }
    for (int t = 0; t < len; ++t) {
      col[from + t] = c2[t];
      val[from + t] = v2[t];
      key[from + t] = k2[t];
      sense[from + t] = s2[t];
    }
    return true;
  }
};

// Number of SOS constraints holding each column (null when the model has none).
bool sos_membership(SolverEnv* env, const ModelData* d, EnvBuffer<int>* count) {
  // The counts are allocated in any case, so a model without SOS gets zeros and callers can index
  // the array without a test.
  if (!count->alloc_zeroed(env, static_cast<std::size_t>(d->NumVars) + 1)) return false;
  for (int k = 0; d->NumSOS > 0 && k < d->SOSStart[d->NumSOS]; ++k) (*count)[d->SOSMember[k]] += 1;
  return true;
}

}  // namespace

// Gives the number of fixed columns at which the fixing loop may stop. F columns are fixed already
// and b is the share of the rest to fix; the cap leaves about ten columns free, but allows at
// least five new fixings. For n = 100, F = 20, b = 0.5 the result is 60; with b = 1 it is 90. For
// n = 12, F = 4, b = 1 the cap is 9. A larger f overrides both.
double round_completion_target(int n, int F, double b, double f) {
  const double share = std::floor(F + b * (n - F));
  const double cap = std::max(static_cast<double>(F) + 5.0, static_cast<double>(n) - 10.0);
  return std::max(f, std::min(share, cap));
}

// Null senses mean that every entry is '='. The first T entries are tried before the target can
// stop the loop. f is the least number of fixed columns for which the sub-MIP is started. W bounds
// the fixing loop and is passed on to the sub-MIP. cols, senses and vals may come back reordered,
// because a failed fixing is moved forward in place.
int round_fix_and_complete(int source, MipNode* node, WorkerContext* worker, int K, int* cols, char* senses,
                           double* vals, int T, double b, double W, double f, int keep_prefix, double* best,
                           int* status, double* extra, WorkTimer* work) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  // These are the values reported when the function ends without an infeasible box and without a
  // sub-MIP.
  int st = 0;
  double ex = -1;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  double* w = work_of(work);
  WorkMeter meter;
  meter_init_start(&meter, w, 0);
  meter_set_limit(&meter, W);

  // The node's box: its columns, and the global slack bounds of the rows.
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  // lb and ub become the box after the incumbent prefix, from which the loop restarts. base_lb and
  // base_ub keep the node's box, in case the prefix must be dropped.
  EnvBuffer<double> lb, ub, base_lb, base_ub;
  if (!lb.alloc_zeroed(env, nm + 1) || !ub.alloc_zeroed(env, nm + 1) || !base_lb.alloc_zeroed(env, nm + 1) ||
      !base_ub.alloc_zeroed(env, nm + 1)) {
    if (status) *status = st;
    if (extra) *extra = ex;
    return 10001;
  }
  round_node_box(node, s, lb.data(), ub.data());
  int F = 0;
  // Only columns are counted, not the row slacks that share the arrays, because the target is a
  // number of columns.
  for (int j = 0; j < n; ++j) F += ub[j] - lb[j] < kFixedRange ? 1 : 0;
  const double target = round_completion_target(n, F, b, f);

  // Prefix the incumbent satisfies, straight into the box.
  for (std::size_t p = 0; p < nm; ++p) {
    base_lb[p] = lb[p];
    base_ub[p] = ub[p];
  }
  int v = 0;
  if (const double* inc = tree_incumbent_vector(s)) {
    const int most = std::min(K, static_cast<int>(std::floor(target * (keep_prefix ? kPrefixKept : kPrefixDropped))));
    // The prefix ends at the first fixing the incumbent misses. The incumbent satisfies what is
    // applied here, so these bounds do not cut it off, and they need no propagation one by one:
    // the engine starts from the narrowed box.
    for (; v < most; ++v) {
      const int j = cols[v];
      const char sn = senses ? senses[v] : '=';
      const double x = vals[v];
      const bool met = sn == '=' ? std::fabs(inc[j] - x) <= kFixedRange
                                 : sn == '>' ? inc[j] >= x - kFixedRange : inc[j] <= x + kFixedRange;
      if (!met) break;
      // A value outside the current range by more than the tolerance leaves this bound alone; one
      // just outside is cut to the other bound so that the two cannot cross. An '=' fixing passes
      // through both lines.
      if (sn != '<' && x <= ub[j] + kFixedRange) lb[j] = std::min(x, ub[j]);
      if (sn != '>' && x >= lb[j] - kFixedRange) ub[j] = std::max(x, lb[j]);
    }
  }

  PropagationSet* e = nullptr;
  int rc = propset_create(env, s->domain ? s->domain->links : nullptr, model, lb.data(), ub.data(), 1, 2, 1, 0, 0, 0,
                          &e, w);
  // Frees the engine on every way out from here, including the jumps to out.
  struct EngineFree {
    SolverEnv* env;
    PropagationSet** e;
    ~EngineFree() { propset_free(env, e); }
  } engine_free{env, &e};
  // Declared ahead of the first goto, because C++ does not let a jump to out skip the
  // initialisation of a variable still in scope there.
  bool run_submip = false;
  int successes = 0;
  if (rc != 0) goto out;
  // Propagation of the prefix alone may already be infeasible or pass the target. Then both the
  // engine and the restart box go back to the node's box, and v = 0 makes the loop treat those
  // fixings like the others.
  if (v > 0 && !keep_prefix && (e->infeasible || e->fixed_count > target)) {
    if ((rc = propset_load_bounds(env, e, base_lb.data(), base_ub.data(), 0, w)) != 0) goto out;
    for (std::size_t p = 0; p < nm; ++p) {
      lb[p] = base_lb[p];
      ub[p] = base_ub[p];
    }
    v = 0;
  }
  if (e->infeasible) {
    st = kCompleteInfeasible;
    goto out;
  }

  {
    // failures is kept across restarts; it is what bounds them. The enclosing block ends the scope
    // of these variables before the label out.
    int failures = 0;
    double next_poll = meter_current_work(&meter, w) + kPollWork;
    for (int sweep = 0; sweep < kMaxSweeps;) {
      ++sweep;
      int failed_at = -1;
      bool missed = false, visited_all = true;
      for (int i = v; i < K; ++i) {
        const int j = cols[i];
        const char sn = senses ? senses[i] : '=';
        const double x = vals[i];
        const bool cont = s->col_types[j] == 'C';
        // Propagation of earlier fixings may have settled the column already, possibly at another
        // value. It is left as it is.
        if (e->ub[j] - e->lb[j] <= kFixedRange) continue;
        bool failed = false;
        // Raises the lower bound to the value. If propagation proves that side infeasible, the
        // change is undone and the complement is imposed instead. For an integer column on [0, 10]
        // with value 4, a refused '>' 4 leads to '<' 3. If the complement fails as well, the
        // fixing has failed.
        if (sn != '<' && e->lb[j] + kFixedRange < x) {
          const double t = std::min(x, e->ub[j]);
          if (propset_tighten(e, j, '>', w, t)) {
            propset_undo(e, w);
            if (propset_tighten(e, j, '<', w, cont ? t : t - 1.0)) {
              propset_undo(e, w);
              failed = true;
            }
          }
          if (!failed) {
            // Committing makes the state the new base for later undos. Either side counts as a
            // success, since both narrow the box.
            propset_commit(e);
            ++successes;
          }
        }
        // The same for the upper bound. If the lower side was refused and its complement put the
        // upper bound below the value, this test is false and the column keeps its remaining
        // range.
        if (!failed && sn != '>' && x < e->ub[j] - kFixedRange) {
          const double t = std::max(x, e->lb[j]);
          if (propset_tighten(e, j, '<', w, t)) {
            propset_undo(e, w);
            if (propset_tighten(e, j, '>', w, cont ? t : t + 1.0)) {
              propset_undo(e, w);
              failed = true;
            }
          }
          if (!failed) {
            propset_commit(e);
            ++successes;
          }
        }
        if (failed) {
          failed_at = i;
          break;
        }
        // An '=' fixing that did not close the range is a reason for another sweep, because later
        // propagation may narrow the column further.
        if (sn == '=' && e->ub[j] - e->lb[j] > kFixedRange) missed = true;
        // The target is checked after a fixing, never before list position T. Stopping early
        // clears visited_all unless this was the last entry, which rules out another sweep.
        if (i >= T && e->fixed_count > target) {
          visited_all = i == K - 1;
          break;
        }
        // The limits are looked at once per kPollWork units of work, not at each fixing. Reaching
        // one leaves directly, without a sub-MIP.
        if (meter_current_work(&meter, w) >= next_poll) {
          next_poll = meter_current_work(&meter, w) + kPollWork;
          if (meter_limit_reached(&meter, w) || tree_check_termination(s, work) != kMipInProgress) goto out;
        }
      }
      if (failed_at >= 0) {
        // One restart is allowed. A fixing that fails as the first of the loop cannot be helped by
        // moving it forward, so that case, like a second failure, ends the attempt as infeasible.
        if (failed_at == v || ++failures > 1) {
          st = kCompleteInfeasible;
          goto out;
        }
        // The failed fixing goes first and the loop starts again from the box.
        const int jc = cols[failed_at];
        const double jv = vals[failed_at];
        const char js = senses ? senses[failed_at] : '=';
        // The entries before the failed one shift back by one place. With v = 2 and failed_at = 5,
        // entries 2 to 4 move to 3 to 5 and the failed one takes place 2. The incumbent prefix
        // before v stays put, since the restart box already contains it.
        for (int t = failed_at; t > v; --t) {
          cols[t] = cols[t - 1];
          vals[t] = vals[t - 1];
          if (senses) senses[t] = senses[t - 1];
        }
        cols[v] = jc;
        vals[v] = jv;
        if (senses) senses[v] = js;
        if ((rc = propset_load_bounds(env, e, lb.data(), ub.data(), 0, w)) != 0) goto out;
        if (e->infeasible) {
          st = kCompleteInfeasible;
          goto out;
        }
        // The reloaded box holds none of the loop's fixings, so the counters begin again; the
        // sweep limit applies anew after the restart.
        successes = 0;
        sweep = 0;
        continue;
      }
      // Another sweep is worthwhile only if some '=' column is still open and the list was walked
      // to its end. It also needs T >= K, so callers that pass T = 0 with a nonempty list get a
      // single sweep.
      if (!missed || !(visited_all && T >= K)) break;
    }
  }
  // Without a single applied fixing the sub-MIP would repeat the node's own problem, so it is
  // skipped unless f is -1. Too few fixed columns or an exhausted budget also skip it.
  run_submip = (v + successes > 0 || f == -1) && e->fixed_count >= f && !meter_limit_reached(&meter, w);
  if (run_submip) {
    rc = submip_solve(source, node, worker, e->lb, e->ub, -1, 1, best, W, &st, &ex, nullptr, work);
  }

out:
  meter_stop(&meter, w);
  if (status) *status = st;
  if (extra) *extra = ex;
  return pass_on(rc);
}

// Shrinks column j around x in steps that propagate. On [0, 10] with x = 4 the lower bound goes to
// 3, then the upper to 4, and the last step fixes at 4. With x = 0 the upper bound goes to 1 and
// then to 0. Returns nonzero when the box became infeasible. A value beyond 1e10 in magnitude gets
// only the dual tightening.
int round_narrow_to_value(PropagationSet* e, int j, double* work, double x) {
  propset_dual_tighten(e, j, work);
  int inf = 0;
  if (std::fabs(x) <= 1e10) {
    if (e->ub[j] - e->lb[j] > 1.0) {
      if (x != e->lb[j] && x - 1.0 > e->lb[j]) {
        // An infeasible result here is committed and not undone: the caller sees both the return
        // value and the engine's infeasible flag.
        if (propset_tighten(e, j, '>', work, x - 1.0)) {
          propset_commit(e);
          return 1;
        }
      }
      // Uses the lower bound as it stands after the step above and its propagation, so the range
      // left is at most one wide.
      if (e->lb[j] + 1.0 < e->ub[j]) {
        if (propset_tighten(e, j, '<', work, e->lb[j] + 1.0)) {
          propset_commit(e);
          return 1;
        }
      }
    }
    // Commits the narrowing so that the undo below takes back the final step alone.
    propset_commit(e);
    if (e->ub[j] - e->lb[j] > kFixedRange) {
      const bool at_top = x >= e->ub[j];
      inf = at_top ? propset_tighten(e, j, '>', work, x) : propset_tighten(e, j, '<', work, x);
      if (inf) {
        propset_undo(e, work);
        // The chosen end was refused, so the column is fixed at the opposite end. If that fails
        // too, no value is left in the narrowed range.
        inf = at_top ? propset_tighten(e, j, '<', work, e->lb[j]) : propset_tighten(e, j, '>', work, e->ub[j]);
      }
    }
  }
  propset_commit(e);
  return inf;
}

// Tries to fix column j at x from both sides and takes back a side that proves infeasible, so the
// column may keep a range. The result is the engine's own flag, not whether x was reached.
int round_fix_to_value(PropagationSet* e, int j, double* work, double x) {
  propset_dual_tighten(e, j, work);
  propset_commit(e);
  if (e->ub[j] - e->lb[j] >= kFixedRange) {
    if (propset_tighten(e, j, '>', work, x)) propset_undo(e, work);
    // Propagation of the first side may have moved the bounds, so the value is clamped to the
    // current range before the upper side is tried.
    if (propset_tighten(e, j, '<', work, std::min(std::max(x, e->lb[j]), e->ub[j]))) propset_undo(e, work);
  }
  propset_commit(e);
  return e->infeasible;
}

// ---- List builders ----

int round_fix_lp_point(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double fraction,
                       double budget) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  if (!lp.ok) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  FixList L;
  EnvBuffer<int> nsos;
  if (!L.init(env, n) || !sos_membership(env, d, &nsos)) return 10001;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C' || ub[j] - lb[j] < kFixedRange) continue;
    const double dist = std::fabs(lp.x[j] - rounded(lp.x[j]));
    // A value of 2.9 is fixed at 3 with key 0.1 and comes before 2.4, fixed at 2 with key 0.4.
    if (dist > tol) L.add(j, clamp(rounded(lp.x[j]), lb[j], ub[j]), '=', dist);
  }
  if (!L.sort_group(env, 0, false)) return 10001;
  int g = L.k;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C' || ub[j] - lb[j] < kFixedRange) continue;
    if (std::fabs(lp.x[j] - rounded(lp.x[j])) <= tol) L.add(j, clamp(rounded(lp.x[j]), lb[j], ub[j]), '=', key_of(lp.d, j));
  }
  if (!L.sort_group(env, g, true)) return 10001;
  g = L.k;
  for (int j = 0; j < n; ++j)
    if (s->col_types[j] == 'C' && nsos[j] > 0 && std::fabs(lp.x[j]) < kSosZero && ub[j] - lb[j] >= kFixedRange)
      L.add(j, 0.0, '=', nsos[j]);
  if (!L.sort_group(env, g, true)) return 10001;
  // The builder's own allowance grows with the model size and the work done so far; the caller's
  // budget can only lower it.
  const double W = std::min(budget, kWorkPerSize * (n + m) + total_work(work));
  // With quadratic constraints the sub-MIP is started only when at least 80 percent of the columns
  // are fixed.
  const double f = d->NumQConstrs > 0 ? kFixedShareMin * n : 0.0;
  return round_fix_and_complete(kHeurFixLpPoint, node, worker, L.k, L.col.data(), nullptr, L.val.data(), 0, fraction,
                                W, f, 1, best, nullptr, nullptr, work);
}

// Fixes continuous columns at their relaxation values before the integer ones, each group by
// decreasing reduced cost. It needs an optimal relaxation and at least one continuous column; if
// none of these qualifies for the list, it returns without a sub-MIP.
int round_fix_continuous_by_reduced_cost(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                         double fraction) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!lp.ok || d->NumIntVars >= n) return 0;
  SolverEnv* env = s->model->Env;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  FixList L;
  if (!L.init(env, n)) return 10001;
  // A column is free to move with one matrix entry, or when continuous with all its
  // entries in inequality rows of one coefficient sign.
  auto free_to_move = [&](int j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    if (e - b == 1) return true;
    if (s->col_types[j] != 'C') return false;
    int sign = 0;
    for (std::int64_t k = b; k < e; ++k) {
      if (d->Sense[d->RowIndex[k]] == '=') return false;
      const int sg = d->ColValue[k] > 0 ? 1 : -1;
      if (sign != 0 && sg != sign) return false;
      sign = sg;
    }
    return true;
  };
  for (int pass = 0; pass < 2; ++pass) {
    const int g = L.k;
    for (int j = 0; j < n; ++j) {
      // Pass 0 accepts continuous columns and pass 1 the others; the comparison of two truth
      // values selects the group.
      if ((s->col_types[j] == 'C') != (pass == 0) || ub[j] - lb[j] < kFixedRange || free_to_move(j)) continue;
      // A continuous column keeps its relaxation value unchanged. An integer one is rounded, then
      // clamped, since rounding can leave the node's range.
      const double x = pass == 0 ? lp.x[j] : clamp(rounded(lp.x[j]), lb[j], ub[j]);
      L.add(j, x, '=', std::fabs(lp.d[j]));
    }
    if (pass == 0 && L.k == 0) return 0;
    if (!L.sort_group(env, g, true)) return 10001;
  }
  const double W = kWorkPerSize * (n + m) + total_work(work);
  return round_fix_and_complete(kHeurFixContinuous, node, worker, L.k, L.col.data(), nullptr, L.val.data(), 0,
                                fraction, W, 0.0, 1, best, nullptr, nullptr, work);
}

// Starts with columns the relaxation already puts at an acceptable value, then adds the fractional
// candidates, nearest to an integer first. The sub-MIP needs 80 percent of the columns fixed, and
// the budget is 5 percent of the work so far.
int round_fix_integral_first(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double fraction) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  if (!lp.ok || d->NumQConstrs > 0) return 0;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  FixList L;
  EnvBuffer<int> nsos;
  EnvBuffer<char> listed;
  if (!L.init(env, n) || !sos_membership(env, d, &nsos) || !listed.alloc_zeroed(env, n + 1)) return 10001;
  for (int j = 0; j < n; ++j) {
    if (ub[j] - lb[j] < kFixedRange) continue;
    // An integral column with fewer than two matrix entries is not listed on this ground, though
    // it still enters when it is an SOS member at zero.
    const bool integral = s->col_types[j] != 'C' && std::fabs(lp.x[j] - rounded(lp.x[j])) <= tol && d->ColLen[j] >= 2;
    const bool sos_zero = std::fabs(lp.x[j]) <= tol && nsos[j] > 0;
    if (!integral && !sos_zero) continue;
    L.add(j, clamp(rounded(lp.x[j]), lb[j], ub[j]), '=', key_of(lp.d, j));
    listed[j] = 1;
  }
  if (!L.sort_group(env, 0, true)) return 10001;
  const int g = L.k;
  const NodeLpResult* r = node->result;
  // The candidate array may be absent and the count negative; both mean no candidates. Columns of
  // the first group are skipped so that a column is not listed twice.
  for (int t = 0; r->cand && t < std::max(r->frac_count, 0); ++t) {
    const int j = r->cand[t];
    if (listed[j]) continue;
    L.add(j, clamp(rounded(lp.x[j]), lb[j], ub[j]), '=', std::fabs(lp.x[j] - rounded(lp.x[j])));
  }
  if (!L.sort_group(env, g, false)) return 10001;
  return round_fix_and_complete(kHeurFixIntegral, node, worker, L.k, L.col.data(), nullptr, L.val.data(), 0, fraction,
                                kIntegralFirstShare * total_work(work), kFixedShareMin * n, 0, best, nullptr, nullptr,
                                work);
}

// Fixes integer columns whose relaxation value lies at a bound of the tree's box, which is read
// here instead of the node's. It goes ahead only when these make up at least half of the open
// integer columns: with 9 open it needs 5.
int round_fix_at_global_bounds(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  if (!lp.ok || d->NumQConstrs > 0) return 0;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  FixList L;
  if (!L.init(env, n)) return 10001;
  int open = 0;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C' || gub[j] - glb[j] < kFixedRange) continue;
    ++open;
    if (std::fabs(lp.x[j] - glb[j]) <= tol || std::fabs(lp.x[j] - gub[j]) <= tol)
      L.add(j, clamp(rounded(lp.x[j]), glb[j], gub[j]), '=', 0.0);
  }
  if (2 * L.k < open || L.k == 0) return 0;
  double W = kWorkPerSize * (n + m) + kGlobalBoundsShare * total_work(work);
  if (L.k <= kGlobalBoundsFew) W += kGlobalBoundsRootMult * s->root->work_at_root_end;
  // Passing the list length as T makes the loop try the whole list before the target may stop it,
  // and also permits repeated sweeps. The keys are all 0 and unused, so the list stays in column
  // order.
  return round_fix_and_complete(kHeurFixIntegral, node, worker, L.k, L.col.data(), nullptr, L.val.data(), L.k, 1.0, W,
                                0.0, 1, best, nullptr, nullptr, work);
}

// Rounds the fractional candidates by the node's branching estimates, the clearest preference
// first, then adds integral integer columns and continuous SOS members at 0. It needs stored
// estimates and a model without bilinear terms.
int round_fix_by_branching_scores(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                  double fraction) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const NodeLpResult* r = node->result;
  if (!lp.ok || d->NumBilinear > 0 || !r->has_estimates || !r->estimates) return 0;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  FixList L;
  EnvBuffer<int> nsos;
  EnvBuffer<char> listed;
  if (!L.init(env, n) || !sos_membership(env, d, &nsos) || !listed.alloc_zeroed(env, n + 1)) return 10001;
  for (int t = 0; r->cand && t < std::max(r->frac_count, 0); ++t) {
    const int j = r->cand[t];
    // Estimates are stored in pairs that follow the candidate order: entry 2t is for the down side
    // and 2t + 1 for the up side.
    const double down = r->estimates[2 * t], up = r->estimates[2 * t + 1];
    // The side with the smaller estimate wins and a tie goes up. For x = 3.4 with estimates 2 down
    // and 5 up, the column is fixed at 3 with key 3.
    L.add(j, clamp(down < up ? std::floor(lp.x[j]) : std::ceil(lp.x[j]), lb[j], ub[j]), '=', std::fabs(down - up));
    listed[j] = 1;
  }
  if (!L.sort_group(env, 0, true)) return 10001;
  int g = L.k;
  for (int j = 0; j < n; ++j) {
    if (listed[j] || s->col_types[j] == 'C' || ub[j] - lb[j] < kFixedRange) continue;
    if (std::fabs(lp.x[j] - rounded(lp.x[j])) <= tol) L.add(j, clamp(rounded(lp.x[j]), lb[j], ub[j]), '=', key_of(lp.d, j));
  }
  if (!L.sort_group(env, g, true)) return 10001;
  g = L.k;
  // A member away from zero gets key 0, below the floor of key_of, so it follows those already at
  // zero.
  for (int j = 0; j < n; ++j)
    if (s->col_types[j] == 'C' && nsos[j] > 0 && ub[j] - lb[j] >= kFixedRange)
      L.add(j, 0.0, '=', std::fabs(lp.x[j]) < kSosZero ? key_of(lp.d, j) : 0.0);
  if (!L.sort_group(env, g, true)) return 10001;
  const double W = kWorkPerSize * (n + m) + total_work(work);
  return round_fix_and_complete(kHeurFixBranchScores, node, worker, L.k, L.col.data(), nullptr, L.val.data(), 0,
                                fraction, W, 0.0, 1, best, nullptr, nullptr, work);
}

// Narrows columns to the range lp_min..lp_max recorded in the state instead of fixing them at one
// value. A column can therefore give two entries, '>' for the low end and '<' for the high end.
int round_fix_to_root_range(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  if (!s->lp_min || 2.0 * n > kRootRangeMaxSize) return 0;
  SolverEnv* env = s->model->Env;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const double* inc = tree_incumbent_vector(s);
  FixList L;
  if (!L.init(env, 2 * static_cast<std::size_t>(n))) return 10001;
  for (int j = 0; j < n; ++j) {
    double lo = s->lp_min[j], hi = s->lp_max[j];
    // Widening the range to the incumbent keeps that solution inside the box.
    if (inc) {
      lo = std::min(lo, inc[j]);
      hi = std::max(hi, inc[j]);
    }
    // A column no fractional relaxation has shown (and no incumbent) has no range.
    if (lo > hi) continue;
    // Taken before the rounding below, so integer columns are also ranked by the range recorded
    // for them.
    const double width = hi - lo;
    if (s->col_types[j] != 'C') {
      // Rounds inward first: 0.3 to 2.7 gives 1 to 2. When no integer lies inside, as for 1.2 to
      // 1.7, the ends cross (2 and 1) and the range is rounded outward to 1 to 2.
      double a = std::ceil(lo - kRangeIntTol), b = std::floor(hi + kRangeIntTol);
      if (a - b > kRangeEmptyBy) {
        a = std::floor(lo + kRangeIntTol);
        b = std::ceil(hi - kRangeIntTol);
      }
      lo = clamp(a, lb[j], ub[j]);
      hi = clamp(b, lb[j], ub[j]);
    }
    if (lo > lb[j] + kRangeBoundGap) L.add(j, lo, '>', width);
    if (hi < ub[j] - kRangeBoundGap) L.add(j, hi, '<', width);
  }
  // With 100 columns, more than 15 entries are needed to go on.
  if (L.k <= kRootRangeMinShare * n + kRootRangeMinExtra) return 0;
  // The narrowest ranges come first. The sort is stable, so the '>' entry of a column stays ahead
  // of its '<' entry.
  if (!L.sort_group(env, 0, false)) return 10001;
  return round_fix_and_complete(kHeurFixRootRange, node, worker, L.k, L.col.data(), L.sense.data(), L.val.data(), 0,
                                kRootRangeFraction, kIntegralFirstShare * total_work(work), kRootRangeFixedShare * n,
                                0, best, nullptr, nullptr, work);
}

// ---- Rounding on a trial point ----

void round_heap_push(RoundHeap* h, int r) {
  if (h->in[r]) return;
  h->in[r] = 1;
  auto above = [h](int a, int b) { return h->level[a] > h->level[b] || (h->level[a] == h->level[b] && a < b); };
  int k = h->count++;
  h->row[k] = r;
  while (k > 0 && above(h->row[k], h->row[(k - 1) / 2])) {
    std::swap(h->row[k], h->row[(k - 1) / 2]);
    k = (k - 1) / 2;
  }
}

int round_heap_pop(RoundHeap* h) {
  if (h->count == 0) return -1;
  auto above = [h](int a, int b) { return h->level[a] > h->level[b] || (h->level[a] == h->level[b] && a < b); };
  const int top = h->row[0];
  // With the flag cleared, the row can be queued again if a later move breaks it.
  h->in[top] = 0;
  h->row[0] = h->row[--h->count];
  for (int k = 0;;) {
    const int l = 2 * k + 1, r = l + 1;
    int b = k;
    if (l < h->count && above(h->row[l], h->row[b])) b = l;
    if (r < h->count && above(h->row[r], h->row[b])) b = r;
    if (b == k) break;
    std::swap(h->row[k], h->row[b]);
    k = b;
  }
  return top;
}

// Moves column j by step and keeps the objective and slacks in line with it. The point is one
// array: n column values, then m linear slacks, then the quadratic ones. Columns should be changed
// through this function, since a direct write would leave the slacks stale.
void round_move_column(RoundPoint* rp, int j, double step, double* work) {
  const ImproveModel* im = rp->im;
  double* p = rp->p;
  improve_apply_move(im, &rp->obj, p, p + im->n, im->nq > 0 ? p + im->n + im->m : nullptr, nullptr, nullptr, nullptr,
                     step, nullptr, nullptr, j, work);
  // A heap is attached only while round_repair_levels runs. Outside it the move is complete here.
  if (!rp->heap) return;
  // Rows the move broke wait for their repair.
  const double* slack = p + im->n;
  for (std::int64_t k = im->col_start[j]; k < im->col_start[j] + im->col_len[j]; ++k) {
    const int r = im->row_index[k];
    if (slack[r] < -kRowTol && rp->row_level[r] < kRepairLevelNone) round_heap_push(rp->heap, r);
  }
  if (!im->qterm_start) return;
  const double* qs = p + im->n + im->m;
  for (int k = im->qterm_start[j]; k < im->qterm_start[j + 1]; ++k) {
    const int q = im->qterm[k].row;
    if (im->qrow_sense[q] != '>' && qs[q] < -kRowTol && rp->row_level[im->m + q] < kRepairLevelNone)
      round_heap_push(rp->heap, im->m + q);
  }
}

void round_move_toward(RoundPoint* rp, int j, double step, double* work) {
  // Integer steps are rounded away from zero so that the full amount asked for is reached: 0.3
  // becomes 1 and -0.3 becomes -1. The tolerance keeps a step just above 2 from becoming 3.
  if (rp->types[j] != 'C') step = step > 0 ? std::ceil(step - rp->inttol) : std::floor(step + rp->inttol);
  const double x = rp->p[j];
  // The bounds come after the rounding and may shorten the step, so the row can remain partly
  // violated.
  step = std::min(std::max(step, rp->glb[j] - x), rp->gub[j] - x);
  if (std::fabs(step) > kZeroStep) round_move_column(rp, j, step, work);
}

// Tests the two target values up and down for column j against its bounds and rows, then moves to
// one that passes. *ok is 1 only if the column really moved; it stays 0 for a locked column, when
// both targets fail, or when the step is zero.
void round_choose_direction(RoundPoint* rp, int j, double up, double down, int* ok, double* work) {
  *ok = 0;
  if (rp->locked && rp->locked[j] > 0) return;
  const ImproveModel* im = rp->im;
  const double D = rp->p[j];
  const double lo = rp->glb[j] - rp->feastol, hi = rp->gub[j] + rp->feastol;
  bool up_ok = up >= lo && up <= hi;
  // Callers that want a single target pass it twice. This test then drops the second copy.
  bool down_ok = down != up && down >= lo && down <= hi;
  const double* slack = rp->p + im->n;
  const std::int64_t b = im->col_start[j], e = b + im->col_len[j];
  // With levels, rows the repair may mend are left to it.
  const int* level = rp->row_level;
  for (std::int64_t k = b; k < e && (up_ok || down_ok); ++k) {
    if (level && level[im->row_index[k]] < kRepairLevelNone) continue;
    const double a = im->col_value[k], sl = slack[im->row_index[k]];
    // A slack is the right-hand side minus the activity, so moving the column by up - D lowers it
    // by a times that amount. With slack 1, a = 2 and a move of 0.5 the new slack is 0.
    if (sl - a * (up - D) < -kRowTol) up_ok = false;
    if (sl - a * (down - D) < -kRowTol) down_ok = false;
  }
  if (work) *work += 2.0 * static_cast<double>(e - b);
  if (im->qterm_start && (up_ok || down_ok)) {
    const double* qs = rp->p + im->n + im->m;
    const int qb = im->qterm_start[j], qe = im->qterm_start[j + 1];
    // The terms of column j in one quadratic row stand together, so the inner loop sums them and
    // the row is judged once. M and N are the activity changes for the up and the down target.
    for (int k = qb; k < qe && (up_ok || down_ok);) {
      const int q = im->qterm[k].row;
      double M = 0, N = 0;
      int k1 = k;
      for (; k1 < qe && im->qterm[k1].row == q; ++k1) {
        const ImproveQuadTerm& t = im->qterm[k1];
        if (t.other < 0) {
          M += t.coef * (up - D);
          N += t.coef * (down - D);
        } else if (t.other == j) {
          // A square changes by the difference of squares: with coefficient 2, going from 1.5 to 2
          // adds 2 times (4 - 2.25), which is 3.5.
          M += t.coef * (up * up - D * D);
          N += t.coef * (down * down - D * D);
        } else {
          M += t.coef * rp->p[t.other] * (up - D);
          N += t.coef * rp->p[t.other] * (down - D);
        }
      }
      if (work) *work += 4.0 * (k1 - k);
      // Rows left to the repair are skipped only here, because k1 must first have passed the row's
      // terms.
      if (level && level[im->m + q] < kRepairLevelNone) {
        k = k1;
        continue;
      }
      const char sn = im->qrow_sense[q];
      // Rows other than '>' must not end with negative slack, and rows other than '<' must not end
      // with positive slack; an equality row is tested both ways.
      if (sn != '>') {
        if (qs[q] - M < -kRowTol) up_ok = false;
        if (qs[q] - N < -kRowTol) down_ok = false;
      }
      if (sn != '<') {
        if (qs[q] - M > kRowTol) up_ok = false;
        if (qs[q] - N > kRowTol) down_ok = false;
      }
      k = k1;
    }
  }
  if (!up_ok && !down_ok) return;
  double target = up_ok ? up : down;
  // When both targets are possible, a positive objective coefficient takes the smaller value and a
  // zero or negative one the larger.
  if (up_ok && down_ok) target = im->obj[j] > 0 ? std::min(up, down) : std::max(up, down);
  const double step = target - D;
  round_move_column(rp, j, step, work);
  *ok = step != 0.0 ? 1 : 0;
}

// Rounds the fractional columns one after the other, each judged on the point left by the earlier
// ones, and then mends SOS constraints by moving members to zero. A column that cannot be rounded
// ends the attempt with *ok at 0 and the point partly changed.
void round_lp_point(RoundPoint* rp, const int* frac, int nfrac, int* ok, double* work) {
  *ok = 0;
  const ImproveModel* im = rp->im;
  double* x = rp->p;
  for (int t = 0; t < nfrac; ++t) {
    const int j = frac[t];
    // The tolerance treats a value just below an integer as that integer: 2.3 offers 3 and 2,
    // while 2.9999999 offers 4 and 3.
    const double v = std::floor(x[j] + rp->inttol);
    int moved = 0;
    round_choose_direction(rp, j, v + 1.0, v, &moved, work);
    if (!moved) return;
  }
  if (im->nsos == 0) {
    *ok = 1;
    return;
  }
  // SOS constraints: members moved to zero until each holds.
  SolverEnv* env = im->env;
  EnvBuffer<int> cand_count, nz, violated;
  if (!cand_count.alloc_zeroed(env, static_cast<std::size_t>(im->n) + 1) ||
      !nz.alloc_zeroed(env, static_cast<std::size_t>(im->nsos) + 1) ||
      !violated.alloc_zeroed(env, static_cast<std::size_t>(im->nsos) + 1))
    return;
  auto is_nz = [&](int j) { return std::fabs(x[j]) > rp->inttol; };
  auto is_locked = [&](int j) { return rp->locked && rp->locked[j] > 0; };
  int open = 0;
  for (int s = 0; s < im->nsos; ++s) {
    const int b = im->sos_start[s], e = im->sos_start[s + 1], t = im->sos_type[s];
    int lfirst = -1, llast = -1, first = -1, count = 0;
    for (int p = b; p < e; ++p) {
      const int j = im->sos_member[p];
      if (!is_nz(j)) continue;
      ++count;
      if (first < 0) first = p;
      if (is_locked(j)) {
        if (lfirst < 0) lfirst = p;
        llast = p;
      }
    }
    // Locked members cannot move. If the nonzero ones span more than t positions, no window of the
    // SOS can hold them and the point is given up.
    if (lfirst >= 0 && llast - lfirst > t - 1) return;
    // Here the locked members span exactly the allowed window, so the other nonzero members must
    // go to zero now, and failing to move one ends the attempt.
    if (lfirst >= 0 && llast - lfirst + 1 == t && count > t) {
      for (int p = b; p < e; ++p) {
        const int j = im->sos_member[p];
        if (!is_nz(j) || is_locked(j)) continue;
        int moved = 0;
        round_choose_direction(rp, j, 0.0, 0.0, &moved, work);
        if (!moved) return;
      }
      continue;
    }
    bool viol = false;
    // Nonzero members must fit in t consecutive positions from the first one. For type 2, nonzeros
    // at positions 3 and 5 violate the SOS, since 5 - 3 is 2.
    for (int p = first; first >= 0 && p < e; ++p)
      if (is_nz(im->sos_member[p]) && p - first >= t) viol = true;
    if (!viol) continue;
    violated[s] = 1;
    nz[s] = count;
    ++open;
    int last_in = first;
    for (int p = first; p < std::min(e, first + t); ++p)
      if (is_nz(im->sos_member[p])) last_in = p;
    for (int p = first; p < e; ++p) {
      const int j = im->sos_member[p];
      if (!is_nz(j) || is_locked(j)) continue;
      // Candidates are the two ends of the first window and the members beyond it. A column
      // collects one count for each violated SOS in which it qualifies.
      if (p == first || p == last_in || p >= first + t) cand_count[j] += 1;
    }
  }
  if (open > 0) {
    EnvBuffer<int> order;
    if (!order.alloc_zeroed(env, static_cast<std::size_t>(im->n) + 1)) return;
    int nc = 0;
    for (int j = 0; j < im->n; ++j)
      if (cand_count[j] > 0) order[nc++] = j;
    // Columns that may help in more SOS constraints are tried first, and equal counts keep column
    // order.
    std::stable_sort(order.data(), order.data() + nc, [&](int a, int b) { return cand_count[a] > cand_count[b]; });
    for (int t = 0; t < nc && open > 0; ++t) {
      const int j = order[t];
      if (cand_count[j] <= 0 || !is_nz(j)) continue;
      int moved = 0;
      round_choose_direction(rp, j, 0.0, 0.0, &moved, work);
      if (!moved) continue;
      for (int k = im->sos_col_start[j]; k < im->sos_col_start[j + 1]; ++k) {
        const int s = im->sos_col_list[k];
        if (!violated[s]) continue;
        nz[s] -= 1;
        // At most one nonzero member satisfies either type. With two left in a type 2 SOS, the
        // scan below tests whether they are neighbours; nonzeros at positions 3 and 4 settle it,
        // at 3 and 5 they do not.
        bool settled = nz[s] <= 1;
        if (!settled && nz[s] == 2 && im->sos_type[s] == 2) {
          int a = -1, c = -1;
          for (int p = im->sos_start[s]; p < im->sos_start[s + 1]; ++p)
            if (is_nz(im->sos_member[p])) (a < 0 ? a : c) = p;
          settled = c == a + 1;
        }
        if (settled) {
          violated[s] = 0;
          --open;
        }
      }
    }
  }
  *ok = open == 0 ? 1 : 0;
}

namespace {

// The repair of one violated row (see round_repair_levels); true when it holds after.
struct LevelRepair {
  RoundPoint* rp;
  const ModelData* d;
  const ImproveRows* rows;
  const int* nsos;       // per column the SOS holding it
  double* work;

  // The quadratic slacks follow the linear ones, so row m + q addresses quadratic row q with the
  // same formula.
  double& slack_of(int r) const { return rp->p[rp->im->n + r]; }
  bool holds(int r) const { return slack_of(r) >= -kRowTol; }
  // Column k serves level L in the way that lowers coefficient a times x_k.
  bool serves(int k, int L, double a) const {
    // The sign of col_dir is the direction in which the column may move and its magnitude is the
    // level it serves. With -3, the column may go down for rows of level 3, which lowers the
    // activity where its coefficient is positive.
    const int dir = rp->col_dir[k];
    if (std::abs(dir) != L) return false;
    return (a > 0 && dir < 0) || (a < 0 && dir > 0);
  }
  // Moving such a column off zero could break an SOS that holds now, so linear terms leave it
  // alone.
  bool sos_zero(int k) const { return nsos[k] > 0 && std::fabs(rp->p[k]) <= rp->inttol; }
  // One linear term (column k, coefficient a) of row r moved toward holding it.
  void linear_term(int r, int L, int k, double a) {
    if (holds(r) || a == 0.0 || !serves(k, L, a) || sos_zero(k)) return;
    // The step would close the violation in one move: slack -4 with a = 2 asks for -2, which
    // brings the slack to 0. Bounds may cut it short, and the next term then continues with what
    // remains.
    round_move_toward(rp, k, slack_of(r) / a, work);
  }
  bool linear_row(int r, int L) {
    for (std::int64_t p = rows->start[r]; p < rows->start[r + 1] && !holds(r); ++p)
      linear_term(r, L, rows->col[p], rows->val[p]);
    if (work) *work += static_cast<double>(rows->start[r + 1] - rows->start[r]);
    return holds(r);
  }
  bool quadratic_row(int q, int L) {
    const int r = rp->im->m + q;
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1] && !holds(r); ++k)
      linear_term(r, L, d->QCLinInd[k], d->QCLinVal[k]);
    double* x = rp->p;
    for (int t = d->QCQuadStart[q]; t < d->QCQuadStart[q + 1] && !holds(r); ++t) {
      const int k = d->QCQuadRow[t], l = d->QCQuadCol[t];
      const double c = d->QCQuadVal[t];
      if (c == 0.0) continue;
      if (k == l) {
        // c x_k² lowered by the violation: x_k := ±√(slack/c + x_k²).
        const int dir = rp->col_dir[k];
        // For c = 2, x = 3 and slack -10, rad is -5 + 9 = 4 and the target is 2: the term falls
        // from 18 to 8, exactly the missing 10. A negative rad means that this square alone cannot
        // mend the row, so the next term is tried.
        const double rad = slack_of(r) / c + x[k] * x[k];
        if (std::abs(dir) != L || rad < 0) continue;
        double target = 0;
        bool move = false;
        if (c > 0) {  // toward zero
          if (x[k] > kZeroStep && dir < 0) target = std::sqrt(rad), move = true;
          else if (x[k] < -kZeroStep && dir > 0) target = -std::sqrt(rad), move = true;
        } else {      // away from zero
          if (x[k] >= -kZeroStep && dir > 0) target = std::sqrt(rad), move = true;
          else if (x[k] <= kZeroStep && dir < 0) target = -std::sqrt(rad), move = true;
        }
        if (move) round_move_toward(rp, k, target - x[k], work);
        continue;
      }
      // c x_k x_l: x_k moves by slack/(c x_l) when it serves the level the right way,
      // else x_l by slack/(c x_k).
      if (std::fabs(x[l]) > kZeroStep && serves(k, L, c * x[l])) {
        round_move_toward(rp, k, slack_of(r) / (c * x[l]), work);
      } else if (std::fabs(x[k]) > kZeroStep && serves(l, L, c * x[k])) {
        round_move_toward(rp, l, slack_of(r) / (c * x[k]), work);
      }
    }
    if (work) *work += 4.0 * (d->QCQuadStart[q + 1] - d->QCQuadStart[q]);
    return holds(r);
  }
};

// True when the point satisfies every linear and quadratic row.
bool rows_hold(const RoundPoint* rp) {
  const ImproveModel* im = rp->im;
  const double* slack = rp->p + im->n;
  for (int r = 0; r < im->m; ++r)
    if (slack[r] < -kRowTol || (im->row_sense[r] == '=' && slack[r] > kRowTol)) return false;
  const double* qs = slack + im->m;
  for (int q = 0; q < im->nq; ++q) {
    const char sn = im->qrow_sense[q];
    if ((sn != '>' && qs[q] < -kRowTol) || (sn != '<' && qs[q] > kRowTol)) return false;
  }
  return true;
}

}  // namespace

// Mends broken rows from the highest level down. Columns that serve a row's level are moved, and
// rows this breaks are queued by round_move_column. rp must carry row_level and col_dir. *ok is 1
// only if the point is acceptable at the end; the return value reports errors alone.
int round_repair_levels(RoundPoint* rp, const ModelData* d, double cutoff, int* ok, double* work) {
  *ok = 0;
  const ImproveModel* im = rp->im;
  const int m = im->m, nq = im->nq;
  const int* level = rp->row_level;
  const double* slack = rp->p + im->n;
  auto broken = [&](int r) {
    if (level[r] >= kRepairLevelNone) return false;
    return r < m ? slack[r] < -kRowTol : im->qrow_sense[r - m] != '>' && slack[r] < -kRowTol;
  };
  bool any = false;
  for (int r = 0; r < m + nq && !any; ++r) any = broken(r);
  if (work) *work += m + nq;
  // With nothing to mend, *ok is 1 without a test of the objective, which round_lp_solution has
  // made before the call.
  if (!any) {
    *ok = 1;
    return 0;
  }
  SolverEnv* env = im->env;
  EnvBuffer<int> heap_rows, nsos;
  EnvBuffer<char> in;
  const std::size_t rows = static_cast<std::size_t>(m) + nq + 1;
  if (!heap_rows.alloc_zeroed(env, rows) || !in.alloc_zeroed(env, rows) ||
      !nsos.alloc_zeroed(env, static_cast<std::size_t>(im->n) + 1))
    return 10001;
  for (int k = 0; im->nsos > 0 && k < im->sos_start[im->nsos]; ++k) nsos[im->sos_member[k]] += 1;
  ImproveRows rw{};
  if (int rc = improve_rows_build(im, &rw); rc != 0) return rc;
  RoundHeap heap{heap_rows.data(), in.data(), level, 0};
  for (int r = 0; r < m + nq; ++r)
    if (broken(r)) round_heap_push(&heap, r);
  // Attaching the heap makes round_move_column queue the rows it breaks. It must be detached
  // before this function returns, because the heap is a local variable.
  rp->heap = &heap;
  LevelRepair lr{rp, d, &rw, nsos.data(), work};
  bool failed = false;
  int last = kRepairLevelNone;
  while (heap.count > 0) {
    // Each repair can worsen the objective, so it is compared with the cutoff before the next row
    // is taken.
    if (!(rp->obj < cutoff)) {
      failed = true;
      break;
    }
    const int r = round_heap_pop(&heap);
    // A move may break only rows below its own level: a higher one cannot be mended.
    if (level[r] > last) {
      failed = true;
      break;
    }
    last = level[r];
    // Moves made for an earlier row may have mended this one in the meantime.
    if (lr.holds(r)) continue;
    if (!(r < m ? lr.linear_row(r, level[r]) : lr.quadratic_row(r - m, level[r]))) {
      failed = true;
      break;
    }
  }
  rp->heap = nullptr;
  improve_rows_free(im, &rw);
  *ok = !failed && rp->obj < cutoff && rows_hold(rp) ? 1 : 0;
  return 0;
}

// Moves the fractional columns to their nearest integers without looking at the rows, then tests
// rows and SOS. An infeasible point is left in rp as it is, so that round_and_repair can start its
// repair from it.
int round_nearest_point(RoundPoint* rp, const int* frac, int nfrac, int* feasible, double* work) {
  *feasible = 0;
  const ImproveModel* im = rp->im;
  double* x = rp->p;
  for (int t = 0; t < nfrac; ++t) {
    const int j = frac[t];
    const double step = rounded(x[j]) - x[j];
    if (std::fabs(step) > kZeroStep) round_move_column(rp, j, step, work);
  }
  const double* slack = x + im->n;
  for (int r = 0; r < im->m; ++r)
    if (slack[r] < -kRowTol || (im->row_sense[r] == '=' && slack[r] > kRowTol)) return 0;
  const double* qs = x + im->n + im->m;
  for (int q = 0; q < im->nq; ++q) {
    const char sn = im->qrow_sense[q];
    if ((sn != '>' && qs[q] < -kRowTol) || (sn != '<' && qs[q] > kRowTol)) return 0;
  }
  if (im->nsos > 0) {
    EnvBuffer<int> counts, cache;
    if (!counts.alloc_zeroed(im->env, static_cast<std::size_t>(im->nsos) + 1) ||
        !cache.alloc_zeroed(im->env, static_cast<std::size_t>(im->nsos) + 1))
      return 10001;
    int viol = 0;
    improve_sos_counts(im, x, counts.data(), cache.data(), 1, &viol, work);
    if (viol) return 0;
  }
  *feasible = 1;
  return 0;
}

namespace {

// A trial point over the node's relaxation: owner of the arrays and the views.
struct Trial {
  ImproveModel im{};
  bool built = false;
  EnvBuffer<double> p;
  RoundPoint rp{};
  ~Trial() {
    // improve_model_free runs only if the build succeeded, which built records.
    if (built) improve_model_free(&im);
  }
  // Copies the column values, derives the slacks from them and sets the views. Levels, directions
  // and heap stay null from the initialisation of rp, so a plain Trial rounds without repair
  // levels.
  int make(MipNode* node, const double* x) {
    MipState* s = node->owner;
    SolverModel* model = s->model;
    SolverEnv* env = model->Env;
    if (int rc = improve_model_build(model, &im); rc != 0) return rc;
    built = true;
    const ModelData* d = model->Data;
    const int n = d->NumVars, m = d->NumConstrs, nq = d->NumQConstrs;
    if (!p.alloc_zeroed(env, static_cast<std::size_t>(n) + m + nq + 1)) return 10001;
    for (int j = 0; j < n; ++j) p[j] = x[j];
    // Linear slacks rhs - a·x in the stored row form, recomputed from the point.
    for (int r = 0; r < m; ++r) p[n + r] = d->Rhs[r];
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
        p[n + d->RowIndex[k]] -= d->ColValue[k] * x[j];
    // Sums the linear and the product terms of each quadratic row. As for linear rows the slack is
    // the right-hand side minus the activity, so negative slack violates a '<' row.
    for (int q = 0; q < nq; ++q) {
      double act = 0.0;
      for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) act += d->QCLinVal[k] * x[d->QCLinInd[k]];
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
        act += d->QCQuadVal[k] * x[d->QCQuadRow[k]] * x[d->QCQuadCol[k]];
      p[n + m + q] = d->QCRhs[q] - act;
    }
    rp.im = &im;
    rp.glb = tree_local_lower_bounds(s);
    rp.gub = tree_local_upper_bounds(s);
    // The tree's bounds are preferred, as they allow more room than the node's; the node's serve
    // when the tree has none.
    if (!rp.glb) {
      rp.glb = node_lower_bounds(node);
      rp.gub = node_upper_bounds(node);
    }
    rp.types = s->col_types;
    rp.locked = nullptr;
    rp.feastol = param_dbl<kRowFeasTol>(env);
    rp.inttol = param_dbl<kRowIntFeasTol>(env);
    rp.p = p.data();
    // The objective starts at the relaxation's value and is updated move by move from there.
    rp.obj = node->lp_obj;
    return 0;
  }
};

// Submits the trial point's columns when they beat the cutoff.
int submit_point(MipNode* node, WorkerContext* worker, const RoundPoint& rp, int source, double* best,
                 WorkTimer* work) {
  MipState* s = node->owner;
  // The running objective is good enough to discard a point. For the submission the value is
  // computed again from the columns.
  if (rp.obj >= context_best_bound(worker, s)) return 0;
  const double z = quality_objective_value(s->model, rp.p);
  int accepted = 0;
  if (int rc = sideeffect_submit_heuristic_solution(node, worker, rp.p, z, source, &accepted, work); rc != 0)
    return pass_on(rc);
  if (accepted && best) *best = std::min(*best, z);
  return 0;
}

}  // namespace

// Rounds the relaxation point in directions the rows allow and submits it. With repair set and
// levels in the state, the rounding ignores rows that have a repair level, so round_repair_levels
// must follow before the point can be submitted.
int round_lp_solution(MipNode* node, WorkerContext* worker, double* best, int repair, WorkTimer* work) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  if (!lp.ok) return 0;
  const NodeLpResult* r = node->result;
  MipState* s = node->owner;
  Trial tr;
  if (int rc = tr.make(node, lp.x); rc != 0) return pass_on(rc);
  if (repair && s->repair_row_level) {
    tr.rp.row_level = s->repair_row_level;
    tr.rp.col_dir = s->repair_col_dir;
  }
  int ok = 0;
  round_lp_point(&tr.rp, r->cand, r->cand ? std::max(r->frac_count, 0) : 0, &ok, work_of(work));
  if (!ok) return 0;
  if (tr.rp.row_level) {
    const double cutoff = context_best_bound(worker, s);
    // The repair is not started when rounding alone has already lost the gain over the cutoff.
    if (!(tr.rp.obj < cutoff)) return 0;
    if (int rc = round_repair_levels(&tr.rp, s->model->Data, cutoff, &ok, work_of(work)); rc != 0) return pass_on(rc);
    if (!ok) return 0;
  }
  return submit_point(node, worker, tr.rp, kHeurRoundLp, best, work);
}

namespace {

// The arrays of one row repair of a rounded point, freed on every path.
struct RepairScratch {
  explicit RepairScratch(const ImproveModel* model) : im(model) {}
  const ImproveModel* im;
  ImproveRows rows{};
  bool rows_built = false;
  EnvBuffer<int> counts, cache, items, log_col;
  EnvBuffer<double> log_step;
  ~RepairScratch() {
    if (rows_built) improve_rows_free(im, &rows);
  }
};

// Repairs the rows and SOS the rounded point violates by one-variable moves that keep
// its objective below the cutoff, applies them and submits the point. Nothing is
// submitted when some item cannot be repaired. 0, 10001 or 10011.
int repair_rounded_point(MipNode* node, WorkerContext* worker, Trial& tr, double budget, double* best,
                         WorkTimer* work) {
  const ImproveModel* im = &tr.im;
  SolverEnv* env = im->env;
  const int n = im->n, m = im->m, nq = im->nq, nsos = im->nsos;
  double* w = work_of(work);
  double* x = tr.rp.p;
  double* slack = x + n;
  double* qslack = x + n + m;
  RepairScratch sc(im);
  if (int rc = improve_rows_build(im, &sc.rows); rc != 0) return rc;
  sc.rows_built = true;
  // Room for every linear row, quadratic row and SOS, since all of them may be violated at once.
  const std::size_t items = static_cast<std::size_t>(m) + nq + nsos + 1;
  if (!sc.counts.alloc_zeroed(env, static_cast<std::size_t>(nsos) + 1) ||
      !sc.cache.alloc_zeroed(env, static_cast<std::size_t>(nsos) + 1) || !sc.items.alloc_zeroed(env, items) ||
      !sc.log_col.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !sc.log_step.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  // The counts must exist before improve_sos_violated reads them, and the moves applied at the end
  // keep them current.
  if (nsos > 0) improve_sos_counts(im, x, sc.counts.data(), sc.cache.data(), 0, nullptr, w);
  // Violated items: linear rows, then quadratic rows, then SOS.
  int k = 0;
  // Items share one numbering: linear row r is r, quadratic row q is m + q, and SOS t is m + nq +
  // t.
  for (int r = 0; r < m; ++r)
    if (slack[r] < -kRowTol || (im->row_sense[r] == '=' && slack[r] > kRowTol)) sc.items[k++] = r;
  for (int q = 0; q < nq; ++q) {
    const char sn = im->qrow_sense[q];
    if ((sn != '>' && qslack[q] < -kRowTol) || (sn != '<' && qslack[q] > kRowTol)) sc.items[k++] = m + q;
  }
  for (int t = 0; t < nsos; ++t)
    if (improve_sos_violated(im, x, sc.counts.data(), sc.cache.data(), t, w)) sc.items[k++] = m + nq + t;
  // The repair's accumulator starts at minus the gap to the cutoff, so every move it
  // keeps leaves the objective below the cutoff.
  double acc = tr.rp.obj - context_best_bound(worker, node->owner);
  if (!(acc < 0)) return 0;
  ImproveRepair rep{im, &sc.rows, tr.rp.types, tr.rp.glb, tr.rp.gub, x, slack, qslack,
                    sc.counts.data(), sc.cache.data(), sc.log_col.data(), sc.log_step.data()};
  int moves = 0;
  const int cnt = improve_repair_rows(&rep, k, sc.items.data(), budget, &moves, &acc, w);
  if (cnt < 0) return 0;
  // The repair hands back its moves as a log of columns and steps. Applying them here updates the
  // objective, slacks and SOS counts together before the point is submitted.
  for (int t = 0; t < cnt; ++t)
    improve_apply_move(im, &tr.rp.obj, x, slack, qslack, sc.counts.data(), sc.cache.data(), nullptr, sc.log_step[t],
                       nullptr, nullptr, sc.log_col[t], w);
  return submit_point(node, worker, tr.rp, kHeurRoundRepair, best, work);
}

}  // namespace

// Rounds to the nearest integers and submits the point if it is feasible. Otherwise, with repair
// set and an objective still below the cutoff, it mends the violated rows and SOS within the
// budget. Unlike round_lp_solution, the rounding here does not look at the rows first.
int round_and_repair(MipNode* node, WorkerContext* worker, int repair, double* best, WorkTimer* work, double budget) {
  if (best) *best = 1e100;
  const LpView lp = lp_view(node);
  if (!lp.ok) return 0;
  const NodeLpResult* r = node->result;
  Trial tr;
  if (int rc = tr.make(node, lp.x); rc != 0) return pass_on(rc);
  int feasible = 0;
  if (int rc = round_nearest_point(&tr.rp, r->cand, r->cand ? std::max(r->frac_count, 0) : 0, &feasible,
                                   work_of(work));
      rc != 0)
    return pass_on(rc);
  if (feasible) return submit_point(node, worker, tr.rp, kHeurRoundRepair, best, work);
  if (!repair || !(tr.rp.obj < context_best_bound(worker, node->owner))) return 0;
  return pass_on(repair_rounded_point(node, worker, tr, budget, best, work));
}

// Fills n + m entries, the columns first and then row r at n + r, so both arrays must have that
// length.
void round_node_box(const MipNode* node, const MipState* s, double* lb, double* ub) {
  const ModelData* md = s->model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  for (int j = 0; j < n; ++j) {
    lb[j] = nlb[j];
    ub[j] = nub[j];
  }
  for (int r = n; r < n + m; ++r) {
    // Without tree bounds the slack range follows from the sense: 0 to 0 for an equality row, and
    // 0 to 1e100 for the others.
    lb[r] = glb ? glb[r] : 0.0;
    ub[r] = gub ? gub[r] : md->Sense[r - n] == '=' ? 0.0 : 1e100;
  }
}
