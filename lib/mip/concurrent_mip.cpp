// The concurrent MIP run's shared record (see concurrent_mip.h).
#include "mip/concurrent_mip.h"

#include <algorithm>

#include "model/model.h"

// Lets parallel searches share their best values through atomic slots, without locks. The list is
// reset and its owners filled in before any search starts, which is why relaxed stores suffice
// here. Binding then attaches the list to the searched model, publishing improves the slot found
// by environment, and the termination test folds all slots into the caller's values.
void concurrent_mip_list_reset(ConcurrentMipList* list) {
  list->count = 0;
  for (ConcurrentMipSlot& s : list->slot) {
    s.model = nullptr;
    s.env = nullptr;
    s.incumbent.store(kSolverInfinity, std::memory_order_relaxed);
    s.bound.store(-kSolverInfinity, std::memory_order_relaxed);
  }
}

int concurrent_mip_bind(SolverModel* instance, SolverModel* searched) {
  const SolverModel* root = instance->Root;
  // The root model itself never binds; only an instance hanging below it can.
  ConcurrentMipList* list = root && root != instance ? concurrent_mip_model_list(root) : nullptr;
  if (!list) return 0;
  for (int k = 0; k < list->count; ++k) {
    if (list->slot[k].model != instance) continue;
    // A search whose model has its own environment has no slot: it neither publishes
    // nor reads the others.
    if (!concurrent_mip_slot(list, searched->Env)) return 0;
    searched->ConcurrentList = list;
    return 1;
  }
  return 0;
}

ConcurrentMipSlot* concurrent_mip_slot(ConcurrentMipList* list, const SolverEnv* env) {
  if (!list || !env) return nullptr;
  for (int k = 0; k < list->count; ++k)
    if (list->slot[k].env == env) return &list->slot[k];
  return nullptr;
}

void concurrent_mip_publish(ConcurrentMipSlot* slot, double z, double b) {
  // Several threads of one search may publish at once: keep the best of each.
  double cur = slot->incumbent.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the loop ends once the stored value is as good: with 7
  // stored, publishing 9 changes nothing.
  while (z < cur && !slot->incumbent.compare_exchange_weak(cur, z, std::memory_order_release,
                                                           std::memory_order_relaxed)) {
  }
  cur = slot->bound.load(std::memory_order_relaxed);
  while (b > cur && !slot->bound.compare_exchange_weak(cur, b, std::memory_order_release,
                                                       std::memory_order_relaxed)) {
  }
}

// The values are read one by one, not as a snapshot; since each only improves while searches run,
// a stale read is merely weaker.
void concurrent_mip_best(const ConcurrentMipList* list, double* z, double* b) {
  for (int k = 0; k < list->count; ++k) {
    *z = std::min(*z, list->slot[k].incumbent.load(std::memory_order_acquire));
    *b = std::max(*b, list->slot[k].bound.load(std::memory_order_acquire));
  }
}

ConcurrentMipList* concurrent_mip_model_list(const SolverModel* m) { return static_cast<ConcurrentMipList*>(m->ConcurrentList); }
