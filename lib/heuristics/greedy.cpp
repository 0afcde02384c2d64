// Greedy fixing and lower-bound fixing (see greedy.h).
//
// Greedy fixing works on one engine over the node's box. Row stages take candidate row
// sides (r: upper side of row r; m + r: lower side of an '=' row r) by decreasing
// |dual| and move one column at a time until the side is settled; column stages fix
// single columns at their rounded values. The engine counts its work on a meter of its
// own, so a long propagation ends the stages but never the sub-MIP decision.
#include "heuristics/greedy.h"

#include <algorithm>
#include <cmath>

#include "mip/heursource.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Row and key tests.
constexpr double kRowTol = 1e-6;
constexpr double kMinKey = 1e-6;
// A column whose range is at most this is fixed.
constexpr double kFixedRange = 1e-10;
// The excess a cover side must have: the double just below 1e-5.
constexpr double kCoverExcess = 9.999999999999999e-6;
// Share of fixed columns at which the stages stop; share the sub-MIP needs with
// quadratic constraints.
constexpr double kStopShare = 0.95;
constexpr double kQuadShare = 0.8;
// Moves on one row side, at most.
constexpr int kRowMoves = 100;
// Candidates between two termination tests: row sides, rows, columns.
constexpr int kSidePoll = 5;
constexpr int kRowPoll = 1000;
constexpr int kColPoll = 100;
// The engine's own work limit: a base and a share per nonzero.
constexpr double kEngineBase = 1e8;
constexpr double kEnginePerNonzero = 1e3;
constexpr double kWorkPerSize = 1e4;
// Lower-bound fixing: a column this close above its lower bound sits there.
constexpr double kAtLower = 1e-5;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }

struct Keyed {
  double key;
  int id;
};

struct Greedy {
  MipState* s;
  PropagationSet* e;
  const double* x;
  const double* d;   // reduced costs
  const double* y;   // row duals
  WorkTimer* work;
  double ework;      // the engine's work
  double elimit;
  int n, m;

  bool share_reached() const { return e->fixed_count >= kStopShare * n; }
  bool stop_now() { return tree_check_termination(s, work) != kMipInProgress; }
  bool meter_out() const { return ework >= elimit; }
  bool free_col(int j) const { return e->lb[j] < e->ub[j] - kFixedRange; }
  bool integer(int j) const { return s->col_types[j] != 'C'; }
  // The side's pair (m, M) of the row's activity bounds minus rhs.
  double low(int r, int sd) const { return sd > 0 ? e->min_act[r] : -e->max_act[r]; }
  double high(int r, int sd) const { return sd > 0 ? e->max_act[r] : -e->min_act[r]; }
  bool settled(int r, int sd) const { return sd > 0 ? e->max_act[r] < kRowTol : e->min_act[r] > -kRowTol; }

  template <class Test>
  bool free_columns_integer(int r, Test test) const {
    for (std::int64_t k = e->srow_start[r]; k < e->srow_start[r + 1]; ++k) {
      const int j = e->srow_col[k];
      if (!free_col(j)) continue;
      if (!integer(j) || !test(std::fabs(e->srow_val[k]))) return false;
    }
    return true;
  }

  // The row fixing loop over sorted sides; away: cover (one unit off the tight bound),
  // else fill. Returns the engine's feasibility as the stage left it.
  void row_loop(const Keyed* c, int k, bool away) {
    for (int i = 0; i < k && !share_reached(); ++i) {
      if (i % kSidePoll == 0 && stop_now()) return;
      if (meter_out()) return;
      const int id = c[i].id;
      const int r = id < m ? id : id - m;
      const int sd = id < m ? 1 : -1;
      if (settled(r, sd)) continue;
      for (int move = 0; move < kRowMoves; ++move) {
        int pick = -1;
        double best = -1e300, target = 0;
        for (std::int64_t p = e->srow_start[r]; p < e->srow_start[r + 1]; ++p) {
          const int j = e->srow_col[p];
          if (!free_col(j)) continue;
          const bool to_upper = away ? sd * e->srow_val[p] > 0 : sd * e->srow_val[p] < 0;
          const double score = to_upper ? e->ub[j] - x[j] : x[j] - e->lb[j];
          if (score > best) {
            best = score;
            pick = j;
            target = to_upper ? e->ub[j] - 1 : e->lb[j] + 1;
          }
        }
        if (pick < 0) break;
        if (round_narrow_to_value(e, pick, &ework, target) || e->infeasible) return;
        if (free_col(pick)) break;
        if (settled(r, sd) || e->max_act[r] - e->min_act[r] < kFixedRange) break;
      }
    }
    propset_dual_tighten(e, -1, &ework);
  }

