// The open-node store (see nodeset.h).
#include "mip/nodeset.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodefile.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kRowBranchDir = param_row("BranchDir");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowIgnoreHints = param_row("QUOR_PAR_IGNOREHINTS");
constexpr int kRowAspire = param_row("QUOR_PAR_ASPIRE");

void sift_up(MipNode** h, int k) {
  MipNode* n = h[k];
  while (k > 0) {
    const int p = (k - 1) / 2;
    if (!nodeset_before(n, h[p])) break;
    h[k] = h[p];
    k = p;
  }
  h[k] = n;
}

void sift_down(MipNode** h, int count, int k) {
  MipNode* n = h[k];
  for (;;) {
    int c = 2 * k + 1;
    if (c >= count) break;
    if (c + 1 < count && nodeset_before(h[c + 1], h[c])) ++c;
    if (!nodeset_before(h[c], n)) break;
    h[k] = h[c];
    k = c;
  }
  h[k] = n;
}

void heapify(MipNode** h, int count) {
  for (int k = count / 2 - 1; k >= 0; --k) sift_down(h, count, k);
}

}  // namespace

double nodeset_key(const MipNode* n) {
  // A bound raised after branching outweighs the key it had.
  return n->data ? std::max(n->data->key, n->lower_bound) : n->lower_bound;
}

bool nodeset_before(const MipNode* a, const MipNode* b) {
  const double ka = nodeset_key(a), kb = nodeset_key(b);
  if (ka != kb) return ka < kb;
  if (a->depth != b->depth) return a->depth > b->depth;  // deeper first: a dive
  if (a->creator != b->creator) return a->creator < b->creator;
  return a->creator_seq < b->creator_seq;
}

MipNode* nodeset_pop_open_node(NodeStore* s) {
  if (s->count == 0) return nullptr;
  MipNode* n = s->open[0];
  s->open[0] = s->open[--s->count];
  if (s->count > 0) sift_down(s->open, s->count, 0);
  return n;
}

double nodeset_top_bound(const NodeStore* s) {
  const double main = s->count > 0 ? s->open[0]->lower_bound : kSolverInfinity;
  const double aside = s->aside_count > 0 ? s->aside[0]->lower_bound : kSolverInfinity;
  return std::min({main, aside, nodefile_top_bound(s->files)});
}

int nodeset_create_store(SolverEnv* env, NodeStore** out) {
  *out = nullptr;
  auto* s = static_cast<NodeStore*>(malloc_calloc(env, 1, sizeof(NodeStore)));
  if (!s) return 10001;
  s->global_bound = -kSolverInfinity;
  s->helper_bound = -kSolverInfinity;
  *out = s;
  return 0;
}

void nodeset_free_store(SolverEnv* env, NodeStore** slot) {
  if (!slot || !*slot) return;
  NodeStore* s = *slot;
  for (int k = s->count - 1; k >= 0; --k) node_release(env, &s->open[k]);
  for (int k = s->aside_count - 1; k >= 0; --k) node_release(env, &s->aside[k]);
  nodefile_free(env, &s->files);
  malloc_free(env, s->open);
  malloc_free(env, s->aside);
  malloc_free(env, s);
  *slot = nullptr;
}

int nodeset_push_open_node(MipState* state, MipNode* node) {
  if (node->status == NodeStatus::Copied) return nodeset_push_unbranchable_node(state, node);
  NodeStore* s = state->root->nodes;
  if (s->count == s->cap) {
    const int cap = s->cap ? 2 * s->cap : 16;
    auto* grown = static_cast<MipNode**>(
        malloc_realloc(state->model->Env, s->open, sizeof(MipNode*) * static_cast<std::size_t>(cap)));
    if (!grown) return 10001;
    s->open = grown;
    s->cap = cap;
  }
  s->open[s->count] = node;
  sift_up(s->open, s->count);
  ++s->count;
  return 0;
}

int nodeset_push_unbranchable_node(MipState* state, MipNode* node) {
  NodeStore* s = state->root->nodes;
  if (s->aside_count == s->aside_cap) {
    const int cap = s->aside_cap ? 2 * s->aside_cap : 1;
    auto* grown = static_cast<MipNode**>(
        malloc_realloc(state->model->Env, s->aside, sizeof(MipNode*) * static_cast<std::size_t>(cap)));
    if (!grown) return 10001;
    s->aside = grown;
    s->aside_cap = cap;
  }
  node->status = NodeStatus::Copied;
  node_free_parts(state->model->Env, node, 4);
  s->aside[s->aside_count] = node;
  sift_up(s->aside, s->aside_count);
  ++s->aside_count;
  return 0;
}

