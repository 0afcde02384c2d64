// Reduction log: the pool, the record layout (header, payload and arrays in one pool
// block, each part 8-byte aligned), every pusher with its counters and work charge, and
// the release of the kept presolve state.
#include "presolve/preplog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/marray.h"
#include "model/model.h"
#include "presolve/prepwork.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;

// Payload size of each record type; a type missing here fails to build.
constexpr std::size_t kPayloadSize[kRecordTypes + 1] = {
    0,
    sizeof(RecFixed),
    sizeof(RecSubstituted),
    sizeof(RecRowDefined),
    sizeof(RecParallelCols),
    sizeof(RecDualHandover),
    sizeof(RecImpliedBound),
    sizeof(RecSingletonRow),
    sizeof(RecDualRatio),
    sizeof(RecAffineColumn),
    sizeof(RecSlackColumn),
    sizeof(RecFixedQuadratic),
    sizeof(RecSemicontSplit),
    sizeof(RecParallelRows),
    sizeof(RecIneqSlack),
    sizeof(RecQuadraticDef),
    sizeof(RecComplementary),
    sizeof(RecRowDefined),
    sizeof(RecClassAggregated),
    sizeof(RecForcingRow),
    sizeof(RecMergedColumns),
};
// Sizes left off the end of the table are zero-filled, and this finds them at compile time. The
// order is not checked, so the size of a new type must stand at the index of its constant.
constexpr bool payload_table_complete() {
  for (int t = 1; t <= kRecordTypes; ++t)
    if (kPayloadSize[t] == 0) return false;
  return true;
}
static_assert(payload_table_complete(), "every record type has a payload");

// Adding 7 and clearing the low three bits rounds up: 13 becomes 16, and 16 stays 16.
constexpr std::int64_t align8(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }

// One record being laid out: header, payload, then arrays carved in order.
class RecordBlock {
 public:
  // arrays_bytes: total of the arrays, each counted with align8.
  RecordBlock(SolverEnv* env, PresolveWork* w, int type, std::int64_t arrays_bytes) : w_(w) {
    // arrays_bytes has to match the later carve() calls, because carve() does not check how much
    // room is left.
    const std::int64_t head = align8(sizeof(ReductionRecord)) + align8(static_cast<std::int64_t>(kPayloadSize[type]));
    // A model without a pool is treated like a refused allocation; callers see ok() false and
    // return 10001.
    base_ = w->pool ? static_cast<char*>(preplog_pool_alloc(env, w->pool, head + arrays_bytes)) : nullptr;
    if (!base_) return;
    // Only the header and payload are cleared. Fields a pusher leaves alone are therefore zero or
    // null, but carved arrays have to be filled in full.
    std::memset(base_, 0, static_cast<std::size_t>(head));
    rec_ = reinterpret_cast<ReductionRecord*>(base_);
    rec_->type = type;
    rec_->payload = base_ + align8(sizeof(ReductionRecord));
    cursor_ = base_ + head;
  }
  bool ok() const { return base_ != nullptr; }
  template <class P>
  P* payload() const {
    // P must be the struct whose size the table lists for this record type, since nothing here
    // checks the cast.
    return static_cast<P*>(rec_->payload);
  }
  // Hands out the next n elements and moves on by the aligned size, so three ints take 16 bytes. A
  // negative n would move the cursor backwards, which is why pushers that take a length from the
  // model clamp it to zero first.
  template <class T>
  T* carve(std::int64_t n) {
    T* p = reinterpret_cast<T*>(cursor_);
    cursor_ += align8(n * static_cast<std::int64_t>(sizeof(T)));
    // An empty array is given as null and uses no space.
    return n > 0 ? p : nullptr;
  }
  // Makes the record visible by putting it at the head of the stack, so the newest record comes
  // first. A block that is not linked stays unused in the pool until the pool is freed.
  void link() {
    rec_->next = w_->stack_head;
    w_->stack_head = rec_;
  }

 private:
  PresolveWork* w_;
  char* base_ = nullptr;
  char* cursor_ = nullptr;
  ReductionRecord* rec_ = nullptr;
};

template <class T>
constexpr std::int64_t bytes(std::int64_t n) {
  // The same rounding as in carve(), so the reserved and the carved sizes agree array by array.
  return align8(n * static_cast<std::int64_t>(sizeof(T)));
}
// Index and value arrays are rounded separately: three entries take 16 + 24 = 40 bytes.
constexpr std::int64_t entry_bytes(std::int64_t n) { return bytes<int>(n) + bytes<double>(n); }

// A payload without arrays: fill it, link it.
template <class P, class F>
int push_plain(SolverEnv* env, PresolveWork* w, int type, F&& fill) {
  // The payload is filled before the link, and after a failed allocation the stack is unchanged.
  RecordBlock rb(env, w, type, 0);
  if (!rb.ok()) return kOutOfMemory;
  fill(*rb.payload<P>());
  rb.link();
  return 0;
}

// The order of the tests matters. With nearly equal bounds the value would also match a bound
// test, so -4 is decided first. For bounds 0 and 5 a value of 5 gives -2 and a value of 3 gives
// -3.
int fixed_status(const PresolveWork* w, int col, double value) {
  if (w->ub[col] - w->lb[col] < 1e-10) return -4;
  if (value <= w->lb[col]) return -1;
  if (value >= w->ub[col]) return -2;
  return -3;
}

