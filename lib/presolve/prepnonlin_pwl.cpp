// Piecewise-linear objective columns: the linear cost goes into the pieces, pieces
// outside the bounds go, and a function left with one piece on the bounds becomes a
// linear cost.
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepnonlin.h"
#include "runtime/param.h"

int prepnonlin_pwl_pass(PresolveWork* w, SolverEnv* env) {
  if (w->num_pwl_cols == 0 || !w->pwl_count) return 0;
  const double feas_tol = param_dbl<param_row("FeasibilityTol")>(env);
  double work = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    const int n = w->pwl_count[j];
    if (n <= 0 || w->col_len[j] < 0) continue;
    work += 11;
    if (w->lb[j] > w->ub[j] + feas_tol) continue;
    lpprep_pwl_fold_linear_cost(w, j);
    // Below the first piece's start the function is what its model says; only a bound
    // inside the pieces trims them.
    if (w->lb[j] > w->pwl_start[w->pwl_begin[j]]) lpprep_pwl_trim_below(w, j, w->lb[j]);
    if (w->pwl_count[j] > 0) lpprep_pwl_trim_above(w, j, w->ub[j]);
    if (w->pwl_count[j] != n) {
      prepmark_mark_column(w->marks, j);
      if (w->pwl_count[j] == 0) ++w->pwl_reductions;
    }
  }
  prepwork_add_work(w, work);
  return 0;
}