namespace {
MipState* kept_search(const SolverModel* model) {
  const MipState* s = tree_model_mip(model->Presolved ? model->Presolved : model);
  return s ? s->root : nullptr;
}

// A node block starts with the sender's column count and its number of records:
// records only mean something in the column space they were packed in.
constexpr std::size_t kNodeBlockHead = 8;

int count_below(const MipNode* const* v, int n, double threshold) {
  int c = 0;
  for (int k = 0; k < n; ++k) c += v[k]->lower_bound < threshold;
  return c;
}
}  // namespace

int nodeset_export_nodes(SolverModel* model, int* count, long long* bytes, void** buffer, double* first_bound) {
  const int want = *count;
  *count = 0;
  *bytes = 0;
  *buffer = nullptr;
  *first_bound = -kSolverInfinity;
  if (model->RemoteId > 0) {
    ClientBlock block;
    int taken = 0;
    if (int rc = client_fetch_nodes(model, want, &taken, &block, first_bound); rc != 0) return rc;
    *count = taken;
    *bytes = block.bytes;
    *buffer = block.data;
    return 0;
  }
  MipState* r = kept_search(model);
  if (!r) return 10005;
  NodeStore* s = r->nodes;
  if (!s || want <= 0) return 0;
  SolverEnv* env = r->model->Env;
  // The nodes the workers still hold compete for the best places too; left with them
  // they would never leave (and be lost with a search that is given up after a hand-over).
  for (int k = 0; r->workers && k < r->workers_created; ++k)
    if (r->workers[k])
      if (int rc = context_return_nodes(r->workers[k]); rc != 0) return rc;
  // Nodes leave from the level the search works on, best first in the store's order.
  MipState* cur = r->origin ? r->origin : r;
  MipNode** open = s->open;
  EnvVector<int> pick{EnvAllocator<int>(env)};
  EnvVector<MipNode*> nodes{EnvAllocator<MipNode*>(env)};
  EnvVector<char> gone{EnvAllocator<char>(env)};
  try {
    for (int q = 0; q < s->count; ++q)
      if (nodefile_may_pack(cur, open[q])) pick.push_back(q);
    std::sort(pick.begin(), pick.end(), [open](int a, int b) { return nodeset_before(open[a], open[b]); });
    if (static_cast<int>(pick.size()) > want) pick.resize(static_cast<std::size_t>(want));
    for (int q : pick) nodes.push_back(open[q]);
    gone.assign(static_cast<std::size_t>(s->count), 0);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  if (nodes.empty()) return 0;
  unsigned char* data = nullptr;
  std::int64_t size = 0;
  if (int rc = nodefile_pack_nodes(cur, nodes.data(), static_cast<int>(nodes.size()), &data, &size); rc != 0)
    return rc;
  {
    SolverEnv* penv = cur->model->Env;
    auto* block = static_cast<unsigned char*>(malloc_alloc(penv, static_cast<std::size_t>(size) + kNodeBlockHead));
    if (!block) {
      malloc_free(penv, data);
      return 10001;
    }
    const std::int32_t head[2] = {cur->model->Data->NumVars, static_cast<std::int32_t>(nodes.size())};
    std::memcpy(block, head, sizeof head);
    std::memcpy(block + kNodeBlockHead, data, static_cast<std::size_t>(size));
    malloc_free(penv, data);
    data = block;
    size += static_cast<std::int64_t>(kNodeBlockHead);
  }
  *first_bound = nodes[0]->lower_bound;
  for (int q : pick) gone[static_cast<std::size_t>(q)] = 1;
  int kept = 0;
  for (int q = 0; q < s->count; ++q) {
    if (gone[static_cast<std::size_t>(q)]) node_release(env, &s->open[q]);
    else s->open[kept++] = s->open[q];
  }
  s->count = kept;
  heapify(s->open, s->count);
  const int taken = static_cast<int>(nodes.size());
  if (SavedSolutionStore* rec = model->Saved) {
    rec->OpenNodeCount = std::max(rec->OpenNodeCount - taken, 0.0);
    rec->TOpen = std::max(rec->TOpen - taken, 0.0);
  }
  *count = taken;
  *bytes = size;
  *buffer = data;
  return 0;
}

int nodeset_import_nodes(SolverModel* model, long long bytes, const void* buffer) {
  if (bytes < 0 || (bytes > 0 && !buffer)) return 10003;
  if (model->RemoteId > 0) {
    if (bytes > 2147483647LL) return 10003;
    return client_add_nodes(model, buffer, static_cast<int>(bytes));
  }
  MipState* r = kept_search(model);
  if (!r || !r->nodes) return 10005;
  if (bytes == 0) return 0;
  SolverEnv* env = r->model->Env;
  MipState* cur = r->origin ? r->origin : r;
  NodeStore* s = r->nodes;
  const double cutoff = tree_cutoff_value(r);
  const auto* p = static_cast<const unsigned char*>(buffer);
  const std::size_t size = static_cast<std::size_t>(bytes);
  std::int32_t head[2] = {-1, -1};
  if (size >= kNodeBlockHead) std::memcpy(head, p, sizeof head);
  if (size < kNodeBlockHead || head[0] != cur->model->Data->NumVars || head[1] <= 0) {
    errors_printf(env, 10019, 1, "Node records do not match the receiving search's %d columns",
                  cur->model->Data->NumVars);
    return 10019;
  }
  // Every record is read before any enters the store: a block that fails part-way
  // leaves the store as it was.
  EnvVector<MipNode*> got{EnvAllocator<MipNode*>(env)};
  std::size_t at = kNodeBlockHead;
  int read = 0, rc = 0;
  try {
    got.reserve(static_cast<std::size_t>(std::min<std::int64_t>(head[1], static_cast<std::int64_t>(size / 4))));
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  while (rc == 0 && at < size) {
    MipNode* node = nullptr;
    std::size_t used = 0;
    if (read == head[1]) {
      errors_printf(env, 10019, 1, "Node records run past their announced count");
      rc = 10019;
      break;
    }
    if ((rc = nodefile_unpack_node(cur, p + at, size - at, &used, &node)) != 0) break;
    at += used;
    ++read;
    if (node->lower_bound >= cutoff) {
      node_release(env, &node);
      continue;
    }
    try {
      got.push_back(node);
    } catch (const std::bad_alloc&) {
      node_release(env, &node);
      rc = 10001;
    }
  }
  if (rc == 0 && read != head[1]) {
    errors_printf(env, 10019, 1, "Node records fewer than their announced count");
    rc = 10019;
  }
  // Room for every record first, so no push fails part-way and the block goes in whole.
  const std::int64_t need = static_cast<std::int64_t>(s->count) + static_cast<std::int64_t>(got.size());
  if (rc == 0 && need > s->cap) {
    const std::int64_t cap = std::min<std::int64_t>(std::max<std::int64_t>(need, 2LL * s->cap), INT_MAX);
    if (need > INT_MAX) {
      errors_printf(env, 10019, 1, "Node records overflow the store of %d nodes", s->count);
      rc = 10019;
    } else if (auto* grown = static_cast<MipNode**>(
                   malloc_realloc(cur->model->Env, s->open, sizeof(MipNode*) * static_cast<std::size_t>(cap)))) {
      s->open = grown;
      s->cap = static_cast<int>(cap);
    } else {
      rc = 10001;
    }
  }
  int added = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (rc == 0 && (rc = nodeset_push_open_node(cur, got[k])) == 0) {
      // A node from elsewhere may lie below what this store has proven so far.
      s->global_bound = std::min(s->global_bound, got[k]->lower_bound);
      ++added;
      continue;
    }
    node_release(env, &got[k]);
  }
  if (SavedSolutionStore* rec = model->Saved) {
    rec->OpenNodeCount += added;
    rec->TOpen += added;
  }
  return rc;
}

int nodeset_discard_nodes(SolverModel* model) {
  if (model->RemoteId > 0) return client_discard_nodes(model);
  if (MipState* r = kept_search(model)) {
    for (int k = 0; r->workers && k < r->workers_created; ++k) {
      if (!r->workers[k]) continue;
      if (int rc = context_return_nodes(r->workers[k]); rc != 0) return rc;
    }
    nodeset_prune_by_cutoff(r, -kSolverInfinity);
    // The nodes that come next (imported ones) set the bound afresh: the old one may
    // lie above them.
    if (r->nodes) r->nodes->global_bound = -kSolverInfinity;
  }
  if (SavedSolutionStore* rec = model->Saved) rec->OpenNodeCount = rec->TOpen = 0.0;
  return 0;
}

int nodeset_count_nodes_below(SolverModel* model, int* count, double threshold) {
  *count = 0;
  if (model->RemoteId > 0) return client_count_nodes_below(model, threshold, count);
  MipState* r = kept_search(model);
  if (!r) return 10005;
  int c = 0;
  if (const NodeStore* s = r->nodes) c += count_below(s->open, s->count, threshold) + count_below(s->aside, s->aside_count, threshold);
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    const WorkerContext* w = r->workers[k];
    if (!w) continue;
    c += count_below(w->local_nodes.v, w->local_nodes.n, threshold);
    c += count_below(w->handback.v, w->handback.n, threshold);
    const int next = std::max(w->assigned_next, 0);
    if (w->assigned_nodes.n > next) c += count_below(w->assigned_nodes.v + next, w->assigned_nodes.n - next, threshold);
  }
  *count = c;
  return 0;
}

