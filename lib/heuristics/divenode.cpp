// Private dives (see divenode.h). The dive node keeps its own column bounds
// (keeps_bounds), so the relaxation solve reads them and never the search's chain of
// ancestors; the engine carries the row slacks the node has no room for.
#include "heuristics/divenode.h"

#include <algorithm>
#include <cstring>

#include "mip/heursubmit.h"
#include "presolve/propset.h"
#include "heuristics/round.h"
#include "mip/basis.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Row indices are computed at compile time because param_dbl takes them as template arguments.
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");

}  // namespace

// Each piece goes into *d as soon as it is made, and env is set before the first call that can
// fail: divenode_close returns at once on a null env, so an early error would otherwise leak.
int divenode_open(MipNode* node, WorkerContext* worker, double budget, WorkTimer* work, DiveNode* d) {
  MipState* s = node->owner;
  d->s = s;
  d->env = s->model->Env;
  d->from = node;
  d->n = s->model->Data->NumVars;
  d->m = s->model->Data->NumConstrs;
  double* w = work ? &work->work : nullptr;
  const int n = d->n, m = d->m;

  if (int rc = relsolve_create(s, node->callback_mark ? 0 : 1, &d->rel); rc != 0) return rc;
  SolverEnv* le = d->rel->model->Env;
  // Taking the minimum keeps a tighter Cutoff that the environment already holds.
  double cutoff = std::min(context_best_bound(worker, s), node_bound_plus_margin(s));
  param_dbl<kRowCutoff>(le) = std::min(param_dbl<kRowCutoff>(le), cutoff);
  param_dbl<kRowIterationLimit>(le) = static_cast<double>(n) + m;
  // The limit is a reading of the running work counter, not a duration: with 2e6 on the counter
  // and a budget of 5e5 the solve stops at 2.5e6. Without a counter the reading counts as 0.
  param_dbl<kRowVTimeLimit>(le) = std::min(param_dbl<kRowVTimeLimit>(le), (w ? *w : 0.0) + budget);

  if (int rc = node_create_child(s, nullptr, &d->dive); rc != 0) return rc;
  d->dive->callback_mark = node->callback_mark;
  NodeData* nd = d->dive->data;
  // Lower bounds fill the first n entries and upper bounds the next n; the extra entry keeps the
  // request nonzero when n is 0.
  nd->bounds = static_cast<double*>(malloc_calloc(d->env, 2 * static_cast<std::size_t>(n) + 1, sizeof(double)));
  if (!nd->bounds) return 10001;
  nd->keeps_bounds = 1;

  // The engine's box: the node's columns and the global slack bounds of the rows.
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(d->env, nm + 1) || !ub.alloc_zeroed(d->env, nm + 1)) return 10001;
  round_node_box(node, s, lb.data(), ub.data());
  // Only the n column entries are copied; the slack bounds behind them go to the engine alone.
  std::memcpy(nd->bounds, lb.data(), sizeof(double) * n);
  std::memcpy(nd->bounds + n, ub.data(), sizeof(double) * n);
  if (int rc = propset_create(d->env, s->domain ? s->domain->links : nullptr, s->model, lb.data(), ub.data(), 1, 2, 1,
                              0, 0, 0, &d->e, w);
      rc != 0)
    return rc;
  if (int rc = relsolve_load_node_bounds(d->dive, d->rel, w); rc != 0) return rc;
  // A node without a stored basis, packed or not, is no error; the dive then simply gets none.
  if (node->data && (node->data->col_basis || node->data->packed_basis)) {
    if (int rc = basis_copy_node_basis(d->dive, d->rel, node); rc != 0) return rc;
    if (int rc = basis_pack_node_basis(d->dive); rc != 0) return rc;
  }
  return 0;
}

// The engine's box overwrites the node's bounds completely, so a bound changed only on the node is
// lost here. The engine's infeasible flag is not tested; callers check it first.
int divenode_resolve(DiveNode* d, WorkTimer* work) {
  double* w = work ? &work->work : nullptr;
  NodeData* nd = d->dive->data;
  std::memcpy(nd->bounds, d->e->lb, sizeof(double) * d->n);
  std::memcpy(nd->bounds + d->n, d->e->ub, sizeof(double) * d->n);
  if (int rc = relsolve_load_node_bounds(d->dive, d->rel, w); rc != 0) return rc;
  return relsolve_solve_relaxation(d->dive, d->rel, work);
}

