// Cuts found at tree nodes (see nodecuts.h). The node's list is the stand-in cut list
// of the side-effect record; the merge files it like the root loop files its passes'.
#include "mip/nodecuts.h"

#include <algorithm>
#include <cmath>

#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cut_shared.h"
#include "mip/cutset.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/timer.h"
#include "quorix_c.h"

namespace {

// A cutoff at or above this is no cutoff.
constexpr double kNoCutoff = 5e99;
// Without a cutoff, a dive start keeps its cuts while its bound moved at most this
// much (relative) over its parent's; with one, while ten times the move stays within
// the gap to the cutoff.
constexpr double kFlatMove = 1e-6;
constexpr double kGapShare = 10.0;

// The kept-cut test: the root cut loop must have moved the bound by this much
// (relative), pool cuts must be violated by more than kPoolViolation to be tried, and
// the cuts must raise the node's bound by the smaller of the two tolerances.
constexpr double kRootMove = 1e-5;
constexpr double kPoolViolation = 0.001;
constexpr double kGainGap = 1e-4;
constexpr double kGainRel = 1e-6;
constexpr double kNoLimit = 1e100;
constexpr double kSideCutWork = 6.0;
constexpr double kPoolCutWork = 7.0;

int rows_of(const SolverModel* m) { return m && m->Data ? m->Data->NumConstrs : 0; }

QRXmodel* api(SolverModel* m) { return reinterpret_cast<QRXmodel*>(m); }

// Deletes the relaxation rows from m on and brings the model up to date.
int drop_rows_from(SolverEnv* env, SolverModel* lp, int m) {
  const int added = rows_of(lp) - m;
  if (added <= 0) return 0;
  EnvBuffer<int> idx;
  if (!idx.alloc_zeroed(env, static_cast<std::size_t>(added))) return 10001;
  for (int k = 0; k < added; ++k) idx[static_cast<std::size_t>(k)] = m + k;
  if (int rc = QRXdelconstrs(api(lp), added, idx.data()); rc != 0) return rc;
  return QRXupdatemodel(api(lp));
}

}  // namespace