void nodeset_prune_by_cutoff(MipState* state, double cutoff) {
  NodeStore* s = state->root->nodes;
  if (!s) return;
  SolverEnv* env = state->model->Env;
  int kept = 0;
  // A node being processed (it holds a result: the root during the root loop, whose
  // heuristics may cut it off) stays; its next relaxation solve finds it cut off.
  for (int k = 0; k < s->count; ++k) {
    MipNode* n = s->open[k];
    if (!n->result && (cutoff <= -5e99 || n->lower_bound >= cutoff)) {
      node_release(env, &s->open[k]);
    } else {
      s->open[kept++] = n;
    }
  }
  s->count = kept;
  heapify(s->open, s->count);
  nodefile_prune(state, cutoff);
  if (cutoff <= -5e99) {
    s->file_count = 0;
    for (int k = s->aside_count - 1; k >= 0; --k) node_release(env, &s->aside[k]);
    s->aside_count = 0;
  }
}

double nodeset_update_best_bound(WorkerContext* worker, NodeStore* store) {
  double low = nodeset_top_bound(store);
  if (worker) low = std::min(low, worker->own_bound);
  store->global_bound = std::max(store->global_bound, low);
  return store->global_bound;
}

// ---- Selection rules ----

namespace {
// Estimates enter the depth rules as a tie-breaker of this scale.
constexpr double kEstimateScale = 1e8;
// Rule 4 weighs the distance to the pool's first vector by this.
constexpr double kDistanceScale = 100.0;
// Share of odd picks at the last step that dive (rule 3) rather than climb (rule 12).
constexpr double kDiveShare = 0.9;

double estimate_of(const MipNode* n) { return n->data ? n->data->estimate : kSolverInfinity; }
char sense_of(const MipNode* n) { return n->data ? n->data->branch_dir : 'N'; }

// The ancestor at depth D - 2 of the first deepest node of the list (NULL when D < 2).
const MipNode* dive_ancestor(MipNode* const* list, int n) {
  int deepest = 0;
  for (int k = 1; k < n; ++k)
    if (list[k]->depth > list[deepest]->depth) deepest = k;
  const int d = list[deepest]->depth - 2;
  return d >= 0 ? node_ancestor_at_depth(list[deepest], d) : nullptr;
}
}  // namespace

