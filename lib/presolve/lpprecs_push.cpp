// Reduction-record pushers that read the compressed form of the working model. Each
// record is one pool block: header, payload, then its arrays, every part 8-aligned.
#include <algorithm>
#include <cstring>

#include "presolve/lpprecs.h"
#include "presolve/preplog.h"
#include "runtime/timer.h"

namespace {

// Saves rows and columns of the compressed form as records on a reduction stack before the
// presolve removes them. Pushers built on NewRecord size their arrays from the caller's count or
// the live lengths, take one pool block, copy live entries into it and link it at the stack head,
// so the newest record comes first. If that block cannot be had, they return before linking or
// counting anything. Pushers that take out a column also advance the removal counters, but the
// deletion itself is left to the caller.
constexpr int kOutOfMemory = 10001;

// Rounds a nonnegative size up to a multiple of 8: 12 becomes 19, and clearing the low three bits
// leaves 16.
constexpr std::int64_t align8(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }
template <class T>
constexpr std::int64_t bytes(std::int64_t n) {
  return align8(n * static_cast<std::int64_t>(sizeof(T)));
}

// The compressed-form passes charge work without the work weight.
void charge(PresolveWork* w, double units) {
  if (w->work_counter) w->work_counter->work += units;
}

// A block for a record of type t with payload P and arrays of the given bytes; linked
// at *head when filled. Null when the pool fails.
template <class P>
struct NewRecord {
  ReductionRecord* rec = nullptr;
  char* cursor = nullptr;
  // Only the header and payload are zeroed, so counters start at 0 but array contents are unset
  // until filled. A null pool or a failed allocation leaves rec null, which callers must test
  // before payload().
  NewRecord(SolverEnv* env, ReductionPool* pool, int type, std::int64_t arrays) {
    const std::int64_t head = align8(sizeof(ReductionRecord)) + align8(sizeof(P));
    char* base = pool ? static_cast<char*>(preplog_pool_alloc(env, pool, head + arrays)) : nullptr;
    if (!base) return;
    std::memset(base, 0, static_cast<std::size_t>(head));
    rec = reinterpret_cast<ReductionRecord*>(base);
    rec->type = type;
    rec->payload = base + align8(sizeof(ReductionRecord));
    cursor = base + head;
  }
  P* payload() const { return static_cast<P*>(rec->payload); }
  // Hands out the next part of the block without a bounds check, so the parts carved must add up
  // to no more than the array bytes given to the constructor. An empty part yields null.
  template <class T>
  T* carve(std::int64_t n) {
    T* p = reinterpret_cast<T*>(cursor);
    cursor += bytes<T>(n);
    return n > 0 ? p : nullptr;
  }
  void link(ReductionRecord** head) {
    rec->next = *head;
    *head = rec;
  }
};

// Position q runs over the row arrays, so the row is taken as given and only the entry and its
// column are tested; col_live is the mirror case.
bool row_live(const PresolveWork* w, std::int64_t q) {
  const int k = w->crow_col[q];
  return k >= 0 && w->col_len[k] >= 0;
}
bool col_live(const PresolveWork* w, std::int64_t q) {
  const int r = w->ccol_row[q];
  return r >= 0 && w->row_len[r] >= 0;
}

// Row r's live entries except column skip as (k, -a_rk / a), at most cap; the count.
int gather_row(const PresolveWork* w, int r, int skip, double a, int cap, int* cols, double* coefs) {
  int c = 0;
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + w->crow_len[r] && c < cap; ++q) {
    if (!row_live(w, q) || w->crow_col[q] == skip) continue;
    cols[c] = w->crow_col[q];
    // Solving the row for the skipped column moves the other terms across and divides by the
    // pivot: with a = 2 and an entry 6, the coefficient is -3.
    coefs[c++] = -w->crow_val[q] / a;
  }
  return c;
}

// The range test comes first, so a column with practically equal bounds gets -4 even when v sits
// on one of them. With bounds 0 and 5, v = 0 gives -1, v = 5 gives -2 and v = 2 gives -3.
int fixed_status(const PresolveWork* w, int j, double v) {
  if (w->ub[j] - w->lb[j] < 1e-10) return -4;
  if (v <= w->lb[j]) return -1;
  if (v >= w->ub[j]) return -2;
  return -3;
}

}  // namespace