  void column_loop(const Keyed* c, int k) {
    for (int i = 0; i < k && !share_reached(); ++i) {
      if (i % kColPoll == 0 && stop_now()) return;
      if (meter_out()) return;
      const int j = c[i].id;
      if (!free_col(j)) continue;
      const double v = std::min(std::max(std::floor(x[j] + 0.5), e->lb[j]), e->ub[j]);
      if (round_narrow_to_value(e, j, &ework, v) || e->infeasible) return;
    }
    propset_dual_tighten(e, -1, &ework);
  }
};

void sort_desc(Keyed* a, int from, int to) {
  std::stable_sort(a + from, a + to, [](const Keyed& p, const Keyed& q) { return p.key > q.key; });
}

}  // namespace

int greedy_heuristic(MipNode* node, WorkerContext* worker, int, double* best, WorkTimer* work, double budget,
                     HeurOutcome* outcome) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  const NodeLpResult* res = node->result;
  // Without row duals (no optimal relaxation) there is nothing to guide the rows.
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* md = model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  double* w = work_of(work);
  if (outcome) *outcome = HeurOutcome::NotFound;
  const double B = std::min(budget, tree_sum_work_timers(s, w) + kWorkPerSize * (static_cast<double>(n) + m));

  Greedy g{s, nullptr, res->solution, res->solution + n + res->rows, res->solution + 2 * n + res->rows, work, 0.0,
           0.0, n, m};
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += md->ColLen[j];
  g.elimit = kEngineBase + kEnginePerNonzero * static_cast<double>(nnz);

  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> lb, ub;
  EnvBuffer<Keyed> c;
  if (!lb.alloc_zeroed(env, nm + 1) || !ub.alloc_zeroed(env, nm + 1) ||
      !c.alloc_zeroed(env, std::max<std::size_t>(2 * static_cast<std::size_t>(m), n) + 1))
    return 10001;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  for (int j = 0; j < n; ++j) lb[j] = nlb[j], ub[j] = nub[j];
  for (std::size_t r = n; r < nm; ++r) {
    lb[r] = glb ? glb[r] : 0.0;
    ub[r] = gub ? gub[r] : md->Sense[r - n] == '=' ? 0.0 : 1e100;
  }
  PropagationSet* e = nullptr;
  if (int rc = propset_create(env, s->domain ? s->domain->links : nullptr, model, lb.data(), ub.data(), 1, 2, 1, 0, 0,
                              0, &e, &g.ework);
      rc != 0)
    return rc;
  struct EngineFree {
    SolverEnv* env;
    PropagationSet** e;
    ~EngineFree() { propset_free(env, e); }
  } engine_free{env, &e};
  g.e = e;
  const auto finish = [&](int rc) {
    if (w) *w += g.ework;
    if (outcome && rc == 0) *outcome = heur_outcome_of(*best);
    return rc;
  };
  if (e->infeasible) return finish(0);
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const auto row_key = [&](int r) { return std::max(std::fabs(g.y[r]), kMinKey); };

  // Covering rows: one unit move of any free column removes the whole excess.
  if (2.0 * m <= 2e9) {
    int k = 0;
    for (int r = 0; r < m; ++r) {
      if (r % kRowPoll == 0 && g.stop_now()) break;
      if (e->min_inf[r] != 0 || e->max_inf[r] != 0) continue;
      for (int sd : {-1, 1}) {
        if (sd < 0 && md->Sense[r] != '=') continue;
        const double M = g.high(r, sd);
        if (M > kCoverExcess && g.low(r, sd) < kRowTol &&
            g.free_columns_integer(r, [&](double a) { return a >= M - kRowTol; }))
          c[k++] = Keyed{row_key(r), sd > 0 ? r : m + r};
      }
    }
    sort_desc(c.data(), 0, k);
    g.row_loop(c.data(), k, true);
    if (e->infeasible) return finish(0);
  }
  // Filling rows: tight at the relaxation point, one unit move of any free column uses
  // up the remaining room.
  if (2.0 * m <= 2e9) {
    int k = 0;
    for (int r = 0; r < m; ++r) {
      if (r % kRowPoll == 0 && g.stop_now()) break;
      if (e->min_inf[r] != 0 || e->max_inf[r] != 0 || !(e->min_act[r] < e->max_act[r] - kRowTol)) continue;
      double act = 0;
      for (std::int64_t p = e->srow_start[r]; p < e->srow_start[r + 1]; ++p) act += e->srow_val[p] * g.x[e->srow_col[p]];
      if (!(act > md->Rhs[r] - kRowTol)) continue;
      for (int sd : {-1, 1}) {
        if (sd < 0 && md->Sense[r] != '=') continue;
        const double lo = g.low(r, sd);
        if (lo < -kRowTol && g.free_columns_integer(r, [&](double a) { return lo + a >= -kRowTol; }))
          c[k++] = Keyed{row_key(r), sd > 0 ? r : m + r};
      }
    }
    sort_desc(c.data(), 0, k);
    g.row_loop(c.data(), k, false);
    if (e->infeasible) return finish(0);
  }
  // Integral columns by reduced cost; those without one by |objective|.
  {
    int k = 0;
    for (int j = 0; j < n; ++j)
      if (g.integer(j) && g.free_col(j) && g.x[j] - std::floor(g.x[j] + tol) < tol)
        c[k++] = Keyed{std::max(std::fabs(g.d[j]), kMinKey), j};
    sort_desc(c.data(), 0, k);
    int tail = 0;
    while (tail < k && c[tail].key > kMinKey) ++tail;
    for (int p = tail; p < k; ++p) c[p].key = std::fabs(md->Obj[c[p].id]);
    sort_desc(c.data(), tail, k);
    g.column_loop(c.data(), k);
    if (e->infeasible) return finish(0);
  }
  // Fractional columns, the least fractional first.
  {
    int k = 0;
    for (int j = 0; j < n; ++j) {
      if (!g.integer(j) || !g.free_col(j) || g.x[j] - std::floor(g.x[j] + tol) < tol) continue;
      const double f = g.x[j] - std::floor(g.x[j]);
      c[k++] = Keyed{-std::min(f, 1 - f), j};
    }
    sort_desc(c.data(), 0, k);
    g.column_loop(c.data(), k);
    if (e->infeasible) return finish(0);
  }
  if (md->NumQConstrs > 0 && e->fixed_count < kQuadShare * n) return finish(0);
  if (w) *w += g.ework;
  g.ework = 0;
  const int rc = submip_solve(kHeurGreedy, node, worker, e->lb, e->ub, -1, 1, best, B, nullptr, nullptr, nullptr, work);
  return finish(rc);
}