// Widens the scale range of every kept column of a substitution of col.
void widen_scales(PresolveWork* w, int col, int count, const int* cols, const double* coefs) {
  for (int k = 0; k < count; ++k) {
    const int c = cols[k];
    // The copied row may still contain the substituted column itself, with coefficient -1; it must
    // not widen its own range.
    if (c == col) continue;
    const double f = std::fabs(coefs[k]);
    // A kept column inherits the range of col multiplied by the size of its coefficient. If col
    // has the range [1, 2] and the factor is 0.5, the minimum of c is at most 0.5 and its maximum
    // at least 1 afterwards.
    w->col_min_scale[c] = std::min(w->col_min_scale[c], f * w->col_min_scale[col]);
    w->col_max_scale[c] = std::max(w->col_max_scale[c], f * w->col_max_scale[col]);
  }
}

// Copies the live entries of a row list from first (at most count) as (col, -a / pivot).
int copy_row_entries(const MatrixNode* first, int count, double pivot, int* cols, double* coefs, double* walked) {
  // Solving the row for the pivot column negates and divides the other coefficients: in 2x + 4y =
  // 6 with pivot 2, y is stored with -2. Dead nodes are charged as walked but not stored, so the
  // returned count can be below the requested one, and callers keep the returned one.
  int c = 0;
  for (const MatrixNode* n = first; n && c < count; n = n->next_in_row) {
    *walked += 1.0;
    if (n->col < 0) continue;
    cols[c] = n->col;
    coefs[c] = -n->value / pivot;
    ++c;
  }
  return c;
}

// The live entries of a row, at most len, from whichever storage the working model keeps.
int copy_live_row(const PresolveWork* w, int row, int len, int* cols, double* coefs) {
  // len is the room carved by the caller, so both walks stop there. A negative column index marks
  // a dead entry in either storage.
  int c = 0;
  if (w->compressed_only) {
    for (std::int64_t q = w->crow_start[row]; q < w->crow_start[row] + w->crow_len[row] && c < len; ++q) {
      if (w->crow_col[q] < 0) continue;
      cols[c] = w->crow_col[q];
      coefs[c++] = w->crow_val[q];
    }
  } else {
    for (const MatrixNode* n = w->row_head[row]; n && c < len; n = n->next_in_row) {
      if (n->col < 0) continue;
      cols[c] = n->col;
      coefs[c++] = n->value;
    }
  }
  return c;
}

// Either array may be null, which here means that the model has no terms of that kind.
bool has_quadratic_objective(const PresolveWork* w, int col) {
  return (w->q_diag && w->q_diag[col] != 0.0) || (w->q_len && w->q_len[col] > 0);
}

}  // namespace

int preplog_create_pool(SolverEnv* env, std::int64_t chunk_size, ReductionPool** out) {
  *out = nullptr;
  auto* pool = static_cast<ReductionPool*>(malloc_calloc(env, 1, sizeof(ReductionPool)));
  if (!pool) return kOutOfMemory;
  // If the arena cannot be created the holder is released again; *out is then still null and the
  // caller has nothing to free.
  pool->arena = malloc_arena_create(env, chunk_size);
  if (!pool->arena) {
    malloc_free(env, pool);
    return kOutOfMemory;
  }
  *out = pool;
  return 0;
}

// Rounding the size keeps the length of every block a multiple of 8, which the aligned record
// layout builds on.
void* preplog_pool_alloc(SolverEnv* env, ReductionPool* pool, std::int64_t size) {
  return malloc_arena_alloc(env, pool->arena, align8(size));
}

void preplog_free_pool(SolverEnv* env, ReductionPool** pool) {
  if (!pool || !*pool) return;
  // The arena goes before the holder that points to it. All records live in the arena, so any
  // stack head that still refers to this pool is invalid afterwards.
  malloc_arena_free(env, &(*pool)->arena);
  malloc_free(env, *pool);
  *pool = nullptr;
}

void preputil_free_presolve_state(SolverEnv* env, PresolveState** slot) {
  if (!slot || !*slot) return;
  PresolveState* s = *slot;
  *slot = nullptr;  // cleared first, so a second release finds nothing
  preplog_free_pool(env, &s->pool);
  // The arrays are released one by one, so a new array owned by the state has to be added to this
  // list.
  for (void* p : {static_cast<void*>(s->row_map), static_cast<void*>(s->col_map),
                  static_cast<void*>(s->inv_col_map), static_cast<void*>(s->crush_map), static_cast<void*>(s->obj_crush_map),
                  static_cast<void*>(s->flat_types), static_cast<void*>(s->flat_payloads),
                  static_cast<void*>(s->chain_head), static_cast<void*>(s->chain_next),
                  static_cast<void*>(s->visit), static_cast<void*>(s->cut_idx), static_cast<void*>(s->cut_val),
                  static_cast<void*>(s->cut_aux)})
    malloc_free(env, p);
  malloc_free(env, s);
}

// For owners that hold the state as an untyped pointer. The typed overload clears only the local
// variable s, so the caller's slot has to be cleared here.
void preputil_free_presolve_state(SolverEnv* env, void** slot) {
  if (!slot || !*slot) return;
  PresolveState* s = static_cast<PresolveState*>(*slot);
  *slot = nullptr;  // cleared first, as above
  preputil_free_presolve_state(env, &s);
}

