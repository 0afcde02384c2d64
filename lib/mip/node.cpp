// Node records: creation with an id drawn under the root state's node mutex, the
// bound-change storage of a head, the bound arrays of a node, statuses from the
// relaxation, and bottom-up release with the store's memory accounting.
#include "mip/node.h"
#include "mip/decomp.h"
#include "mip/degen.h"
#include "mip/rc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "mip/mipops.h"
#include "mip/basis.h"
#include "mip/boundstr.h"
#include "mip/boundset.h"
#include "mip/branch.h"
#include "mip/cbmap.h"
#include "mip/heursource.h"
#include "mip/qcprelax.h"
#include "mip/infeas.h"
#include "mip/context.h"
#include "mip/lazy.h"
#include "mip/miplog.h"
#include "mip/mipsolve.h"
#include "mip/pcostset.h"
#include "mip/probe.h"
#include "mip/relsolve.h"
#include "mip/adaptcons.h"
#include "mip/scenserv.h"
#include "mip/sideeffect.h"
#include "mip/nodecuts.h"
#include "mip/nodeset.h"
#include "mip/standin_sideeffect.h"
#include "mip/solutionset.h"
#include "mip/start.h"
#include "mip/switchnet.h"
#include "mip/symmetry.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kListTol = 1e-10;
constexpr double kTightenTol = 1e-6;
constexpr double kHugeChange = 1e8;

int columns_of(const MipState* s) { return s->model->Data->NumVars; }
int rows_of(const MipState* s) { return s->model->Data->NumConstrs; }

std::size_t head_size(int ngen, int nzero, int none) {
  return sizeof(MipNode) + sizeof(NodeChange) * static_cast<std::size_t>(ngen) +
         sizeof(int) * static_cast<std::size_t>(nzero + none);
}

// Where a change goes: 0 zero list, 1 one list, 2 general.
int classify(double value, char sense) {
  if (sense == '<' && std::fabs(value) <= kListTol) return 0;
  if (sense == '>' && std::fabs(value - 1.0) <= kListTol) return 1;
  return 2;
}

void charge(double* work, double units) {
  if (work) *work += units;
}

}  // namespace

int node_create_child(MipState* state, MipNode* parent, MipNode** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  auto* n = static_cast<MipNode*>(malloc_calloc(env, 1, head_size(1, 0, 0)));
  if (!n) return 10001;
  n->head_room = head_size(1, 0, 0);
  MipState* root = state->root ? state->root : state;
  mutex_lock(root->node_mutex);
  n->id = root->node_ids;
  root->node_ids += 1.0;
  mutex_unlock(root->node_mutex);
  n->worker = -1;
  auto* d = static_cast<NodeData*>(malloc_calloc(env, 1, sizeof(NodeData)));
  if (!d) {
    malloc_free(env, n);
    return 10001;
  }
  n->data = d;
  n->owner = state;
  n->status = NodeStatus::New;
  n->lp_obj = -kInf;
  n->fresh = 1;
  d->owner = state;
  d->branch_value = kInf;
  d->branch_col = -1;
  d->branch_dir = 'N';
  d->release_mode = 5;
  d->key = -kInf;  // set by branching; the store orders by the bound until then
  if (!parent) {
    d->symmetry = 1;
    d->estimate = kInf;
    d->parent_lp_obj = -kInf;
    n->lower_bound = -kInf;
  } else {
    NodeData* pd = parent->data;
    d->symmetry = pd ? pd->symmetry : 1;
    d->dive_depth = pd ? pd->dive_depth : 0;
    d->estimate = pd ? pd->estimate : kInf;
    d->depth = parent->depth + 1;
    d->parent_lp_obj = parent->lp_obj;
    d->basis_rows = pd ? pd->basis_rows : 0;
    d->basis_epoch = pd ? pd->basis_epoch : 0;
    n->lower_bound = parent->lower_bound;
    n->depth = parent->depth + 1;
    // The store marks the start of a dive when it hands a node out.
    n->dive_start = 0;
    // The parent's packed basis goes to the child.
    if (pd && pd->packed_basis) {
      if (int rc = basis_copy_node_basis(n, nullptr, parent); rc != 0) {
        node_free_parts(env, n, 0);
        return rc;
      }
    } else if (pd && pd->col_basis && pd->row_values && pd->basis_rows > 0) {
      // Branching copies the parent's plain basis; its kept norms go along.
      const std::size_t rows = static_cast<std::size_t>(pd->basis_rows);
      d->row_values = static_cast<double*>(malloc_alloc(env, sizeof(double) * (rows + 1)));
      if (!d->row_values) {
        node_free_parts(env, n, 0);
        return 10001;
      }
      std::memcpy(d->row_values, pd->row_values, sizeof(double) * rows);
    }
    parent->live_children += 1;
    if (pd) pd->unreleased_children += 1;
    n->parent = parent;
  }
  *out = n;
  return 0;
}

void node_set_status(MipNode* node, NodeStatus status) {
  node->status = status;
  if (status != NodeStatus::Infeasible && status != NodeStatus::Cutoff) return;
  MipState* s = node->owner;
  const MipState* origin = s->origin ? s->origin : s;
  if (origin != s || node != s->root_node) return;
  MipState* r = s->root ? s->root : s;
  const double z = tree_incumbent_objective(r);
  r->status = z < kInf ? kMipOptimal : kMipInfeasible;
  if (r->nodes && z > r->nodes->global_bound) r->nodes->global_bound = z;
}

