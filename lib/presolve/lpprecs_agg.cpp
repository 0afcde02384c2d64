// Aggregation rounds of the LP presolve: the aggregator works on entry lists, so the
// compressed form is turned into lists, the aggregator runs for up to five rounds with
// the gaps refreshed after each, and the compressed form is rebuilt from the lists.
#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preputil.h"
#include "presolve/prepmark.h"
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

namespace {

// Magnitudes below this count as zero in the chain: coefficients, sums, right-hand sides.
constexpr double kChainZero = 1e-10;
// Bounds at or beyond this are infinite for the chain's free-column test.
constexpr double kChainInf = 1e30;

// The chain of a model whose rows are all x-free equalities with rhs 0, one column more
// than rows: per row the column it expresses, in the order found; multipliers g with
// x_j = g_j x_K.
struct Chain {
  PresolveWork* w;
  int* count;             // per row: columns not yet expressed
  unsigned char* used;    // per row
  unsigned char* done;    // per column: expressed
  double* g;              // per column
  int* order;             // rows in the order they join (the list E)
  int* expresses;         // per position of order: the column its row expresses
  int n_order = 0, n_walked = 0;
  int K = -1;

  // Column x is now expressed: its other rows lose one free column; a row left with two
  // joins the list. false when a row of x has fewer than three (give up).
  bool expressed(int x, bool give_up) {
    done[x] = 1;
    bool ok = true;
    lpprecs_for_col(w, x, [&](std::int64_t, int r, double) {
      if (!ok || used[r]) return;
      if (count[r] < 3) {
        ok = false;
        return;
      }
      if (--count[r] == 2) order[n_order++] = r;
    });
    return ok || !give_up;
  }

  // Walks the list; true when every live row expresses one column.
  bool walk() {
    const int first = order[0];
    int p = -1, q = -1;
    double ap = 0, aq = 0;
    lpprecs_for_row(w, first, [&](std::int64_t, int k, double a) {
      if (p < 0) p = k, ap = a;
      else q = k, aq = a;
    });
    if (q < 0 || std::fabs(ap) < kChainZero || std::fabs(aq) < kChainZero) return false;
    const bool p_expressed = w->col_len[p] < w->col_len[q];
    const int e = p_expressed ? p : q;
    K = p_expressed ? q : p;
    g[e] = -(p_expressed ? aq : ap) / (p_expressed ? ap : aq);
    used[first] = 1;
    expresses[0] = e;
    if (!expressed(e, true)) return false;
    for (n_walked = 1; n_walked < n_order; ++n_walked) {
      const int r = order[n_walked];
      if (count[r] != 2) break;
      double S = 0, ax = 0;
      int x = -1;
      bool two = false;
      lpprecs_for_row(w, r, [&](std::int64_t, int k, double a) {
        if (k == K) S += a;
        else if (done[k]) S += a * g[k];
        else if (x < 0) x = k, ax = a;
        else two = true;
      });
      if (two) return false;
      if (x < 0 || std::fabs(S) < kChainZero || std::fabs(ax) < kChainZero) break;
      g[x] = -S / ax;
      used[r] = 1;
      expresses[n_walked] = x;
      expressed(x, false);
    }
    if (n_walked != n_order) return false;
    for (int r = 0; r < w->num_rows; ++r)
      if (w->row_len[r] >= 0 && !used[r]) return false;
    return true;
  }

  double factor(int j) const { return j == K ? 1.0 : (done[j] ? g[j] : 0.0); }
  bool in_chain(int j) const { return j == K || done[j]; }
};

}  // namespace