// Decides between the compact and the full record form: only a continuous model without quadratic
// rows gets the full form, which also stores costs and column entries. The pushers below ask this
// at every call, so the record's form field tells a reader which data it holds.
int preplog_dual_mode(const PresolveWork* w) { return !w->is_mip && !w->has_quad_rows; }

int preputil_push_fixed_column(SolverEnv* env, PresolveWork* w, int col, double value) {
  ++w->removed_cols;  // counted even when the record cannot be taken
  if (!preplog_dual_mode(w)) {
    return push_plain<RecFixed>(env, w, kRecFixed, [&](RecFixed& p) {
      p.form = kFormCompact;
      p.col = col;
      p.value = value;
    });
  }
  // A removed column may have a negative length; it gets a record without entries.
  const int len = std::max(0, w->col_len[col]);
  RecordBlock rb(env, w, kRecFixed, entry_bytes(len));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecFixed>();
  p->form = kFormFull;
  p->col = col;
  p->value = value;
  // Cost, bounds and entries are read from the working model as it is now, so this call has to
  // come before the caller changes the column.
  p->cost = w->obj[col];
  p->status = fixed_status(w, col, value);
  p->rows = rb.carve<int>(len);
  p->coefs = rb.carve<double>(len);
  double nodes = 0, entries = 0;
  if (w->compressed_only) {
    for (std::int64_t q = w->ccol_start[col]; q < w->ccol_start[col] + w->ccol_len[col]; ++q) {
      nodes += 1;
      // p->count starts at 0 from the cleared payload. The limit len protects the carved arrays
      // should the list hold more live entries than col_len says; the walk still goes on, so all
      // nodes are charged.
      if (w->ccol_row[q] < 0 || p->count >= len) continue;
      entries += 1;
      p->rows[p->count] = w->ccol_row[q];
      p->coefs[p->count++] = w->ccol_val[q];
    }
  } else {
    for (const MatrixNode* n = w->col_head[col]; n; n = n->next_in_col) {
      nodes += 1;
      // Column lists mark dead nodes through col as well, not through row.
      if (n->col < 0 || p->count >= len) continue;
      entries += 1;
      p->rows[p->count] = n->row;
      p->coefs[p->count++] = n->value;
    }
  }
  rb.link();
  // Ten nodes with seven live entries cost 20 + 28 = 48.
  prepwork_add_work(w, 2.0 * nodes + 4.0 * entries);
  return 0;
}

// Stores col = constant + sum of coefs[k] * cols[k], derived from the row that starts at first.
// The pivot must not be zero. It counts one column and one row as removed but leaves unlinking
// them to the caller.
int preputil_push_substitution_primal(SolverEnv* env, PresolveWork* w, int col, const MatrixNode* first, int count,
                                      double constant, double pivot) {
  count = std::max(0, count);
  RecordBlock rb(env, w, kRecSubstituted, entry_bytes(count));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecSubstituted>();
  p->form = kFormCompact;
  p->col = col;
  p->constant = constant;
  p->cols = rb.carve<int>(count);
  p->coefs = rb.carve<double>(count);
  double walked = 0;
  p->count = copy_row_entries(first, count, pivot, p->cols, p->coefs, &walked);
  // Uses the coefficients just recorded, so it has to follow the copy.
  widen_scales(w, col, p->count, p->cols, p->coefs);
  rb.link();
  // Counted after the allocation succeeded, unlike in the fixed-column pusher.
  ++w->removed_cols;
  ++w->removed_rows;
  prepwork_add_work(w, 5.0 * walked);
  return 0;
}

// Outside dual mode the compact record is enough, and status and row are dropped. In dual mode the
// record adds the pivot, the cost and, when status is 0, the column's entries in the other rows.
int preputil_push_column_substitution(SolverEnv* env, PresolveWork* w, int status, int col, int row,
                                      const MatrixNode* first, int count, double constant, double pivot) {
  if (!preplog_dual_mode(w)) return preputil_push_substitution_primal(env, w, col, first, count, constant, pivot);
  count = std::max(0, count);
  // Room for the column's other rows whether or not the caller deleted the pivot entry
  // already; the walk below skips the pivot row and keeps the count it found.
  const int other = status != 0 ? -status : 0;
  const int others = status != 0 ? 0 : std::max(0, w->col_len[col]);
  RecordBlock rb(env, w, kRecSubstituted, entry_bytes(count) + entry_bytes(others));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecSubstituted>();
  p->form = kFormFull;
  p->col = col;
  p->row = row;
  p->constant = constant;
  p->pivot = pivot;
  p->cost = w->obj[col];
  p->other = other;
  p->cols = rb.carve<int>(count);
  p->coefs = rb.carve<double>(count);
  p->other_rows = rb.carve<int>(others);
  p->other_vals = rb.carve<double>(others);
  double row_nodes = 0, col_nodes = 0;
  p->count = copy_row_entries(first, count, pivot, p->cols, p->coefs, &row_nodes);
  if (others > 0) {
    int c = 0;
    for (const MatrixNode* n = w->col_head[col]; n && c < others; n = n->next_in_col) {
      col_nodes += 1;
      // The entry in the pivot row is already held by pivot, so it is left out here.
      if (n->col < 0 || n->row == row) continue;
      p->other_rows[c] = n->row;
      p->other_vals[c++] = n->value;
    }
    // Replaces the reserved size by the entries really found. With the pivot entry still in the
    // list that is one fewer than col_len.
    p->other = c;
  }
  widen_scales(w, col, p->count, p->cols, p->coefs);
  rb.link();
  ++w->removed_cols;
  ++w->removed_rows;
  prepwork_add_work(w, 5.0 * row_nodes + 6.0 * col_nodes);
  return 0;
}

