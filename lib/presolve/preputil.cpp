// The working model's storage: one table of per-column arrays and one of per-row
// arrays (walked by creation, growth and freeing alike), the node pool, SOS and
// quadratic-row growth, the dimension scratch and freeing.
#include "presolve/preputil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "model/marray.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Also returned by the column and row growth when the new capacity would not fit in an int.
constexpr int kOutOfMemory = 10001;

// Visits every per-column array: f(pointer, extra entries, required).
// Optional arrays are grown only when present; vtype is created by growth.
template <class F>
void for_each_col_array(PresolveWork* w, F&& f) {
  // The callback receives the pointer by reference, so a resize updates the model itself. An array
  // listed here is created, grown and freed together with the others; one left out would stay at
  // its old size.
  f(w->col_head, 0, true);
  f(w->col_len, 0, true);
  f(w->col_flags, 0, true);
  f(w->col_scratch, 0, true);
  f(w->obj, 0, true);
  f(w->lb, 0, true);
  f(w->ub, 0, true);
  f(w->vtype, 0, true);
  f(w->col_scratch_flags, 0, true);
  f(w->col_scratch2, 0, true);
  f(w->col_min_scale, 0, true);
  f(w->col_max_scale, 0, true);
  f(w->q_diag, 0, false);
  f(w->q_len, 0, false);
  // The extra entry holds the end of the last column's slice, since init_columns writes q_begin[j
  // + 1] for every new column j.
  f(w->q_begin, 1, false);
  f(w->pwl_begin, 0, false);
  f(w->pwl_count, 0, false);
  f(w->restart_colvec, 0, false);
  f(w->restart_x[0], 0, false);
  f(w->restart_x[1], 0, false);
}

// Same scheme for the rows. Each of these arrays is required, so the callbacks ignore the third
// argument.
template <class F>
void for_each_row_array(PresolveWork* w, F&& f) {
  f(w->row_head, 0, true);
  f(w->row_len, 0, true);
  f(w->row_max_inf, 0, true);
  f(w->row_min_inf, 0, true);
  f(w->row_max_act, 0, true);
  f(w->row_min_act, 0, true);
  f(w->rhs, 0, true);
  f(w->sense, 0, true);
  f(w->row_scratch2, 2, true);
  f(w->row_scratch, 0, true);
}

// These arrays do not exist until the first set is added, and the begin array has one extra entry
// for the end of the last set.
template <class F>
void for_each_sos_array(PresolveWork* w, F&& f) {
  f(w->sos_type, 0);
  f(w->sos_begin, 1);
  f(w->sos_end, 0);
}

// Both begin arrays carry one extra entry, because adding row i also writes begin[i + 1].
template <class F>
void for_each_qrow_array(PresolveWork* w, F&& f) {
  f(w->qrow_lin_begin, 1);
  f(w->qrow_lin_end, 0);
  f(w->qrow_quad_begin, 1);
  f(w->qrow_quad_end, 0);
  f(w->qrow_sense, 0);
  f(w->qrow_rhs, 0);
  f(w->qrow_origin, 0);
}

// int_zero and dbl_zero are the two arrays whose new part preputil_grow_dim_scratch clears; the
// others come back with undefined new entries.
template <class F>
void for_each_dim_array(DimScratch& d, F&& f) {
  f(d.int_a, 2);
  f(d.int_b, 1);
  f(d.dbl_a, 2);
  f(d.dbl_b, 0);
  f(d.int_zero, 0);
  f(d.dbl_zero, 0);
  f(d.int_c, 0);
}

double inf_bound(SolverEnv* env) { return param_dbl<param_row("QUOR_PAR_INFBOUND")>(env); }

// wide_scratch is indexed by rows and by columns, so it must cover the larger of both. With 10
// rows and 10 columns it has 11 entries, with 20 rows and 10 columns it has 20.
std::int64_t wide_len(int row_cap, int col_cap) { return std::max<std::int64_t>(row_cap, col_cap + 1); }