int lpprecs_push_fixed_column(SolverEnv* env, PresolveWork* w, int j, double v) {
  // With quadratic rows present only the column and its value are kept; cost, status and entries
  // are left out, and the form field tells the two layouts apart.
  if (w->has_quad_rows) {
    NewRecord<RecFixed> nr(env, w->pool, kRecFixed, 0);
    if (!nr.rec) return kOutOfMemory;
    RecFixed* p = nr.payload();
    p->form = kFormCompact;
    p->col = j;
    p->value = v;
    nr.link(&w->stack_head);
    ++w->removed_cols;
    return 0;
  }
  const int len = std::max(0, w->col_len[j]);
  NewRecord<RecFixed> nr(env, w->pool, kRecFixed, bytes<int>(len) + bytes<double>(len));
  if (!nr.rec) return kOutOfMemory;
  RecFixed* p = nr.payload();
  p->form = kFormFull;
  p->col = j;
  p->value = v;
  p->cost = w->obj[j];
  p->status = fixed_status(w, j, v);
  p->rows = nr.carve<int>(len);
  p->coefs = nr.carve<double>(len);
  // The block is sized by the live length, while the loop runs over stored positions that may
  // include deleted entries. The count test keeps the writes inside the block.
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j] && p->count < len; ++q) {
    if (!col_live(w, q)) continue;
    p->rows[p->count] = w->ccol_row[q];
    p->coefs[p->count++] = w->ccol_val[q];
  }
  nr.link(&w->stack_head);
  ++w->removed_cols;
  charge(w, 6.0 * std::max(0, w->ccol_len[j]));
  return 0;
}

// n must cover the live entries of row r other than j, because gathering stops at n without
// reporting that entries were left out.
int lpprecs_push_substitution(SolverEnv* env, PresolveWork* w, int j, int r, int n, double constant, double a) {
  n = std::max(0, n);
  NewRecord<RecSubstituted> nr(env, w->pool, kRecSubstituted, bytes<int>(n) + bytes<double>(n));
  if (!nr.rec) return kOutOfMemory;
  RecSubstituted* p = nr.payload();
  p->form = kFormCompact;
  p->col = j;
  p->constant = constant;
  p->cols = nr.carve<int>(n);
  p->coefs = nr.carve<double>(n);
  p->count = gather_row(w, r, j, a, n, p->cols, p->coefs);
  nr.link(&w->stack_head);
  ++w->removed_cols;
  ++w->removed_rows;
  return 0;
}

int lpprecs_push_substitution_full(SolverEnv* env, PresolveWork* w, int k, int j, int r, int n, int m,
                                   double constant, double a) {
  n = std::max(0, n);
  // For k of 1 or 2 the column's other entries are not stored, and other holds -k instead of a
  // count. A negative value therefore marks the case, while zero or more is the number of stored
  // entries.
  const int others = (k == 1 || k == 2) ? 0 : std::max(0, m);
  NewRecord<RecSubstituted> nr(env, w->pool, kRecSubstituted,
                               bytes<int>(n) + bytes<double>(n) + bytes<int>(others) + bytes<double>(others));
  if (!nr.rec) return kOutOfMemory;
  RecSubstituted* p = nr.payload();
  p->form = kFormFull;
  p->col = j;
  p->row = r;
  p->constant = constant;
  p->pivot = a;
  p->cost = w->obj[j];
  p->cols = nr.carve<int>(n);
  p->coefs = nr.carve<double>(n);
  p->other_rows = nr.carve<int>(others);
  p->other_vals = nr.carve<double>(others);
  p->count = gather_row(w, r, j, a, n, p->cols, p->coefs);
  double work = 6.0 * std::max(0, w->crow_len[r]);
  if (k == 1 || k == 2) {
    p->other = -k;
  } else {
    int c = 0;
    if (others > 0) {
      for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j] && c < others; ++q) {
        if (!col_live(w, q) || w->ccol_row[q] == r) continue;
        p->other_rows[c] = w->ccol_row[q];
        p->other_vals[c++] = w->ccol_val[q];
      }
      work += 7.0 * std::max(0, w->ccol_len[j]);
    }
    p->other = c;
  }
  nr.link(&w->stack_head);
  ++w->removed_cols;
  ++w->removed_rows;
  charge(w, work);
  return 0;
}

