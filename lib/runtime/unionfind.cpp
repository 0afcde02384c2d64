/*
 * Merges items into disjoint sets and lists the resulting groups, over a parent array where 0
 * marks an untouched root. A union puts each item whose entry leaves 0 on the touched list, and
 * reset, count and grouping work from that list alone. Without a list, find and union still work,
 * but those three see no items.
 */
#include "runtime/unionfind.h"

#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

int unionfind_create(SolverEnv* env, UnionFind** out, int n, int* parent, int* touched) {
  *out = static_cast<UnionFind*>(malloc_calloc(env, 1, sizeof(UnionFind)));
  if (!*out) return QRX_ERROR_OUT_OF_MEMORY;
  UnionFind* uf = *out;
  uf->n = n;
  uf->touched = touched;
  if (parent) {
    uf->parent = parent;
    uf->borrowed = 1;
  } else if (n > 0) {
    uf->parent = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(int)));
    if (!uf->parent) {
      unionfind_free(env, out);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

void unionfind_free(SolverEnv* env, UnionFind** uf) {
  if (!uf || !*uf) return;
  if (!(*uf)->borrowed) malloc_free(env, (*uf)->parent);
  malloc_free(env, *uf);
  *uf = nullptr;
}

int unionfind_find(UnionFind* uf, int x) {
  int* e = uf->parent;
  for (;;) {
    const int v = e[x];
    if (v == 0 || v == x + 1) return x;
    const int q = v - 1;
    // An entry of 0 must be caught here, or the step below would move to item -1.
    if (e[q] == 0) return q;
    e[x] = e[q];
    x = e[q] - 1;
  }
}

void unionfind_union(UnionFind* uf, int a, int b) {
  const int ra = unionfind_find(uf, a), rb = unionfind_find(uf, b);
  if (ra == rb) return;
  int* e = uf->parent;
  if (uf->touched) {
    if (e[ra] == 0) uf->touched[uf->touched_count++] = ra;
    if (e[rb] == 0) uf->touched[uf->touched_count++] = rb;
    // The root's entry becomes nonzero, so a later union does not list it twice.
    e[ra] = ra + 1;
  }
  e[rb] = ra + 1;
}

void unionfind_reset(UnionFind* uf, double* work) {
  for (int k = 0; k < uf->touched_count; ++k) uf->parent[uf->touched[k]] = 0;
  if (work) *work += 2.0 * uf->touched_count;
  uf->touched_count = 0;
}

int unionfind_count(const UnionFind* uf) { return uf->touched_count; }

void unionfind_components(UnionFind* uf, int* ngroups, int* starts, int* items, double* work) {
  const int m = uf->touched_count;
  for (int k = 0; k < m; ++k) items[k] = unionfind_find(uf, uf->touched[k]);
  if (work) *work += 2.0 * m;
  // Sorting by root carries the items along: unions (4,1) and (2,6) give roots 2,2,4,4 and starts
  // 0,2,4.
  sort_int_asc_int(m, items, uf->touched);
  int g = 0;
  for (int k = 0; k < m; ++k) {
    if (k == 0 || items[k] != items[k - 1]) starts[g++] = k;
  }
  for (int k = 0; k < m; ++k) items[k] = uf->touched[k];
  if (work) *work += 2.0 * m;
  starts[g] = m;
  *ngroups = g;
}