// The dimension scratch is shared by columns, rows, SOS and quadratic rows, so it has to fit the
// largest of the four capacities.
int max_capacity(const PresolveWork* w) {
  return std::max({w->row_capacity, w->col_capacity, w->sos_capacity, w->quad_row_capacity, 0});
}

// Grows wide_scratch from old_len to new_len entries, zeroing the new part.
bool grow_wide(SolverEnv* env, PresolveWork* w, std::int64_t old_len, std::int64_t new_len) {
  // Growing the smaller dimension may leave the needed length unchanged, which counts as success.
  if (new_len <= old_len) return true;
  if (!marray_resize_raw(env, w->wide_scratch, new_len)) return false;
  std::memset(w->wide_scratch + old_len, 0, static_cast<std::size_t>(new_len - old_len) * 8);
  return true;
}

// Gives columns from..to-1 their defaults: continuous, zero cost, bounds [0, inf], no entries. The
// arrays must already have room for index to - 1. Optional arrays are filled only when present.
void init_columns(SolverEnv* env, PresolveWork* w, int from, int to) {
  const double inf = inf_bound(env);
  // New columns get empty slices placed at the end of the last existing one. If column from - 1
  // begins at 40 and has length 3, every new q_begin is 43.
  const int q_end = (w->q_begin && from > 0) ? w->q_begin[from - 1] + w->q_len[from - 1] : 0;
  // The loop below writes only q_begin[j + 1], so the first new column's own start has to be set
  // here.
  if (w->q_begin) w->q_begin[from] = q_end;
  const int pwl_end = (w->pwl_begin && from > 0) ? w->pwl_begin[from - 1] + w->pwl_count[from - 1] : 0;
  for (int j = from; j < to; ++j) {
    w->col_head[j] = nullptr;
    w->col_len[j] = 0;
    w->col_flags[j] = 0;
    w->col_scratch[j] = 0;
    w->obj[j] = 0.0;
    w->lb[j] = 0.0;
    w->ub[j] = inf;
    if (w->vtype) w->vtype[j] = 'C';
    w->col_scratch_flags[j] = 0;
    w->col_scratch2[j] = 0;
    w->col_min_scale[j] = 1.0;
    w->col_max_scale[j] = 1.0;
    // This array is shared with the rows, so adding columns also clears the entries that rows of
    // the same index use; it must hold nothing of value across a call. init_rows does the same.
    w->wide_scratch[j] = 0;
    if (w->q_diag) w->q_diag[j] = 0.0;
    if (w->q_len) w->q_len[j] = 0;
    if (w->q_begin) w->q_begin[j + 1] = q_end;
    if (w->pwl_begin) {
      w->pwl_begin[j] = pwl_end;
      w->pwl_count[j] = 0;
    }
    if (w->restart_colvec) w->restart_colvec[j] = 0;
    for (double* x : w->restart_x)
      if (x) x[j] = 0.0;
  }
}

// New rows start as empty '<' rows with right-hand side 0, so both activity bounds and both
// infinity counts are exactly zero until entries are added.
void init_rows(PresolveWork* w, int from, int to) {
  for (int i = from; i < to; ++i) {
    w->row_head[i] = nullptr;
    w->row_len[i] = 0;
    w->row_max_inf[i] = 0;
    w->row_min_inf[i] = 0;
    w->row_max_act[i] = 0.0;
    w->row_min_act[i] = 0.0;
    w->rhs[i] = 0.0;
    w->sense[i] = '<';
    w->row_scratch2[i] = 0;
    w->row_scratch[i] = 0;
    w->wide_scratch[i] = 0;
  }
}

}  // namespace

void prepwork_add_work(PresolveWork* w, double units) {
  // The weight is applied here, so callers pass plain operation counts. Without a counter nothing
  // is charged.
  if (w->work_counter) w->work_counter->work += units * w->work_weight;
}

