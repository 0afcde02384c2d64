// Node records: creation with an id drawn under the root state's node mutex, and
// release.
#include "mip/node.h"

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"

int node_create_child(MipState* state, MipNode* parent, MipNode** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  auto* n = static_cast<MipNode*>(malloc_calloc(env, 1, sizeof(MipNode)));
  if (!n) return 10001;
  MipState* root = state->root;
  mutex_lock(root->node_mutex);
  n->id = root->node_ids;
  root->node_ids += 1.0;
  mutex_unlock(root->node_mutex);
  n->owner = state;
  n->parent = parent;
  n->depth = parent ? parent->depth + 1 : 0;
  n->status = NodeStatus::New;
  n->lp_obj = -kSolverInfinity;
  n->lower_bound = parent ? parent->lower_bound : -kSolverInfinity;
  n->worker = -1;
  *out = n;
  return 0;
}

void node_release(SolverEnv* env, MipNode** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->result);
  malloc_free(env, *slot);
  *slot = nullptr;
}