namespace {
// Stores x_j = value + a * x_k. The coefficient is taken as given, not negated or divided as in
// the row-based substitution. No counter is touched, which leaves the counting to each caller.
int push_affine(SolverEnv* env, PresolveWork* w, int j, int k, double a, double value, bool widen) {
  RecordBlock rb(env, w, kRecSubstituted, entry_bytes(1));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecSubstituted>();
  p->form = kFormCompact;
  p->col = j;
  p->constant = value;
  p->count = 1;
  p->cols = rb.carve<int>(1);
  p->coefs = rb.carve<double>(1);
  p->cols[0] = k;
  p->coefs[0] = a;
  if (widen && a != 1.0) widen_scales(w, j, 1, p->cols, p->coefs);
  rb.link();
  return 0;
}
}  // namespace

// Widens the scale range of k but does not count the column as removed.
int preputil_push_affine_substitution(SolverEnv* env, PresolveWork* w, int j, int k, double a, double value) {
  return push_affine(env, w, j, k, a, value, true);
}

// The reverse of the variant above: the scale ranges stay as they are and the column is counted.
int preputil_push_affine_substitution_plain(SolverEnv* env, PresolveWork* w, int j, int k, double a,
                                            double value) {
  if (int rc = push_affine(env, w, j, k, a, value, false); rc != 0) return rc;
  ++w->removed_cols;
  return 0;
}

// The record is linked before its arrays hold anything, so the caller must fill begin, rowid,
// rowconst and the terms before the log is read. nterms is the total over all rows. Null means
// that the allocation failed and nothing was linked.
RecRowDefined* preputil_alloc_row_defined_record(SolverEnv* env, PresolveWork* w, int type, int nrows, int nterms,
                                                 int col, double init, int kind) {
  RecordBlock rb(env, w, type,
                 bytes<int>(nrows + 1) + bytes<int>(nrows) + bytes<int>(nterms) + bytes<double>(nterms) +
                     bytes<double>(nrows));
  if (!rb.ok()) return nullptr;
  auto* p = rb.payload<RecRowDefined>();
  p->col = col;
  p->kind = kind;
  p->init = init;
  p->nrows = nrows;
  // One more offset than rows: the terms of row r lie from begin[r] up to begin[r + 1], and the
  // last offset closes the last row.
  p->begin = rb.carve<int>(nrows + 1);
  p->rowid = rb.carve<int>(nrows);
  p->term_cols = rb.carve<int>(nterms);
  p->term_coefs = rb.carve<double>(nterms);
  p->rowconst = rb.carve<double>(nrows);
  rb.link();
  return p;
}

namespace {
// Fills record row r from working row i (column col with coefficient a): rowconst
// rhs / a, terms (k, -a_k / a) over the row's other live entries. Returns the next term.
int fill_from_row(const PresolveWork* w, RecRowDefined* p, int r, int i, int col, double a, int t, double* work) {
  // For the row 2x + 4y = 8 and column x, a is 2, the constant becomes 4 and y gets the term -2.
  // The caller sets the closing offset after the last row.
  p->begin[r] = t;
  p->rowconst[r] = w->rhs[i] / a;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    *work += 6.0;
    if (n->col < 0 || n->col == col) continue;
    p->term_cols[t] = n->col;
    p->term_coefs[t++] = -n->value / a;
  }
  return t;
}
}  // namespace

// Two walks over the column: the first counts rows and terms to size the record, the second fills
// it. The lists must not change in between, as the second walk relies on the first one's counts.
int preputil_push_row_defined_value(SolverEnv* env, PresolveWork* w, int col, int kind, double init) {
  int nrows = 0, nterms = 0;
  double work = 0;
  for (const MatrixNode* n = w->col_head[col]; n; n = n->next_in_col) {
    work += 4.0;
    if (n->col < 0) continue;
    ++nrows;
    // One less than the row length, because the column's own entry is not stored as a term.
    nterms += std::max(0, w->row_len[n->row] - 1);
  }
  RecRowDefined* p = preputil_alloc_row_defined_record(env, w, kRecRowDefined, nrows, nterms, col, init, kind);
  if (!p) return kOutOfMemory;
  int r = 0, t = 0;
  for (const MatrixNode* n = w->col_head[col]; n && r < nrows; n = n->next_in_col) {
    work += 9.0;
    if (n->col < 0) continue;
    p->rowid[r] = n->row;
    t = fill_from_row(w, p, r, n->row, col, n->value, t, &work);
    ++r;
  }
  p->begin[nrows] = t;
  ++w->removed_cols;
  // All rows that contain the column are counted as removed along with it; their nodes are left
  // for the caller to unlink.
  w->removed_rows += nrows;
  prepwork_add_work(w, work);
  return 0;
}

