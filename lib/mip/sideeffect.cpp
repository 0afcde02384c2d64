// Side-effect records of worker rounds (see sideeffect.h).
#include "mip/sideeffect.h"

#include <cstring>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

int sideeffect_queue_solution(WorkerContext* worker, const MipNode* node, const double* x, double obj, int source,
                              int force, int* queued) {
  *queued = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  if (!(obj < context_best_bound(worker, s))) return 0;
  // Whether the worker may prune by it is settled first: a failure then queues nothing.
  int passes = 0;
  double v = obj;
  if (int rc = context_check_candidate(s, x, &passes, &v); rc != 0) return rc;
  const std::size_t n = static_cast<std::size_t>(s->model->Data->NumVars);
  auto* copy = static_cast<double*>(malloc_alloc(env, sizeof(double) * (n + 1)));
  if (!copy) return 10001;
  if (n > 0) std::memcpy(copy, x, sizeof(double) * n);
  SideEffectQueue& q = worker->solutions;
  if (q.n == q.cap) {
    const int cap = q.cap + 1;
    auto* v = static_cast<QueuedSolution*>(malloc_realloc(env, q.v, sizeof(QueuedSolution) * static_cast<std::size_t>(cap)));
    if (!v) {
      malloc_free(env, copy);
      return 10001;
    }
    q.v = v;
    q.cap = cap;
  }
  q.v[q.n++] = QueuedSolution{s, node, copy, obj, source, force};
  *queued = 1;
  if (passes) context_trust_solution(worker, s, copy, v);
  return 0;
}

int sideeffect_apply(WorkerContext* worker, const MipNode* node, WorkTimer* work) {
  SideEffectQueue& q = worker->solutions;
  int kept = 0, rc = 0;
  for (int k = 0; k < q.n; ++k) {
    QueuedSolution e = q.v[k];
    if (rc != 0 || (node && e.node != node)) {
      q.v[kept++] = e;
      continue;
    }
    // Entries the cutoff has passed since they were queued are dropped silently.
    if (e.obj < tree_cutoff_value(e.state)) {
      int result = 0;
      rc = solutionset_install_incumbent(e.state, nullptr, e.x, e.force, e.source, 0, 0, 0, &result, work);
      if (rc != 0) {
        q.v[kept++] = e;
        continue;
      }
    }
    malloc_free(e.state->model->Env, e.x);
  }
  q.n = kept;
  return rc;
}

void sideeffect_free_queue(SolverEnv* env, SideEffectQueue* q) {
  for (int k = 0; k < q->n; ++k) malloc_free(env, q->v[k].x);
  malloc_free(env, q->v);
  *q = SideEffectQueue{};
}