double prepwork_weight(std::int64_t nnz) {
  // Work limits scale with the model beyond a hundred thousand entries.
  if (nnz <= 100000) return 1.0;
  // The factor joins the flat part without a jump: just above 100000 entries log10(10) gives 1, a
  // million entries give sqrt(2), about 1.41, and a hundred million give 2.
  return std::sqrt(std::log10(static_cast<double>(nnz) / 1e4));
}

int preputil_grow_dim_scratch(SolverEnv* env, PresolveWork* w, std::int64_t d) {
  // The arrays cover every capacity stored so far; callers grow them before they store
  // a new capacity, so the allocated dimension is the test.
  const std::int64_t c = w->dim.dim;
  // Scratch never shrinks, and a smaller request costs nothing.
  if (d <= c) return 0;
  bool ok = true;
  for_each_dim_array(w->dim, [&](auto*& p, int extra) {
    if (ok && !marray_resize_raw(env, p, d + extra)) ok = false;
  });
  if (!ok) return kOutOfMemory;
  // Only the part past the old dimension is cleared; existing entries keep what they hold.
  std::memset(w->dim.int_zero + c, 0, static_cast<std::size_t>(d - c) * sizeof(int));
  std::memset(w->dim.dbl_zero + c, 0, static_cast<std::size_t>(d - c) * sizeof(double));
  // Stored last, so after a failed resize the old dimension still stands and a later call tries
  // every array again.
  w->dim.dim = d;
  return 0;
}

// Builds a model of empty rows and columns with node storage reserved for node_count entries. The
// caller gets either a complete model or a null pointer with the out-of-memory code; partial
// models are freed here.
int preputil_create_working_model(SolverEnv* env, int num_rows, int num_cols, std::int64_t node_count,
                                  std::int64_t pool_chunk, int with_vtype, PresolveWork** out) {
  *out = nullptr;
  // The zeroed block makes every pointer null, which marks optional arrays as absent and lets the
  // cleanup run on a half-built model.
  auto* w = static_cast<PresolveWork*>(malloc_calloc(env, 1, sizeof(PresolveWork)));
  if (!w) return kOutOfMemory;
  // At least one slot is kept even for an empty model, so no array has zero length and doubling
  // the capacity can make progress.
  w->row_capacity = std::max(num_rows, 1);
  w->col_capacity = std::max(num_cols, 1);
  w->pass_limit = param_int<param_row("QUOR_PAR_PRELIMIT")>(env);
  w->work_budget = 1e100;
  w->work_weight = 1.0;
  // Zero would be a valid index, so these fields must be set explicitly to -1.
  w->bad_col = w->bad_col2 = w->bad_row = w->bad_row2 = w->bad_sos = -1;
  w->obj_cutoff = 1e100;
  bool ok = true;
  for_each_col_array(w, [&](auto*& p, int extra, bool required) {
    using T = std::remove_reference_t<decltype(*p)>;
    // Optional arrays stay null here; growth later resizes them only if something else has created
    // them.
    if (!ok || !required) return;
    if constexpr (std::is_same_v<T, char>) {
      if (!with_vtype) return;  // the LP presolve has no column types
    }
    if (!marray_resize_raw(env, p, w->col_capacity + extra)) ok = false;
    else std::memset(static_cast<void*>(p), 0, sizeof(T) * (w->col_capacity + extra));
  });
  for_each_row_array(w, [&](auto*& p, int extra, bool) {
    using T = std::remove_reference_t<decltype(*p)>;
    if (!ok) return;
    if (!marray_resize_raw(env, p, w->row_capacity + extra)) ok = false;
    else std::memset(static_cast<void*>(p), 0, sizeof(T) * (w->row_capacity + extra));
  });
  const std::int64_t wide = wide_len(w->row_capacity, w->col_capacity);
  if (ok) ok = grow_wide(env, w, 0, wide);
  if (ok && node_count > 0) {
    // The nodes are left uninitialised. They are handed out in order from fresh_next to fresh_end,
    // and preputil_add_nonzero fills in every field it needs.
    w->nodes = static_cast<MatrixNode*>(malloc_alloc(env, static_cast<std::size_t>(node_count) * sizeof(MatrixNode)));
    ok = w->nodes != nullptr;
    if (ok) {
      w->node_block_len = node_count;
      w->fresh_next = w->nodes;
      w->fresh_end = w->nodes + node_count;
      w->free_count = node_count;
      w->free_at_compaction = node_count;
    }
  }
  // Must cover the capacities set above, since later growth checks only the allocated dimension.
  if (ok) ok = preputil_grow_dim_scratch(env, w, max_capacity(w)) == 0;
  w->pool_chunk = pool_chunk;
  if (ok) ok = preplog_create_pool(env, pool_chunk, &w->pool) == 0;
  if (!ok) {
    preputil_free_working_model(env, &w);
    return kOutOfMemory;
  }
  w->num_rows = num_rows;
  w->num_cols = num_cols;
  w->orig_rows = num_rows;
  w->orig_cols = num_cols;
  // The defaults that are not zero, such as upper bounds, scales and senses, still have to be
  // written over the cleared arrays.
  init_columns(env, w, 0, num_cols);
  init_rows(w, 0, num_rows);
  if (prepmark_create(&w->marks, env, w) != 0) {
    preputil_free_working_model(env, &w);
    return kOutOfMemory;
  }
  *out = w;
  return 0;
}