int preputil_push_parallel_columns(SolverEnv* env, PresolveWork* w, int kept, int gone, int intkind, double lb_kept,
                                   double lb_gone, double ub_kept, double ub_gone, double scale) {
  if (int rc = push_plain<RecParallelCols>(env, w, kRecParallelCols, [&](RecParallelCols& p) {
        // Filled by position, so the values must keep the order of the fields in RecParallelCols;
        // the same holds for the other brace-filled payloads.
        p = {kept, gone, lb_kept, lb_gone, ub_kept, ub_gone, scale, intkind};
      });
      rc != 0)
    return rc;
  ++w->removed_cols;
  return 0;
}

int preputil_push_record_5(SolverEnv* env, PresolveWork* w, int row, int other, double factor) {
  return push_plain<RecDualHandover>(env, w, kRecDualHandover, [&](RecDualHandover& p) { p = {row, other, factor}; });
}

int preputil_push_record_6(SolverEnv* env, PresolveWork* w, int flags, int subst, int col, int row, double aux,
                           double coef_subst, double coef_col) {
  return push_plain<RecImpliedBound>(env, w, kRecImpliedBound, [&](RecImpliedBound& p) {
    p = {flags, subst, col, row, aux, coef_subst, coef_col, 0.0, 0.0};
    // For a column with this flag the current bounds are saved with the record, since the working
    // bounds may change later. Otherwise both stay 0 and kBoundPwl is not added.
    if (w->col_flags[col] & 0x80u) {
      p.flags |= kBoundPwl;
      p.lb = w->lb[col];
      p.ub = w->ub[col];
    }
  });
}

int preputil_push_record_7(SolverEnv* env, PresolveWork* w, int col, int row, int flags, double coef, double bound) {
  return push_plain<RecSingletonRow>(env, w, kRecSingletonRow, [&](RecSingletonRow& p) {
    // The same column flag is passed on as in the record above, but here no bounds are saved.
    p = {col, row, flags | ((w->col_flags[col] & 0x80u) ? kBoundPwl : 0), coef, bound};
  });
}

int preputil_push_affine_column(SolverEnv* env, PresolveWork* w, int col, double offset, double scale) {
  return push_plain<RecAffineColumn>(env, w, kRecAffineColumn, [&](RecAffineColumn& p) { p = {col, offset, scale}; });
}

int preputil_push_record_10(SolverEnv* env, PresolveWork* w, int row, int col) {
  return push_plain<RecSlackColumn>(env, w, kRecSlackColumn, [&](RecSlackColumn& p) { p = {row, col}; });
}

int preputil_push_fixed_column_quadratic(SolverEnv* env, PresolveWork* w, int col, double value) {
  // Nothing to log is a success too, so callers may call this for any fixed column.
  if (!has_quadratic_objective(w, col)) return 0;
  const double diag = w->q_diag ? w->q_diag[col] : 0.0;
  const int off = w->q_len ? w->q_len[col] : 0;
  // A nonzero diagonal plus three off-diagonal terms give four entries.
  const int count = (diag != 0.0 ? 1 : 0) + off;
  RecordBlock rb(env, w, kRecFixedQuadratic, entry_bytes(count));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecFixedQuadratic>();
  p->col = col;
  // Differs from fixed_status(): a value strictly between the bounds gives 0, and nearly equal
  // bounds have no code of their own.
  p->status = value <= w->lb[col] ? -1 : (value >= w->ub[col] ? -2 : 0);
  p->count = count;
  p->cols = rb.carve<int>(count);
  p->coefs = rb.carve<double>(count);
  int c = 0;
  // The diagonal comes first and is recognizable by the column's own index.
  if (diag != 0.0) {
    p->cols[c] = col;
    p->coefs[c++] = diag;
  }
  for (int k = 0; k < off; ++k) {
    p->cols[c] = w->q_index[w->q_begin[col] + k];
    p->coefs[c++] = w->q_value[w->q_begin[col] + k];
  }
  rb.link();
  prepwork_add_work(w, 4.0 * off);
  return 0;
}

int preputil_push_parallel_row(SolverEnv* env, PresolveWork* w, int row, int other, int split, double b, double c) {
  const int len = std::max(0, w->row_len[row]);
  RecordBlock rb(env, w, kRecParallelRows, entry_bytes(len));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecParallelRows>();
  p->row = row;
  p->other = other;
  p->split = split;
  p->rhs = w->rhs[row];
  // Brings the other row's right-hand side to the scale of this row: with b = 2, c = 4 and a
  // right-hand side of 10 it is 5. c must not be zero.
  p->scaled_rhs = b * w->rhs[other] / c;
  p->ratio = b / c;
  p->cols = rb.carve<int>(len);
  p->coefs = rb.carve<double>(len);
  // May find fewer live entries than the length reserved, so the count comes from the copy.
  p->count = copy_live_row(w, row, len, p->cols, p->coefs);
  rb.link();
  return 0;
}

// Stores col = constant + coef * x_i * x_j. The linear part needs no setup, because the cleared
// payload leaves nlin at 0 and its arrays null.
int preputil_push_quadratic_substitution(SolverEnv* env, PresolveWork* w, int col, int i, int j, double coef,
                                         double constant) {
  RecordBlock rb(env, w, kRecQuadraticDef, bytes<int>(1) * 2 + bytes<double>(1));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecQuadraticDef>();
  p->col = col;
  p->nbil = 1;
  p->constant = constant;
  p->bil_col1 = rb.carve<int>(1);
  p->bil_col2 = rb.carve<int>(1);
  p->bil_coefs = rb.carve<double>(1);
  p->bil_col1[0] = i;
  p->bil_col2[0] = j;
  p->bil_coefs[0] = coef;
  rb.link();
  return 0;
}