// A return of 0 also covers the case where nothing was adopted, so the caller must test
// divenode_status before diving on.
int divenode_adopt_node_result(DiveNode* d) {
  const MipNode* from = d->from;
  const NodeLpResult* src = from->result;
  if (!src || !src->solution || src->lp_status != kNodeLpOptimal) return 0;
  if (int rc = node_create_result(d->dive); rc != 0) return rc;
  node_clear_result(d->dive);
  NodeLpResult* r = d->dive->result;
  // The array holds 2(n + rows) doubles: values from 0, reduced costs from n + rows, duals from 2n
  // + rows. With n = 3 and rows = 2 that is 10 entries, reduced costs starting at 5 and duals at
  // 8.
  const std::size_t len = 2 * (static_cast<std::size_t>(d->n) + static_cast<std::size_t>(src->rows));
  r->solution = static_cast<double*>(malloc_calloc(d->env, len + 1, sizeof(double)));
  // A negative count is raised to 0 first, since the cast to size_t would turn it into a huge
  // size.
  r->cand = static_cast<int*>(malloc_calloc(d->env, static_cast<std::size_t>(std::max(src->candidates, 0)) + 1, sizeof(int)));
  if (!r->solution || !r->cand) return 10001;
  std::memcpy(r->solution, src->solution, sizeof(double) * len);
  if (src->cand && src->candidates > 0) std::memcpy(r->cand, src->cand, sizeof(int) * static_cast<std::size_t>(src->candidates));
  r->rows = src->rows;
  r->lp_status = src->lp_status;
  r->candidates = src->candidates;
  r->frac_count = src->frac_count;
  r->sos_count = src->sos_count;
  r->bilinear_count = src->bilinear_count;
  d->dive->lp_obj = from->lp_obj;
  // The bound may only rise. Reduced-cost fixing measures its gap from it: cutoff 100 and bound 90
  // fix columns whose reduced cost exceeds about 10 in magnitude.
  d->dive->lower_bound = std::max(d->dive->lower_bound, from->lp_obj);
  d->dive->status = from->status;
  return 0;
}

int divenode_status(const DiveNode* d) { return d->dive ? static_cast<int>(d->dive->status) : 0; }

const double* divenode_values(const DiveNode* d) {
  const NodeLpResult* r = d->dive ? d->dive->result : nullptr;
  // Null unless the last result is optimal; the reduced costs, duals and submission all rely on
  // this one test.
  return r && r->solution && r->lp_status == kNodeLpOptimal ? r->solution : nullptr;
}

const double* divenode_reduced_costs(const DiveNode* d) {
  const double* x = divenode_values(d);
  // The offset uses the result's own row count rather than d->m, because the array was sized with
  // it.
  return x ? x + d->n + d->dive->result->rows : nullptr;
}

const double* divenode_duals(const DiveNode* d) {
  const double* x = divenode_values(d);
  return x ? x + 2 * d->n + d->dive->result->rows : nullptr;
}

int divenode_submit_point(DiveNode* d, WorkerContext* worker, int source, double* best, WorkTimer* work) {
  const double* x = divenode_values(d);
  if (!x) return 0;
  // The objective is computed afresh from the model at x, not taken from the node's lp_obj.
  const double z = quality_objective_value(d->s->model, x);
  int accepted = 0;
  // The point is submitted on behalf of the node dived from, not the private dive node.
  if (int rc = sideeffect_submit_heuristic_solution(d->from, worker, x, z, source, &accepted, work); rc != 0)
    return rc;
  // Rejection is not an error: *best stays as it was, which is how fix-and-dive notices it.
  if (accepted && best) *best = std::min(*best, z);
  return 0;
}

void divenode_close(DiveNode* d) {
  if (!d->env) return;
  relsolve_free(d->env, &d->rel);
  node_release(d->env, &d->dive);
  propset_free(d->env, &d->e);
}
