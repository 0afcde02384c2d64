// The conflict store: queues, the flush that applies them, and the column view.
//
// A flush runs in two phases: first every block it may need is allocated (row and
// nonzero arrays for the rows before deletion plus the queued ones, the column view
// for the worst case, scratch), so that a refused allocation leaves the store exactly
// as it was; then the deletions, the appended rows and the column view are applied,
// which cannot fail. The column view is extended in place by borrowing spare slots of
// the column itself and then of its neighbours at distance 1 and 2; only when some
// column finds no room nearby, or the view has too few slots in all, is it rebuilt.
#include "mip/consset.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/malloc.h"

namespace {

constexpr int kFirstRows = 128;
constexpr std::int64_t kFirstNonzeros = 1024;
constexpr int kFirstQueue = 128;
// Spare slots per column when the view is (re)built.
constexpr int kSpareSlots = 2;
// Order in which a column and its neighbours are asked for spare slots.
constexpr int kNeighborhood[5] = {0, -1, 1, -2, 2};

// A numbering no store has had.
std::uint64_t next_numbering() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
bool grow(SolverEnv* env, T*& block, std::int64_t count) {
  auto* b = static_cast<T*>(malloc_realloc(env, block, sizeof(T) * static_cast<std::size_t>(std::max<std::int64_t>(count, 1))));
  if (!b) return false;
  block = b;
  return true;
}

template <class T>
T* fresh(SolverEnv* env, std::int64_t count) {
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(count, 1)), sizeof(T)));
}

void add_work(double* work, double units) {
  if (work) *work += units;
}

// Fills the column view from the rows, kSpareSlots spare slots per column; the view
// has room for nonzeros + kSpareSlots n slots.
void fill_column_view(ConflictStore* s, double* work) {
  const int n = s->n;
  std::fill(s->col_count, s->col_count + n, 0);
  const std::int64_t nz = s->row_start[s->rows];
  for (std::int64_t p = 0; p < nz; ++p) ++s->col_count[s->ind[p]];
  s->col_start[0] = 0;
  for (int j = 0; j < n; ++j) s->col_start[j + 1] = s->col_start[j] + s->col_count[j] + kSpareSlots;
  std::fill(s->col_count, s->col_count + n, 0);
  for (int r = 0; r < s->rows; ++r)
    for (std::int64_t p = s->row_start[r]; p < s->row_start[r + 1]; ++p) {
      const int j = s->ind[p];
      const std::int64_t slot = s->col_start[j] + s->col_count[j]++;
      s->col_row[slot] = r;
      if (s->col_val) s->col_val[slot] = s->val[p];
    }
  add_work(work, static_cast<double>(2 * nz + n + s->rows));
}

// Makes the view hold at least `needed` slots (growing to max(needed, 2 x slots)).
bool ensure_view_slots(SolverEnv* env, ConflictStore* s, std::int64_t needed) {
  if (s->col_cap >= needed) return true;
  const std::int64_t cap = std::max(needed, 2 * s->col_cap);
  if (!grow(env, s->col_row, cap)) return false;
  if (s->col_val && !grow(env, s->col_val, cap)) return false;
  s->col_cap = cap;
  return true;
}

void free_pending_row(SolverEnv* env, ConflictStore* s, int k) {
  malloc_free(env, s->pend_ind[k]);
  malloc_free(env, s->pend_val[k]);
  s->pend_ind[k] = nullptr;
  s->pend_val[k] = nullptr;
}

}  // namespace

