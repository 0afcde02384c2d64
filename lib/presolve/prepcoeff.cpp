// Coefficient tightening, knapsack row strengthening and tiny-entry clean-up of the
// main presolve. Rows are held as sum a x <= b ('<') or '='; each row's activity bounds
// minus b are kept rounded outward, so every change here either leaves them valid or
// recomputes them.
#include "presolve/prepcoeff.h"

#include <cmath>
#include <new>
#include <vector>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepops.h"
#include "presolve/preputil.h"
#include "presolve/standins.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Coefficients beyond this magnitude are only tightened on a column with upper (lower)
// bound 0, where the right-hand side does not move; the row is then recomputed.
constexpr double kHugeCoef = 1e10;
// Integer columns of a smaller range have at most one value and gain nothing.
constexpr double kMinTightenRange = 0.5;
// A strengthened coefficient counts as moved beyond this.
constexpr double kMovedCoef = 1e-10;

// x + y rounded towards -infinity: an inexact sum is pulled down by one ulp.
double add_down(double x, double y) {
  const double s = x + y;
  const double big = std::fabs(x) >= std::fabs(y) ? x : y;
  const double small = std::fabs(x) >= std::fabs(y) ? y : x;
  if (s - big == small) return s;
  constexpr double kUlp = 0x1p-52;
  return s > 0 ? s * (1 - kUlp) : s * (1 + kUlp);
}

}  // namespace

int prepcoeff_tighten_coefficients(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  int count = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &rows);
  double work = 0;
  for (int t = 0; t < count; ++t) {
    const int i = rows[t];
    work += 8;
    if (w->row_len[i] <= 0 || w->sense[i] != '<' || w->row_max_inf[i] != 0) continue;
    const double d = w->row_max_act[i];
    if (d < ft) continue;  // the row can never be violated: nothing to gain
    int changed = 0;
    bool recompute = false;
    double h = 0, db = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      if (j < 0 || w->vtype[j] == 'C' || w->ub[j] - w->lb[j] < kMinTightenRange) continue;
      const double a = n->value;
      const double lb = w->lb[j], ub = w->ub[j];
      if (a > 0 && a - d > ft && !(a > kHugeCoef && ub != 0)) {
        db -= (a - d) * ub;
        if (lb > -inf && ub < inf)
          h = add_down(h, (a - d) * (ub - lb));
        else
          h = add_down(h, (a - d) * ub);
      } else if (a < 0 && -a - d > ft && !(a < -kHugeCoef && lb != 0)) {
        db += (-a - d) * lb;
        if (lb > -inf && ub < inf)
          h = add_down(h, (-a - d) * (ub - lb));
        else
          h = add_down(h, -(-a - d) * lb);
      } else {
        continue;
      }
      if (std::fabs(a) > kHugeCoef) recompute = true;
      n->value = a > 0 ? d : -d;
      prepmark_mark_column(w->marks, j);
      ++changed;
    }
    if (changed == 0) continue;
    work += 7.0 * w->row_len[i];
    prepmark_mark_row(w->marks, i);
    w->rhs[i] += db;
    if (recompute)
      lpprep_recompute_row_activities(w, env, 1, &i);
    else
      w->row_min_act[i] = add_down(w->row_min_act[i], h);
    w->modified_coefs += changed;
  }
  prepwork_add_work(w, work);
  return 0;
}

int prepcoeff_strengthen_rows(PresolveWork* w, SolverEnv* env) try {
  int count = 0;
  const int* rows = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &rows);
  EnvVector<int> cols{EnvAllocator<int>(env)}, changed_rows{EnvAllocator<int>(env)};
  EnvVector<double> vals{EnvAllocator<double>(env)}, before{EnvAllocator<double>(env)};
  double work = 0;
  for (int t = 0; t < count; ++t) {
    const int i = rows[t];
    work += 6;
    if (w->row_len[i] <= 0 || w->sense[i] != '<') continue;
    cols.clear();
    vals.clear();
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) cols.push_back(n->col), vals.push_back(n->value);
    work += 5.0 * cols.size();
    before.assign(vals.begin(), vals.end());
    int len = static_cast<int>(cols.size());
    double rhs = w->rhs[i];
    int changed = 0;
    if (w->vtype && prep_ops.strengthen_row)
      if (int rc = prep_ops.strengthen_row(env, &len, cols.data(), vals.data(), &rhs, w->lb, w->ub, w->vtype, 0, 1,
                                           &changed, &work);
          rc != 0)
        return rc;
    // The strengthener rewrites the copy in place; what it changed is found by comparing.
    bool moved = len != static_cast<int>(cols.size()) || rhs != w->rhs[i];
    for (int k = 0; !moved && k < len; ++k) moved = vals[k] != before[k];
    if (!moved) continue;
    changed_rows.push_back(i);
    prepmark_mark_row(w->marks, i);
    double* scatter = w->dim.dbl_zero;
    for (int k = 0; k < len; ++k) scatter[cols[k]] = vals[k];
    work += 3.0 * len + 4.0 * w->row_len[i];
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      if (j < 0) continue;
      const double v = scatter[j];
      scatter[j] = 0;
      if (std::fabs(v - n->value) > kMovedCoef) prepmark_mark_column(w->marks, j);
      if (v == 0)
        preputil_delete_entry(w, n);
      else
        n->value = v;
    }
    w->rhs[i] = rhs;
  }
  prepwork_add_work(w, work);
  if (!changed_rows.empty()) {
    w->modified_coefs += static_cast<int>(changed_rows.size());
    lpprep_recompute_row_activities(w, env, static_cast<int>(changed_rows.size()), changed_rows.data());
  }
  return 0;
} catch (const std::bad_alloc&) {
  return 10001;
}

int prepcoeff_drop_tiny_entries(PresolveWork* w, SolverEnv* env) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double ot = param_dbl<param_row("OptimalityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] <= 0) continue;
    double sa = 0, sc = 0;
    for (MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      const int j = n->col;
      if (j < 0 || w->lb[j] <= -inf || w->ub[j] >= inf) continue;
      const double r = w->ub[j] - w->lb[j];
      const double ea = std::fabs(n->value * r), ec = std::fabs(w->obj[j] * r);
      if (sa + ea >= 0.1 * ft || sc + ec >= 0.1 * ot) continue;
      w->rhs[i] -= n->value * w->lb[j];
      preputil_delete_entry(w, n);
      prepmark_mark_column(w->marks, j);
      prepmark_mark_row(w->marks, i);
      sa += ea;
      sc += ec;
    }
    if (sa > 0) lpprep_recompute_row_activities(w, env, 1, &i);
  }
  prepwork_add_work(w, static_cast<double>(w->nnz));
  return 0;
}
