// Aggregation rounds of the LP presolve: the aggregator works on entry lists, so the
// compressed form is turned into lists, the aggregator runs for up to five rounds with
// the gaps refreshed after each, and the compressed form is rebuilt from the lists.
#include <algorithm>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kMaxRounds = 5;

// Free nodes beyond the live entries, for the fill of the substitutions.
std::int64_t spare_nodes(std::int64_t live) { return std::max<std::int64_t>(1000, live / 2); }

// Makes the free list hold at least need nodes (a fresh block ahead of the old list).
int reserve_free_nodes(SolverEnv* env, PresolveWork* w, std::int64_t need) {
  if (w->free_count >= need) return 0;
  MatrixNode* old_head = w->free_head;
  const std::int64_t old_count = w->free_count;
  w->free_head = nullptr;
  w->free_count = 0;
  if (int rc = preputil_grow_node_pool(env, w, need - old_count); rc != 0) {
    w->free_head = old_head;
    w->free_count = old_count;
    return rc;
  }
  MatrixNode* tail = w->free_head;
  while (tail && tail->next_in_col) tail = tail->next_in_col;
  if (tail) tail->next_in_col = old_head;
  else w->free_head = old_head;
  w->free_count += old_count;
  return 0;
}

template <class T>
bool regrow(SolverEnv* env, T*& p, std::int64_t n) {
  void* q = malloc_realloc(env, p, static_cast<std::size_t>(std::max<std::int64_t>(n, 1)) * sizeof(T));
  if (!q) return false;
  p = static_cast<T*>(q);
  return true;
}

}  // namespace

int lpprecs_build_lists(SolverEnv* env, PresolveWork* w) {
  const int m = w->num_rows, n = w->num_cols;
  std::int64_t live = 0;
  for (int j = 0; j < n; ++j) lpprecs_for_col(w, j, [&](std::int64_t, int, double) { ++live; });
  if (int rc = reserve_free_nodes(env, w, live + spare_nodes(live)); rc != 0) return rc;
  for (int i = 0; i < m; ++i) {
    w->row_head[i] = nullptr;
    if (w->row_len[i] >= 0) w->row_len[i] = 0;
  }
  for (int j = 0; j < n; ++j) {
    w->col_head[j] = nullptr;
    if (w->col_len[j] >= 0) w->col_len[j] = 0;
  }
  w->nnz = 0;
  // Columns and their entries backwards: head insertion leaves every list in order.
  for (int j = n - 1; j >= 0; --j) {
    if (w->col_len[j] < 0) continue;
    for (std::int64_t q = w->ccol_start[j] + w->ccol_len[j] - 1; q >= w->ccol_start[j]; --q) {
      const int r = w->ccol_row[q];
      if (r < 0 || w->row_len[r] < 0) continue;
      if (int rc = preputil_add_nonzero(env, w, r, j, nullptr, w->ccol_val[q]); rc != 0) return rc;
    }
  }
  lpprecs_charge(w, 4.0 * static_cast<double>(live) + n + m);
  return 0;
}

int lpprecs_build_compressed(SolverEnv* env, PresolveWork* w) {
  const int m = w->num_rows, n = w->num_cols;
  lpprep_purge_deleted_entries(w);
  std::int64_t live = 0;
  for (int j = 0; j < n; ++j)
    for (const MatrixNode* q = w->col_head[j]; q; q = q->next_in_col)
      if (q->col >= 0 && w->col_len[j] >= 0 && w->row_len[q->row] >= 0) ++live;
  if (live > w->compressed_entries) {
    if (!regrow(env, w->ccol_row, live) || !regrow(env, w->ccol_val, live) || !regrow(env, w->crow_col, live) ||
        !regrow(env, w->crow_val, live))
      return kOutOfMemory;
    w->compressed_entries = live;
  }
  std::int64_t at = 0;
  for (int i = 0; i < m; ++i) w->crow_len[i] = 0;
  for (int j = 0; j < n; ++j) {
    w->ccol_start[j] = at;
    if (w->col_len[j] >= 0)
      for (const MatrixNode* q = w->col_head[j]; q; q = q->next_in_col) {
        if (q->col < 0 || w->row_len[q->row] < 0) continue;
        w->ccol_row[at] = q->row;
        w->ccol_val[at++] = q->value;
        ++w->crow_len[q->row];
      }
    w->ccol_len[j] = static_cast<int>(at - w->ccol_start[j]);
  }
  w->ccol_start[n] = at;
  std::int64_t r = 0;
  for (int i = 0; i < m; ++i) {
    w->crow_start[i] = r;
    r += w->crow_len[i];
    w->crow_len[i] = 0;
  }
  w->crow_start[m] = r;
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = w->ccol_start[j]; p < w->ccol_start[j] + w->ccol_len[j]; ++p) {
      const int i = w->ccol_row[p];
      const std::int64_t q = w->crow_start[i] + w->crow_len[i]++;
      w->crow_col[q] = j;
      w->crow_val[q] = w->ccol_val[p];
    }
  // Every node back onto the free list; the lists are gone.
  for (int j = 0; j < n; ++j) {
    MatrixNode* q = w->col_head[j];
    while (q) {
      MatrixNode* next = q->next_in_col;
      q->next_in_row = nullptr;
      q->next_in_col = w->free_head;
      w->free_head = q;
      ++w->free_count;
      q = next;
    }
    w->col_head[j] = nullptr;
  }
  for (int i = 0; i < m; ++i) w->row_head[i] = nullptr;
  w->nnz = live;
  lpprecs_charge(w, 6.0 * static_cast<double>(live) + n + m);
  return 0;
}

int lpprecs_aggregate_rounds(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  if (!w->compressed_only || !w->row_head || !w->col_head) return 0;
  if (int rc = lpprecs_build_lists(env, w); rc != 0) {
    // Whatever was linked goes back; the compressed form was not touched.
    w->compressed_only = 0;
    const int rc2 = lpprecs_build_compressed(env, w);
    w->compressed_only = 1;
    return rc2 != 0 ? rc2 : rc;
  }
  w->compressed_only = 0;
  const bool stop_test = param_int<param_row("Presolve")>(env) < 2 && w->matrix_class == 4;
  int code = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    if ((code = preputil_progress_log(env, w)) != 0) break;
    const int rows_before = w->removed_rows, cols_before = w->removed_cols;
    if ((code = lpprep_aggregate(w, env, nullptr, meter)) != 0) break;
    if (w->removed_cols == cols_before) break;
    if (stop_test && w->removed_rows - rows_before < 0.1 * w->num_rows) break;
  }
  const int rc = lpprecs_build_compressed(env, w);
  w->compressed_only = 1;
  if (rc != 0) return rc;
  lpprecs_compute_activities(w, env, 0, nullptr);
  return code;
}
