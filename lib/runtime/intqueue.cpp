// First-in first-out queue of ids from a fixed range, over a ring.
#include "runtime/intqueue.h"

#include "quorix_c.h"
#include "runtime/malloc.h"

int intqueue_create(SolverEnv* env, int lo, int hi, IntQueue** out, double* work) noexcept {
  *out = nullptr;
  auto* q = static_cast<IntQueue*>(malloc_calloc(env, 1, sizeof(IntQueue)));
  if (!q) return QRX_ERROR_OUT_OF_MEMORY;
  const int n = hi > lo ? hi - lo : 0;
  q->lo = lo;
  q->hi = hi;
  if (n > 0) {
    // One block serves both arrays, so freeing items releases positions too. For lo 5 and hi 8, n
    // is 3, positions starts at items + 3, and id 7 uses positions[2].
    q->items = static_cast<int*>(malloc_alloc(env, 2 * static_cast<std::size_t>(n) * sizeof(int)));
    if (!q->items) {
      malloc_free(env, q);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    q->positions = q->items + n;
    for (int k = 0; k < n; ++k) q->positions[k] = -1;
  }
  if (work) *work += n;
  *out = q;
  return 0;
}

void intqueue_free(SolverEnv* env, IntQueue** queue) noexcept {
  if (!queue || !*queue) return;
  malloc_free(env, (*queue)->items);
  malloc_free(env, *queue);
  *queue = nullptr;
}

void intqueue_push(IntQueue* q, int id) noexcept {
  int& pos = q->positions[id - q->lo];
  // Turns away queued ids as well as marked ones. As each id is held at most once, the n slots
  // can't overflow.
  if (pos != -1) return;
  const int n = q->hi - q->lo;
  // The first free slot, wrapped round the ring: head 2 and count 2 with n 3 give slot 1.
  const int slot = (q->head + q->count) % n;
  q->items[slot] = id;
  pos = slot;
  ++q->count;
}

int intqueue_pop(IntQueue* q) noexcept {
  if (q->count == 0) return kIntQueueEmpty;
  const int id = q->items[q->head];
  // Makes the id absent again, so it may be pushed once more.
  q->positions[id - q->lo] = -1;
  --q->count;
  q->head = q->head + 1 == q->hi - q->lo ? 0 : q->head + 1;
  return id;
}

int intqueue_count(const IntQueue* q) noexcept { return q->count; }

void intqueue_mark(IntQueue* q, int id) noexcept {
  // Only an absent id takes the mark; a queued one keeps its ring index.
  if (q->positions[id - q->lo] == -1) q->positions[id - q->lo] = -2;
}
void intqueue_unmark(IntQueue* q, int id) noexcept {
  if (q->positions[id - q->lo] == -2) q->positions[id - q->lo] = -1;
}
int intqueue_is_marked(const IntQueue* q, int id) noexcept { return q->positions[id - q->lo] == -2; }
int intqueue_contains(const IntQueue* q, int id) noexcept { return q->positions[id - q->lo] >= 0; }

void intqueue_clear(IntQueue* q, double* work) noexcept {
  // Charged first, since the pops below bring count to 0. Marks survive the clearing.
  if (work) *work += 2.0 * q->count;
  while (intqueue_pop(q) != kIntQueueEmpty) {
  }
}