// Frees only the blocks added by preputil_grow_node_pool. The first block, w->nodes, is separate
// and is released by the caller below. Nodes in these blocks may still be linked into rows and
// columns, so the lists are unusable afterwards.
void preputil_free_node_pool(SolverEnv* env, PresolveWork* w) {
  while (w->node_blocks) {
    // Read the successor first, because the link itself is freed before the list head moves on.
    NodeBlockLink* next = w->node_blocks->next;
    malloc_free(env, w->node_blocks->block);
    malloc_free(env, w->node_blocks);
    w->node_blocks = next;
  }
}

// Also serves as the cleanup of a failed creation, so it has to cope with arrays that were never
// allocated. A null handle or null model is ignored.
void preputil_free_working_model(SolverEnv* env, PresolveWork** handle) {
  if (!handle || !*handle) return;
  PresolveWork* w = *handle;
  prepmark_free(&w->marks, env);
  for_each_col_array(w, [&](auto*& p, int, bool) { marray_free(env, p); });
  for_each_row_array(w, [&](auto*& p, int, bool) { marray_free(env, p); });
  for_each_sos_array(w, [&](auto*& p, int) { marray_free(env, p); });
  for_each_qrow_array(w, [&](auto*& p, int) { marray_free(env, p); });
  for_each_dim_array(w->dim, [&](auto*& p, int) { marray_free(env, p); });
  marray_free(env, w->crow_start);
  marray_free(env, w->crow_len);
  marray_free(env, w->crow_col);
  marray_free(env, w->crow_val);
  marray_free(env, w->ccol_start);
  marray_free(env, w->ccol_len);
  marray_free(env, w->ccol_row);
  marray_free(env, w->ccol_val);
  marray_free(env, w->wide_scratch);
  marray_free(env, w->sos_member);
  marray_free(env, w->semicont_cols);
  marray_free(env, w->semicont_threshold);
  marray_free(env, w->negated_cols);
  marray_free(env, w->q_index);
  marray_free(env, w->q_value);
  marray_free(env, w->qrow_lin_col);
  marray_free(env, w->qrow_lin_val);
  marray_free(env, w->qrow_quad_col1);
  marray_free(env, w->qrow_quad_col2);
  marray_free(env, w->qrow_quad_val);
  marray_free(env, w->pwl_slope);
  marray_free(env, w->pwl_intercept);
  marray_free(env, w->pwl_start);
  marray_free(env, w->parallel_row);
  marray_free(env, w->parallel_rhs);
  preplog_free_pool(env, &w->pool);
  w->stack_head = nullptr;
  marray_free(env, w->nodes);
  preputil_free_node_pool(env, w);
  malloc_free(env, w);
}

