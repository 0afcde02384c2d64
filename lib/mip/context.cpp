// Worker contexts (see context.h).
#include "mip/context.h"

#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

int context_create(MipState* state, int index, WorkerContext** out, WorkTimer* work) {
  *out = nullptr;
  auto* w = static_cast<WorkerContext*>(malloc_calloc(state->model->Env, 1, sizeof(WorkerContext)));
  if (!w) return 10001;
  w->owner = state;
  w->index = index;
  w->mode = 1;
  w->own_bound = kSolverInfinity;
  timer_copy(&w->own_timer, work);
  w->timer = index == 0 && work ? work : &w->own_timer;
  *out = w;
  return 0;
}

int context_list_push(SolverEnv* env, NodeList* list, MipNode* node) {
  if (list->n == list->cap) {
    const int cap = list->cap < 100 ? 100 : 2 * list->cap;
    auto* v = static_cast<MipNode**>(malloc_realloc(env, list->v, sizeof(MipNode*) * static_cast<std::size_t>(cap)));
    if (!v) return 10001;
    list->v = v;
    list->cap = cap;
  }
  list->v[list->n++] = node;
  return 0;
}

void context_list_free(SolverEnv* env, NodeList* list) {
  malloc_free(env, list->v);
  *list = NodeList{};
}

void context_free(SolverEnv* env, WorkerContext** slot) {
  if (!slot || !*slot) return;
  // Nodes still listed belong to the store's clean-up; only the arrays go here.
  context_list_free(env, &(*slot)->local_nodes);
  context_list_free(env, &(*slot)->assigned_nodes);
  context_list_free(env, &(*slot)->parked);
  relsolve_free(env, &(*slot)->relax);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int context_return_nodes(WorkerContext* worker) {
  worker->buffered = 0;
  worker->local = 0;
  worker->own_bound = kSolverInfinity;
  return 0;
}