int nodeset_choose_rule(const NodeRuleInputs& in, std::uint64_t* gen) {
  const int p = in.pick;
  int rule;
  if (in.no_objective_all_int) rule = 11;
  else if (in.hints) rule = 3;
  else if (in.quick_dive) rule = 6;
  else if (in.branch_dir != 0) rule = 9;
  else if (p <= 3) rule = in.restarts > 0 ? 1 : 6;
  else if (p <= 6 || !in.pool_has_solution || p % 11 == 0) rule = 2;
  else if (p % 7 == 0) rule = in.pool_has_vector ? 4 : 2;
  else if (p % 13 == 0) rule = 5;
  else if (p % 19 == 0) rule = in.restarts > 0 ? 1 : 6;
  else if (p % 43 == 9) rule = 7;
  else if (p % 2 == 0) rule = 3;
  else rule = misc_rand_double(gen) < kDiveShare ? 3 : 12;
  return in.mip_focus == 4 ? 5 : rule;
}

int nodeset_pick_by_rule(int rule, MipNode* const* list, int n, const double* x_star, int branch_dir,
                         std::uint64_t* gen, double* work) {
  if (n <= 0) return -1;
  if (rule == 5) return misc_rand_next(gen) % n;
  double h = kSolverInfinity;
  for (int k = 0; k < n; ++k) h = std::min(h, estimate_of(list[k]));
  double per = 0;
  const MipNode* anc = nullptr;
  switch (rule) {
    case 1: per = 4; anc = dive_ancestor(list, n); break;
    case 6: per = 3; anc = dive_ancestor(list, n); break;
    case 2: case 11: per = 3; break;
    case 3: case 12: per = 4; break;
    case 7: case 9: per = 5; break;
    case 4: per = 7; break;
    default: break;
  }
  if (work) *work += (3.0 + per) * n;
  int best = -1;
  double best_score = 0;
  for (int k = 0; k < n; ++k) {
    const MipNode* v = list[k];
    const double d = v->depth;
    // A node without an estimate scores as if its estimate were the list's best.
    const double e = estimate_of(v) < kSolverInfinity ? estimate_of(v) - h : 0.0;
    const double c = static_cast<unsigned char>(sense_of(v));
    double score;
    switch (rule) {
      case 1:
      case 6:
        if (anc && node_ancestor_at_depth(const_cast<MipNode*>(v), anc->depth) != anc) continue;
        score = rule == 1 ? -d - e / kEstimateScale : -estimate_of(v);
        break;
      case 2: score = -estimate_of(v); break;
      case 3: score = d - e / kEstimateScale; break;
      case 4: {
        const int col = v->data ? v->data->branch_col : -1;
        if (col < 0 || !x_star) continue;
        const double b = v->data->branch_value;
        const double t = sense_of(v) == '<' ? std::floor(b) : std::ceil(b);
        score = d - std::fabs(x_star[col] - t) / kDistanceScale;
        break;
      }
      case 7: score = 10 * d + c - e / kEstimateScale; break;
      case 9: score = 10 * d - e / kEstimateScale + (branch_dir == -1 ? -c : c); break;
      case 11: score = v->data ? v->data->branch_weight : 0; break;
      case 12: score = d + e / kEstimateScale; break;
      default: score = 0; break;
    }
    if (best < 0 || score > best_score || (score == best_score && nodeset_before(v, list[best]))) {
      best = k;
      best_score = score;
    }
  }
  return best < 0 ? 0 : best;
}

