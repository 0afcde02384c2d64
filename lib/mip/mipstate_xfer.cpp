// Search-state transfer: the statistics of a model's kept search read and set, and the
// presolve states of its levels deep-copied through their transfer record.
//
// The kept search is the one on the model's presolved model (on the model itself when
// it has none): its root state (the top level) holds the node store, the counters, the
// tree start, the branching strategy and the meters; its innermost state (the current
// level, the root's origin) holds the model, the cut pool and the presolve state of the
// latest restart. Values of the solution record are in the model's sense; the store
// bound and the objective offset are given in that sense too.
#include "mip/mipstate_xfer.h"

#include <algorithm>
#include <cstring>

#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/nodeset.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kNoData = 10005;

MipState* kept_search(const SolverModel* model) {
  const SolverModel* m = model->Presolved ? model->Presolved : model;
  return tree_model_mip(m);
}

MipState* current_level(MipState* root) { return root->origin ? root->origin : root; }

// The smallest bound of the search's open nodes, those its workers hold included.
double open_bound(const MipState* r) {
  double b = r->nodes ? nodeset_top_bound(r->nodes) : kSolverInfinity;
  for (int k = 0; r->workers && k < r->workers_created; ++k)
    if (r->workers[k]) b = std::min(b, nodeset_worker_best_bound(r->workers[k]));
  return b;
}

// The remote form: routine 48's ints (columns, cuts, branching strategy) and values
// (six record and bound values, three counts, step and offset) in the record's order.
int export_remote(SolverModel* model, MipSearchStats* out) {
  int ints[3];
  double values[11];
  double meters[kMipSearchMeters];
  if (int rc = client_get_worker_status(model, ints, values, meters); rc != 0) return rc;
  *out = {ints[0],   values[0], values[1], values[2], values[3], values[4], values[5], ints[1],
          values[6], values[7], values[8], ints[2],   values[9], values[10], {}};
  std::memcpy(out->meters, meters, sizeof(meters));
  return 0;
}

int export_remote_chain(SolverModel* model, int* count, PresolveState*** list) {
  SolverEnv* env = model->Env;
  int n = 0;
  ClientBlock* blocks = nullptr;
  if (int rc = client_fetch_active_nodes(model, &n, &blocks); rc != 0) return rc;
  int rc = 0;
  auto* states = static_cast<PresolveState**>(
      malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1)), sizeof(PresolveState*)));
  if (!states) rc = kOutOfMemory;
  for (int k = 0; rc == 0 && k < n; ++k) rc = serialize_presolve_unpack(env, blocks[k].data, blocks[k].bytes, &states[k]);
  for (int k = 0; k < n; ++k) malloc_free(env, blocks[k].data);
  malloc_free(env, blocks);
  if (rc != 0) {
    for (int k = 0; states && k < n; ++k) preputil_free_presolve_state(env, &states[k]);
    malloc_free(env, states);
    return rc;
  }
  *count = n;
  *list = states;
  return 0;
}

// A deep copy of st through its transfer record (NULL for a level without a state).
int copy_state(SolverEnv* env, const PresolveState* st, PresolveState** out) {
  *out = nullptr;
  if (!st) return 0;
  const std::int64_t size = serialize_presolve_size(st);
  if (size < 0) return 10003;
  void* buf = malloc_alloc(env, static_cast<std::size_t>(size));
  if (!buf) return kOutOfMemory;
  int rc = serialize_presolve_pack(st, buf);
  if (rc == 0) rc = serialize_presolve_unpack(env, buf, size, out);
  malloc_free(env, buf);
  return rc;
}

}  // namespace

int mipstate_export_stats(SolverModel* model, MipSearchStats* out) {
  if (model->RemoteId > 0) return export_remote(model, out);
  const SavedSolutionStore* rec = model->Saved;
  if (!rec) return kNoData;
  MipSearchStats v{};
  v.objective = rec->ObjVal;
  v.bound = rec->ObjBound;
  v.bound_c = rec->ObjBoundC;
  v.nodes = rec->NodeCount;
  v.open = rec->TOpen;
  v.iterations = rec->IterCount;
  v.root_iterations = rec->IterCount0;
  MipState* r = kept_search(model);
  if (r) {
    r = r->root;
    const MipState* cur = current_level(r);
    const int sense = model->Data->ObjSense;
    v.columns = cur->model->Data->NumVars;
    v.store_bound = sense * open_bound(r);
    v.cuts = cur->cuts ? cur->cuts->candidates.count : 0;
    // Without a restart the tree began with the search.
    v.tree_start = std::max(r->explored_at_restart, 0.0);
    v.var_branch = r->cut.var_branch;
    v.obj_step = cur->obj_step > 0 ? cur->obj_step : 0.0;
    v.obj_offset = cur->model->Data->ObjSense * cur->model->Data->ObjCon;
    for (int k = 0; k < kMipSearchMeters; ++k) v.meters[k] = meter_current_work(&r->meters[k], nullptr);
  } else {
    v.columns = -1;
    v.store_bound = v.bound_c;
    v.tree_start = -1.0;
    v.var_branch = -1;
  }
  *out = v;
  return 0;
}

int mipstate_import_stats(SolverModel* model, const double* meters, double nodes, double tree_start,
                          double iterations) {
  if (model->RemoteId > 0) {
    const double three[3] = {nodes, tree_start, iterations};
    return client_set_worker_status(model, three, meters);
  }
  MipState* r = kept_search(model);
  if (!r) return 0;
  r = r->root;
  r->explored = nodes;
  r->explored_at_restart = tree_start;
  // The search reports the iterations of all its levels: the top level takes the rest.
  double below = 0.0;
  for (int k = 0; k < r->num_helpers; ++k) below += r->helpers[k]->simplex_iters;
  r->simplex_iters = iterations - below;
  for (int k = 0; k < kMipSearchMeters; ++k) meter_set(&r->meters[k], r->meters[k].time, meters[k]);
  r->summed_work = 0.0;
  tree_sum_work_timers(r, nullptr);
  return 0;
}

int mipstate_export_presolve_chain(SolverModel* model, int* count, PresolveState*** list) {
  *count = 0;
  *list = nullptr;
  if (model->RemoteId > 0) return export_remote_chain(model, count, list);
  MipState* r = kept_search(model);
  if (!r) return kNoData;
  r = r->root;
  SolverEnv* env = model->Env;
  // A level that ran without presolve maps columns as the identity: it is
  // left out, so every listed state is real.
  int n = 0;
  for (const MipState* s = current_level(r); s; s = s->parent)
    if (s->presolve) ++n;
  if (n == 0) return 0;
  auto* states =
      static_cast<PresolveState**>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(PresolveState*)));
  if (!states) return kOutOfMemory;
  int k = 0;
  for (const MipState* s = current_level(r); s; s = s->parent) {
    if (!s->presolve) continue;
    if (int rc = copy_state(env, s->presolve, &states[k++]); rc != 0) {
      for (int i = 0; i < k; ++i) preputil_free_presolve_state(env, &states[i]);
      malloc_free(env, states);
      return rc;
    }
  }
  *count = n;
  *list = states;
  return 0;
}
