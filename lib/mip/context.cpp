// Worker contexts (see context.h).
#include "mip/context.h"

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

void context_free(SolverEnv* env, WorkerContext** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, *slot);
  *slot = nullptr;
}

int context_return_nodes(WorkerContext* worker) {
  worker->buffered = 0;
  worker->local = 0;
  worker->own_bound = kSolverInfinity;
  return 0;
}
