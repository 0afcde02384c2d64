#pragma once
// What the LP and MPS writers share when they write a scenario: its rows of changes,
// and its bound changes merged by variable.
#include "runtime/arrayset.h"

// Row s of a scenario's changes; an absent set has none. 0 or the set's error.
inline int scenwrite_row(SolverEnv* env, ArraySet* set, int s, int* len, int** ind, double** val) {
  *len = 0;
  if (!set) return 0;
  return arrayset_get_row(env, set, s, len, ind, val);
}

// The lower and upper bound changes of scenario s in variable order, each variable once:
// f(j, has_l, l, has_u, u). An entry equal to its set's default is no change.
template <class F>
int scenwrite_bound_changes(SolverEnv* env, ArraySet* lower, ArraySet* upper, int s, F&& f) {
  int ll = 0, ul = 0;
  int *li = nullptr, *ui = nullptr;
  double *lv = nullptr, *uv = nullptr;
  if (int rc = scenwrite_row(env, lower, s, &ll, &li, &lv); rc != 0) return rc;
  if (int rc = scenwrite_row(env, upper, s, &ul, &ui, &uv); rc != 0) return rc;
  const double ldef = lower ? arrayset_default(lower) : 0.0;
  const double udef = upper ? arrayset_default(upper) : 0.0;
  int a = 0, b = 0;
  while (a < ll || b < ul) {
    while (a < ll && lv[a] == ldef) ++a;
    while (b < ul && uv[b] == udef) ++b;
    if (a >= ll && b >= ul) break;
    const int j = a < ll && (b >= ul || li[a] <= ui[b]) ? li[a] : ui[b];
    const bool has_l = a < ll && li[a] == j, has_u = b < ul && ui[b] == j;
    f(j, has_l, has_l ? lv[a] : ldef, has_u, has_u ? uv[b] : udef);
    if (has_l) ++a;
    if (has_u) ++b;
  }
  return 0;
}