int lpprecs_push_row_defined_value(SolverEnv* env, PresolveWork* w, int j, int kind, double start) {
  int nrows = 0, nterms = 0;
  double work = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j]; ++q) {
    work += 3;
    if (!col_live(w, q)) continue;
    ++nrows;
    // Each live row contributes its length less the entry of j itself: rows of 3 and 2 live
    // entries give 2 + 1 = 3 terms.
    nterms += std::max(0, w->row_len[w->ccol_row[q]] - 1);
  }
  RecRowDefined* p = preputil_alloc_row_defined_record(env, w, kRecRowDefined, nrows, nterms, j, start, kind);
  if (!p) return kOutOfMemory;
  int r = 0, t = 0;
  for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j] && r < nrows; ++q) {
    work += 7;
    if (!col_live(w, q)) continue;
    const int i = w->ccol_row[q];
    const double a = w->ccol_val[q];
    p->rowid[r] = i;
    p->begin[r] = t;
    p->rowconst[r] = w->rhs[i] / a;
    // Terms of all rows share one array, and the cap is the room left in it. Rows of 3 and 2 live
    // entries give begin values 0 and 2, with the closing 3 written after the loop.
    t += gather_row(w, i, j, a, nterms - t, p->term_cols + t, p->term_coefs + t);
    work += 6.0 * std::max(0, w->crow_len[i]);
    ++r;
  }
  p->begin[nrows] = t;
  ++w->removed_cols;
  w->removed_rows += std::max(0, w->col_len[j]);
  charge(w, work);
  return 0;
}

// The record goes to the pool and stack of state rather than those of w, and the coefficients are
// stored as they stand, neither negated nor divided by a pivot.
int lpprecs_push_slack_row(SolverEnv* env, PresolveState* state, PresolveWork* w, int s, int r, int n, double rhs) {
  n = std::max(0, n);
  NewRecord<RecIneqSlack> nr(env, state->pool, kRecIneqSlack, bytes<int>(n) + bytes<double>(n));
  if (!nr.rec) return kOutOfMemory;
  RecIneqSlack* p = nr.payload();
  p->slack = s;
  p->rhs = rhs;
  p->cols = nr.carve<int>(n);
  p->coefs = nr.carve<double>(n);
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + w->crow_len[r] && p->count < n; ++q) {
    if (!row_live(w, q)) continue;
    p->cols[p->count] = w->crow_col[q];
    p->coefs[p->count++] = w->crow_val[q];
  }
  nr.link(&state->head);
  charge(w, 5.0 * std::max(0, w->crow_len[r]));
  return 0;
}

int lpprecs_push_singleton_row(SolverEnv* env, PresolveWork* w, int j, int r, int kind, double a, double v) {
  return preputil_push_record_7(env, w, j, r, kind, a, v);
}

int lpprecs_push_forcing_row(SolverEnv* env, PresolveWork* w, double direction, int r) {
  // The array size comes from the row's live length, so the record must be pushed before the
  // caller marks the row removed; a negative length would give an empty record.
  const int n = std::max(0, w->row_len[r]);
  NewRecord<RecDualRatio> nr(env, w->pool, kRecDualRatio, bytes<int>(n) + bytes<double>(n));
  if (!nr.rec) return kOutOfMemory;
  RecDualRatio* p = nr.payload();
  p->mult = direction;
  p->row = r;
  p->cols = nr.carve<int>(n);
  p->coefs = nr.carve<double>(n);
  for (std::int64_t q = w->crow_start[r]; q < w->crow_start[r] + std::max(0, w->crow_len[r]) && p->count < n; ++q) {
    if (!row_live(w, q)) continue;
    p->cols[p->count] = w->crow_col[q];
    p->coefs[p->count++] = w->crow_val[q];
  }
  nr.link(&w->stack_head);
  charge(w, 6.0 * std::max(0, w->crow_len[r]));
  return 0;
}
