#pragma once
// Disjoint-set forest over the items 0..n-1 that can be reset in time proportional
// to the items touched since the last reset. Parent entries hold parent + 1, 0 for an
// untouched root. With a touched list every item whose entry is nonzero is on it.
struct SolverEnv;

struct UnionFind {
  int* parent;   // n entries; 0 untouched root, else parent index + 1
  int touched_count;
  int* touched;  // caller's list of items changed from 0, or NULL
  int n;
  int borrowed;  // 1 when parent belongs to the caller
};

// With parent non-NULL the caller's zeroed array is used. 0, or 10001 with *out NULL.
int unionfind_create(SolverEnv* env, UnionFind** out, int n, int* parent, int* touched);
// Frees the structure (and the parent array unless borrowed); sets *uf to NULL.
void unionfind_free(SolverEnv* env, UnionFind** uf);
// The item's root (halves the path on the way).
int unionfind_find(UnionFind* uf, int item);
// Merges the sets of a and b; a's root becomes the root of the union.
void unionfind_union(UnionFind* uf, int a, int b);
// Clears every touched entry; adds 2 per touched item to *work when work is not NULL.
void unionfind_reset(UnionFind* uf, double* work);
int unionfind_count(const UnionFind* uf);
// The touched items grouped by root, groups in ascending root order: group g is
// items[starts[g]] .. items[starts[g+1]-1]; starts needs count+1 entries, items count.
// Reorders the touched list; adds 4 per item to *work when not NULL.
void unionfind_components(UnionFind* uf, int* ngroups, int* starts, int* items, double* work);
