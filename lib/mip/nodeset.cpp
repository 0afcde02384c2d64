// The open-node store as a plain array (see nodeset.h).
#include "mip/nodeset.h"

#include <algorithm>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

int nodeset_create_store(SolverEnv* env, NodeStore** out) {
  *out = nullptr;
  auto* s = static_cast<NodeStore*>(malloc_calloc(env, 1, sizeof(NodeStore)));
  if (!s) return 10001;
  s->global_bound = -kSolverInfinity;
  *out = s;
  return 0;
}

void nodeset_free_store(SolverEnv* env, NodeStore** slot) {
  if (!slot || !*slot) return;
  NodeStore* s = *slot;
  for (int k = 0; k < s->count; ++k) node_release(env, &s->open[k]);
  malloc_free(env, s->open);
  malloc_free(env, s);
  *slot = nullptr;
}

int nodeset_push_open_node(MipState* state, MipNode* node) {
  NodeStore* s = state->root->nodes;
  if (s->count == s->cap) {
    const int cap = s->cap ? 2 * s->cap : 16;
    auto* grown = static_cast<MipNode**>(
        malloc_realloc(state->model->Env, s->open, sizeof(MipNode*) * static_cast<std::size_t>(cap)));
    if (!grown) return 10001;
    s->open = grown;
    s->cap = cap;
  }
  s->open[s->count++] = node;
  return 0;
}

void nodeset_prune_by_cutoff(MipState* state, double cutoff) {
  NodeStore* s = state->root->nodes;
  if (!s) return;
  SolverEnv* env = state->model->Env;
  int kept = 0;
  for (int k = 0; k < s->count; ++k) {
    MipNode* n = s->open[k];
    if (cutoff <= -5e99 || n->lower_bound >= cutoff) {
      node_release(env, &s->open[k]);
    } else {
      s->open[kept++] = n;
    }
  }
  s->count = kept;
  if (cutoff <= -5e99) s->file_count = 0;
}

double nodeset_update_best_bound(WorkerContext* worker, NodeStore* store) {
  double low = kSolverInfinity;
  for (int k = 0; k < store->count; ++k) low = std::min(low, store->open[k]->lower_bound);
  if (worker) low = std::min(low, worker->own_bound);
  store->global_bound = std::max(store->global_bound, low);
  return store->global_bound;
}