int greedy_lower_bound_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double q,
                                 HeurOutcome* outcome) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars, m = s->model->Data->NumConstrs;
  const double* x = res->solution;
  const double* d = res->solution + n + res->rows;
  const double* glb = tree_local_lower_bounds(s);
  if (!glb) return 0;
  EnvBuffer<Keyed> c;
  EnvBuffer<int> cols;
  EnvBuffer<double> vals;
  if (!c.alloc_zeroed(env, n + 1) || !cols.alloc_zeroed(env, n + 1) || !vals.alloc_zeroed(env, n + 1)) return 10001;
  int k = 0;
  for (int j = 0; j < n; ++j)
    if (x[j] < glb[j] + kAtLower) c[k++] = Keyed{std::fabs(d[j]), j};
  if (k < q * n) return 0;
  if (outcome) *outcome = HeurOutcome::NotFound;
  sort_desc(c.data(), 0, k);
  for (int i = 0; i < k; ++i) {
    cols[i] = c[i].id;
    vals[i] = glb[c[i].id];
  }
  const double W = kWorkPerSize * (static_cast<double>(n) + m) + tree_sum_work_timers(s, work_of(work));
  const int rc = round_fix_and_complete(kHeurLowerBoundFix, node, worker, k, cols.data(), nullptr, vals.data(), 0, 1.0,
                                        W, 0, 1, best, nullptr, nullptr, work);
  if (outcome && rc == 0) *outcome = heur_outcome_of(*best);
  return rc;
}
