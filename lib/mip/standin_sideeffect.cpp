// The cut list of a node's side-effect record, until the MIP search builds the record
// (see standin_sideeffect.h).
#include "mip/standin_sideeffect.h"

#include <cstring>

#include "mip/cutcapture.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {
// Types whose cuts are never compared for duplicates (lazy rows, local outer
// approximations, two unused codes).
bool never_compared(int type) { return type == 16 || type == 17 || type == 19 || type == 20; }

// Exact comparison, no tolerance: the stored values are already scaled, so the incoming ones are
// multiplied first. A stored 2x <= 4 matches x <= 2 handed in with scale 2. Index order counts;
// type, rank and scale do not.
bool same_cut(const SideCut& c, int len, const int* ind, const double* val, char sense, double rhs, double scale) {
  if (c.len != len || c.sense != sense || c.rhs != rhs * scale) return false;
  for (int k = 0; k < len; ++k)
    if (c.ind[k] != ind[k] || c.val[k] != val[k] * scale) return false;
  return true;
}
}  // namespace

// The zeroed record is a valid empty list: count and cap are 0 and the arrays null, so the first
// add allocates them.
int sideeffect_create_cuts(SolverEnv* env, SideEffectCuts** out) {
  *out = static_cast<SideEffectCuts*>(malloc_calloc(env, 1, sizeof(SideEffectCuts)));
  if (!*out) return 10001;
  (*out)->env = env;
  return 0;
}

// The cut array and its capacity stay for reuse, as do the slack positions.
void sideeffect_clear_cuts(SideEffectCuts* list) {
  if (!list) return;
  for (int k = 0; k < list->count; ++k) {
    malloc_free(list->env, list->cuts[k].ind);
    malloc_free(list->env, list->cuts[k].val);
  }
  list->count = 0;
}

// The cuts' own arrays go first, since they are reached through list->cuts, and the list goes last
// because its env serves every free.
void sideeffect_free_cuts(SideEffectCuts** slot) {
  if (!slot || !*slot) return;
  SideEffectCuts* list = *slot;
  sideeffect_clear_cuts(list);
  malloc_free(list->env, list->slack);
  malloc_free(list->env, list->cuts);
  malloc_free(list->env, list);
  *slot = nullptr;
}

int sideeffect_add_cut(MipNode* node, int len, const int* ind, const double* val, char sense, int type, int rank,
                       double* work, double rhs, double scale) {
  // Reported ahead of the list and duplicate checks, so the hook also sees cuts that are then
  // dropped.
  cutcapture_report(node ? node->owner : nullptr, CutRoad::SideEffect, len, ind, val, sense, type, rank, rhs * scale,
                    scale);
  SideEffectCuts* list = node ? node->side_cuts : nullptr;
  if (!list) return 0;
  if (work) *work += 2.0 * len + 5.0;
  if (!never_compared(type)) {
    for (int k = 0; k < list->count; ++k)
      if (same_cut(list->cuts[k], len, ind, val, sense, rhs, scale)) return 0;
  }
  // Capacity grows 16, 32, 64 and so on; cuts and cap change only once the allocation has
  // succeeded.
  if (list->count == list->cap) {
    const int cap = list->cap ? 2 * list->cap : 16;
    void* p = malloc_realloc(list->env, list->cuts, sizeof(SideCut) * static_cast<std::size_t>(cap));
    if (!p) return 10001;
    list->cuts = static_cast<SideCut*>(p);
    list->cap = cap;
  }
  SideCut c{};
  c.len = len;
  c.sense = sense;
  c.rhs = rhs * scale;
  c.type = type;
  c.rank = rank;
  c.scale = scale;
  c.lazy_level = -1;
  if (len > 0) {
    c.ind = static_cast<int*>(malloc_alloc(list->env, sizeof(int) * static_cast<std::size_t>(len)));
    c.val = static_cast<double*>(malloc_alloc(list->env, sizeof(double) * static_cast<std::size_t>(len)));
    // One of the two may have been allocated. The count has not moved yet, so the list keeps its
    // earlier cuts.
    if (!c.ind || !c.val) {
      malloc_free(list->env, c.ind);
      malloc_free(list->env, c.val);
      return 10001;
    }
    std::memcpy(c.ind, ind, sizeof(int) * static_cast<std::size_t>(len));
    for (int k = 0; k < len; ++k) c.val[k] = val[k] * scale;
  }
  // The struct copy hands ind and val over to the list, which frees them when cleared.
  list->cuts[list->count++] = c;
  return 0;
}
