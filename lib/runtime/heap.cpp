/*
 * Keeps a binary max-heap in parallel arrays, with the children of slot p at 2p+1 and 2p+2. The
 * public int and double functions choose the key array, and the templates that move entries are
 * shared, so both kinds follow the same ordering rules. An insert climbs from the end, while a
 * removal moves the last entry into the gap and sifts it from there. Whatever moves an entry also
 * rewrites pos, on which lookup, update and removal by id depend.
 */
#include "runtime/heap.h"

#include <utility>

#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// Both heap kinds share these; K is the key type and key the matching array.
template <class K>
void swap_entries(IndexedHeap* h, K* key, int a, int b) {
  std::swap(h->ids[a], h->ids[b]);
  std::swap(key[a], key[b]);
  // The ids are already swapped here, so each id is recorded at its new slot.
  h->pos[h->ids[a]] = a;
  h->pos[h->ids[b]] = b;
}

template <class K>
void sift_up(IndexedHeap* h, K* key, int p) {
  while (p > 0) {
    const int parent = (p - 1) / 2;
    // The strict comparison also stops at an equal parent, which keeps the earlier of two equal
    // keys above a newly inserted one.
    if (!(key[parent] < key[p])) break;
    swap_entries(h, key, parent, p);
    p = parent;
  }
}

template <class K>
void sift_down(IndexedHeap* h, K* key, int p) {
  for (int c = 2 * p + 1; c < h->count; c = 2 * p + 1) {
    // Picks the larger child, the left one on a tie, because the child that moves up must not be
    // smaller than its sibling. With children 5 and 7, c advances to the 7.
    if (c + 1 < h->count && key[c] < key[c + 1]) ++c;
    if (!(key[p] < key[c])) break;
    swap_entries(h, key, p, c);
    p = c;
  }
}

// Restores order around p after its key changed.
template <class K>
void restore(IndexedHeap* h, K* key, int p) {
  // One direction is enough: a key above its parent also exceeds everything below p, since that
  // subtree was already bounded by the parent.
  if (p > 0 && key[(p - 1) / 2] < key[p])
    sift_up(h, key, p);
  else
    sift_down(h, key, p);
}

template <class K>
void insert(IndexedHeap* h, K* key, int id, K k) {
  const int p = h->count++;
  h->ids[p] = id;
  key[p] = k;
  h->pos[id] = p;
  sift_up(h, key, p);
}

template <class K>
void remove_at(IndexedHeap* h, K* key, int id) {
  const int p = h->pos[id];
  if (p < 0) return;
  // Cleared before the last-slot test, so the id reads as absent even when no entry has to fill
  // its place.
  h->pos[id] = -1;
  const int last = --h->count;
  if (p == last) return;
  h->ids[p] = h->ids[last];
  key[p] = key[last];
  h->pos[h->ids[p]] = p;
  // The moved entry may come from another branch and need to climb. In keys 10, 4, 9, 3, 2, 8, 7,
  // removing slot 3 puts the 7 under the 4, and the two swap.
  restore(h, key, p);
}

template <class K>
int pop(IndexedHeap* h, K* key, K* out) {
  if (h->count == 0) return -1;
  const int id = h->ids[0];
  // Read before remove_at, which overwrites slot 0 with the last entry.
  if (out) *out = key[0];
  remove_at(h, key, id);
  return id;
}

void clear(IndexedHeap* h) {
  for (int p = 0; p < h->count; ++p) h->pos[h->ids[p]] = -1;
  h->count = 0;
}

}  // namespace