int node_status_from_relaxation(MipNode* node, const NodeLpResult* res, double*) {
  MipState* s = node->owner;
  MipState* r = s->root ? s->root : s;
  // Workers count into the shared root state at once.
  const auto count_failure = [r] { std::atomic_ref<double>(r->failed_relaxations).fetch_add(1.0); };
  NodeStatus st = NodeStatus::Postponed;
  switch (res->lp_status) {
    case kNodeLpOptimal:
      st = (res->frac_count == 0 && res->sos_count <= 0 && res->bilinear_count <= 0) ? NodeStatus::Integral
                                                                                        : NodeStatus::Fractional;
      break;
    case kNodeLpInfeasible: st = NodeStatus::Infeasible; break;
    case kNodeLpInfOrUnbd: st = NodeStatus::InfOrUnbd; break;
    case kNodeLpCutoff: st = NodeStatus::Cutoff; break;
    case kNodeLpTimeLimit:
    case kNodeLpInterrupted:
    case kNodeLpWorkLimit: st = NodeStatus::Interrupted; break;
    case kNodeLpIterLimit: count_failure(); break;
    case kNodeLpUnbounded:
      if (s->root_relax_status == kNodeLpUnbounded) {
        // Proving unboundedness along the ray needs the auxiliary feasibility solve,
        // which this build does not have: the node is postponed (never reported
        // unbounded without proof).
        count_failure();
        break;
      }
      [[fallthrough]];
    default:
      if (!(s->root_relax_status == kNodeLpOptimal && res->lp_status != kNodeLpNumeric &&
            res->lp_status != kNodeLpSuboptimal))
        count_failure();
      break;
  }
  node_set_status(node, st);
  return 0;
}

namespace {
// PoolSearchMode that searches for PoolSolutions solutions.
constexpr int kPoolSearchAll = 2;
// An integer column is open while its bounds are this far apart.
constexpr double kOpenIntegerWidth = 0.5;
}  // namespace

bool node_needs_branching(const MipNode* node) {
  if (node->status == NodeStatus::Fractional || node->status == NodeStatus::Postponed) return true;
  if (node->status == NodeStatus::Integral) {
    // A search for a pool of solutions goes on below an integral node while it has an
    // integer column left open: other solutions may lie there.
    const MipState* s = node->owner;
    const MipState* r = s->root ? s->root : s;
    // Over scenarios the node is branched on while other scenarios may improve below it.
    if (r->scen && scenarios_node_has_choice(node) && scenarios_pick_branch(node) >= 0) return true;
    if (r->pool_mode < kPoolSearchAll || !s->col_types) return false;
    const double* lb = node_lower_bounds(node);
    const double* ub = node_upper_bounds(node);
    if (!lb || !ub) return false;
    for (int j = 0; j < s->model->Data->NumVars; ++j)
      if (s->col_types[j] != 'C' && ub[j] - lb[j] > kOpenIntegerWidth) return true;
  }
  return false;
}

MipNode* node_ancestor_at_depth(MipNode* node, int depth) {
  if (depth < 0 || depth > node->depth) return nullptr;
  while (node && node->depth > depth) node = node->parent;
  return node;
}

void node_apply_own_changes(MipNode* node, double* lb, double* ub, double* work) {
  const NodeChange* g = node_general_changes(node);
  for (int k = 0; k < node->ngen; ++k) {
    const int j = g[k].col;
    if (g[k].sense != '>' && g[k].value < ub[j]) ub[j] = g[k].value;
    if (g[k].sense != '<' && g[k].value > lb[j]) lb[j] = g[k].value;
  }
  const int* z = node_zero_list(node);
  for (int k = 0; k < node->nzero; ++k) ub[z[k]] = std::fmin(ub[z[k]], 0.0);
  const int* o = node_one_list(node);
  for (int k = 0; k < node->none; ++k) lb[o[k]] = std::fmax(lb[o[k]], 1.0);
  charge(work, 5.0 * node->ngen + 2.0 * (node->nzero + node->none));
}