int preputil_push_quadratic_definition(SolverEnv* env, PresolveWork* w, int col, double constant, int nlin,
                                       const int* lin_cols, const double* lin_coefs, int nbil, const int* col1,
                                       const int* col2, const double* bil_coefs) {
  // The two index arrays of the products are rounded one by one, hence twice bytes<int>(nbil) and
  // not bytes<int>(2 * nbil).
  RecordBlock rb(env, w, kRecQuadraticDef,
                 bytes<int>(nlin) + bytes<double>(nlin) + bytes<int>(nbil) * 2 + bytes<double>(nbil));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecQuadraticDef>();
  p->col = col;
  p->nlin = nlin;
  p->nbil = nbil;
  p->constant = constant;
  p->lin_cols = rb.carve<int>(nlin);
  p->lin_coefs = rb.carve<double>(nlin);
  p->bil_col1 = rb.carve<int>(nbil);
  p->bil_col2 = rb.carve<int>(nbil);
  p->bil_coefs = rb.carve<double>(nbil);
  // The lists are copied into the record, so the caller may reuse its arrays. For an empty part
  // the carved pointer is null and the copy writes nothing.
  std::copy(lin_cols, lin_cols + nlin, p->lin_cols);
  std::copy(lin_coefs, lin_coefs + nlin, p->lin_coefs);
  std::copy(col1, col1 + nbil, p->bil_col1);
  std::copy(col2, col2 + nbil, p->bil_col2);
  std::copy(bil_coefs, bil_coefs + nbil, p->bil_coefs);
  rb.link();
  return 0;
}

int preputil_push_semicont_split(SolverEnv* env, PresolveWork* w, int col, int indicator, int form) {
  return push_plain<RecSemicontSplit>(env, w, kRecSemicontSplit,
                                      [&](RecSemicontSplit& p) { p = {col, indicator, form}; });
}

int preputil_push_ineq_slack(SolverEnv* env, PresolveWork* w, int slack, int row) {
  const int len = std::max(0, w->row_len[row]);
  RecordBlock rb(env, w, kRecIneqSlack, bytes<int>(len) + bytes<double>(len));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecIneqSlack>();
  p->slack = slack;
  // Right-hand side and entries are those of the moment of the call; later changes to the row do
  // not reach the record.
  p->rhs = w->rhs[row];
  p->cols = rb.carve<int>(len);
  p->coefs = rb.carve<double>(len);
  p->count = copy_live_row(w, row, len, p->cols, p->coefs);
  rb.link();
  return 0;
}

int preputil_push_record_16(SolverEnv* env, PresolveWork* w, int first, int second) {
  return push_plain<RecComplementary>(env, w, kRecComplementary, [&](RecComplementary& p) { p = {first, second}; });
}

// Reuses the row-defined layout with one term per row: each argument of the function becomes a row
// with constant 0 and a single coefficient. function and direction share the kind field, so
// function 1 with direction 0 gives 1 and function 0 with direction 1 gives 8.
int preputil_push_genconstr_value(SolverEnv* env, PresolveWork* w, int col, int count, const int* cols,
                                  const double* coefs, int function, int direction, double init) {
  RecRowDefined* p =
      preputil_alloc_row_defined_record(env, w, kRecFunctionDef, count, count, col, init, function + 8 * direction);
  if (!p) return kOutOfMemory;
  for (int r = 0; r < count; ++r) {
    p->begin[r] = r;
    // -1 says that no model row stands behind this entry.
    p->rowid[r] = -1;
    p->rowconst[r] = 0.0;
    p->term_cols[r] = cols[r];
    p->term_coefs[r] = coefs[r];
  }
  p->begin[count] = count;
  // Set only if the column appears in the linear or quadratic objective.
  if (w->obj[col] != 0.0 || has_quadratic_objective(w, col)) w->objdep_flag = 1;
  prepwork_add_work(w, 7.0 * count);
  return 0;
}

int preputil_push_genconstr_value_from_rows(SolverEnv* env, PresolveWork* w, int col, int side) {
  // Side 0: maximum over the rows where the coefficient is negative; side 1: minimum
  // (direction 1) over the rows where it is positive.
  auto takes = [&](const MatrixNode* n) {
    // Requiring a positive length also keeps row_len - 1 from going negative in the term count.
    return n->col >= 0 && w->row_len[n->row] > 0 && (side == 0 ? n->value < 0 : n->value > 0);
  };
  int nrows = 0, nterms = 0;
  for (const MatrixNode* n = w->col_head[col]; n; n = n->next_in_col) {
    if (!takes(n)) continue;
    ++nrows;
    nterms += w->row_len[n->row] - 1;
  }
  const int kind = side == 0 ? 1 : 8;
  // The column's own bound is the starting value of the maximum or minimum, so it counts even when
  // no row qualifies.
  const double init = side == 0 ? w->lb[col] : w->ub[col];
  RecRowDefined* p = preputil_alloc_row_defined_record(env, w, kRecFunctionDef, nrows, nterms, col, init, kind);
  if (!p) return kOutOfMemory;
  int r = 0, t = 0;
  double work = 0;
  for (const MatrixNode* n = w->col_head[col]; n && r < nrows; n = n->next_in_col) {
    if (!takes(n)) continue;
    p->rowid[r] = -1;
    // Dividing by a negative coefficient turns a <= row into a lower bound, which is why side 0
    // takes the maximum: -2x + y <= 4 gives x >= -2 + 0.5y, stored as constant -2 and term 0.5.
    t = fill_from_row(w, p, r, n->row, col, n->value, t, &work);
    ++r;
  }
  p->begin[nrows] = t;
  w->objdep_flag = 1;
  return 0;
}

