// Bound probing of general-integer columns in one private domain (see probe.h): each
// side of a column is tested at its bound; a side that propagation rejects moves the
// bound in, and a short bisection looks for the tightest bound it can still prove.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/probe.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Trial bounds are capped here, so a free column is probed at a finite point.
constexpr double kTrialCap = 1e6;
// A column whose LP value lies this close to a bound is not probed on that side.
constexpr double kInsideMargin = 1e-4;
// Rounds of the bisection after a side was rejected.
constexpr int kBisectRounds = 5;

// Ties the propagation set to the enclosing scope, so the many early returns below, error codes
// included, release it without cleanup of their own.
struct OneDomain {
  SolverEnv* env;
  PropagationSet* e = nullptr;
  ~OneDomain() { propset_free(env, &e); }
};

// Any type other than 'C' counts as integer, so trial points of such a column are rounded and a
// rejected point excludes a whole unit.
bool integer_type(char t) { return t != 'C'; }

}  // namespace

// Works on a private propagation set and copies its bounds to the node only at the end, if at
// least one probed column shrank. The return value is an error code alone: a proven infeasibility
// is reported through the node's status with a return of 0.
int probe_probe_single_domain(MipNode* node, WorkerContext* worker, double* work) {
  const NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  MipState* s = node->owner;
  if (!s->domain || boundset_is_infeasible(s->domain)) return 0;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  const int n = md->NumVars;
  if (n >= 500000000 || md->NumBinVars >= n) return 0;
  const GlobalDomain* g = s->domain;
  const double* x = res->solution;
  // While global changes are deferred, the pseudocosts are left untouched and the new bounds are
  // only recorded, without propagating the shared domain here.
  const bool deferred = tree_defers_global_changes(s) != 0;
  PseudocostTable* table = tree_root_state(s)->pcost[1];

  // Candidates: general-integer columns strictly inside their bounds at the LP point
  // whose pseudocosts still learn. (Continuous columns take part only through the
  // set-up side counts, which are not kept yet.)
  std::vector<int> cand;
  // Span of the candidate columns; n and -1 form an empty span until the first one is found.
  // note_bounds ignores columns outside it.
  int first = n, last = -1;
  for (int j = 0; j < n; ++j) {
    const char t = s->col_types[j];
    // A range of at most 1, such as [3, 4], is skipped: an integer column needs at least three
    // values to be probed.
    if (t != 'I' || g->ub[j] - g->lb[j] <= 1.0 + 1e-9) continue;
    if (!(x[j] > g->lb[j] + kInsideMargin && x[j] < g->ub[j] - kInsideMargin)) continue;
    if (table && !pcostset_is_unreliable(worker, node, table, j)) continue;
    cand.push_back(j);
    first = std::min(first, j);
    last = j;
  }
  if (work) *work += 2.0 * n;
  if (cand.empty()) return 0;

  OneDomain dom{env};
  if (propset_create(env, g->links, s->model, g->lb, g->ub, 1, 2, 1, 0, 1, 0, &dom.e, work) != 0) return 10001;
  (void)propset_enable_objective(env, dom.e, work);
  PropagationSet* e = dom.e;
  if (propset_is_infeasible(e)) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  propset_set_tolerance(e, 0.03);

  // Running bounds of the columns over the feasible trials: a side already reached by
  // a feasible trial is not tried.
  std::vector<double> lo(e->lb, e->lb + n), hi(e->ub, e->ub + n);
  // Has to run before the trial is undone, because it reads the trial's bounds through the change
  // stacks (0 lower, 1 upper). If a feasible trial pushed a column's upper bound down to 5, that
  // trial already satisfied "column <= 5", so testing the lower side at 5 or more would teach
  // nothing.
  auto note_bounds = [&]() {
    for (int q = 0; q < e->stack_len[0]; ++q) {
      const int k = e->change_stack[0][q];
      if (k >= first && k <= last) lo[k] = std::max(lo[k], e->lb[k]);
    }
    for (int q = 0; q < e->stack_len[1]; ++q) {
      const int k = e->change_stack[1][q];
      if (k >= first && k <= last) hi[k] = std::min(hi[k], e->ub[k]);
    }
    if (work) *work += 3.0 * (e->stack_len[0] + e->stack_len[1]);
  };

  const double start = work ? *work : 0.0;
  const double budget = 1e9 + 0.1 * start;
  int probed = 0, shrunk = 0;
  bool stop = false;
  for (std::size_t q = 0; q < cand.size() && !stop; ++q) {
    const int j = cand[q];
    // Commits made for earlier candidates may have moved this column's bounds, so the test made
    // when collecting is repeated against the private set.
    if (!(x[j] > e->lb[j] + kInsideMargin && x[j] < e->ub[j] - kInsideMargin)) continue;
    // Scales the work budget by success. It starts at 100/100 = 1; after 100 probes without a
    // shrunk column it is 100/200 = 0.5, while probes that all succeed keep it at 1.
    const double ratio = std::clamp((shrunk + 100.0) / (probed + 100.0), 0.01, 100.0);
    if (work && *work - start > budget * ratio) break;
    if (!deferred && table) {
      pcostset_update(table, j, 1.0, 0.0);
      pcostset_update(table, j, -1.0, 0.0);
    }
    ++probed;
    const bool integral = integer_type(s->col_types[j]);
    const double range_before = e->ub[j] - e->lb[j];
    // Lowest value known for the column, from lp_min if present and the current point. A
    // lower-side trial at or above it is skipped, as is an upper-side trial at or below seen_max.
    const double seen_min = std::min(s->lp_min ? s->lp_min[j] : x[j], x[j]);
    const double seen_max = std::max(s->lp_max ? s->lp_max[j] : x[j], x[j]);
    for (int side = 0; side < 2 && !stop; ++side) {  // 0 lower side, 1 upper side
      // The lower side tests "column <= t" and, once that is rejected, tightens with '>'; the
      // upper side mirrors this.
      const char test = side == 0 ? '<' : '>', tighten = side == 0 ? '>' : '<';
      double t;
      if (side == 0) {
        t = std::max(e->lb[j], -kTrialCap);
        // The small offset keeps a bound like 2.9999999 at 3 instead of dropping it to 2.
        if (integral) t = std::floor(t + 1e-6);
        if (t >= hi[j] - 1e-6 || t >= seen_min - 1e-6) continue;
      } else {
        t = std::min(e->ub[j], kTrialCap);
        if (integral) t = std::ceil(t - 1e-6);
        if (t <= lo[j] + 1e-6 || t <= seen_max + 1e-6) continue;
      }
      // Bound that follows from rejecting the trial at v. On the lower side, an integer column
      // that cannot be <= 3 must be >= 4; a continuous one only gets v itself.
      auto proven = [&](double v) { return integral ? (side == 0 ? v + 1.0 : v - 1.0) : v; };
      // A nonzero result means the trial was rejected. Zero means it is feasible, so this side
      // yields no bound and only the running bounds are updated.
      if (!propset_tighten(e, j, test, work, t)) {
        note_bounds();
        propset_undo(e, work);
        continue;
      }
      // The rejected trial's changes must go before the opposite bound is applied, or the commit
      // below would keep them.
      propset_undo(e, work);
      double a = proven(t);
      // Both the trial and its complement are rejected, so no value is left for the column;
      // probing ends and the check after the loops reads the set's state.
      if (propset_tighten(e, j, tighten, work, a)) {
        stop = true;
        break;
      }
      propset_commit(e);
      // The bisection runs between a, the proven end, and b, the far end: the nearest of the
      // column's opposite bound, its running bound and the cap, but never on the wrong side of a.
      double b = side == 0 ? std::max(std::min(std::min(e->ub[j], hi[j]), kTrialCap), a)
                           : std::min(std::max(std::max(e->lb[j], lo[j]), -kTrialCap), a);
      for (int round = 0; round < kBisectRounds && std::fabs(b - a) > 1e-6; ++round) {
        const double lo_end = std::min(a, b), hi_end = std::max(a, b);
        // Prefers the LP value when it lies inside the interval, otherwise a point one third of
        // the way from a. With a = 4 and b = 10 on the lower side the trial is (10 + 8) / 3 = 6: a
        // rejection moves a to 7, a feasible trial moves b to 6.
        double tp = x[j] > lo_end + kInsideMargin && x[j] < hi_end - kInsideMargin ? x[j] : (b + 2.0 * a) / 3.0;
        if (integral) tp = side == 0 ? std::floor(tp + 1e-5) : std::ceil(tp - 1e-5);
        // A trial outside the open interval proves nothing new.
        if (side == 0 ? (tp < a - 1e-9 || tp >= b - 1e-9) : (tp > a + 1e-9 || tp <= b + 1e-9)) break;
        if (propset_tighten(e, j, test, work, tp)) {
          propset_undo(e, work);
          a = proven(tp);
          if (propset_tighten(e, j, tighten, work, a)) {
            stop = true;
            break;
          }
          propset_commit(e);
        } else {
          note_bounds();
          propset_undo(e, work);
          b = tp;
          a = side == 0 ? std::max(a, e->lb[j]) : std::min(a, e->ub[j]);
        }
      }
      if (stop) break;
      propset_undo(e, work);
      if (propset_tighten(e, j, tighten, work, a)) {
        stop = true;
        break;
      }
      propset_commit(e);
    }
    // Counts a column once even if both sides moved; the count feeds the budget ratio and decides
    // whether anything is copied back.
    if (!stop && e->ub[j] - e->lb[j] < range_before - 1e-6) ++shrunk;
    if (propset_is_infeasible(e)) stop = true;
  }

  if (propset_is_infeasible(e)) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  if (shrunk > 0) {
    bool applied = false;
    // Runs over all columns, not just the candidates, because committed propagation may have
    // tightened others too.
    for (int j = 0; j < n; ++j) {
      if (e->lb[j] > g->lb[j] + 1e-10) {
        if (int rc = sideeffect_record_bound_change(node, j, '>', e->lb[j]); rc != 0) return rc;
        applied |= !deferred;
      }
      if (e->ub[j] < g->ub[j] - 1e-10) {
        if (int rc = sideeffect_record_bound_change(node, j, '<', e->ub[j]); rc != 0) return rc;
        applied |= !deferred;
      }
    }
    if (work) *work += 2.0 * n;
    if (applied) (void)boundset_propagate(s, work);
    if (boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
  }
  return 0;
}

namespace {

// Tries the value 1 for the binary slack variable of each candidate row. A contradiction fixes the
// variable at 0; otherwise the bounds reached become implied bounds. Nothing is committed to the
// private set, so each row starts from the same domain.
int row_slacks(MipNode* node, WorkerContext* worker, int probes, double* work) {
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  MipState* s = node->owner;
  if (!s->domain || boundset_is_infeasible(s->domain)) return 0;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  const GlobalDomain* g = s->domain;
  const double* x = res->solution;
  const double tol = param_dbl<param_row("IntFeasTol")>(env);
  const bool deferred = tree_defers_global_changes(s) != 0;
  // The table two-domain probing reads.
  PseudocostTable* table = tree_root_state(s)->pcost[3];
  if (!md->ColStart) return 0;

  // Rows by slack: each candidate row needs its entries, gathered from the columns.
  auto candidate = [&](int i) {
    // The variable of row i is stored behind the n columns, at index n + i.
    const int v = n + i;
    return md->Sense[i] != '=' && s->col_types[v] == 'B' && g->lb[v] < g->ub[v] && x[v] > tol && x[v] < 1.0 - tol &&
           (!table || pcostset_is_unreliable(worker, node, table, v));
  };
  EnvVector<int> rows{EnvAllocator<int>(env)};
  for (int i = 0; i < m; ++i)
    if (candidate(i)) rows.push_back(i);
  if (work) *work += 2.0 * m;
  if (rows.empty()) return 0;
  // Maps a row to its place among the candidates, or -1, so the column scans below can skip other
  // rows.
  EnvVector<int> pos(static_cast<std::size_t>(m), -1, EnvAllocator<int>(env));
  for (std::size_t q = 0; q < rows.size(); ++q) pos[rows[q]] = static_cast<int>(q);
  // Counts go one place to the right so that the running sum gives start offsets: rows with 2 and
  // 3 entries give 0, 2, 5.
  EnvVector<int> start_of(rows.size() + 1, 0, EnvAllocator<int>(env));
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k)
      if (const int q = pos[md->RowIndex[k]]; q >= 0) ++start_of[static_cast<std::size_t>(q) + 1];
  for (std::size_t q = 0; q < rows.size(); ++q) start_of[q + 1] += start_of[q];
  // Separate write cursors, since start_of is still needed to delimit the rows later.
  EnvVector<int> fill(start_of.begin(), start_of.end() - 1, EnvAllocator<int>(env));
  EnvVector<std::pair<int, double>> entries(static_cast<std::size_t>(start_of.back()), {0, 0.0},
                                            EnvAllocator<std::pair<int, double>>(env));
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = md->ColStart[j]; k < md->ColStart[j] + md->ColLen[j]; ++k)
      if (const int q = pos[md->RowIndex[k]]; q >= 0) entries[static_cast<std::size_t>(fill[q]++)] = {j, md->ColValue[k]};
  if (work) *work += static_cast<double>(md->NumNZs);

  OneDomain dom{env};
  if (propset_create(env, g->links, s->model, g->lb, g->ub, 1, 2, 1, 0, 1, 0, &dom.e, work) != 0) return 10001;
  PropagationSet* e = dom.e;
  if (propset_is_infeasible(e)) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  const double start = work ? *work : 0.0;
  const double budget = 1e9 + 0.1 * start;
  // A probes value of 3 allows 40 rows; zero or a negative value allows 10.
  const int most = 10 * (std::max(probes, 0) + 1);
  const int vars = n + m;
  int done = 0;
  bool fixed_any = false;
  for (std::size_t q = 0; q < rows.size() && done < most; ++q) {
    const int i = rows[q], v = n + i;
    if (work && *work - start > budget) break;
    ++done;
    // The row cannot have a positive slack: nothing to learn.
    if (e->min_inf[i] == 0 && e->min_act[i] > -1e-6) continue;
    // The slack at 1: every column of the row at the bound of least activity.
    const int before = propset_change_count(e);
    int infeasible = 0;
    for (int k = start_of[q]; k < start_of[q + 1]; ++k) {
      const auto [j, a] = entries[static_cast<std::size_t>(k)];
      if (!(g->lb[j] < g->ub[j])) continue;
      // A positive coefficient is least at the lower bound, so the upper bound is pulled down to
      // it; a negative one is the reverse.
      infeasible = a > 0 ? propset_change_bound(e, j, '<', work, e->lb[j]) : propset_change_bound(e, j, '>', work, e->ub[j]);
      if (infeasible) break;
    }
    if (!infeasible) infeasible = propset_propagate(e, work);
    if (!deferred && table) {
      pcostset_update(table, v, -1.0, 0.0);
      // The upward result is the number of changes the trial caused, for example 17 - 10 = 7, or
      // 2e9 when it is infeasible.
      pcostset_update(table, v, 1.0, infeasible ? 2e9 : propset_change_count(e) - before);
    }
    if (infeasible) {
      propset_undo(e, work);
      if (int rc = sideeffect_record_bound_change(node, v, '<', 0.0); rc != 0) return rc;
      fixed_any = true;
      continue;
    }
    // What the slack at 1 forces on the other non-binary variables holds whenever it is 1.
    for (int side = 0; side < 2 && !deferred; ++side) {  // 0 lower bounds, 1 upper bounds
      // Reads the trial's bounds, so it has to come before the undo. Only bounds tighter than the
      // global ones by more than 1e-6 are stored.
      for (int p = 0; p < e->stack_len[side]; ++p) {
        const int j = e->change_stack[side][p];
        if (j < 0 || j >= vars || j == v || s->col_types[j] == 'B') continue;
        if (side == 1 && e->ub[j] < g->ub[j] - 1e-6)
          if (int rc = boundset_add_implied_bound(s, v, 1, j, '<', e->ub[j]); rc != 0) return rc;
        if (side == 0 && e->lb[j] > g->lb[j] + 1e-6)
          if (int rc = boundset_add_implied_bound(s, v, 1, j, '>', e->lb[j]); rc != 0) return rc;
      }
      if (work) *work += 2.0 * e->stack_len[side];
    }
    propset_undo(e, work);
  }
  // One propagation covers all the variables fixed in the loop.
  if (fixed_any && !deferred) (void)boundset_propagate(s, work);
  if (boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
  return 0;
}

}  // namespace

// Turns an allocation failure thrown by the vectors in row_slacks into the error code 10001;
// unwinding has by then released the propagation set.
int probe_probe_row_slacks(MipNode* node, WorkerContext* worker, int probes, double* work) {
  try {
    return row_slacks(node, worker, probes, work);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}
