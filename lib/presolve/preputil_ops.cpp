// Shared presolve operations: affine substitution, unit scaling, the limit check,
// counter snapshots and the split decision.
#include "presolve/preputil_ops.h"

#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"

namespace {
constexpr int kOutOfMemory = 10001;
// A substituted entry below this magnitude cancels.
constexpr double kCancelled = 1e-10;
// Offsets and scales within this of 0 and 1 leave a column as it is.
constexpr double kIdentityTol = 1e-13;
}  // namespace

int preputil_substitute_column_affine(PresolveWork* w, SolverEnv* env, void* /*engine*/, int j, int k, int* touched,
                                      int* eliminations, int* fill_in, double a, double b) {
  auto* at = static_cast<MatrixNode**>(malloc_calloc(env, static_cast<std::size_t>(std::max(w->num_rows, 1)),
                                                     sizeof(MatrixNode*)));
  if (!at) return kOutOfMemory;
  for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
    if (n->col >= 0) at[n->row] = n;
  int fills = 0;
  for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
    if (n->col < 0 || at[n->row]) continue;
    MatrixNode* f = nullptr;
    if (int rc = preputil_add_nonzero(env, w, n->row, j, &f, 0.0); rc != 0) {
      malloc_free(env, at);
      return rc;
    }
    at[n->row] = f;
    ++fills;
  }
  double work = 0;
  for (MatrixNode* n = w->col_head[k]; n; n = n->next_in_col) {
    if (n->col < 0) continue;
    const int r = n->row;
    const double e = n->value;
    MatrixNode* t = at[r];
    t->value += e * a;
    w->rhs[r] -= e * b;
    if (std::fabs(t->value) < kCancelled) preputil_delete_entry(w, t);
    preputil_delete_entry(w, n);
    if (touched) touched[r] = 1;
    else lpprep_recompute_row_activities(w, env, 1, &r);
    prepmark_mark_row(w->marks, r);
    work += 3.0 * std::max(0, w->row_len[r]);
  }
  prepwork_add_work(w, work);
  w->obj[j] += a * w->obj[k];
  w->obj_const += b * w->obj[k];
  w->obj[k] = 0.0;
  w->col_len[k] = kColSubstituted;
  ++w->removed_cols;
  malloc_free(env, at);
  // x_k = b + a x_j; the record folds k's scale range into j's.
  if (preputil_push_affine_substitution(env, w, k, j, a, b) != 0) return kOutOfMemory;
  prepmark_mark_column(w->marks, j);
  if (eliminations) ++*eliminations;
  if (fill_in) *fill_in += fills;
  return 0;
}

int preputil_scale_column_unit(SolverEnv* env, PresolveWork* w, int j, int complement, WorkTimer* timer) {
  const double l = w->lb[j], u = w->ub[j];
  const double h = complement ? u : l;
  const double s = complement ? l - u : u - l;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  if (std::fabs(h) > kIdentityTol || std::fabs(s - 1.0) > kIdentityTol) {
    if (preputil_push_affine_column(env, w, j, h, s) != 0) return kOutOfMemory;
    prepred_update_activities(w, j, l, u, h, h, inf);
    double work = 0;
    int len = 0;
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      work += 4.0;
      if (n->col < 0) continue;
      w->rhs[n->row] -= n->value * h;
      n->value *= s;
      ++len;
    }
    if (timer) timer->work += work * w->work_weight;
    w->obj_const += w->obj[j] * h;
    w->obj[j] *= s;
    if (w->q_diag && w->q_diag[j] != 0.0) {
      const double q = w->q_diag[j];
      w->obj_const += 0.5 * q * h * h;
      w->obj[j] += h * q * s;
      w->q_diag[j] = s * q * s;
    }
    if (w->q_len) {
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
        const int i = w->q_index[p];
        const double v = w->q_value[p];
        w->obj[i] += v * h;
        w->q_value[p] = v * s;
        for (int m = w->q_begin[i]; m < w->q_begin[i] + w->q_len[i]; ++m)
          if (w->q_index[m] == j) w->q_value[m] = v * s;
      }
    }
    prepred_update_activities(w, j, 0.0, 0.0, 0.0, 1.0, inf);
    w->modified_coefs += len;
  }
  w->lb[j] = 0.0;
  w->ub[j] = 1.0;
  if (w->vtype) w->vtype[j] = 'B';
  w->tightened_bounds += (l != 0.0) + (u != 1.0);
  ++w->unit_scaled_cols;
  prepmark_mark_rows_of_column(w->marks, w, j);
  prepmark_mark_column(w->marks, j);
  return 0;
}

int preputil_check_limits(SolverEnv* env, PresolveWork* w) {
  if (int status = misc_check_limits(env, w->work_counter); status != 0) return status;
  const double work = w->work_counter ? w->work_counter->work : 0.0;
  if (work - w->start_work > w->work_budget) w->pass_limit = -1;
  poll_callback(env, nullptr);
  return 0;
}

void preputil_snapshot_counters(const PresolveWork* w, CounterSnapshot* s) {
  *s = {w->num_cols,         w->num_rows,       w->num_sos,         w->num_quad_rows,  w->removed_cols,
        w->removed_rows,     w->eq_from_ineq,   w->modified_coefs,  w->tightened_bounds, w->unit_scaled_cols,
        w->removed_sos,      w->shrunk_sos,     w->removed_quad_rows, w->quad_reductions, w->pwl_reductions};
}

double preputil_progress_since_snapshot(const PresolveWork* w, const CounterSnapshot* s) {
  const int c0 = s->num_cols - s->removed_cols;
  const double dc = std::max(0, w->removed_cols - s->removed_cols - (w->num_cols - s->num_cols));
  const double cols = dc / (c0 < 2 ? 1 : c0);
  const int r0 = s->num_rows + s->num_sos + s->num_quad_rows - s->removed_rows - s->removed_sos - s->removed_quad_rows;
  const double dr = std::max(0, w->removed_rows - s->removed_rows - (w->num_rows - s->num_rows)) +
                    std::max(0, w->removed_sos - s->removed_sos - (w->num_sos - s->num_sos)) +
                    std::max(0, w->removed_quad_rows - s->removed_quad_rows - (w->num_quad_rows - s->num_quad_rows));
  const double h = 0.5 * (w->eq_from_ineq - s->eq_from_ineq);
  double n = r0 > 1 ? cols + dr / r0 + h / r0 : cols + dr + h;
  n += 0.1 * (w->modified_coefs - s->modified_coefs) / static_cast<double>(std::max<std::int64_t>(w->nnz, 1));
  double bounds = 1e-4 * ((w->tightened_bounds + w->unit_scaled_cols + w->quad_reductions + w->pwl_reductions) -
                          (s->tightened_bounds + s->unit_scaled_cols + s->quad_reductions + s->pwl_reductions));
  if (c0 >= 2) bounds /= c0;
  double sos = 0.001 * (w->shrunk_sos - s->shrunk_sos);
  if (r0 > 1) sos /= r0;
  return n + bounds + sos;
}

int preputil_split_rows_wanted(SolverEnv* env, const PresolveWork* w, int submip_level) {
  if (w->num_parallel_rows == 0) return 0;
  if (!w->is_mip && w->precrush > 1) return 0;
  const int p = param_int<param_row("QUOR_PAR_PRESPLITROWS")>(env);
  if (p == 0 || submip_level != 0) return 0;
  if (p > 0) return 1;
  return w->is_mip ? 0 : 1;
}