int heap_create_core(SolverEnv* env, int capacity, int int_keys, IndexedHeap** out) {
  *out = nullptr;
  // Zeroed memory gives count 0 and leaves the unchosen key array NULL, which heap_remove relies
  // on to tell the two kinds apart.
  auto* h = static_cast<IndexedHeap*>(malloc_calloc(env, 1, sizeof(IndexedHeap)));
  if (!h) return QRX_ERROR_OUT_OF_MEMORY;
  if (capacity > 0) {
    const auto n = static_cast<std::size_t>(capacity);
    h->capacity = capacity;
    h->ids = static_cast<int*>(malloc_alloc(env, n * sizeof(int)));
    h->pos = static_cast<int*>(malloc_alloc(env, n * sizeof(int)));
    if (int_keys)
      h->int_keys = static_cast<int*>(malloc_alloc(env, n * sizeof(int)));
    else
      h->dbl_keys = static_cast<double*>(malloc_alloc(env, n * sizeof(double)));
    if (!h->ids || !h->pos || (!h->int_keys && !h->dbl_keys)) {
      heap_free_core(env, &h);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    for (int i = 0; i < capacity; ++i) h->pos[i] = -1;
  }
  *out = h;
  return 0;
}

int heap_create_int(SolverEnv* env, int capacity, IndexedHeap** out) {
  return heap_create_core(env, capacity, 1, out);
}
int heap_create_dbl(SolverEnv* env, int capacity, IndexedHeap** out) {
  return heap_create_core(env, capacity, 0, out);
}

void heap_free_core(SolverEnv* env, IndexedHeap** heap) {
  if (!heap || !*heap) return;
  IndexedHeap* h = *heap;
  malloc_free(env, h->ids);
  malloc_free(env, h->int_keys);
  malloc_free(env, h->dbl_keys);
  malloc_free(env, h->pos);
  malloc_free(env, h);
  *heap = nullptr;
}
void heap_free_int(SolverEnv* env, IndexedHeap** heap) { heap_free_core(env, heap); }
void heap_free_dbl(SolverEnv* env, IndexedHeap** heap) { heap_free_core(env, heap); }

int heap_int_count(const IndexedHeap* h) { return h->count; }
int heap_dbl_count(const IndexedHeap* h) { return h->count; }

void heap_int_insert(IndexedHeap* h, int id, int key) { insert(h, h->int_keys, id, key); }
void heap_dbl_insert(IndexedHeap* h, int id, double key) { insert(h, h->dbl_keys, id, key); }

int heap_int_top(const IndexedHeap* h) { return h->count > 0 ? h->ids[0] : -1; }
int heap_dbl_top(const IndexedHeap* h) { return h->count > 0 ? h->ids[0] : -1; }

int heap_int_key(const IndexedHeap* h, int id) {
  const int p = h->pos[id];
  return p >= 0 ? h->int_keys[p] : kHeapIntAbsent;
}
double heap_dbl_key(const IndexedHeap* h, int id) {
  const int p = h->pos[id];
  return p >= 0 ? h->dbl_keys[p] : kHeapDblAbsent;
}

void heap_int_update(IndexedHeap* h, int id, int key) {
  // The id must be present: p would be -1 for an absent one, and the key would land outside the
  // array.
  const int p = h->pos[id];
  h->int_keys[p] = key;
  restore(h, h->int_keys, p);
}
void heap_dbl_update(IndexedHeap* h, int id, double key) {
  const int p = h->pos[id];
  h->dbl_keys[p] = key;
  restore(h, h->dbl_keys, p);
}

int heap_int_pop(IndexedHeap* h, int* key) { return pop(h, h->int_keys, key); }
int heap_dbl_pop(IndexedHeap* h, double* key) { return pop(h, h->dbl_keys, key); }

int heap_int_contains(const IndexedHeap* h, int id) { return h->pos[id] >= 0; }
int heap_dbl_contains(const IndexedHeap* h, int id) { return h->pos[id] >= 0; }

void heap_remove(IndexedHeap* h, int id) {
  if (h->int_keys)
    remove_at(h, h->int_keys, id);
  else
    remove_at(h, h->dbl_keys, id);
}
void heap_int_remove(IndexedHeap* h, int id) { heap_remove(h, id); }
void heap_dbl_remove(IndexedHeap* h, int id) { heap_remove(h, id); }

void heap_int_clear(IndexedHeap* h) { clear(h); }
void heap_dbl_clear(IndexedHeap* h) { clear(h); }