int preputil_grow_node_pool(SolverEnv* env, PresolveWork* w, std::int64_t count) {
  // A non-empty free list is left alone, so a call adds at most one block and only when the list
  // has run out.
  if (w->free_head) return 0;
  auto* block = static_cast<MatrixNode*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(MatrixNode)));
  if (!block) return kOutOfMemory;
  // Both allocations come before any change to the model, so a failure leaves the pool as it was.
  auto* link = static_cast<NodeBlockLink*>(malloc_alloc(env, sizeof(NodeBlockLink)));
  if (!link) {
    malloc_free(env, block);
    return kOutOfMemory;
  }
  // The free list is threaded through next_in_col. For count 3 the block becomes 0, 1, 2, null,
  // and col = -1 marks each node as unused.
  for (std::int64_t k = 0; k < count; ++k) {
    block[k].col = -1;
    block[k].next_in_row = nullptr;
    block[k].next_in_col = k + 1 < count ? &block[k + 1] : nullptr;
  }
  link->block = block;
  link->next = w->node_blocks;
  w->node_blocks = link;
  w->free_head = block;
  w->free_count += count;
  return 0;
}

// Appends n default columns, growing storage if needed. Any growth can move the arrays, so
// pointers into them taken before the call must not be used afterwards.
int preputil_add_columns(SolverEnv* env, PresolveWork* w, int n) {
  if (n <= 0) return 0;
  const int c = w->num_cols;
  const std::int64_t need = static_cast<std::int64_t>(c) + n;
  if (need > w->col_capacity) {
    // Doubling keeps repeated small additions cheap. With capacity 100 and 100 columns, adding 30
    // gives capacity 200, while adding 150 gives 250.
    const std::int64_t cap = std::max<std::int64_t>(2LL * w->col_capacity, need);
    if (cap > INT32_MAX) return kOutOfMemory;
    const bool had_vtype = w->vtype != nullptr;
    // The old length is computed from the stored capacities, so this relies on col_capacity still
    // having its old value.
    bool ok = grow_wide(env, w, wide_len(w->row_capacity, w->col_capacity), wide_len(w->row_capacity, static_cast<int>(cap)));
    for_each_col_array(w, [&](auto*& p, int extra, bool required) {
      // vtype counts as required, so this is where a model created without column types receives
      // them.
      if (ok && (required || p) && !marray_resize_raw(env, p, cap + extra)) ok = false;
    });
    // A working model of the LP presolve has no column types until one is appended.
    if (!had_vtype && w->vtype) std::memset(w->vtype, 'C', static_cast<std::size_t>(c));
    if (ok) ok = preputil_grow_dim_scratch(env, w, cap) == 0;
    if (!ok) return kOutOfMemory;
    // Stored only after every array has grown, so a failed call never claims room that is missing.
    w->col_capacity = static_cast<int>(cap);
  } else if (!w->vtype) {
    if (!marray_resize_raw(env, w->vtype, w->col_capacity)) return kOutOfMemory;
    // Covers the existing columns only; init_columns sets the type of the new ones.
    std::memset(w->vtype, 'C', static_cast<std::size_t>(c));
  }
  init_columns(env, w, c, c + n);
  // The count moves only once the marks cover the new columns, so a failure leaves it.
  if (int rc = prepmark_add_columns(w->marks, env, n); rc != 0) return rc;
  w->num_cols = c + n;
  return 0;
}

