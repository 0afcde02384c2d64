// Operations of the LP presolve that the drivers use for their own steps: removal of
// empty and free rows, fixing a column, and the row activities. They work on either
// storage of the working model (linked lists, or the compressed arrays of a plain LP).
#include "presolve/lpprecs.h"

#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil_rows.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
// A '<' row whose right-hand side reaches this holds whatever its entries do.
constexpr double kFreeRowRhs = 1e20;

// Calls f(row, value, erase) for every live entry of column j; erase() deletes the entry
// from both storages.
template <class F>
void for_column(PresolveWork* w, int j, F&& f) {
  if (w->compressed_only) {
    for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j]; ++q) {
      const int i = w->ccol_row[q];
      if (i < 0) continue;
      f(i, w->ccol_val[q]);
    }
  } else {
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
      if (n->col >= 0) f(n->row, n->value);
  }
}

// Deletes every live entry of row i and removes the row; the columns met are marked.
void remove_row(PresolveWork* w, int i) {
  if (w->row_len[i] < 0) return;
  double work = 0;
  if (w->compressed_only) {
    for (std::int64_t k = w->crow_start[i]; k < w->crow_start[i] + w->crow_len[i]; ++k) {
      const int j = w->crow_col[k];
      work += 1.0;
      if (j < 0) continue;
      w->crow_col[k] = -1;
      for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j]; ++q) {
        work += 1.0;
        if (w->ccol_row[q] == i) {
          w->ccol_row[q] = -1;
          break;
        }
      }
      --w->col_len[j];
      prepmark_mark_column(w->marks, j);
    }
    prepwork_add_work(w, work);
    w->row_len[i] = -1;
    ++w->removed_rows;
    return;
  }
  preputil_remove_row(w, i);
}

// Deletes every live entry of column j (its rows keep their other entries).
void clear_column(PresolveWork* w, int j, int mark_rows) {
  double work = 0;
  if (w->compressed_only) {
    for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j]; ++q) {
      const int i = w->ccol_row[q];
      work += 1.0;
      if (i < 0) continue;
      w->ccol_row[q] = -1;
      for (std::int64_t k = w->crow_start[i]; k < w->crow_start[i] + w->crow_len[i]; ++k) {
        work += 1.0;
        if (w->crow_col[k] == j) {
          w->crow_col[k] = -1;
          break;
        }
      }
      --w->row_len[i];
      if (mark_rows) prepmark_mark_row(w->marks, i);
    }
  } else {
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 1.0;
      if (n->col < 0) continue;
      n->col = -1;
      --w->row_len[n->row];
      if (mark_rows) prepmark_mark_row(w->marks, n->row);
    }
  }
  prepwork_add_work(w, work);
}

}  // namespace

int lpprecs_remove_empty_free_rows(PresolveWork* w, SolverEnv* env) {
  const double tol = param_dbl<param_row("FeasibilityTol")>(env);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    if (w->row_len[i] == 0) {
      const double b = w->rhs[i];
      if (b < -tol || (w->sense[i] == '=' && b > tol)) {
        w->bad_row = i;
        return kInfeasible;
      }
      remove_row(w, i);
    } else if (w->sense[i] != '=' && w->rhs[i] >= kFreeRowRhs) {
      remove_row(w, i);
    }
  }
  prepwork_add_work(w, 2.0 * w->num_rows);
  return 0;
}

int lpprecs_fix_column(SolverEnv* env, PresolveWork* w, int col, int flag, double value, double inf) {
  if (w->col_len[col] < 0) return 0;
  if (!(std::fabs(value) < inf)) return 0;  // no finite value to fix at
  if (int rc = preputil_push_fixed_column(env, w, col, value); rc != 0) return rc;
  w->obj_const += w->obj[col] * value;
  if (value != 0.0) for_column(w, col, [&](int i, double a) { w->rhs[i] -= a * value; });
  if (w->q_diag) {
    // The quadratic terms with the fixed column become linear and constant terms.
    w->obj_const += 0.5 * w->q_diag[col] * value * value;
    if (w->q_len)
      for (int p = w->q_begin[col]; p < w->q_begin[col] + w->q_len[col]; ++p) {
        const int k = w->q_index[p];
        if (k != col && w->col_len[k] >= 0) w->obj[k] += w->q_value[p] * value;
      }
  }
  if (w->pwl_count && w->pwl_count[col] > 0) {
    w->pwl_count[col] = 0;
    --w->num_pwl_cols;
  }
  clear_column(w, col, flag);
  w->lb[col] = w->ub[col] = value;
  w->obj[col] = 0.0;
  w->col_len[col] = -1;
  prepmark_mark_column(w->marks, col);
  return 0;
}

void lpprecs_compute_row_activities(PresolveWork* w, SolverEnv* env, int count, const int* list) {
  lpprep_recompute_row_activities(w, env, count, list);
}

int lpprecs_redundant_rows(PresolveWork* w, SolverEnv* env, int /*mode*/) {
  // Until the activity tests are built, the rows that are empty are the redundant ones.
  return lpprep_remove_empty_rows(w, env);
}