int consset_create(SolverEnv* env, ConflictStore** out, int n, int with_values) {
  *out = nullptr;
  auto* s = static_cast<ConflictStore*>(malloc_calloc(env, 1, sizeof(ConflictStore)));
  if (!s) return 10001;
  s->n = n;
  s->numbering = next_numbering();
  s->row_cap = kFirstRows;
  s->nz_cap = kFirstNonzeros;
  s->pend_cap = kFirstQueue;
  s->del_cap = kFirstQueue;
  s->col_cap = static_cast<std::int64_t>(kSpareSlots) * n;
  s->rhs = fresh<double>(env, kFirstRows);
  s->row_start = fresh<std::int64_t>(env, kFirstRows + 1);
  s->tag = fresh<int>(env, kFirstRows);
  s->del_mark = fresh<int>(env, kFirstRows);
  s->ind = fresh<int>(env, kFirstNonzeros);
  s->val = fresh<double>(env, kFirstNonzeros);
  s->col_start = fresh<std::int64_t>(env, static_cast<std::int64_t>(n) + 1);
  s->col_count = fresh<int>(env, n);
  s->col_row = fresh<int>(env, s->col_cap);
  s->col_val = with_values ? fresh<double>(env, s->col_cap) : nullptr;
  s->pend_rhs = fresh<double>(env, kFirstQueue);
  s->pend_len = fresh<int>(env, kFirstQueue);
  s->pend_ind = fresh<int*>(env, kFirstQueue);
  s->pend_val = fresh<double*>(env, kFirstQueue);
  s->pend_tag = fresh<int>(env, kFirstQueue);
  s->del_list = fresh<int>(env, kFirstQueue);
  if (!s->rhs || !s->row_start || !s->tag || !s->del_mark || !s->ind || !s->val || !s->col_start || !s->col_count ||
      !s->col_row || (with_values && !s->col_val) || !s->pend_rhs || !s->pend_len || !s->pend_ind || !s->pend_val ||
      !s->pend_tag || !s->del_list) {
    consset_free(env, &s);
    return 10001;
  }
  for (int j = 0; j <= n; ++j) s->col_start[j] = static_cast<std::int64_t>(kSpareSlots) * j;
  *out = s;
  return 0;
}

void consset_free(SolverEnv* env, ConflictStore** slot) {
  if (!slot || !*slot) return;
  ConflictStore* s = *slot;
  for (int k = 0; s->pend_ind && k < s->pend_count; ++k) free_pending_row(env, s, k);
  for (void* b : {static_cast<void*>(s->rhs), static_cast<void*>(s->row_start), static_cast<void*>(s->ind),
                  static_cast<void*>(s->val), static_cast<void*>(s->tag), static_cast<void*>(s->col_start),
                  static_cast<void*>(s->col_count), static_cast<void*>(s->col_row), static_cast<void*>(s->col_val),
                  static_cast<void*>(s->pend_rhs), static_cast<void*>(s->pend_len), static_cast<void*>(s->pend_ind),
                  static_cast<void*>(s->pend_val), static_cast<void*>(s->pend_tag), static_cast<void*>(s->del_list),
                  static_cast<void*>(s->del_mark)})
    malloc_free(env, b);
  malloc_free(env, s);
  *slot = nullptr;
}

int consset_row_count(const ConflictStore* s) { return s ? s->rows : 0; }

std::int64_t consset_nonzero_count(const ConflictStore* s) { return s ? s->row_start[s->rows] : 0; }

void consset_get_arrays(const ConflictStore* s, const double** rhs, const std::int64_t** start, const int** ind,
                        const double** val, const int** tag) {
  if (rhs) *rhs = s->rhs;
  if (start) *start = s->row_start;
  if (ind) *ind = s->ind;
  if (val) *val = s->val;
  if (tag) *tag = s->tag;
}

void consset_get_row(const ConflictStore* s, int row, double* rhs, int* len, const int** ind, const double** val,
                     int* tag) {
  const std::int64_t b = s->row_start[row];
  if (rhs) *rhs = s->rhs[row];
  if (len) *len = static_cast<int>(s->row_start[row + 1] - b);
  if (ind) *ind = s->ind + b;
  if (val) *val = s->val + b;
  if (tag) *tag = s->tag[row];
}

void consset_get_column(const ConflictStore* s, int col, int* count, const int** rows, const double** val) {
  const std::int64_t b = s->col_start[col];
  if (count) *count = s->col_count[col];
  if (rows) *rows = s->col_row + b;
  if (val) *val = s->col_val ? s->col_val + b : nullptr;
}

int consset_add_row(SolverEnv* env, ConflictStore* s, int len, const int* ind, const double* val, int tag,
                    double* work, double rhs) {
  if (s->pend_count >= s->pend_cap) {
    const int cap = std::max(2 * s->pend_cap, s->pend_count + 1);
    // Each array keeps its contents when a later one cannot grow; the capacity moves
    // only once all have.
    if (!grow(env, s->pend_rhs, cap) || !grow(env, s->pend_len, cap) || !grow(env, s->pend_ind, cap) ||
        !grow(env, s->pend_val, cap) || !grow(env, s->pend_tag, cap))
      return 10001;
    std::fill(s->pend_ind + s->pend_cap, s->pend_ind + cap, nullptr);
    std::fill(s->pend_val + s->pend_cap, s->pend_val + cap, nullptr);
    s->pend_cap = cap;
  }
  int* ci = nullptr;
  double* cv = nullptr;
  if (len > 0) {
    ci = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(len)));
    cv = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(len)));
    if (!ci || !cv) {
      malloc_free(env, ci);
      malloc_free(env, cv);
      return 10001;
    }
    std::memcpy(ci, ind, sizeof(int) * static_cast<std::size_t>(len));
    std::memcpy(cv, val, sizeof(double) * static_cast<std::size_t>(len));
  }
  const int k = s->pend_count++;
  s->pend_rhs[k] = rhs;
  s->pend_len[k] = len;
  s->pend_ind[k] = ci;
  s->pend_val[k] = cv;
  s->pend_tag[k] = tag;
  s->pend_nz += len;
  add_work(work, 2.0 * len + 4);
  return 0;
}

