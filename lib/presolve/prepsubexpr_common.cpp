// The new column and its defining equation, and the short rows, for both sparsifying
// passes.
#include "presolve/prepsubexpr_common.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {
// Bounds of this magnitude or more count as infinite when y's range is summed.
constexpr double kInf = 1e30;
}  // namespace

int prepsubexpr_append_column(SolverEnv* env, PresolveWork* w, int* y, int* q) {
  if (int rc = preputil_add_columns(env, w, 1); rc != 0) return rc;
  *y = w->num_cols - 1;
  if (int rc = preputil_add_rows(env, w, 1); rc != 0) return rc;
  *q = w->num_rows - 1;
  return 0;
}

int prepsubexpr_define_column(SolverEnv* env, PresolveWork* w, int y, int q, int len, const int* cols,
                              const double* coef, int nrows, const int* rows, bool always_rows) {
  double lo = 0, hi = 0;
  for (int k = 0; k < len; ++k) {
    const int j = cols[k];
    const double a = coef[k];
    if (int rc = preputil_add_nonzero(env, w, q, j, nullptr, a); rc != 0) return rc;
    prepmark_mark_column(w->marks, j);
    // A negative coefficient swaps the bounds: for 2 x1 - x2 with x1 in [0, 3] and x2 in [1, 4],
    // lo is 0 - 4 = -4 and hi is 6 - 1 = 5.
    const double bl = a > 0 ? w->lb[j] : w->ub[j], bh = a > 0 ? w->ub[j] : w->lb[j];
    // Once infinite, a side stays so; later finite terms must not pull it back.
    if (lo > -kInf) lo = std::fabs(bl) >= kInf ? -kInf : lo + a * bl;
    if (hi < kInf) hi = std::fabs(bh) >= kInf ? kInf : hi + a * bh;
  }
  if (int rc = preputil_add_nonzero(env, w, q, y, nullptr, -1.0); rc != 0) return rc;
  w->sense[q] = '=';
  w->rhs[q] = 0;
  // Finite terms can still add up past the limit, hence the clamp.
  w->lb[y] = std::max(lo, -kInf);
  w->ub[y] = std::min(hi, kInf);
  // Needs the entries of q and the bounds of y in place, since activities derive from both.
  lpprep_recompute_row_activities(w, env, 1, &q);
  // Several infinite terms in a row may have become the single infinite term y, which changes the
  // row's infinity counts.
  if (always_rows || lo <= -kInf || hi >= kInf) lpprep_recompute_row_activities(w, env, nrows, rows);
  return 0;
}

int prepsubexpr_reduce_short_rows(SolverEnv* env, PresolveWork* w, int nsingles, const int* singles, int ndoubles,
                                  const int* doubles) try {
  EnvVector<int> rows{EnvAllocator<int>(env)};
  for (int k = 0; k < nsingles; ++k)
    if (w->row_len[singles[k]] == 1) rows.push_back(singles[k]);
  if (!rows.empty())
    if (int rc = lpprep_singleton_rows_to_bounds(w, env, static_cast<int>(rows.size()), rows.data(), nullptr); rc != 0)
      return rc;
  rows.clear();
  // Lengths are read after the singleton step, so a row it changed is judged by its present
  // length.
  for (int k = 0; k < ndoubles; ++k)
    if (w->row_len[doubles[k]] == 2 && w->sense[doubles[k]] == '=') rows.push_back(doubles[k]);
  if (rows.empty() || param_int<param_row("Aggregate")>(env) == 0) return 0;
  int status = 0;
  if (int rc = prepsubst_aggregate_equations(w, env, 0, static_cast<int>(rows.size()), rows.data(), &status); rc != 0)
    return rc;
  // Infeasibility arrives through status, not rc, and must be passed on.
  return status;
} catch (const std::bad_alloc&) {
  // Growing the vector can throw; callers expect a return code.
  return 10001;
}