int nodecuts_kept_cut_test(MipNode* node, WorkerContext* worker, Relaxation* rel) {
  MipState* s = node->owner;
  SolverModel* lp = rel ? rel->model : nullptr;
  NodeData* nd = node->data;
  SideEffectCuts* side = node->side_cuts;
  const CutPool* pool = s->cuts;
  if (!lp || rel->quadratic || rel->node_algo >= 2 || !nd || !nd->col_basis || !node->result ||
      !node->result->solution || !pool)
    return 0;
  const int n = s->model->Data->NumVars, m = rows_of(lp);
  if (nd->basis_rows != m || !(s->root_bound_after_cuts >= s->root_lp_obj + kRootMove * (1.0 + std::fabs(s->root_lp_obj))))
    return 0;
  SolverEnv* env = s->model->Env;
  // A node tested again replaces what an earlier test found slack.
  if (side) {
    malloc_free(env, side->slack);
    side->slack = nullptr;
    side->nslack = 0;
  }
  double* work = worker && worker->timer ? &worker->timer->work : nullptr;
  const double* x = node->result->solution;
  const int nside = side ? side->count : 0;
  // One scratch block: the added pool cuts' positions, then the basis with the added
  // rows, then the added rows' statuses; the worker keeps it from node to node.
  const std::size_t ncand = static_cast<std::size_t>(pool->candidates.count);
  const std::size_t most = static_cast<std::size_t>(nside) + ncand;
  const std::size_t size = ncand + 1 + static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 2 * most;
  EnvBuffer<int> own;
  int* scratch = nullptr;
  if (worker && worker->keep_scratch_size >= size) {
    scratch = worker->keep_scratch;
  } else if (worker) {
    auto* grown = static_cast<int*>(malloc_alloc(env, sizeof(int) * size));
    if (!grown) return 10001;
    malloc_free(env, worker->keep_scratch);
    worker->keep_scratch = scratch = grown;
    worker->keep_scratch_size = size;
  } else {
    if (!own.alloc_zeroed(env, size)) return 10001;
    scratch = own.data();
  }
  int* pos = scratch;
  // The node's own cuts, then the violated pool cuts the relaxation lacks.
  int rc = 0;
  for (int k = 0; k < nside && rc == 0; ++k) {
    const SideCut& c = side->cuts[k];
    if (work) *work += kSideCutWork;
    rc = QRXaddconstr(api(lp), c.len, c.ind, c.val, c.sense, c.rhs, nullptr);
  }
  const int first = std::max(pool->candidates.start, 0);
  int npool = 0;
  for (int k = first; k < pool->candidates.count && rc == 0; ++k) {
    const CutRecord* c = pool->candidates.records[k];
    if (work) *work += kPoolCutWork;
    if (!c || c->lp_slot >= 0 || cutset_cut_violation(c, x) <= kPoolViolation) continue;
    pos[static_cast<std::size_t>(npool++)] = k - first;
    rc = QRXaddconstr(api(lp), c->len, c->ind, c->val, c->sense, c->rhs, nullptr);
  }
  if (rc != 0) {
    // Rows queued before the failure leave with the others.
    if (QRXupdatemodel(api(lp)) == 0) (void)drop_rows_from(env, lp, m);
    return rc;
  }
  if ((rc = QRXupdatemodel(api(lp))) != 0) return rc;
  const int added = rows_of(lp) - m;
  if (added == 0) return 0;
  // Solve from the node's basis, the added rows basic.
  int* basis = pos + ncand + 1;
  int* cb = basis + n + m + added;
  std::copy(nd->col_basis, nd->col_basis + n + m, basis);
  std::fill(basis + n + m, basis + n + m + added, 0);
  int status = 0;
  double obj = 0.0;
  rc = relsolve_probe(rel, node_lower_bounds(node), node_upper_bounds(node), basis, basis + n, kNoLimit,
                      &status, &obj, &node->result->simplex_iters, worker ? worker->timer : nullptr);
  if (rc == 0) {
    const double z = node->lp_obj;
    double znew = z;
    if (status == kNodeLpInfeasible || status == kNodeLpCutoff) znew = kSolverInfinity;
    else if (status == kNodeLpOptimal) znew = obj;
    const double v = tree_cutoff_value(s);
    const double t = std::fmin(kGainGap * (v - z), kGainRel * (1.0 + std::fabs(z)));
    if (znew < z + t) {
      // The cuts do not pay at this node: no more local cuts down this dive.
      node->dive_start = 0;
      sideeffect_clear_cuts(side);
    } else if (status != kNodeLpInfeasible && QRXgetintattrarray(api(lp), "CBasis", m, added, cb) == 0) {
      // Own cuts whose rows are slack are dropped. The pool cuts only took part in the
      // gain: they enter the LP through the node's promotion, never straight from here
      // (binding at one node, each one stayed a row of every later relaxation and the
      // tree's LPs outgrew the model several times); the slack ones sit that promotion
      // out.
      for (int k = 0; k < nside; ++k)
        if (cb[static_cast<std::size_t>(k)] == 0) {
          SideCut& c = side->cuts[k];
          c.len = 0;
          c.rhs = 0.0;
        }
      int nslack = 0;
      for (int k = 0; k < npool; ++k) nslack += cb[static_cast<std::size_t>(nside + k)] == 0;
      if (nslack > 0 && side) {
        side->slack = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(nslack)));
        if (!side->slack) {
          rc = 10001;
        } else {
          for (int k = 0; k < npool; ++k)
            if (cb[static_cast<std::size_t>(nside + k)] == 0) side->slack[side->nslack++] = pos[static_cast<std::size_t>(k)];
        }
      }
    }
  }
  // The relaxation gets its rows back; the next solve starts from a node's stored basis.
  const int drc = drop_rows_from(env, lp, m);
  rel->loaded_id = rel->basis_id = -1;
  return rc != 0 ? rc : drc;
}