int consset_delete_row(SolverEnv* env, ConflictStore* s, int row) {
  if (s->del_mark[row] == -1) return 0;
  if (s->del_count >= s->del_cap) {
    const int cap = std::max(2 * s->del_cap, s->del_count + 1);
    if (!grow(env, s->del_list, cap)) return 10001;
    s->del_cap = cap;
  }
  s->del_list[s->del_count++] = row;
  s->del_mark[row] = -1;
  return 0;
}

int consset_rebuild_column_view(SolverEnv* env, ConflictStore* s, double* work) {
  if (!ensure_view_slots(env, s, s->row_start[s->rows] + static_cast<std::int64_t>(kSpareSlots) * s->n)) return 10001;
  fill_column_view(s, work);
  return 0;
}

namespace {

// Deletes the queued rows: survivors renumbered in order, in the rows and the view.
void apply_deletions(ConflictStore* s, double* work) {
  int* mark = s->del_mark;
  int next = 0, first = s->rows;
  for (int r = 0; r < s->rows; ++r) {
    if (mark[r] == -1) {
      first = std::min(first, r);
    } else {
      mark[r] = next++;
    }
  }
  add_work(work, s->rows);
  for (int j = 0; j < s->n; ++j) {
    const std::int64_t b = s->col_start[j];
    int kept = 0;
    for (int e = 0; e < s->col_count[j]; ++e) {
      const int r = s->col_row[b + e];
      if (mark[r] == -1) continue;
      s->col_row[b + kept] = mark[r];
      if (s->col_val) s->col_val[b + kept] = s->col_val[b + e];
      ++kept;
    }
    add_work(work, (s->col_val ? 4.0 : 3.0) * (s->col_count[j] + 1));
    s->col_count[j] = kept;
  }
  // Rows after the first deleted one move down over the gaps.
  std::int64_t end = s->row_start[first];
  int to = first;
  for (int r = first; r < s->rows; ++r) {
    if (mark[r] == -1) continue;
    const std::int64_t b = s->row_start[r], len = s->row_start[r + 1] - b;
    std::memmove(s->ind + end, s->ind + b, sizeof(int) * static_cast<std::size_t>(len));
    std::memmove(s->val + end, s->val + b, sizeof(double) * static_cast<std::size_t>(len));
    s->rhs[to] = s->rhs[r];
    s->tag[to] = s->tag[r];
    s->row_start[to] = end;
    end += len;
    ++to;
    add_work(work, 6.0 + 4.0 * static_cast<double>(len));
  }
  s->row_start[to] = end;
  std::fill(mark, mark + s->rows, 0);
  add_work(work, 2.0 * s->del_count);
  s->rows = to;
  s->del_count = 0;
  s->numbering = next_numbering();
}

// Extends the view in place by the entries of rows first .. rows-1; false when some
// column finds no room within distance 2 (nothing changed then).
bool extend_in_place(ConflictStore* s, int first, std::int64_t* need, std::int64_t* spare, std::int64_t* delta,
                     double* work) {
  const int n = s->n;
  std::fill(need, need + n, 0);
  std::fill(delta, delta + n, 0);
  for (std::int64_t p = s->row_start[first]; p < s->row_start[s->rows]; ++p) ++need[s->ind[p]];
  for (int j = 0; j < n; ++j) spare[j] = s->col_start[j + 1] - s->col_start[j] - s->col_count[j];
  for (int j = 0; j < n; ++j) {
    std::int64_t left = need[j];
    for (int d : kNeighborhood) {
      if (left == 0) break;
      const int k = j + d;
      if (k < 0 || k >= n) continue;
      add_work(work, 2);
      const std::int64_t t = std::min(left, spare[k]);
      spare[k] -= t;
      left -= t;
      // The slots move from k's region to j's.
      delta[k] -= t;
      delta[j] += t;
    }
    if (left > 0) return false;
  }
  // New regions: sizes change by delta, the total stays. Contents move left first
  // (ascending), then right (descending), so that no move overwrites unmoved entries.
  std::int64_t start = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t size = s->col_start[j + 1] - s->col_start[j];
    spare[j] = start;  // the new start of j
    start += size + delta[j];
  }
  const auto move = [&](int j) {
    const std::int64_t from = s->col_start[j], to = spare[j];
    if (from == to) return;
    std::memmove(s->col_row + to, s->col_row + from, sizeof(int) * static_cast<std::size_t>(s->col_count[j]));
    if (s->col_val)
      std::memmove(s->col_val + to, s->col_val + from, sizeof(double) * static_cast<std::size_t>(s->col_count[j]));
    add_work(work, 2.0 + s->col_count[j]);
  };
  for (int j = 0; j < n; ++j)
    if (spare[j] < s->col_start[j]) move(j);
  for (int j = n - 1; j >= 0; --j)
    if (spare[j] > s->col_start[j]) move(j);
  for (int j = 0; j < n; ++j) s->col_start[j] = spare[j];
  for (int r = first; r < s->rows; ++r)
    for (std::int64_t p = s->row_start[r]; p < s->row_start[r + 1]; ++p) {
      const int j = s->ind[p];
      const std::int64_t slot = s->col_start[j] + s->col_count[j]++;
      s->col_row[slot] = r;
      if (s->col_val) s->col_val[slot] = s->val[p];
    }
  return true;
}

}  // namespace