int preputil_push_index_list(SolverEnv* env, PresolveWork* w, int col, int count, const int* members) {
  RecordBlock rb(env, w, kRecClassAggregated, bytes<int>(count));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecClassAggregated>();
  p->col = col;
  p->count = count;
  p->members = rb.carve<int>(count);
  // Skipped for an empty list, where the carved pointer is null and must not be passed to memcpy.
  if (count > 0) std::memcpy(p->members, members, sizeof(int) * static_cast<std::size_t>(count));
  rb.link();
  return 0;
}

int preputil_push_forcing_row(SolverEnv* env, PresolveWork* w, int nkeep, int nforced, const int* cols,
                              const double* coefs, double rhs) {
  // The kept terms come first and the forced ones after them. Bounds are stored for the forced
  // part only, so lbs[k] belongs to cols[nkeep + k]: with nkeep = 2 and nforced = 3 that is
  // positions 2 to 4.
  const int total = nkeep + nforced;
  RecordBlock rb(env, w, kRecForcingRow, entry_bytes(total) + 2 * bytes<double>(nforced));
  if (!rb.ok()) return kOutOfMemory;
  auto* p = rb.payload<RecForcingRow>();
  p->nkeep = nkeep;
  p->nforced = nforced;
  p->rhs = rhs;
  p->cols = rb.carve<int>(total);
  p->coefs = rb.carve<double>(total);
  p->lbs = rb.carve<double>(nforced);
  p->ubs = rb.carve<double>(nforced);
  if (total > 0) {
    std::memcpy(p->cols, cols, sizeof(int) * static_cast<std::size_t>(total));
    std::memcpy(p->coefs, coefs, sizeof(double) * static_cast<std::size_t>(total));
  }
  for (int k = 0; k < nforced; ++k) {
    const int j = cols[nkeep + k];
    // A term without a column is held with the widest bounds.
    p->lbs[k] = j >= 0 ? w->lb[j] : 0.0;
    p->ubs[k] = j >= 0 ? w->ub[j] : 1e30;
  }
  rb.link();
  prepwork_add_work(w, 4.0 * total + 4.0 * nforced);
  return 0;
}

// Logs that a is replaced by a_to and b by b_to while row disappears. Outside dual mode two affine
// records are enough. In dual mode one record also keeps the costs, upper bounds and column
// entries of a and b.
int preputil_push_merged_columns(SolverEnv* env, PresolveWork* w, int row, int a, int a_to, int b, int b_to,
                                 double ratio_a, double ratio_b, double coef_a, double coef_b) {
  double work = 0;
  if (!preplog_dual_mode(w)) {
    if (int rc = push_affine(env, w, a, a_to, ratio_a, 0.0, true); rc != 0) return rc;
    if (int rc = push_affine(env, w, b, b_to, ratio_b, 0.0, true); rc != 0) return rc;
    for (int c : {a, b})
      for (const MatrixNode* n = w->col_head[c]; n; n = n->next_in_col) work += 6.0;
  } else {
    // Counts with the same test as the fill loop below, so the carved arrays are exactly large
    // enough.
    auto outside = [&](int c) {
      int k = 0;
      for (const MatrixNode* n = w->col_head[c]; n; n = n->next_in_col)
        if (n->col >= 0 && n->row != row) ++k;
      return k;
    };
    const int na = outside(a), nb = outside(b);
    RecordBlock rb(env, w, kRecMergedColumns, entry_bytes(na + nb));
    if (!rb.ok()) return kOutOfMemory;
    auto* p = rb.payload<RecMergedColumns>();
    *p = {row, na, nb, a, b, a_to, b_to, ratio_a, ratio_b, coef_a, coef_b, w->obj[a], w->obj[b], w->ub[a], w->ub[b],
          nullptr, nullptr};
    // Set after the whole payload was assigned, because that assignment writes null to both
    // pointers.
    p->rows = rb.carve<int>(na + nb);
    p->vals = rb.carve<double>(na + nb);
    int k = 0;
    // The entries of a fill the first na places and those of b the following nb; a reader
    // separates them by these counts.
    for (int c : {a, b}) {
      for (const MatrixNode* n = w->col_head[c]; n; n = n->next_in_col) {
        work += 6.0;
        if (n->col < 0 || n->row == row) continue;
        p->rows[k] = n->row;
        p->vals[k++] = n->value;
      }
    }
    // The kept columns take the scale ranges of the merged ones (the ratios as given).
    auto widen = [&](int to, int from, double r) {
      w->col_min_scale[to] = std::min(w->col_min_scale[to], r * w->col_min_scale[from]);
      w->col_max_scale[to] = std::max(w->col_max_scale[to], r * w->col_max_scale[from]);
    };
    widen(a_to, a, ratio_a);
    widen(b_to, b, ratio_b);
    rb.link();
  }
  // push_affine() does not count, so two columns and one row are right for both branches.
  w->removed_cols += 2;
  w->removed_rows += 1;
  prepwork_add_work(w, work);
  return 0;
}