// ---- Selection from a worker's list ----

namespace {
// MIPFocus value that makes every selection random.
constexpr int kFocusRandom = 4;
// Hints steer the first picks only.
constexpr int kHintPicks = 9;
// A hint value of 1e101 marks a column without a hint.
constexpr double kNoHint = 1e101;
// A child deeper than its worker's last pick by more than this many times the column
// count goes back to the store (a dive that long has lost its way).
constexpr int kDeepDiveColumns = 10;
// The aspiration hand-back waits until the gap exceeds this share of (1 + |z|).
constexpr double kAspireGap = 1e-6;
// Subtree depth: the levels above the picked node kept in the list, and its special
// picks.
constexpr int kSubtreeLevelsMin = 3;
constexpr int kSubtreeLevelsMax = 10;
constexpr double kSubtreeDepthShare = 0.2;
constexpr int kSubtreeEarly = 2;      // while the picks do not exceed the worker count
constexpr int kSubtreeRandom = 3;     // with MIPFocus 4
constexpr int kSubtreeSpecialMod = 23, kSubtreeSpecialRem = 7, kSubtreeSpecial = 6;
// The pool keeps nodes only up to the incumbent: within this much of the bound the
// incumbent no longer limits the list.
constexpr double kPoolBoundSlack = 1e-10;

bool all_columns_integer(const MipState* r) {
  const int n = r->model->Data->NumVars;
  for (int j = 0; j < n; ++j)
    if (r->col_types[j] != 'B' && r->col_types[j] != 'I') return false;
  return true;
}

// Pushes n on the store when it can still beat the cutoff, else releases it.
int store_or_release(MipState* r, MipNode* n) {
  if (n->lower_bound < tree_cutoff_value(r)) return nodeset_push_open_node(r, n);
  node_release(r->model->Env, &n);
  return 0;
}
}  // namespace

