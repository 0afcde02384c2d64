#pragma once
// Indexed max-heap over the ids 0..capacity-1, with int or double keys. Each id is
// present at most once; a position array makes key lookup O(1) and update and
// removal O(log count). Equal keys never move up, so ties keep insertion order at
// the top. Ids out of range, inserting a present id, inserting into a full heap and
// updating an absent id are the caller's to prevent.
struct SolverEnv;

struct IndexedHeap {
  int count;
  int capacity;
  int* ids;          // heap order; ids[0] is the top
  int* int_keys;     // parallel to ids; NULL in a double-key heap
  double* dbl_keys;  // parallel to ids; NULL in an int-key heap
  int* pos;          // by id: index into ids, or -1 when absent
};

inline constexpr int kHeapIntAbsent = -2000000000;
inline constexpr double kHeapDblAbsent = 1e101;

// Creates an empty heap (no arrays for capacity <= 0). 0, or 10001 with *out NULL.
int heap_create_core(SolverEnv* env, int capacity, int int_keys, IndexedHeap** out);
int heap_create_int(SolverEnv* env, int capacity, IndexedHeap** out);
int heap_create_dbl(SolverEnv* env, int capacity, IndexedHeap** out);
// Frees the heap and sets *heap to NULL; NULL ignored.
void heap_free_core(SolverEnv* env, IndexedHeap** heap);
void heap_free_int(SolverEnv* env, IndexedHeap** heap);
void heap_free_dbl(SolverEnv* env, IndexedHeap** heap);

int heap_int_count(const IndexedHeap* h);
int heap_dbl_count(const IndexedHeap* h);
void heap_int_insert(IndexedHeap* h, int id, int key);
void heap_dbl_insert(IndexedHeap* h, int id, double key);
// The top id, or -1 when empty.
int heap_int_top(const IndexedHeap* h);
int heap_dbl_top(const IndexedHeap* h);
// The id's key, or kHeapIntAbsent / kHeapDblAbsent.
int heap_int_key(const IndexedHeap* h, int id);
double heap_dbl_key(const IndexedHeap* h, int id);
// New key for a present id; the entry moves up or down as needed.
void heap_int_update(IndexedHeap* h, int id, int key);
void heap_dbl_update(IndexedHeap* h, int id, double key);
// Removes and returns the top id, its key into *key when not NULL; -1 (key untouched) when empty.
int heap_int_pop(IndexedHeap* h, int* key);
int heap_dbl_pop(IndexedHeap* h, double* key);
int heap_int_contains(const IndexedHeap* h, int id);
int heap_dbl_contains(const IndexedHeap* h, int id);
// Removes the id when present.
void heap_remove(IndexedHeap* h, int id);
void heap_int_remove(IndexedHeap* h, int id);
void heap_dbl_remove(IndexedHeap* h, int id);
// Empties the heap in time proportional to its count.
void heap_int_clear(IndexedHeap* h);
void heap_dbl_clear(IndexedHeap* h);
