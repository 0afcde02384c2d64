#pragma once
// What the sparsifying passes share: the owner of their hash tables, the new column y
// with the equation that defines it, and the reductions of the rows they leave short.
#include "presolve/prepwork.h"
#include "runtime/idxhash.h"

// Frees its table on every path.
struct IdxHashOwner {
  SolverEnv* env;
  IdxHash* table = nullptr;
  explicit IdxHashOwner(SolverEnv* e) : env(e) {}
  IdxHashOwner(const IdxHashOwner&) = delete;
  IdxHashOwner& operator=(const IdxHashOwner&) = delete;
  ~IdxHashOwner() { idxhash_free(env, &table); }
};

// Appends one continuous column y and one row q for its definition; both stay empty
// until the caller fills them. 0 or 10001.
[[nodiscard]] int prepsubexpr_append_column(SolverEnv* env, PresolveWork* w, int* y, int* q);

// Fills row q with sum coef_k x_{cols_k} - y = 0 and gives y the bounds that follow from
// the columns' (infinite beyond 1e30). The activities of q are recomputed, and those of
// the rows that now hold y when y's bounds are infinite or always_rows is set. 0 or an
// error of an append.
[[nodiscard]] int prepsubexpr_define_column(SolverEnv* env, PresolveWork* w, int y, int q, int len, const int* cols,
                                            const double* coef, int nrows, const int* rows, bool always_rows);

// Rows a substitution left short: those still holding one entry become bounds, and (when
// Aggregate is on) the equations still holding two are aggregated. rows may hold
// repeats and rows that changed again since. 0, an error of either reduction, or status
// 3 (infeasible) of the aggregation.
[[nodiscard]] int prepsubexpr_reduce_short_rows(SolverEnv* env, PresolveWork* w, int nsingles, const int* singles,
                                                int ndoubles, const int* doubles);