int consset_flush(SolverEnv* env, ConflictStore* s, double* work) {
  if (s->del_count == 0 && s->pend_count == 0) return 0;
  const std::int64_t nz = s->row_start[s->rows];
  std::int64_t deleted_nz = 0;
  for (int k = 0; k < s->del_count; ++k) {
    const int r = s->del_list[k];
    deleted_nz += s->row_start[r + 1] - s->row_start[r];
  }

  // Everything the flush may need, before anything changes.
  EnvBuffer<std::int64_t> scratch(env);
  if (s->pend_count > 0) {
    if (s->rows + s->pend_count > s->row_cap) {
      const int cap = std::max(2 * s->row_cap, s->rows + s->pend_count);
      if (!grow(env, s->rhs, cap) || !grow(env, s->row_start, static_cast<std::int64_t>(cap) + 1) ||
          !grow(env, s->tag, cap) || !grow(env, s->del_mark, cap))
        return 10001;
      std::fill(s->del_mark + s->row_cap, s->del_mark + cap, 0);
      s->row_cap = cap;
    }
    if (nz + s->pend_nz > s->nz_cap) {
      const std::int64_t cap = std::max(2 * s->nz_cap, nz + s->pend_nz);
      if (!grow(env, s->ind, cap) || !grow(env, s->val, cap)) return 10001;
      s->nz_cap = cap;
    }
    const std::int64_t total = nz - deleted_nz + s->pend_nz;
    if (!ensure_view_slots(env, s, total + static_cast<std::int64_t>(kSpareSlots) * s->n)) return 10001;
    if (!scratch.alloc_zeroed(env, 3 * static_cast<std::size_t>(s->n) + 1)) return 10001;
  }

  if (s->del_count > 0) apply_deletions(s, work);
  if (s->pend_count == 0) return 0;

  // Additions follow the existing rows.
  const int first = s->rows;
  std::int64_t end = s->row_start[first];
  for (int k = 0; k < s->pend_count; ++k) {
    const int r = first + k, len = s->pend_len[k];
    s->rhs[r] = s->pend_rhs[k];
    s->tag[r] = s->pend_tag[k];
    s->row_start[r] = end;
    if (len > 0) {
      std::memcpy(s->ind + end, s->pend_ind[k], sizeof(int) * static_cast<std::size_t>(len));
      std::memcpy(s->val + end, s->pend_val[k], sizeof(double) * static_cast<std::size_t>(len));
    }
    end += len;
    free_pending_row(env, s, k);
    add_work(work, 5.0 + 4.0 * len);
  }
  s->rows = first + s->pend_count;
  s->row_start[s->rows] = end;
  s->pend_count = 0;
  s->pend_nz = 0;

  const int n = s->n;
  std::int64_t* need = scratch.data();
  bool placed = false;
  if (s->col_start[n] >= end) placed = extend_in_place(s, first, need, need + n, need + 2 * n, work);
  if (!placed) fill_column_view(s, work);  // the view already has the slots
  return 0;
}