// Row counterpart of preputil_add_columns, with the same order: grow, store the capacity, set
// defaults, extend the marks, then raise the count.
int preputil_add_rows(SolverEnv* env, PresolveWork* w, int n) {
  if (n <= 0) return 0;
  const int r = w->num_rows;
  const std::int64_t need = static_cast<std::int64_t>(r) + n;
  if (need > w->row_capacity) {
    const std::int64_t cap = std::max<std::int64_t>(2LL * w->row_capacity, need);
    if (cap > INT32_MAX) return kOutOfMemory;
    bool ok = grow_wide(env, w, wide_len(w->row_capacity, w->col_capacity), wide_len(static_cast<int>(cap), w->col_capacity));
    for_each_row_array(w, [&](auto*& p, int extra, bool) {
      if (ok && !marray_resize_raw(env, p, cap + extra)) ok = false;
    });
    if (ok) ok = preputil_grow_dim_scratch(env, w, cap) == 0;
    if (!ok) return kOutOfMemory;
    w->row_capacity = static_cast<int>(cap);
  }
  init_rows(w, r, r + n);
  if (int rc = prepmark_add_rows(w->marks, env, n); rc != 0) return rc;
  w->num_rows = r + n;
  return 0;
}

// Takes a node from the free list, then from the untouched part of the first block, then from a
// new block. The entry goes to the front of its column and row lists, so list order is the reverse
// of insertion. No search for an existing entry at the same position is made; a duplicate would
// become a second node.
int preputil_add_nonzero(SolverEnv* env, PresolveWork* w, int row, int col, MatrixNode** node_out,
                         double value) {
  MatrixNode* node = w->free_head;
  if (node) {
    w->free_head = node->next_in_col;
  } else if (w->fresh_next != w->fresh_end) {
    node = w->fresh_next++;
  } else {
    // The only step that can fail, and it comes before any list or count is changed.
    if (int rc = preputil_grow_node_pool(env, w, std::max(kNodeGrowthMin, w->num_rows)); rc != 0) return rc;
    node = w->free_head;
    w->free_head = node->next_in_col;
  }
  --w->free_count;
  ++w->nnz;
  node->value = value;
  node->row = row;
  node->col = col;
  node->next_in_col = w->col_head[col];
  w->col_head[col] = node;
  node->next_in_row = w->row_head[row];
  w->row_head[row] = node;
  ++w->col_len[col];
  ++w->row_len[row];
  if (node_out) *node_out = node;
  return 0;
}

// Deletion is lazy: the node stays linked in both lists with col = -1, so code walking a row or
// column must skip such nodes. The lengths drop at once, while nnz and free_count are not touched
// here. Deleting the same node twice has no further effect.
void preputil_delete_entry(PresolveWork* w, MatrixNode* node) {
  if (node->col < 0) return;
  --w->col_len[node->col];
  --w->row_len[node->row];
  node->col = -1;
}

// Appends n sets; set i owns members[offsets[i]] up to but not including members[offsets[i + 1]],
// so offsets needs n + 1 entries.
int preputil_add_sos(SolverEnv* env, PresolveWork* w, int n, const int* types, const int* offsets,
                     const int* members) {
  if (n <= 0) return 0;
  const int s0 = w->num_sos;
  // Position in sos_member where the new members start. If this is 7 and offsets are 0, 3, 5, the
  // new sets occupy 7 to 9 and 10 to 11, and the closing entry becomes 12.
  const int p = s0 > 0 ? w->sos_begin[s0] : 0;
  const std::int64_t need = static_cast<std::int64_t>(s0) + n;
  if (need > w->sos_capacity) {
    const std::int64_t cap = std::max<std::int64_t>(2LL * w->sos_capacity, need);
    const bool fresh = w->sos_begin == nullptr;
    bool ok = true;
    for_each_sos_array(w, [&](auto*& q, int extra) {
      if (ok && !marray_resize_raw(env, q, cap + extra)) ok = false;
    });
    if (ok && fresh) w->sos_begin[0] = 0;
    if (ok) ok = preputil_grow_dim_scratch(env, w, cap) == 0;
    if (!ok) return kOutOfMemory;
    w->sos_capacity = static_cast<int>(cap);
  }
  // Member storage grows separately from the set arrays, since its size depends on the set lengths
  // and not on their number.
  const std::int64_t member_need = static_cast<std::int64_t>(p) + offsets[n];
  if (member_need > w->sos_member_capacity) {
    const std::int64_t cap = std::max<std::int64_t>(2LL * w->sos_member_capacity, member_need);
    if (!marray_resize_raw(env, w->sos_member, cap)) return kOutOfMemory;
    w->sos_member_capacity = static_cast<int>(cap);
  }
  for (int i = 0; i < n; ++i) {
    w->sos_type[s0 + i] = types[i];
    w->sos_begin[s0 + i] = p + offsets[i];
    w->sos_end[s0 + i] = p + offsets[i + 1];
  }
  w->sos_begin[s0 + n] = p + offsets[n];
  if (offsets[n] > 0) std::memcpy(w->sos_member + p, members, sizeof(int) * static_cast<std::size_t>(offsets[n]));
  w->num_sos = s0 + n;
  // Runs after the set arrays and members are stored, because the marking reads them to find the
  // columns to flag.
  preputil_mark_sos_members(w, s0, s0 + n, w->work_counter);
  return 0;
}

