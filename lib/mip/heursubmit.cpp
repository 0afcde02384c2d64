// Heuristic solutions and fixing fingerprints (see heursubmit.h).
#include "mip/heursubmit.h"

#include <pthread.h>

#include <cmath>

#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/sideeffect.h"
#include "model/mipquality.h"
#include "mip/heursource.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"

// The fingerprints of a state's sub-MIP fixings, in insertion order. Guarded by its
// mutex: heuristics of several workers may ask at once.
struct FixingPrints {
  pthread_mutex_t* mutex;
  double* v;
  int n;
  int cap;
};

namespace {
// Columns whose range is at most this are fixed.
constexpr double kFixedRange = 1e-10;
// Two fingerprints this close (relative) are the same fixings.
constexpr double kSamePrint = 1e-13;

double fingerprint(const double* lb, const double* ub, int n) {
  double f = 0.0;
  int fixed = 0;
  for (int j = 0; j < n; ++j) {
    if (ub[j] - lb[j] > kFixedRange) continue;
    ++fixed;
    f += (lb[j] + 0.5) / (j + 2.0) + 1.0 / (3.0 * j + 7.0);
  }
  return f + fixed;
}
}  // namespace

int sideeffect_submit_heuristic_solution(MipNode* node, WorkerContext* worker, const double* x, double obj,
                                         int source, int* accepted, WorkTimer* work) {
  if (accepted) *accepted = 0;
  MipState* s = node->owner;
  // Inside a synchronised round the state may not change: the worker's record keeps
  // the solution for the merge (without a worker it is dropped).
  if (tree_defers_global_changes(s)) {
    int queued = 0;
    return worker ? sideeffect_queue_solution(worker, node, x, obj, source, 0, &queued) : 0;
  }
  int result = 0;
  // The node is not passed: the log shows a heuristic line, not the node's "*".
  if (int rc = solutionset_install_incumbent(s, nullptr, x, 0, source, 0, 0, 0, &result, work); rc != 0) return rc;
  if (accepted) *accepted = result == kInstallAccepted ? 1 : 0;
  if (result == kInstallAccepted && source < kHeurImprovedOffset)
    return mip_ops.improve_solution(s, node, nullptr, x, source, nullptr, work, quality_objective_value(s->model, x));
  return 0;
}

namespace {
bool holds_print(const double* v, int n, double f) {
  for (int k = 0; k < n; ++k)
    if (std::fabs(v[k] - f) <= kSamePrint * (1.0 + std::fabs(f))) return true;
  return false;
}

// Appends f to the array (*v, *n, *cap), doubling it when full. 0 or 10001.
int push_print(SolverEnv* env, double** v, int* n, int* cap, double f) {
  if (*n == *cap) {
    const int grown = *cap ? 2 * *cap : 16;
    void* q = malloc_realloc(env, *v, sizeof(double) * static_cast<std::size_t>(grown));
    if (!q) return 10001;
    *v = static_cast<double*>(q);
    *cap = grown;
  }
  (*v)[(*n)++] = f;
  return 0;
}

int create_prints(SolverEnv* env, MipState* s) {
  if (s->fixing_prints) return 0;
  auto* p = static_cast<FixingPrints*>(malloc_calloc(env, 1, sizeof(FixingPrints)));
  if (!p) return 10001;
  if (mutex_create(env, &p->mutex) != 0) {
    malloc_free(env, p);
    return 10001;
  }
  s->fixing_prints = p;
  return 0;
}
}  // namespace

int sideeffect_new_fixing_fingerprint(MipNode* node, const double* lb, const double* ub, int* fresh) {
  *fresh = 1;
  MipState* s = node->owner->root ? node->owner->root : node->owner;
  SolverEnv* env = s->model->Env;
  const double f = fingerprint(lb, ub, node->owner->model->Data->NumVars);
  // In a round the state's prints are read only; what the node sees first waits in its
  // record for the merge, so which worker met some fixings first never decides a run.
  if (tree_defers_global_changes(node->owner)) {
    if (FixingPrints* p = s->fixing_prints) {
      pthread_mutex_lock(p->mutex);
      const bool seen = holds_print(p->v, p->n, f);
      pthread_mutex_unlock(p->mutex);
      if (seen) {
        *fresh = 0;
        return 0;
      }
    }
    if (int rc = sideeffect_create_record(node); rc != 0) return rc;
    SideEffectRecord* r = node->data ? node->data->effects : nullptr;
    if (!r) return 0;
    if (holds_print(r->prints, r->print_count, f)) {
      *fresh = 0;
      return 0;
    }
    return push_print(env, &r->prints, &r->print_count, &r->print_cap, f);
  }
  if (int rc = create_prints(env, s); rc != 0) return rc;
  FixingPrints* p = s->fixing_prints;
  pthread_mutex_lock(p->mutex);
  int rc = 0;
  if (holds_print(p->v, p->n, f)) *fresh = 0;
  else rc = push_print(env, &p->v, &p->n, &p->cap, f);
  pthread_mutex_unlock(p->mutex);
  return rc;
}

int sideeffect_keep_fixing_prints(MipNode* node) {
  SideEffectRecord* r = node->data ? node->data->effects : nullptr;
  if (!r || r->print_count == 0) return 0;
  MipState* s = node->owner->root ? node->owner->root : node->owner;
  SolverEnv* env = s->model->Env;
  if (int rc = create_prints(env, s); rc != 0) return rc;
  FixingPrints* p = s->fixing_prints;
  pthread_mutex_lock(p->mutex);
  int rc = 0;
  for (int k = 0; k < r->print_count && rc == 0; ++k)
    if (!holds_print(p->v, p->n, r->prints[k])) rc = push_print(env, &p->v, &p->n, &p->cap, r->prints[k]);
  pthread_mutex_unlock(p->mutex);
  r->print_count = 0;
  return rc;
}

void heursubmit_free_fingerprints(SolverEnv* env, FixingPrints** slot) {
  if (!slot || !*slot) return;
  FixingPrints* p = *slot;
  mutex_destroy(env, p->mutex);
  malloc_free(env, p->v);
  malloc_free(env, p);
  *slot = nullptr;
}