int nodecuts_open_list(MipNode* node) {
  if (node->side_cuts) return 0;
  return sideeffect_create_cuts(node->owner->model->Env, &node->side_cuts);
}

int nodecuts_local_pass(MipNode* node, WorkerContext* worker, Relaxation* rel) {
  MipState* s = node->owner;
  const CutPool* pool = s->cuts;
  bool keep = node->dive_start && node->status == NodeStatus::Fractional && node != s->root_node && pool &&
              pool->active.count < pool->row_limit && node->result && node->result->solution && node->data;
  if (keep) {
    const double z = node->lp_obj, zp = node->data->parent_lp_obj;
    const double B = std::fmin(context_best_bound(worker, s), tree_cutoff_value(s));
    if (B > kNoCutoff) keep = !(z > zp + kFlatMove * (1.0 + std::fabs(zp)));
    else keep = !(kGapShare * (z - zp) > B - zp);
  }
  // A dive start handed out by the store marks the node for the promotion at its merge.
  if (node->dive_start && node->data && node != s->root_node) node->data->dive_start_flag = 1;
  node->dive_start = keep ? 1 : 0;
  if (!keep || !mip_ops.cut_separation_pass) return 0;
  if (int rc = nodecuts_open_list(node); rc != 0) return rc;
  int found = 0;
  // Timed among the search meters, so that what budgets take shares of sees it.
  const int sep = meter_run(&worker->meters[kMipMeterSeparation], &worker->timer->work, [&] {
    return mip_ops.cut_separation_pass(node, rel, worker, kCutTreePass, &found, worker->meters + kCutMeterBase,
                                       worker->stats, worker->timer);
  });
  if (sep != 0) return sep;
  // After a restart the pool holds many cuts: only those that move the bound stay.
  if (tree_root_state(s)->restart_count > 0) return nodecuts_kept_cut_test(node, worker, rel);
  return 0;
}

int nodecuts_apply(MipNode* node, double* work) {
  MipState* s = node->owner;
  CutPool* pool = s->cuts;
  SideEffectCuts* list = node->side_cuts;
  int rc = 0;
  for (int k = 0; pool && list && k < list->count && rc == 0; ++k) {
    const SideCut& c = list->cuts[k];
    if (c.len == 0 && c.rhs == 0) continue;
    rc = cutset_add_global_cut(s, c.len, c.ind, c.val, c.sense, c.type, c.rank, c.lazy_level < 0 ? 0 : c.lazy_level,
                               c.rhs, nullptr, work);
  }
  // A node the store handed out promotes pool cuts at its relaxation point. Below the
  // root only candidates violated at an earlier promotion too may enter (the pool's
  // hit rule), so a cut found at this node waits for a later dive that it cuts as well.
  int promoted = 0;
  if (rc == 0 && pool && node != s->root_node && node->data && node->data->dive_start_flag && node->result &&
      node->result->solution && node->result->lp_status == kNodeLpOptimal)
    rc = cutset_promote_pool_cuts(node, list ? list->nslack : 0, list ? list->slack : nullptr, &promoted, nullptr,
                                  work);
  sideeffect_free_cuts(&node->side_cuts);
  if (rc != 0 || promoted == 0) return rc;
  if ((rc = cutset_index_cut_columns(s, &pool->active)) != 0) return rc;
  return s->domain ? boundset_propagate_all(s->model->Env, s->domain, work) : 0;
}

int nodecuts_sync_relaxation(MipState* state, Relaxation* rel) {
  const CutPool* pool = state->cuts;
  if (!pool || !rel || !rel->model || rel->owner != state ||
      rows_of(rel->model) - rows_of(state->model) >= pool->active.count)
    return 0;
  if (int rc = relsolve_add_cut_rows(state, rel->model, rel->cut_rows); rc != 0) return rc;
  // The model's bounds no longer belong to a solved node.
  rel->loaded_id = -1;
  return 0;
}