NodeRuleInputs nodeset_rule_inputs(const MipState* state, int pick) {
  const MipState* r = state->root;
  const SolverEnv* env = r->model->Env;
  NodeRuleInputs in{};
  in.pick = pick;
  in.no_objective_all_int = r->obj_step <= -kSolverInfinity && all_columns_integer(r);
  in.hints = param_int<kRowIgnoreHints>(env) == 0 && r->hint_val && pick <= kHintPicks;
  in.quick_dive = r->quick_dive;
  in.branch_dir = param_int<kRowBranchDir>(env);
  in.restarts = r->restart_count;
  in.pool_has_solution = r->pool && r->pool->count > 0;
  in.pool_has_vector = r->pool && r->pool->has_vector;
  in.mip_focus = param_int<kRowMIPFocus>(env);
  return in;
}

bool nodeset_hands_back(const MipState* state, const WorkerContext* w, const MipNode* node) {
  const MipState* r = state->root;
  const double n_cols = r->model->Data->NumVars;
  if (node->status == NodeStatus::Copied || node->depth - w->pick_depth > kDeepDiveColumns * n_cols ||
      node->lower_bound > node_bound_plus_margin(r))
    return true;
  const double a = param_dbl<kRowAspire>(r->model->Env);
  if (a >= 1) return false;
  const double z = tree_incumbent_objective(r);
  const double b = tree_best_bound(r, 2);
  const double own = w->own_bound;
  return (1 + std::fabs(z)) * kAspireGap < z - b && node->lower_bound > own + (z - own) * a;
}

bool nodeset_within_gap(const MipState* state, const MipNode* node) {
  const MipState* r = state->root;
  if (r->pool_mode > 0 || r->scen || node->lower_bound <= -kSolverInfinity) return false;
  // Only an incumbent makes the gap: before the first solution the pool's threshold is
  // the Cutoff (a sub-MIP's is the parent's incumbent), and a node near it may hold the
  // first solution, which the search is still to find. The termination test asks the same.
  if (tree_incumbent_objective(r) >= kSolverInfinity) return false;
  const double z = tree_pool_worst_objective(r, 1);
  return z < kSolverInfinity && tree_gap_reached(r->model->Env, z, node->lower_bound) != 0;
}

int nodeset_queue_child(MipState* state, WorkerContext* w, MipNode* node) {
  MipState* r = state->root;
  if (nodeset_within_gap(r, node)) return nodeset_push_open_node(r, node);
  return nodeset_queue_node(r, w, node);
}

int nodeset_queue_node(MipState* state, WorkerContext* w, MipNode* node) {
  MipState* r = state->root;
  if (nodeset_hands_back(r, w, node)) return nodeset_push_open_node(r, node);
  if (int rc = context_list_push(r->model->Env, &w->local_nodes, node); rc != 0) return rc;
  w->own_bound = std::min(w->own_bound, node->lower_bound);
  return 0;
}

int nodeset_refill_from_store(MipState* state, WorkerContext* w) {
  MipState* r = state->root;
  NodeStore* s = r->nodes;
  while (w->local_nodes.n == 0) {
    MipNode* n = nodeset_pop_open_node(s);
    if (!n) break;
    s->picks += 1;
    n->dive_start = n != n->owner->root_node;
    w->pick = static_cast<int>(std::min(s->picks, 2e9));
    w->pick_depth = n->depth;
    if (int rc = nodeset_queue_node(r, w, n); rc != 0) {
      if (nodeset_push_open_node(r, n) != 0) node_release(r->model->Env, &n);  // never lost: released
      return rc;
    }
  }
  return 0;
}

int nodeset_subtree_depth(const MipState* state, int pick, int d) {
  const MipState* r = state->root;
  if (r->workers_in_use >= pick) return d - kSubtreeEarly;
  if (param_int<kRowMIPFocus>(r->model->Env) == kFocusRandom) return d - kSubtreeRandom;
  if (pick % kSubtreeSpecialMod == kSubtreeSpecialRem) return d - kSubtreeSpecial;
  const int levels = static_cast<int>(std::floor(std::log2(1.0 + kSubtreeDepthShare * d)));
  return d - std::min(kSubtreeLevelsMax, std::max(kSubtreeLevelsMin, levels));
}

