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
#include "runtime/param.h"

namespace {

// A cutoff at or above this is no cutoff.
constexpr double kNoCutoff = 5e99;
// Without a cutoff, a dive start keeps its cuts while its bound moved at most this
// much (relative) over its parent's; with one, while ten times the move stays within
// the gap to the cutoff.
constexpr double kFlatMove = 1e-6;
constexpr double kGapShare = 10.0;

constexpr int kRowCutOrthTol = param_row("QUOR_PAR_CUTORTHTOL");
constexpr int kRowCutDenseFac = param_row("QUOR_PAR_CUTDENSEFAC");

int rows_of(const SolverModel* m) { return m && m->Data ? m->Data->NumConstrs : 0; }

}  // namespace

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
  node->dive_start = keep ? 1 : 0;
  if (!keep || !mip_ops.cut_separation_pass) return 0;
  if (int rc = nodecuts_open_list(node); rc != 0) return rc;
  int found = 0;
  return mip_ops.cut_separation_pass(node, rel, worker, kCutTreePass, &found, worker->meters + kCutMeterBase,
                                     worker->stats, worker->timer);
}

int nodecuts_apply(MipNode* node, double* work) {
  SideEffectCuts* list = node->side_cuts;
  if (!list) return 0;
  MipState* s = node->owner;
  CutPool* pool = s->cuts;
  SolverEnv* env = s->model->Env;
  int rc = 0;
  const int first = pool ? std::max(pool->candidates.start, 0) : 0;
  const int old = pool ? pool->candidates.count : 0;
  for (int k = 0; pool && k < list->count && rc == 0; ++k) {
    const SideCut& c = list->cuts[k];
    if (c.len == 0 && c.rhs == 0) continue;
    rc = cutset_add_global_cut(s, c.len, c.ind, c.val, c.sense, c.type, c.rank, c.lazy_level < 0 ? 0 : c.lazy_level,
                               c.rhs, nullptr, work);
  }
  sideeffect_free_cuts(&node->side_cuts);
  if (rc != 0 || !pool || pool->candidates.count <= old || old < first || !node->result || !node->result->solution ||
      pool->active.count >= pool->row_limit || pool->active.nonzeros >= pool->nz_limit)
    return rc;
  // The node's own cuts that its point violates enter the relaxations; the older
  // candidates wait for the pool's own promotions.
  EnvBuffer<int> excl;
  const int skip = old - first;
  if (!excl.alloc_zeroed(env, static_cast<std::size_t>(skip) + 1)) return 10001;
  for (int k = 0; k < skip; ++k) excl[static_cast<std::size_t>(k)] = k;
  if (work) *work += skip;
  int promoted = 0;
  if ((rc = cutset_select_cuts(node, &pool->candidates, &pool->active, node->result->solution,
                               tree_incumbent_vector(s), 0, -1, -1, param_dbl<kRowCutOrthTol>(env),
                               param_dbl<kRowCutDenseFac>(env), -1, -1, skip, excl.data(), &promoted, nullptr,
                               work)) != 0)
    return rc;
  if (promoted == 0) return 0;
  if ((rc = cutset_index_cut_columns(s, &pool->active)) != 0) return rc;
  return s->domain ? boundset_propagate_all(env, s->domain, work) : 0;
}

int nodecuts_sync_relaxation(MipState* state, Relaxation* rel) {
  const CutPool* pool = state->cuts;
  if (!pool || !rel || !rel->model || rel->owner != state ||
      rows_of(rel->model) - rows_of(state->model) >= pool->active.count)
    return 0;
  if (int rc = relsolve_add_cut_rows(state, rel->model); rc != 0) return rc;
  // The model's bounds no longer belong to a solved node.
  rel->loaded_id = -1;
  return 0;
}
