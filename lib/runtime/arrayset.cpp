/*
 * Keeps many sparse rows behind one shared dense buffer. A check-out first compresses the previous
 * working row if it was marked for writing, then expands the requested row into the buffer, so it
 * overwrites what an earlier check-out of another row handed out. Get, scatter and hash read the
 * compressed form and therefore store pending edits of their row first. Replacing a row outright
 * or cutting it off discards its dense copy instead.
 */
#include "runtime/arrayset.h"

#include <cstring>

#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

namespace {

// Resizes a block to n elements (n == 0 frees it). On failure the block is kept and
// false returned; a shrink that the allocator refuses keeps the larger block, which
// is harmless, so shrinking always succeeds.
template <class T>
bool resize_block(SolverEnv* env, T*& p, std::size_t n, std::size_t old_n) {
  if (n == 0) {
    malloc_free(env, p);
    p = nullptr;
    return true;
  }
  void* q = p ? malloc_realloc(env, p, n * sizeof(T)) : malloc_alloc(env, n * sizeof(T));
  if (!q) return n <= old_n;
  p = static_cast<T*>(q);
  return true;
}

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Replaces row r by fresh arrays holding ind/val[0..count). The old row stays intact on failure.
int replace_row(SolverEnv* env, ArraySet* s, int r, int count, const int* ind, const double* val) {
  int* ni = nullptr;
  double* nv = nullptr;
  if (count > 0) {
    ni = static_cast<int*>(malloc_alloc(env, sz(count) * sizeof(int)));
    nv = static_cast<double*>(malloc_alloc(env, sz(count) * sizeof(double)));
    if (!ni || !nv) {
      malloc_free(env, ni);
      malloc_free(env, nv);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(ni, ind, sz(count) * sizeof(int));
    std::memcpy(nv, val, sz(count) * sizeof(double));
  }
  // The new copies are complete before the old arrays go, so ind and val may point into the very
  // row being replaced.
  malloc_free(env, s->row_ind[r]);
  malloc_free(env, s->row_val[r]);
  s->row_ind[r] = ni;
  s->row_val[r] = nv;
  s->row_len[r] = count > 0 ? count : 0;
  return 0;
}

// Brings the stored form of row up to date when it is the working row.
int sync_row(SolverEnv* env, ArraySet* s, int row) {
  return row == s->working_row ? arrayset_store_current(env, s) : 0;
}

}  // namespace

int arrayset_create(SolverEnv* env, ArraySet** out, int width, int rows, double default_value) {
  *out = nullptr;
  auto* s = static_cast<ArraySet*>(malloc_calloc(env, 1, sizeof(ArraySet)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  s->working_row = -1;
  s->default_value = default_value;
  if (width > 0) {
    s->dense = static_cast<double*>(malloc_alloc(env, sz(width) * sizeof(double)));
    s->scratch_ind = static_cast<int*>(malloc_alloc(env, sz(width) * sizeof(int)));
    s->scratch_val = static_cast<double*>(malloc_alloc(env, sz(width) * sizeof(double)));
    s->width = width;
  }
  if (rows > 0) {
    s->row_len = static_cast<int*>(malloc_calloc(env, sz(rows), sizeof(int)));
    s->row_ind = static_cast<int**>(malloc_calloc(env, sz(rows), sizeof(int*)));
    s->row_val = static_cast<double**>(malloc_calloc(env, sz(rows), sizeof(double*)));
    s->rows = rows;
  }
  if ((width > 0 && (!s->dense || !s->scratch_ind || !s->scratch_val)) ||
      (rows > 0 && (!s->row_len || !s->row_ind || !s->row_val))) {
    arrayset_free(env, &s);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  *out = s;
  return 0;
}

void arrayset_free(SolverEnv* env, ArraySet** set) {
  if (!set || !*set) return;
  ArraySet* s = *set;
  for (int r = 0; r < s->rows; ++r) {
    if (s->row_ind) malloc_free(env, s->row_ind[r]);
    if (s->row_val) malloc_free(env, s->row_val[r]);
  }
  malloc_free(env, s->dense);
  malloc_free(env, s->scratch_ind);
  malloc_free(env, s->scratch_val);
  malloc_free(env, s->row_len);
  malloc_free(env, s->row_ind);
  malloc_free(env, s->row_val);
  malloc_free(env, s);
  *set = nullptr;
}

// Entries are gathered by rising j, so the indices need no sort: default 0 and dense {0, 5, 0, 2}
// give indices {1, 3} and values {5, 2}. modified stays set, so edits made later through the same
// dense pointer are compressed again by the next store. On failure both the old stored row and the
// dense edits remain.
int arrayset_store_current(SolverEnv* env, ArraySet* s) {
  if (s->working_row < 0 || !s->modified) return 0;
  int count = 0;
  for (int j = 0; j < s->width; ++j) {
    if (s->dense[j] != s->default_value) {
      s->scratch_ind[count] = j;
      s->scratch_val[count] = s->dense[j];
      ++count;
    }
  }
  return replace_row(env, s, s->working_row, count, s->scratch_ind, s->scratch_val);
}

int arrayset_checkout_row(SolverEnv* env, ArraySet* s, int row, int for_write, double** out) {
  *out = nullptr;
  if (row != s->working_row) {
    if (int rc = arrayset_store_current(env, s); rc != 0) return rc;
    arrayset_fill_default(s, row, s->dense, 0, s->width);
    for (int k = 0; k < s->row_len[row]; ++k) s->dense[s->row_ind[row][k]] = s->row_val[row][k];
    s->working_row = row;
    s->modified = for_write ? 1 : 0;
  } else if (for_write) {
    // The mark is only raised here: a read-only check-out of the same row must not clear it, or
    // earlier edits would miss the store-back.
    s->modified = 1;
  }
  s->checked_out = 1;
  *out = s->dense;
  return 0;
}

// Nothing is compressed here. The row stays the working row and keeps its modified mark, so its
// edits reach the stored form later.
void arrayset_release_row(ArraySet* s, double** row) {
  if (row && *row == s->dense) {
    s->checked_out = 0;
    *row = nullptr;
  }
}

// The arrays are lent and last only until the row is replaced or removed. For a modified working
// row, even the next get, hash or scatter of it replaces them.
int arrayset_get_row(SolverEnv* env, ArraySet* s, int row, int* len, int** ind, double** val) {
  if (len) *len = 0;
  if (ind) *ind = nullptr;
  if (val) *val = nullptr;
  if (int rc = sync_row(env, s, row); rc != 0) return rc;
  if (len) *len = s->row_len[row];
  if (ind) *ind = s->row_ind[row];
  if (val) *val = s->row_val[row];
  return 0;
}

int arrayset_set_row(SolverEnv* env, ArraySet* s, int row, int count, const int* ind,
                     const double* val) {
  if (int rc = replace_row(env, s, row, count, ind, val); rc != 0) return rc;
  // Indices may come in any order, but the width shrink trims from the row's end and needs them
  // ascending: {7, 2, 5} with values {1, 2, 3} becomes {2, 5, 7} with {2, 3, 1}.
  sort_int_asc_dbl(s->row_len[row], s->row_ind[row], s->row_val[row]);
  // The dense copy is now out of date; if it stayed marked as modified, the next store would
  // overwrite the new entries with it.
  if (row == s->working_row) s->working_row = -1;
  return 0;
}

double arrayset_default(const ArraySet* s) { return s->default_value; }

// Positions without a stored entry are left as they are, so a caller that wants the full row fills
// dense with the default first, as the check-out does.
int arrayset_scatter_row(SolverEnv* env, ArraySet* s, int row, double* dense) {
  if (int rc = sync_row(env, s, row); rc != 0) return rc;
  for (int k = 0; k < s->row_len[row]; ++k) dense[s->row_ind[row][k]] = s->row_val[row][k];
  return 0;
}

void arrayset_fill_default(const ArraySet* s, int /*row*/, double* dense, int from, int to) {
  for (int j = from; j < to; ++j) dense[j] = s->default_value;
}

int arrayset_hash_row(SolverEnv* env, ArraySet* s, int row, std::uint64_t* hash) {
  if (int rc = sync_row(env, s, row); rc != 0) return rc;
  std::uint64_t h = *hash;
  for (int k = 0; k < s->row_len[row]; ++k) {
    const double x = s->row_val[row][k];
    std::uint64_t b = 0;
    // Both zeros leave b at 0, so 0.0 and -0.0, which are equal but differ in their bits, hash
    // alike.
    if (x != 0.0) {
      const double y = x * 1.9554777523817772;
      std::memcpy(&b, &y, sizeof b);
    }
    // The running value feeds each step, so the order of entries counts. From h = 0, index 3 with
    // value 0 gives c = 3 and h = 93; an empty row leaves the hash unchanged.
    const std::uint64_t c = h * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(s->row_ind[row][k]));
    h = c * 31 + (c >> 52) + b;
  }
  *hash = h;
  return 0;
}

int arrayset_resize_width(SolverEnv* env, ArraySet* s, int width) {
  if (width < 0) width = 0;
  const int old = s->width;
  if (width > old) {
    if (!resize_block(env, s->dense, sz(width), sz(old)) ||
        !resize_block(env, s->scratch_ind, sz(width), sz(old)) ||
        !resize_block(env, s->scratch_val, sz(width), sz(old)))
      return QRX_ERROR_OUT_OF_MEMORY;
    // The added tail of dense is uninitialised, and a later store would take its contents for
    // entries of the working row.
    if (s->working_row >= 0) arrayset_fill_default(s, s->working_row, s->dense, old, width);
    s->width = width;
    return 0;
  }
  // Ascending order lets the cut stop at the first index that fits: at width 4, indices {1, 3, 6,
  // 9} shrink to length 2.
  for (int r = 0; r < s->rows; ++r)
    while (s->row_len[r] > 0 && s->row_ind[r][s->row_len[r] - 1] >= width) --s->row_len[r];
  s->width = width;
  resize_block(env, s->dense, sz(width), sz(old));
  resize_block(env, s->scratch_ind, sz(width), sz(old));
  resize_block(env, s->scratch_val, sz(width), sz(old));
  return 0;
}

int arrayset_resize_rows(SolverEnv* env, ArraySet* s, int rows) {
  if (rows < 0) rows = 0;
  const int old = s->rows;
  // This row is about to vanish, so its pending edits are dropped; storing it later would index
  // past the row tables.
  if (s->working_row >= rows) s->working_row = -1;
  if (rows > old) {
    if (!resize_block(env, s->row_len, sz(rows), sz(old)) ||
        !resize_block(env, s->row_ind, sz(rows), sz(old)) ||
        !resize_block(env, s->row_val, sz(rows), sz(old)))
      return QRX_ERROR_OUT_OF_MEMORY;
    for (int r = old; r < rows; ++r) {
      s->row_len[r] = 0;
      s->row_ind[r] = nullptr;
      s->row_val[r] = nullptr;
    }
    s->rows = rows;
    return 0;
  }
  // The row arrays must be freed while the pointer tables still reach them, before those are
  // shrunk below.
  for (int r = rows; r < old; ++r) {
    malloc_free(env, s->row_ind[r]);
    malloc_free(env, s->row_val[r]);
  }
  s->rows = rows;
  resize_block(env, s->row_len, sz(rows), sz(old));
  resize_block(env, s->row_ind, sz(rows), sz(old));
  resize_block(env, s->row_val, sz(rows), sz(old));
  return 0;
}