// Replaces x by -x for every column with a nonzero mark. Each place that holds a coefficient of
// such a column has to follow: bounds, cost, piecewise-linear pieces, matrix entries, objective
// products and quadratic rows.
int preputil_negate_columns(SolverEnv* env, PresolveWork* w, const int* marks, WorkTimer* timer) {
  double work = 0;
  int count = 0;
  // Counted first so that the list of negated columns is enlarged once, before any column is
  // changed.
  for (int j = 0; j < w->num_cols; ++j) count += marks[j] != 0;
  if (count > 0 && !marray_resize(env, w->negated_cols, w->num_negated, w->num_negated + count, 0))
    return kOutOfMemory;
  for (int j = 0; j < w->num_cols; ++j) {
    if (!marks[j]) continue;
    work += 3.0;
    if (int rc = preputil_push_affine_column(env, w, j, 0.0, -1.0); rc != 0) return rc;
    w->negated_cols[w->num_negated++] = j;
    // Both old bounds are read first, because each new bound comes from the opposite old one: [2,
    // 5] becomes [-5, -2].
    const double lb = w->lb[j], ub = w->ub[j];
    w->lb[j] = -ub;
    w->ub[j] = -lb;
    w->obj[j] = -w->obj[j];
    if (w->pwl_count && w->pwl_count[j] > 0) {
      // Pieces in reverse order: a piece of x on [s_p, e_p) costs c + s x = c + (-s)(-x)
      // for -x on (-e_p, -s_p]; the old first start becomes the new upper bound.
      const int b = w->pwl_begin[j], n = w->pwl_count[j];
      // Saved before the reversal moves it to the other end of the segment.
      const double old_first = w->pwl_start[b];
      std::reverse(w->pwl_slope + b, w->pwl_slope + b + n);
      std::reverse(w->pwl_intercept + b, w->pwl_intercept + b + n);
      std::reverse(w->pwl_start + b, w->pwl_start + b + n);
      // Reversed, start[b + k] holds the start of old piece n-1-k; the new start is the
      // negated end of that old piece, i.e. the negated start of the old piece after it.
      double prev_end = ub;
      // With starts 0 and 4, slopes 1 and 3 and upper bound 10, the reversed starts are 4 and 0.
      // The loop turns them into -10 and -4 with slopes -3 and -1, and the upper bound becomes 0.
      // The old start has to be read before its slot is overwritten.
      for (int k = 0; k < n; ++k) {
        const double start = w->pwl_start[b + k];
        w->pwl_start[b + k] = -prev_end;
        prev_end = start;
        w->pwl_slope[b + k] = -w->pwl_slope[b + k];
      }
      // Overrides the upper bound set from lb above.
      w->ub[j] = -old_first;
    }
    if (w->compressed_only) {
      for (std::int64_t k = w->ccol_start[j]; k < w->ccol_start[j] + w->ccol_len[j]; ++k) w->ccol_val[k] = -w->ccol_val[k];
    } else {
      for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) n->value = -n->value;
    }
    if (w->q_len) {
      // A product changes sign only if exactly one of its factors is negated. Pairs with both
      // columns marked stay as they are, and so does the diagonal, since (-x)(-x) = x * x.
      for (int k = w->q_begin[j]; k < w->q_begin[j] + w->q_len[j]; ++k)
        if (!marks[w->q_index[k]]) w->q_value[k] = -w->q_value[k];
    }
  }
  // The other side of a mixed off-diagonal pair: the unmarked column's list entries.
  if (w->q_len) {
    for (int j = 0; j < w->num_cols; ++j) {
      if (marks[j]) continue;
      for (int k = w->q_begin[j]; k < w->q_begin[j] + w->q_len[j]; ++k)
        if (marks[w->q_index[k]]) w->q_value[k] = -w->q_value[k];
    }
  }
  // In the quadratic rows each product is stored once with both columns, so a single test for
  // exactly one marked column is enough; squares stay unchanged.
  for (int r = 0; r < w->num_quad_rows; ++r) {
    for (int k = w->qrow_lin_begin[r]; k < w->qrow_lin_end[r]; ++k)
      if (marks[w->qrow_lin_col[k]]) w->qrow_lin_val[k] = -w->qrow_lin_val[k];
    for (int k = w->qrow_quad_begin[r]; k < w->qrow_quad_end[r]; ++k)
      if ((marks[w->qrow_quad_col1[k]] != 0) != (marks[w->qrow_quad_col2[k]] != 0))
        w->qrow_quad_val[k] = -w->qrow_quad_val[k];
  }
  // Charged to the timer given by the caller, already multiplied by the model's weight, and not
  // through prepwork_add_work() as in the pushers.
  if (timer) timer->work += work * w->work_weight;
  return 0;
}

// A null field stays null through the cast, so callers can test the result for a kept state.
PresolveState* preplog_model_presolve(const SolverModel* m) { return static_cast<PresolveState*>(m->Presolve); }