namespace {
// Sets or clears the column flags for sets first..end-1. Sets with a type of zero or less are
// passed over, type 1 uses kColSos1 and any other positive type uses kColSos2.
void set_sos_flags(PresolveWork* w, int first, int end, WorkTimer* timer, bool set) {
  double work = 0.0;
  for (int s = first; s < end; ++s) {
    work += 3.0;
    if (w->sos_type[s] <= 0) continue;
    const std::uint32_t bit = w->sos_type[s] == 1 ? kColSos1 : kColSos2;
    for (int k = w->sos_begin[s]; k < w->sos_end[s]; ++k) {
      const int j = w->sos_member[k];
      if (set) w->col_flags[j] |= bit;
      else w->col_flags[j] &= ~(kColSos1 | kColSos2);
    }
    work += 2.0 * (w->sos_end[s] - w->sos_begin[s]);
  }
  if (timer) timer->work += work * w->work_weight;
}
}  // namespace

void preputil_mark_sos_members(PresolveWork* w, int first, int end, WorkTimer* timer) {
  set_sos_flags(w, first, end, timer, true);
}

void preputil_clear_sos_members(PresolveWork* w, int first, int end, WorkTimer* timer) {
  set_sos_flags(w, first, end, timer, false);
}

// Appends n empty quadratic rows with sense '<', right-hand side 0 and origin -1. Their linear and
// quadratic terms are not stored here.
int preputil_add_general_rows(SolverEnv* env, PresolveWork* w, int n) {
  if (n <= 0) return 0;
  const int q0 = w->num_quad_rows;
  const std::int64_t need = static_cast<std::int64_t>(q0) + n;
  if (need > w->quad_row_capacity) {
    const std::int64_t cap = std::max<std::int64_t>(2LL * w->quad_row_capacity, need);
    const bool fresh = w->qrow_lin_begin == nullptr;
    bool ok = true;
    for_each_qrow_array(w, [&](auto*& q, int extra) {
      if (ok && !marray_resize_raw(env, q, cap + extra)) ok = false;
    });
    // Resizing does not clear memory, and the loop below reads the begin entry of the first row,
    // so a new table needs its starting zero.
    if (ok && fresh) w->qrow_lin_begin[0] = w->qrow_quad_begin[0] = 0;
    if (ok) ok = preputil_grow_dim_scratch(env, w, cap) == 0;
    if (!ok) return kOutOfMemory;
    w->quad_row_capacity = static_cast<int>(cap);
  }
  for (int i = q0; i < q0 + n; ++i) {
    // Each row's start is the end written by the row before it, so the loop must run upwards. If
    // the first new row begins at 12, all new rows begin and end at 12.
    w->qrow_lin_end[i] = w->qrow_lin_begin[i + 1] = w->qrow_lin_begin[i];
    w->qrow_quad_end[i] = w->qrow_quad_begin[i + 1] = w->qrow_quad_begin[i];
    w->qrow_sense[i] = '<';
    w->qrow_rhs[i] = 0.0;
    w->qrow_origin[i] = -1;
  }
  w->num_quad_rows = q0 + n;
  w->has_quad_rows = 1;
  return 0;
}