int node_setup_bounds(MipNode* node, double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  NodeData* d = node->data;
  const int n = columns_of(s);
  if (n == 0) {
    malloc_free(env, d->bounds);
    d->bounds = nullptr;
    return 0;
  }
  // A node solved again keeps its block (of the state's column count): it is written
  // afresh below.
  if (!d->bounds) d->bounds = static_cast<double*>(malloc_alloc(env, sizeof(double) * 2 * static_cast<std::size_t>(n)));
  if (!d->bounds) return 10001;
  double* lb = d->bounds;
  double* ub = d->bounds + n;
  const NodeData* pd = node->parent ? node->parent->data : nullptr;
  if (pd && pd->bounds) {
    std::memcpy(d->bounds, pd->bounds, sizeof(double) * 2 * static_cast<std::size_t>(n));
    node_apply_own_changes(node, lb, ub, work);
    charge(work, 4.0 * n);
    return 0;
  }
  std::memcpy(lb, tree_local_lower_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(ub, tree_local_upper_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  // Apply from the top down: walk up to count the chain, then down by depth.
  int chain = 0;
  for (MipNode* a = node; a; a = a->parent) ++chain;
  for (int depth = node->depth - chain + 1; depth <= node->depth; ++depth) {
    MipNode* a = node_ancestor_at_depth(node, depth);
    if (a) node_apply_own_changes(a, lb, ub, work);
  }
  charge(work, 4.0 * n + chain);
  return 0;
}

void node_absorb_global_bounds(MipNode* node, int* count) {
  NodeData* d = node->data;
  if (!d || !d->bounds) return;
  const int n = columns_of(node->owner);
  const double* glb = tree_local_lower_bounds(node->owner);
  const double* gub = tree_local_upper_bounds(node->owner);
  int changed = 0;
  for (int j = 0; j < n; ++j) {
    if (glb[j] > d->bounds[j]) d->bounds[j] = glb[j], ++changed;
    if (gub[j] < d->bounds[n + j]) d->bounds[n + j] = gub[j], ++changed;
  }
  if (count) *count += changed;
}

const double* node_lower_bounds(const MipNode* node) {
  const NodeData* d = node->data;
  if (d && d->keeps_bounds && d->bounds) return d->bounds;
  return tree_local_lower_bounds(node->owner);
}

const double* node_upper_bounds(const MipNode* node) {
  const NodeData* d = node->data;
  if (d && d->keeps_bounds && d->bounds) return d->bounds + columns_of(node->owner);
  return tree_local_upper_bounds(node->owner);
}

void node_tighten_bounds(MipNode* node, int count, const int* cols, const double* values, const char* senses,
                         double* work) {
  NodeData* d = node->data;
  if (!d || !d->bounds) return;
  const int n = columns_of(node->owner);
  for (int k = 0; k < count; ++k) {
    const int j = cols[k];
    if (senses[k] != '<' && values[k] > d->bounds[j] + kTightenTol) d->bounds[j] = values[k];
    if (senses[k] != '>' && values[k] < d->bounds[n + j] - kTightenTol) d->bounds[n + j] = values[k];
  }
  // (The relaxation that holds this node learns of its changes when it is loaded.)
  charge(work, 4.0 * count);
}

int node_append_changes(MipNode** slot, int count, const int* cols, const double* values, const char* senses,
                        double* work) {
  MipNode* old = *slot;
  int add[3] = {0, 0, 0};
  for (int k = 0; k < count; ++k) add[classify(values[k], senses[k])] += 1;
  charge(work, 2.0 * count);
  const int ngen = old->ngen + add[2], nzero = old->nzero + add[0], none = old->none + add[1];
  MipState* s = old->owner;
  SolverEnv* env = s->model->Env;
  // Grow first, then move the lists within the new block: a failed growth leaves the
  // old head as it was.
  // The root stays queued in the open store while the root loop grows its head: its
  // entry there must follow the move.
  NodeStore* store = s->root_node == old ? (s->root ? s->root : s)->nodes : nullptr;
  int queued = -1;
  for (int k = 0; store && k < store->count && queued < 0; ++k)
    if (store->open[k] == old) queued = k;
  // A branching's one change fits the room the head was made with.
  const std::size_t need = head_size(ngen, nzero, none);
  MipNode* h = old;
  if (need > old->head_room) {
    h = static_cast<MipNode*>(malloc_realloc(env, old, need));
    if (!h) return 10001;
    h->head_room = need;
  }
  *slot = h;
  if (s->root_node == old) s->root_node = h;
  if (queued >= 0) store->open[queued] = h;
  const int oldgen = h->ngen, oldzero = h->nzero, oldone = h->none;
  int* zero_old = reinterpret_cast<int*>(node_general_changes(h) + oldgen);
  int* one_old = zero_old + oldzero;
  int* zero_new = reinterpret_cast<int*>(node_general_changes(h) + ngen);
  int* one_new = zero_new + nzero;
  std::memmove(one_new, one_old, sizeof(int) * static_cast<std::size_t>(oldone));
  std::memmove(zero_new, zero_old, sizeof(int) * static_cast<std::size_t>(oldzero));
  charge(work, 2.0 * (oldone + oldzero) * (ngen != oldgen));
  NodeChange* g = node_general_changes(h);
  int pg = oldgen, pz = oldzero, po = oldone;
  for (int k = 0; k < count; ++k) {
    switch (classify(values[k], senses[k])) {
      case 0: zero_new[pz++] = cols[k]; break;
      case 1: one_new[po++] = cols[k]; break;
      default: {
        double v = values[k];
        if (std::fabs(v) <= kListTol) v = 0.0;
        else if (std::fabs(v - 1.0) <= kListTol) v = 1.0;
        g[pg++] = NodeChange{cols[k], senses[k], v};
      }
    }
  }
  charge(work, 3.0 * count);
  h->ngen = ngen;
  h->nzero = nzero;
  h->none = none;
  return 0;
}

int node_change_is_skipped(const MipNode* node, int col, double value, char sense) {
  if (std::fabs(value) <= kHugeChange) return 0;
  const NodeData* d = node->data;
  if (d && d->bounds) {
    const int n = columns_of(node->owner);
    const double cur = std::fabs(sense == '>' ? d->bounds[col] : d->bounds[n + col]);
    if (cur > kHugeChange && cur < 1e30) return 0;
  }
  return 1;
}

namespace {

// Calls fn on each maximal run of kept changes (every change when unfiltered).
template <class Fn>
int for_each_run(const MipNode* node, int count, const int* cols, const double* values, const char* senses,
                 int unfiltered, Fn fn) {
  if (unfiltered) return fn(0, count);
  int k = 0;
  while (k < count) {
    while (k < count && node_change_is_skipped(node, cols[k], values[k], senses[k])) ++k;
    int e = k;
    while (e < count && !node_change_is_skipped(node, cols[e], values[e], senses[e])) ++e;
    if (e > k) {
      if (int rc = fn(k, e - k); rc != 0) return rc;
    }
    k = e;
  }
  return 0;
}

}  // namespace

int node_add_bound_changes(MipNode** slot, int count, const int* cols, const double* values, const char* senses,
                           int unfiltered, double* work) {
  return for_each_run(*slot, count, cols, values, senses, unfiltered, [&](int b, int c) {
    if (int rc = node_append_changes(slot, c, cols + b, values + b, senses + b, work); rc != 0) return rc;
    node_tighten_bounds(*slot, c, cols + b, values + b, senses + b, work);
    return 0;
  });
}

int node_record_bound_changes(MipNode* node, BoundChangeList** list, int count, const int* cols,
                              const double* values, const char* senses, int unfiltered, double* work) {
  SolverEnv* env = node->owner->model->Env;
  if (!*list) {
    if (int rc = node_new_bound_change_list(env, list); rc != 0) return rc;
  }
  return for_each_run(node, count, cols, values, senses, unfiltered, [&](int b, int c) {
    for (int k = b; k < b + c; ++k) {
      if (int rc = node_append_bound_change_list(env, *list, cols[k], values[k], senses[k]); rc != 0) return rc;
    }
    node_tighten_bounds(node, c, cols + b, values + b, senses + b, work);
    return 0;
  });
}

int node_apply_bound_change_list(MipNode** slot, BoundChangeList* list, double* work) {
  if (!list) return 0;
  if (int rc = node_append_changes(slot, list->count, list->cols, list->values, list->senses, work); rc != 0)
    return rc;
  list->count = 0;
  return 0;
}

int node_new_bound_change_list(SolverEnv* env, BoundChangeList** out) {
  *out = static_cast<BoundChangeList*>(malloc_calloc(env, 1, sizeof(BoundChangeList)));
  return *out ? 0 : 10001;
}

int node_append_bound_change_list(SolverEnv* env, BoundChangeList* list, int col, double value, char sense) {
  if (list->count >= list->cap) {
    int cap = 2 * list->cap;
    if (cap < 127) cap = 128;
    if (cap < list->count + 1) cap = list->count + 1;
    auto* c = static_cast<int*>(malloc_realloc(env, list->cols, sizeof(int) * static_cast<std::size_t>(cap)));
    if (!c) return 10001;
    list->cols = c;
    auto* v = static_cast<double*>(malloc_realloc(env, list->values, sizeof(double) * static_cast<std::size_t>(cap)));
    if (!v) return 10001;
    list->values = v;
    auto* s = static_cast<char*>(malloc_realloc(env, list->senses, static_cast<std::size_t>(cap)));
    if (!s) return 10001;
    list->senses = s;
    list->cap = cap;
  }
  list->cols[list->count] = col;
  list->values[list->count] = value;
  list->senses[list->count] = sense;
  list->count += 1;
  return 0;
}

void node_clear_bound_change_list(BoundChangeList* list) {
  if (list) list->count = 0;
}

void node_free_bound_change_list(SolverEnv* env, BoundChangeList** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->cols);
  malloc_free(env, (*slot)->values);
  malloc_free(env, (*slot)->senses);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int node_create_result(MipNode* node, int rows) {
  if (node->result) return 0;
  SolverEnv* env = node->owner->model->Env;
  // The candidate list and the point go in the record's block: one allocation per
  // node, not three.
  static_assert(sizeof(NodeLpResult) % alignof(int) == 0);
  const std::size_t n = static_cast<std::size_t>(columns_of(node->owner));
  const std::size_t cand_room = n + 1;
  std::size_t bytes = sizeof(NodeLpResult) + sizeof(int) * cand_room;
  std::size_t point_at = 0, point_room = 0;
  if (rows >= 0) {
    point_at = (bytes + alignof(double) - 1) / alignof(double) * alignof(double);
    point_room = 2 * (n + static_cast<std::size_t>(rows)) + 1;
    bytes = point_at + sizeof(double) * point_room;
  }
  auto* r = static_cast<NodeLpResult*>(malloc_calloc(env, bytes, 1));
  if (!r) return 10001;
  r->cand_area = reinterpret_cast<int*>(r + 1);
  r->cand_room = cand_room;
  if (point_room > 0) {
    r->solution_area = reinterpret_cast<double*>(reinterpret_cast<char*>(r) + point_at);
    r->solution_room = point_room;
  }
  r->lp_status = kNodeLpNew;
  r->proof_count = -1;
  r->frac_count = r->sos_count = r->bilinear_count = -1;
  node->result = r;
  return 0;
}

void node_clear_result(MipNode* node) {
  NodeLpResult* r = node->result;
  if (!r) return;
  SolverEnv* env = node->owner->model->Env;
  if (r->solution != r->solution_area) malloc_free(env, r->solution);
  malloc_free(env, r->estimates);
  if (r->cand != r->cand_area) malloc_free(env, r->cand);
  malloc_free(env, r->proof_duals);
  r->solution = nullptr;
  r->estimates = nullptr;
  r->cand = nullptr;
  r->proof_duals = nullptr;
  r->proof_dual_rows = 0;
  r->has_estimates = 0;
  r->candidates = 0;
}

void node_update_estimate(MipNode* node) {
  if (!node->data) return;
  double e = node->lp_obj;
  const NodeLpResult* r = node->result;
  if (r && r->has_estimates && r->estimates)
    for (int k = 0; k < r->candidates; ++k) e += std::fmin(r->estimates[2 * k], r->estimates[2 * k + 1]);
  node->data->estimate = e;
}

double node_memory_size(const MipNode* node) {
  double size = 64.0 + 16.0 * node->ngen + 4.0 * (node->nzero + node->none);
  const NodeData* d = node->data;
  if (!d) return size;
  const double n = columns_of(node->owner), m = rows_of(node->owner);
  size += 176.0;
  if (d->col_basis) size += 4.0 * (m + n);
  if (d->packed_basis) size += 4.0 * std::floor((m + 2.0 * n + 31.0) / 32.0);
  if (d->bounds) size += 16.0 * n;
  if (node->result) size += 184.0 + 16.0 * (m + n);
  return size;
}

void node_free_result(SolverEnv* env, MipNode* node) {
  if (!node->result) return;
  node_clear_result(node);
  malloc_free(env, node->result);
  node->result = nullptr;
}

void node_free_parts(SolverEnv* env, MipNode* node, int mode) {
  MipState* s = node->owner;
  const bool is_root = s && s->root_node == node;
  if (is_root ? mode != 0 : mode > 5) return;
  sideeffect_free_cuts(&node->side_cuts);
  node_free_result(env, node);
  if (mode <= 2 && node->data) {
    NodeData* d = node->data;
    malloc_free(env, d->bounds);
    malloc_free(env, d->col_basis);
    malloc_free(env, d->packed_basis);
    malloc_free(env, d->row_values);
    sideeffect_free_record(env, &d->effects);
    malloc_free(env, d->store_data);
    malloc_free(env, d);
    node->data = nullptr;
  }
  if (mode == 0) {
    if (is_root) s->root_node = nullptr;
    malloc_free(env, node);
  }
}

int node_release(SolverEnv* env, MipNode* node, NodeStore* store, int mode) {
  if (mode == -1) mode = 0;
  if (mode == 6) return node_create_result(node);
  MipNode* r = node;
  int a = mode;
  while (r) {
    const int b = r->data ? r->data->release_mode : 1;
    if (r->data) r->data->release_mode = a;
    const bool ancestor = r != node;
    if (ancestor && store) store->memory -= node_memory_size(r);
    MipNode* p = r->parent;
    const bool at_root = p == nullptr;
    node_free_parts(env, r, a);
    if (ancestor && store) {
      if (a != 0) store->memory += node_memory_size(r);
      else store->kept -= 1;
    }
    if (at_root) break;
    if (a == 0) p->live_children -= 1;
    if (p->held) {
      // Its holder releases it; the counts stay right for that release.
      if (p->data && a <= 4 && b >= 5) p->data->unreleased_children -= 1;
      break;
    }
    if (p->live_children == 0) {
      r = p;
      a = 0;
      continue;
    }
    if (!(p->data && a <= 4 && b >= 5)) break;
    p->data->unreleased_children -= 1;
    if (p->data->unreleased_children == 0 && p->data->release_mode > 2) {
      r = p;
      a = 1;
      continue;
    }
    break;
  }
  return 0;
}

void node_release(SolverEnv* env, MipNode** slot) {
  if (!slot || !*slot) return;
  (void)node_release(env, *slot, nullptr, 0);
  *slot = nullptr;
}

// ---- Node solve and finish ----

namespace {

constexpr int kRowIntFeasTolNode = param_row("IntFeasTol");
constexpr int kRowNodePre = param_row("QUOR_PAR_NODEPRE");
constexpr int kRowSolutionLimitNode = param_row("SolutionLimit");
// API status of a search that ends with an infeasible-or-unbounded root relaxation.
constexpr int kMipInfOrUnbd = 4;
// Source code of a solution found at a node.
constexpr int kSourceNode = 1;
// Re-solves of a node whose LP point reduced-cost fixing cut off.
constexpr int kRcResolves = 3;
// Node bounds crossed by more than this are an empty box.
constexpr int kRowFeasTolNode = param_row("FeasibilityTol");
constexpr int kRowLazyConstraintsNode = param_row("LazyConstraints");

// True when a column's node bounds cross: global bounds tightened after the node was
// created (fixings against a later incumbent) can meet a branching fixing from the
// other side, as an SOS branch that fixes a member to zero. The simplex is not asked
// to solve such a box: it may return a point outside it, and the node then branches
// on the same set again without end.
bool bounds_cross(const MipNode* node) {
  const double tol = param_dbl<kRowFeasTolNode>(node->owner->model->Env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int j = 0; j < node->owner->model->Data->NumVars; ++j)
    if (lb[j] > ub[j] + tol) return true;
  return false;
}

// Marks a node with crossed bounds infeasible, as an infeasible relaxation would.
int settle_crossed_node(MipNode* node, double* work) {
  if (int rc = node_create_result(node); rc != 0) return rc;
  node_clear_result(node);
  NodeLpResult* res = node->result;
  res->frac_count = res->sos_count = res->bilinear_count = -1;
  res->proof_count = -1;
  res->lp_status = kNodeLpInfeasible;
  const double cutoff = tree_cutoff_value(node->owner);
  const double b = cutoff >= kInf ? kInf : cutoff + (1.0 + std::fabs(cutoff)) * 1e-10;
  node->lp_obj = b;
  node->lower_bound = std::max(node->lower_bound, b);
  return node_status_from_relaxation(node, res, work);
}


// The quadratic rows refuse a candidate beyond this many times the feasibility
// tolerance (the slack of qcprelax_screen_candidate).
constexpr double kQuadraticRefusalSlack = 10.0;
// Start index of the completion of such a point (quiet, SubMIPNodes nodes).
constexpr int kNodeCompletionIndex = -4;
// The sub-solve level of such a completion (and of a start's).
constexpr int kCompletionLevel = 2;

// A node's integral point that its quadratic rows refuse: the relaxation of a row with
// (almost) no interior ends away from it. The node's integer values are fixed and the
// rest solved again by the completion; when that finds nothing, the node is set aside,
// so that the search never claims optimality or infeasibility over a subtree it has
// not settled.
int settle_refused_quadratic_point(MipState* s, MipNode* node, WorkerContext* worker, const double* y,
                                   WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  const int n = columns_of(s);
  EnvVector<int> cols{EnvAllocator<int>(env)};
  EnvVector<double> vals{EnvAllocator<double>(env)};
  try {
    for (int j = 0; j < n; ++j) {
      if (s->col_types[j] == 'C') continue;
      cols.push_back(j);
      vals.push_back(y[j]);
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  double best = kInf;
  if (worker && mip_ops.fix_and_complete && !cols.empty()) {
    const int k = static_cast<int>(cols.size());
    if (int rc = mip_ops.fix_and_complete(kHeurFixIntegral, node, worker, k, cols.data(), nullptr, vals.data(), k,
                                          1.0, kInf, -1.0, 0, &best, nullptr, nullptr, work);
        rc != 0)
      return rc;
  }
  if (best < kInf) return 0;
  // A completion copy (second sub-solve level) sets the node aside without another.
  if (env->SubMipLevel >= kCompletionLevel) {
    if (s->root->nodes) s->root->nodes->postponed += 1;
    return 0;
  }
  // The propagation's completion found nothing: the model itself with those integer
  // values fixed, solved from scratch (its presolve removes the fixed columns, so its
  // relaxation is no longer the one without interior).
  EnvVector<double> start{EnvAllocator<double>(env)}, x{EnvAllocator<double>(env)};
  try {
    start.assign(static_cast<std::size_t>(n), kStartUndefined);
    x.assign(static_cast<std::size_t>(n) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  for (std::size_t k = 0; k < cols.size(); ++k) start[static_cast<std::size_t>(cols[k])] = vals[k];
  double obj = kInf;
  if (int rc = start_complete_partial_start(s->model, start.data(), x.data(), 0, &obj, kNodeCompletionIndex, work,
                                            tree_cutoff_value(s));
      rc != 0)
    return rc;
  int installed = kInstallRefused;
  if (obj < kInf) {
    if (int rc = solutionset_install_incumbent(s, node, x.data(), 0, kHeurFixIntegral, 0, 0, 0, &installed, work);
        rc != 0)
      return rc;
  }
  if (installed != kInstallAccepted && installed != kInstallDuplicate && s->root->nodes) s->root->nodes->postponed += 1;
  return 0;
}

}  // namespace

void node_installed_point(const MipNode* node, const double* x, double* y) {
  const MipState* s = node->owner;
  const int n = columns_of(s);
  const double tol = param_dbl<kRowIntFeasTolNode>(s->model->Env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j) {
    double v = std::fmin(std::fmax(x[j], lb[j]), ub[j]);
    if (s->col_types[j] != 'C' && std::fabs(v - std::round(v)) <= tol) v = std::round(v);
    y[j] = v;
  }
}

namespace {

// Installs the node's integral relaxation solution: rounded to the integers first,
// as it is when the rounded vector fails the check.
int install_node_solution(MipState* s, MipNode* node, WorkerContext* worker, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  // Nodes of one round that finish after the solution limit was reached add nothing.
  if (tree_solution_count(s) >= param_int<kRowSolutionLimitNode>(env)) return 0;
  const int n = columns_of(s);
  const double* x = node->result->solution;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  node_installed_point(node, x, y.data());
  int installed = 0;
  if (int rc = solutionset_install_incumbent(s, node, y.data(), 0, kSourceNode, 0, 0, 0, &installed, work); rc != 0)
    return rc;
  // A new incumbent gets one round of local improvement.
  if (installed == kInstallAccepted)
    return mip_ops.improve_solution(s, node, nullptr, y.data(), kSourceNode, nullptr, work,
                            quality_objective_value(s->model, y.data()));
  if (installed && installed != kInstallRefusedAtRoot) return 0;
  int again = 0;
  if (int rc = solutionset_install_incumbent(s, node, x, 0, kSourceNode, 0, 0, 0, &again, work); rc != 0) return rc;
  // The node's point holds in its level but not, postsolved, in the first state's
  // rows: closing the node as solved could lose a better point below it, and solving
  // it again gives the same point. It is set aside instead, so the search that ends
  // without it does not claim optimality.
  if ((again == kInstallRefusedAtRoot || (installed == kInstallRefusedAtRoot && again == kInstallRefused)) &&
      s->root->nodes) {
    s->root->nodes->postponed += 1;
    return 0;
  }
  const double feastol = s->feastol > 0 ? s->feastol : param_dbl<kRowFeasTolNode>(env);
  if (installed == kInstallRefused && again == kInstallRefused && s->model->Data->NumQConstrs > 0 &&
      quality_objective_value(s->model, y.data()) < tree_cutoff_value(s) &&
      qcprelax_max_violation(s, y.data()) > kQuadraticRefusalSlack * feastol)
    return settle_refused_quadratic_point(s, node, worker, y.data(), work);
  return 0;
}

}  // namespace

void node_learn_pseudocosts(MipNode* node, PseudocostTable* t, double v) {
  const NodeData* d = node->data;
  if (!d || !t || d->branch_col < 0 || d->parent_lp_obj <= -kInf || d->branch_value >= kInf) return;
  node->pcost_learned = 1;
  const double b = d->branch_value;
  const double change = d->branch_dir == '<' ? std::floor(b) - b : std::ceil(b) - b;
  if (change == 0.0) return;
  const double weight = std::pow(0.8 / (node->depth + 1.0), v < 5e99 ? 0.1 : 0.2);
  double gain = -1;
  if (node->status == NodeStatus::Infeasible || node->status == NodeStatus::Cutoff) {
    if (v < 5e99) gain = v - d->parent_lp_obj;
  } else if (node->status == NodeStatus::Integral || node->status == NodeStatus::Fractional) {
    gain = node->lp_obj - d->parent_lp_obj;
  }
  if (gain >= 0) pcostset_update(t, d->branch_col, change, gain * weight);
}

int node_point_in_root(const MipState* state, const double* x, double** buf, const double** out) {
  *buf = nullptr;
  *out = x;
  const MipState* r = state->root ? state->root : state;
  if (state == r) return 0;
  SolverEnv* env = r->model->Env;
  const std::size_t rn = static_cast<std::size_t>(r->model->Data->NumVars);
  auto* up = static_cast<double*>(malloc_calloc(env, rn + 1, sizeof(double)));
  if (!up) return 10001;
  if (int rc = tree_uncrush_solution(state, x, up); rc != 0) {
    malloc_free(env, up);
    return rc;
  }
  *buf = up;
  *out = up;
  return 0;
}

namespace {

// A branched node ends with a gain over its parent or cut off: the branchings of its
// ancestors lose weight against the bound's proof. The relaxation keeps no scaled
// proof, so the proof is the LP's reduced costs when it was solved to optimality
// (an infeasible LP keeps no ray here, and nothing decays).
constexpr double kDecayGainTol = 1e-10;

void decay_path_pseudocosts(const MipNode* node, PseudocostTable* t) {
  const NodeData* d = node->data;
  if (!t || !d || !node->parent || d->branch_col < 0) return;
  const bool ended = node->status == NodeStatus::Infeasible || node->status == NodeStatus::Cutoff;
  const bool gained = (node->status == NodeStatus::Integral || node->status == NodeStatus::Fractional) &&
                      d->parent_lp_obj > -kInf && node->lp_obj > d->parent_lp_obj + kDecayGainTol;
  if (!ended && !gained) return;
  const NodeLpResult* res = node->result;
  const bool optimal = res && res->solution && res->lp_status == kNodeLpOptimal;
  const PcostPathProof proof{static_cast<int>(node->status), -1, 1.0,
                             optimal ? res->solution + columns_of(node->owner) + res->rows : nullptr, nullptr};
  pcostset_decay_path(node, t, &proof);
}

// The deferred mapping of a MIPNODE report's point (see CbMipNode::map_lp_x).
int map_node_point(CbMipNode* cn) {
  if (cn->lp_x || !cn->nested_x) return 0;
  const double* out = nullptr;
  if (int rc = node_point_in_root(static_cast<const MipState*>(cn->map_state), cn->nested_x, &cn->map_buf, &out);
      rc != 0)
    return rc;
  cn->lp_x = out;
  return 0;
}

int report_node(MipState* r, MipNode* node, WorkTimer* work) {
  SolverEnv* env = r->model->Env;
  if (!env->UserCallback) return 0;
  CbMipState mip{};
  node_fill_cb_state(r, &mip);
  CbReport report{};
  report.mip = &mip;
  const double* w = work ? &work->work : nullptr;
  const NodeLpResult* res = node->result;
  if (res && (node->status == NodeStatus::Fractional || node->status == NodeStatus::Integral ||
              node->status == NodeStatus::Resolve || node->status == NodeStatus::Branched)) {
    CbMipNode cn{};
    cn.has_relaxation = res->solution != nullptr;
    cn.relax_state = 2;
    cn.relax_value = node->lp_obj;
    cn.lp_status = res->solution ? 2 : 0;
    // A nested level's point is in its own columns; the callback reads the first state's.
    // It is mapped only when the callback reads it.
    const MipState* owner = node->owner;
    const bool nested = res->solution && owner->root && owner->root != owner;
    cn.lp_x = nested ? nullptr : res->solution;
    if (nested) {
      cn.map_lp_x = map_node_point;
      cn.map_state = owner;
      cn.nested_x = res->solution;
    }
    cn.branch_var = -1;
    cn.search_node = node;
    node_cb_log_figures(node, &cn.stat[0], &cn.stat[1]);
    report.node = &cn;
    const int rc = querycb_invoke(env, &report, kCbMipNode, w);
    malloc_free(env, cn.map_buf);
    if (rc != 0) return rc;
    report.node = nullptr;
  }
  return querycb_invoke(env, &report, kCbMip, w);
}

}  // namespace

namespace {

// A node's relaxation solve, timed on the worker's relaxation meter (left as it is
// when a caller already runs it).
int solve_in_relaxation_meter(MipNode* node, Relaxation* rel, WorkerContext* worker) {
  return meter_run(&worker->meters[kMipMeterRelaxation], &worker->timer->work,
                   [&] { return relsolve_solve_relaxation(node, rel, worker->timer); });
}

}  // namespace

int node_solve(MipNode** slot, WorkerContext* worker, Relaxation* rel) {
  MipNode* node = *slot;
  double* work = worker->timer ? &worker->timer->work : nullptr;
  if (int rc = node_setup_bounds(node, work); rc != 0) return rc;
  node->data->keeps_bounds = 1;
  node_absorb_global_bounds(node, nullptr);
  if (int rc = symmetry_node_hook(slot, work); rc != 0) return rc;
  node = *slot;
  if (node->owner->switchnet) {
    if (int rc = switchnet_node_fixing(slot, work); rc != 0) return rc;
    node = *slot;
  }
  if (node != node->owner->root_node && bounds_cross(node)) return settle_crossed_node(node, work);
  // Cuts that earlier nodes brought into the pool's active list join the relaxation.
  if (int rc = nodecuts_sync_relaxation(node->owner, rel); rc != 0) return rc;
  // Node propagation before the LP; an empty box settles the node without one.
  if (param_int<kRowNodePre>(node->owner->model->Env) != 0) {
    int infeasible = 0, tightened = 0;
    if (int rc = boundstr_propagate_node(node, worker, &infeasible, &tightened, work); rc != 0) return rc;
    if (infeasible) return settle_crossed_node(node, work);
    if (tightened > 0) rel->loaded_id = -1;
  }
  if (int rc = solve_in_relaxation_meter(node, rel, worker); rc != 0) return rc;
  // Scenarios whose incumbent the node's bound reaches are left out below it.
  if (node->owner->root->scen &&
      (node->status == NodeStatus::Integral || node->status == NodeStatus::Fractional)) {
    int changed = 0, excluded = 0;
    if (int rc = scenarios_prune_node(slot, &changed, &excluded, work); rc != 0) return rc;
    node = *slot;
    if (changed) {
      rel->loaded_id = -1;
      if (int rc = solve_in_relaxation_meter(node, rel, worker); rc != 0) return rc;
    }
  }
  // A more integral vertex of the optimal face, when the relaxation is degenerate.
  if (node->status == NodeStatus::Fractional) {
    const int count =
        degen_node_due(node) ? degen_node_count(param_int<param_row("DegenMoves")>(node->owner->model->Env)) : 0;
    if (int rc = degen_moves(node, worker, rel, count, worker->timer); rc != 0) return rc;
    if (int rc = degen_shift_to_bounds(node, rel, worker->timer); rc != 0) return rc;
  }
  // Reduced-cost fixing; an LP point it cuts off is solved again.
  for (int k = 0; k < kRcResolves && node->status == NodeStatus::Fractional; ++k) {
    int cut_off = 0, count = 0;
    if (int rc = rc_node_fixing(slot, worker, rel, &cut_off, &count, work); rc != 0) return rc;
    node = *slot;  // appended fixings may have moved the record
    if (!cut_off) break;
    rel->loaded_id = -1;
    if (int rc = solve_in_relaxation_meter(node, rel, worker); rc != 0) return rc;
  }
  // Blocks the node's relaxation has finished are fixed (recorded for the merge in a
  // round).
  if (node->status == NodeStatus::Fractional && node->result && node->result->solution &&
      node->result->lp_status == kNodeLpOptimal) {
    MipState* s = node->owner;
    const bool global_ok = node == s->root_node || !tree_defers_global_changes(s);
    if (global_ok && s->root->status == kMipInProgress &&
        param_int<param_row("Disconnected")>(s->model->Env) != 0 && s->model->Env->SubMipLevel == 0) {
      const int n = s->model->Data->NumVars, rows = node->result->rows;
      const double* sol = node->result->solution;
      // The solution's rows must still be the relaxation's: the cut rows are read from
      // the pool by position.
      if (rel && rel->model->Data->NumConstrs == rows)
        if (int rc = decomp_fix_solved_blocks(node, rows, sol, sol + n + rows, work, worker ? &worker->scratch : nullptr);
            rc != 0)
          return rc;
    }
  }
  // Node probing; an impossible node is settled, one it tightened solved again.
  {
    int probed = 0;
    if (int rc = boundstr_node_probing(slot, worker, &probed, work); rc != 0) return rc;
    node = *slot;
    if (probed == 2) return settle_crossed_node(node, work);
    if (probed == 1) {
      rel->loaded_id = -1;
      if (int rc = solve_in_relaxation_meter(node, rel, worker); rc != 0) return rc;
    }
  }
  // An infeasible relaxation's proof: cuts and a conflict row for the rest of the search.
  // The cuts wait in the node's own list for the merge.
  // Rows rewritten from the node's bounds (adaptive rows) hold only below it: no proof,
  // probe or cut that outlives the node is drawn from them.
  const bool local_rows = adaptcons_any_local(node->owner->adapt_set, rel ? rel->adapt : nullptr) ||
                          (node->owner->adapt_set && !rel);
  if (node->status == NodeStatus::Infeasible && !local_rows) {
    if (int rc = nodecuts_open_list(node); rc != 0) return rc;
    if (int rc = infeas_node_proof(node, worker, rel, nullptr, work); rc != 0) return rc;
  }
  // Lazy rows and rows a callback added come into the relaxation here.
  if (int rc = lazy_enforce_at_node(node, rel, worker->timer); rc != 0) return rc;
  // Probing on the node's fractional binaries; what it proves is global.
  if (node->status == NodeStatus::Fractional && node->result && !local_rows &&
      param_int<param_row("QUOR_PAR_ROOTPROBE")>(node->owner->model->Env) != 0 &&
      node->owner->model->Data->NumNZs <= 2000000000) {
    node->fresh = 0;
    if (int rc = probe_probe_node(node, worker, work); rc != 0) return rc;
  }
  // Local cuts where a dive starts.
  if (!local_rows) {
    if (int rc = nodecuts_local_pass(node, worker, rel); rc != 0) return rc;
  }
  // The heuristics read the range of fractional relaxation values each column took.
  if (node->status == NodeStatus::Fractional && node->result)
    tree_note_lp_values(node->owner, worker, node->result->solution);
  return 0;
}

int node_finish(MipState* state, WorkerContext* worker, MipNode* node) {
  MipState* r = state->root;
  WorkTimer* work = worker ? worker->timer : nullptr;
  if (r->workers && r->workers[0]) work = r->workers[0]->timer;
  if (node->result) {
    state->simplex_iters += node->result->simplex_iters;
    node->result->simplex_iters = 0;
  }
  if (node == state->root_node && node->status == NodeStatus::InfOrUnbd && r->status == kMipInProgress)
    r->status = kMipInfOrUnbd;
  if (node->status == NodeStatus::Integral && node->result && node->result->solution) {
    if (int rc = install_node_solution(state, node, worker, work); rc != 0) return rc;
    // A lazy row the check took in cuts the node's point off: the node is solved again
    // with the row in its relaxation.
    const double ftol = param_dbl<kRowFeasTolNode>(state->model->Env);
    if (node->live_children == 0 && lazy_point_violated(state, node->result->solution, ftol)) {
      node_set_status(node, NodeStatus::Resolve);
    } else if (node->live_children == 0 && state != r && r->nodes &&
               param_int<kRowLazyConstraintsNode>(r->model->Env) != 0) {
      // A lazy row the node's level could not express cuts the point off in the first
      // state's columns: solving the node again would give the same point. It is set
      // aside, and the search that ends without it claims no optimality.
      double* mapped = nullptr;
      const double* xr = nullptr;
      if (int rc = node_point_in_root(state, node->result->solution, &mapped, &xr); rc != 0) return rc;
      if (lazy_point_violated(r, xr, ftol)) r->nodes->postponed += 1;
      malloc_free(r->model->Env, mapped);
    }
  }
  // One worker runs the node's heuristics here, after branching, where solutions go to
  // the pool at once; a round's worker ran them before branching.
  if (!node->heur_done) {
    if (int rc = mip_ops.heur_dispatch_node(node, worker, 0, work); rc != 0) return rc;
  }
  // The node counts of the last RINS runs: the heuristics of a round's node leave them
  // to its finish (those that ran here set them themselves).
  if (node->heur_done && node != state->root_node && worker) {
    const double nd = node->seq + 1.0;
    if (node->heur_events & kNodeEventRins0) r->rins_last_node[0] = nd;
    if (node->heur_events & kNodeEventRins1) r->rins_last_node[1] = nd;
    if (node->heur_events & kNodeEventGuided) r->rins_last_node[2] = nd;
  }
  if (int rc = nodecuts_apply(node, work ? &work->work : nullptr); rc != 0) return rc;
  if (!node->pcost_learned) node_learn_pseudocosts(node, r->pcost[0], tree_cutoff_value(state));
  decay_path_pseudocosts(node, r->pcost[0]);
  miplog_print_node_line(node, work);
  if (int rc = report_node(r, node, work); rc != 0) return rc;
  return lazy_finish_node(node, work ? &work->work : nullptr);
}

int node_process(void*, WorkerContext* worker, MipNode** node, MipNode** children, int* count) {
  *count = 0;
  if (!worker->relax || worker->relax->owner != (*node)->owner) {
    if (int rc = mipsolve_prepare_relaxation(*node, worker->index, &worker->relax, worker->timer); rc != 0) return rc;
  }
  // The adaptive choice reads the holding worker's statistics through the relaxation,
  // so a worker never looks into the other workers' slots while they work.
  worker->relax->stats = worker->stats;
  (*node)->heur_done = 0;
  if (int rc = node_solve(node, worker, worker->relax); rc != 0) return rc;
  // In a round the heuristics run on the node's worker, before branching, and what they
  // find waits in the node's side-effect record for the merge: the merging thread would
  // otherwise run every worker's heuristics alone.
  if (tree_defers_global_changes((*node)->owner)) {
    (*node)->heur_done = 1;
    if (int rc = mip_ops.heur_dispatch_node(*node, worker, 0, worker->timer); rc != 0) return rc;
  }
  if (!node_needs_branching(*node)) return 0;
  double* work = worker->timer ? &worker->timer->work : nullptr;
  return meter_run(&worker->meters[kMipMeterBranch], work,
                   [&] { return branch_node(node, worker, children, count, 1, work); });
}

namespace {
int finish_hook(void*, WorkerContext* w, MipNode* node) { return node_finish(node->owner, w, node); }
}  // namespace

int node_install_processor(MipState* state) {
  MipState* r = state->root ? state->root : state;
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    WorkerContext* w = r->workers[k];
    if (r->root_node) {
      if (int rc = mipsolve_prepare_relaxation(r->root_node, k, &w->relax, w->timer); rc != 0) return rc;
    } else if (!w->relax) {
      if (int rc = relsolve_create(r, k > 0, &w->relax); rc != 0) return rc;
    }
    relsolve_set_node_params(w->relax);
  }
  r->node_proc = node_process;
  r->node_proc_arg = nullptr;
  r->node_fin = finish_hook;
  return 0;
}

// The search's figures for a callback report, in minimisation terms.
void node_cb_log_figures(const MipNode* node, int* depth, int* infeasibilities) {
  *depth = node->depth + node->owner->depth_offset;
  const NodeLpResult* res = node->result;
  *infeasibilities = 0;
  if (node->status == NodeStatus::Fractional && res)
    *infeasibilities = std::max(res->frac_count, 0) + std::max(res->sos_count, 0) + std::max(res->bilinear_count, 0);
}

void node_fill_cb_state(MipState* r, CbMipState* mip) {
  mip->model = r->model;
  mip->obj_best = tree_incumbent_objective(r);
  mip->bound = tree_best_bound(r, 2);
  mip->bound_raw = tree_best_bound(r, 1);
  mip->nodes = r->explored;
  mip->open_nodes = tree_unexplored_node_count(r);
  mip->iters = tree_iteration_count(r);
  mip->sol_count = r->pool ? r->pool->count : 0;
  mip->phase = r->root_finished ? 2 : 1;
  mip->cutoff = r->pool ? r->pool->cutoff : kInf;
  mip->open_scenarios = scenarios_count_open(r);
  mip->ops = cbmap_ops();
  mip->ctx = r;
}