int lpprecs_chain_aggregate(PresolveWork* w, SolverEnv* env) {
  const int m = w->num_rows, n = w->num_cols;
  if (!w->compressed_only || n != m + 1 || m <= 1 || w->num_pwl_cols > 0) return 0;
  if (w->q_diag)
    for (int j = 0; j < n; ++j)
      if (w->q_diag[j] != 0 || (w->q_len && w->q_len[j] > 0)) return 0;
  int live_cols = 0, live_rows = 0, first = -1;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    ++live_cols;
    if (w->col_len[j] > 0 && (w->lb[j] > -kChainInf || w->ub[j] < kChainInf)) return 0;
  }
  for (int r = 0; r < m; ++r) {
    if (w->row_len[r] < 0) continue;
    ++live_rows;
    if (w->row_len[r] > 0 && (w->sense[r] != '=' || std::fabs(w->rhs[r]) > kChainZero || w->row_len[r] < 2)) return 0;
    if (w->row_len[r] == 2 && first < 0) first = r;
  }
  if (live_cols != live_rows + 1 || first < 0) return 0;
  EnvBuffer<int> count, order, expresses;
  EnvBuffer<unsigned char> used, done;
  EnvBuffer<double> g;
  const std::size_t rows = static_cast<std::size_t>(m) + 1, cols = static_cast<std::size_t>(n) + 1;
  if (!count.alloc_zeroed(env, rows) || !order.alloc_zeroed(env, rows) || !expresses.alloc_zeroed(env, rows) ||
      !used.alloc_zeroed(env, rows) || !done.alloc_zeroed(env, cols) || !g.alloc_zeroed(env, cols))
    return kOutOfMemory;
  Chain c{w, count.data(), used.data(), done.data(), g.data(), order.data(), expresses.data()};
  for (int r = 0; r < m; ++r) {
    c.count[r] = std::max(0, w->row_len[r]);
    if (w->row_len[r] == 2 && r != first) c.order[c.n_order++] = r;
  }
  // The first row of length 2 starts the list, the other rows of length 2 follow.
  for (int k = c.n_order; k > 0; --k) c.order[k] = c.order[k - 1];
  c.order[0] = first;
  ++c.n_order;
  lpprecs_charge(w, static_cast<double>(w->nnz) + n + m);
  if (!c.walk()) return 0;
  // Every quadratic constraint must be over chain columns only, or it could not be
  // written in x_K alone.
  for (int q = 0; q < w->num_quad_rows; ++q) {
    for (int t = w->qrow_quad_begin[q]; t < w->qrow_quad_end[q]; ++t)
      if (!c.in_chain(w->qrow_quad_col1[t]) || !c.in_chain(w->qrow_quad_col2[t])) return 0;
    for (int t = w->qrow_lin_begin[q]; t < w->qrow_lin_end[q]; ++t)
      if (!c.in_chain(w->qrow_lin_col[t])) return 0;
  }
  const int K = c.K;
  // The first row becomes the single entry (K, 1): each record reads x = g_x x_K from it.
  const std::int64_t at = w->crow_start[first];
  w->crow_col[at] = K;
  w->crow_val[at] = 1.0;
  w->crow_len[first] = 1;
  for (int k = 0; k < c.n_order; ++k) {
    const int x = c.expresses[k];
    w->obj[K] += c.g[x] * w->obj[x];
    w->obj[x] = 0;
    w->col_len[x] = -3 - c.order[k];
    if (int rc = lpprecs_push_substitution(env, w, x, first, 1, 0.0, -1.0 / c.g[x]); rc != 0) return rc;
    w->col_flags[x] = 0;
  }
  w->col_len[K] = 0;
  w->ccol_len[K] = 0;
  for (int k = 0; k < c.n_order; ++k) w->row_len[c.order[k]] = -3 - c.expresses[k];
  // Each quadratic constraint in x_K alone: Q x_K^2 + L x_K.
  for (int q = 0; q < w->num_quad_rows; ++q) {
    double Q = 0, L = 0;
    for (int t = w->qrow_quad_begin[q]; t < w->qrow_quad_end[q]; ++t)
      Q += c.factor(w->qrow_quad_col1[t]) * c.factor(w->qrow_quad_col2[t]) * w->qrow_quad_val[t];
    for (int t = w->qrow_lin_begin[q]; t < w->qrow_lin_end[q]; ++t) L += c.factor(w->qrow_lin_col[t]) * w->qrow_lin_val[t];
    const int qb = w->qrow_quad_begin[q], lb = w->qrow_lin_begin[q];
    w->qrow_quad_end[q] = qb;
    if (std::fabs(Q) > kChainZero) {
      w->qrow_quad_col1[qb] = w->qrow_quad_col2[qb] = K;
      w->qrow_quad_val[qb] = Q;
      w->qrow_quad_end[q] = qb + 1;
      w->col_flags[K] |= kColQrowQuad;
    }
    w->qrow_lin_end[q] = lb;
    if (std::fabs(L) > kChainZero) {
      w->qrow_lin_col[lb] = K;
      w->qrow_lin_val[lb] = L;
      w->qrow_lin_end[q] = lb + 1;
      w->col_flags[K] |= kColQrowLin;
    }
  }
  prepmark_mark_column(w->marks, K);
  return 0;
}