double nodeset_worker_best_bound(const WorkerContext* w) {
  double low = kSolverInfinity;
  for (int k = 0; k < w->local_nodes.n; ++k) low = std::min(low, w->local_nodes.v[k]->lower_bound);
  for (int k = w->assigned_next; k < w->assigned_nodes.n; ++k)
    low = std::min(low, w->assigned_nodes.v[k]->lower_bound);
  for (int k = 0; k < w->handback.n; ++k) low = std::min(low, w->handback.v[k]->lower_bound);
  return low;
}

int nodeset_follow_hint(const MipState* state, MipNode* const* list, int n, int pick, double* work) {
  // Hints in the columns of the node's own level.
  const MipState* r = list[pick]->owner ? list[pick]->owner : state->root;
  const NodeData* d = list[pick]->data;
  const int col = d ? d->branch_col : -1;
  const double u = col >= 0 && r->hint_val ? r->hint_val[col] : kNoHint;
  if (u == kNoHint || !((d->branch_dir == '<' && d->branch_value < u) || (d->branch_dir == '>' && d->branch_value > u)))
    return pick;
  for (int k = 0; k < n; ++k) {
    if (work) *work += 3;
    if (k != pick && list[k]->parent == list[pick]->parent) return k;
  }
  return pick;
}

int nodeset_select_node(MipState* state, WorkerContext* w, int from_store, MipNode** out, double* work) {
  *out = nullptr;
  MipState* r = state->root;
  SolverEnv* env = r->model->Env;
  NodeList& list = w->local_nodes;
  // Nodes the cutoff has passed leave the list as they leave the store.
  const double cutoff = tree_cutoff_value(r);
  // Those a better incumbent put within the gap wait in the store.
  int kept = 0;
  for (int k = 0; k < list.n; ++k) {
    MipNode* n = list.v[k];
    if (n->lower_bound >= cutoff) {
      node_release(env, &n);
    } else if (nodeset_within_gap(r, n)) {
      if (int rc = nodeset_push_open_node(r, n); rc != 0) {
        for (int q = k; q < list.n; ++q) list.v[kept++] = list.v[q];
        list.n = kept;
        return rc;
      }
    } else {
      list.v[kept++] = n;
    }
  }
  list.n = kept;
  if (list.n == 0 && from_store) {
    if (int rc = nodeset_refill_from_store(r, w); rc != 0) return rc;
  }
  if (list.n == 0) {
    w->own_bound = kSolverInfinity;
    return 0;
  }
  const int p = w->pick;
  std::uint64_t gen = static_cast<std::uint64_t>(static_cast<unsigned>(p)) + static_cast<std::uint64_t>(w->seed_offset);
  const NodeRuleInputs in = nodeset_rule_inputs(r, p);
  const int rule = nodeset_choose_rule(in, &gen);
  // The incumbent in the columns of the nodes (their branch columns index it): the
  // innermost state's own pool.
  const double* x_star = rule == 4 ? tree_pool_entry_vector(r->origin ? r->origin : r, 0) : nullptr;
  int pick = nodeset_pick_by_rule(rule, list.v, list.n, x_star, in.branch_dir, &gen, work);
  if (in.hints) pick = nodeset_follow_hint(r, list.v, list.n, pick, work);
  MipNode* chosen = list.v[pick];
  list.v[pick] = list.v[--list.n];
  // Keep the picked node's subtree; the rest goes back to the store.
  const int t = nodeset_subtree_depth(r, p, chosen->depth);
  MipNode* top = t >= 0 ? node_ancestor_at_depth(chosen, t) : nullptr;
  if (top) {
    double v = kSolverInfinity;
    const double z = tree_incumbent_objective(r);
    if ((r->pool_mode > 0 || r->model->Data->NumScenarios > 0) && z > tree_best_bound(r, 2) - kPoolBoundSlack &&
        z <= kSolverInfinity)
      v = z;
    kept = 0;
    for (int k = 0; k < list.n; ++k) {
      MipNode* n = list.v[k];
      if (work) *work += 4;
      if (n->lower_bound <= v && node_ancestor_at_depth(n, t) == top) {
        list.v[kept++] = n;
        continue;
      }
      if (int rc = store_or_release(r, n); rc != 0) {
        // The rest stays listed; the picked node goes back too.
        for (int q = k; q < list.n; ++q) list.v[kept++] = list.v[q];
        list.n = kept;
        if (context_list_push(env, &list, chosen) != 0) node_release(env, &chosen);
        return rc;
      }
    }
    list.n = kept;
  }
  w->own_bound = nodeset_worker_best_bound(w);
  *out = chosen;
  return 0;
}
