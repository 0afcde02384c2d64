// Extraction of the dependent-line matrices from the working model, in either of its
// storage forms (compressed arrays or entry lists). Only live entries of live rows and
// columns are taken.
#include "presolve/lpprecs_extract.h"

#include <cmath>

#include "presolve/lpprecs.h"
#include "quorix_c.h"

namespace {

// Copies two parts of the working model into column-wise arrays: the equality rows over all
// columns, or all rows over the free continuous columns. Both builders number the kept lines
// densely, count live entries, allocate, then walk the same entries again to fill the arrays, so
// the model must not change between the walks. The two visitors hide which storage form is in use.
// An allocation failure returns before any entry is copied.
constexpr double kWorkPerLine = 4;
constexpr double kWorkPerEntry = 9;
// Bounds at or beyond this magnitude are infinite for the free-column test.
constexpr double kInfiniteBound = 1e30;

// Calls f(row, value) for every live entry of column j.
template <class F>
void for_column(const PresolveWork* w, int j, F&& f) {
  if (w->compressed_only) {
    lpprecs_for_col(w, j, [&](std::int64_t, int r, double v) { f(r, v); });
    return;
  }
  for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
    if (e->col >= 0 && w->row_len[e->row] >= 0) f(e->row, e->value);
}

template <class F>
void for_row(const PresolveWork* w, int r, F&& f) {
  if (w->compressed_only) {
    lpprecs_for_row(w, r, [&](std::int64_t, int j, double v) { f(j, v); });
    return;
  }
  for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
    if (e->col >= 0 && w->col_len[e->col] >= 0) f(e->col, e->value);
}

// Needs out->cols set beforehand, since col_start is sized from it, while map and carried are
// sized by the number of kept lines. The extra element keeps each request nonzero when there are
// no lines or entries.
bool alloc_lists(SolverEnv* env, DepRowLists* out, int lines, std::int64_t nnz) {
  return out->map.alloc_zeroed(env, static_cast<std::size_t>(lines) + 1) &&
         out->col_start.alloc_zeroed(env, static_cast<std::size_t>(out->cols) + 1) &&
         out->row_index.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) &&
         out->value.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) &&
         out->carried.alloc_zeroed(env, static_cast<std::size_t>(lines) + 1);
}

}  // namespace

int lpprecs_equality_row_lists(SolverEnv* env, PresolveWork* w, DepRowLists* out) {
  EnvBuffer<int> lu_row;  // model row -> LU row, -1 outside
  if (!lu_row.alloc_zeroed(env, static_cast<std::size_t>(w->num_rows) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int m = 0;
  for (int i = 0; i < w->num_rows; ++i) lu_row[i] = (w->row_len[i] > 0 && w->sense[i] == '=') ? m++ : -1;
  // Count the entries per column first.
  out->rows = m;
  out->cols = w->num_cols;
  std::int64_t nnz = 0;
  EnvBuffer<std::int64_t> count;
  if (!count.alloc_zeroed(env, static_cast<std::size_t>(w->num_cols) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < w->num_rows; ++i)
    if (lu_row[i] >= 0)
      for_row(w, i, [&](int j, double) {
        ++count[j];
        ++nnz;
      });
  if (!alloc_lists(env, out, m, nnz)) return QRX_ERROR_OUT_OF_MEMORY;
  out->nnz = nnz;
  std::int64_t pos = 0;
  // Turns counts into start offsets, then reuses count[j] as the next write position of column j.
  // Counts 2, 0, 3 give starts 0, 2, 2 and the end mark 5.
  for (int j = 0; j < w->num_cols; ++j) {
    out->col_start[j] = pos;
    pos += count[j];
    count[j] = out->col_start[j];
  }
  out->col_start[w->num_cols] = pos;
  for (int i = 0; i < w->num_rows; ++i) {
    const int r = lu_row[i];
    if (r < 0) continue;
    out->map[r] = i;
    out->carried[r] = w->rhs[i];
    // Rows are visited in ascending LU number, so the row indices within each column come out
    // ascending too.
    for_row(w, i, [&](int j, double v) {
      const std::int64_t q = count[j]++;
      out->row_index[q] = r;
      out->value[q] = v;
    });
  }
  prepwork_add_work(w, kWorkPerLine * m + kWorkPerEntry * static_cast<double>(nnz));
  return 0;
}

int lpprecs_free_column_lists(SolverEnv* env, PresolveWork* w, DepRowLists* out) {
  int n = 0;
  std::int64_t nnz = 0;
  // Both walks must select the same columns, hence the shared test. A null col_flags or vtype
  // counts as unflagged or continuous for all columns.
  auto wanted = [&](int j) {
    return w->col_len[j] > 0 && (!w->col_flags || w->col_flags[j] == 0) && (!w->vtype || w->vtype[j] == 'C') &&
           w->lb[j] <= -kInfiniteBound && w->ub[j] >= kInfiniteBound;
  };
  for (int j = 0; j < w->num_cols; ++j)
    if (wanted(j)) {
      ++n;
      for_column(w, j, [&](int, double) { ++nnz; });
    }
  out->rows = w->num_rows;
  out->cols = n;
  if (!alloc_lists(env, out, n, nnz)) return QRX_ERROR_OUT_OF_MEMORY;
  out->nnz = nnz;
  std::int64_t pos = 0;
  int c = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    if (!wanted(j)) continue;
    out->map[c] = j;
    out->carried[c] = w->obj[j];
    out->col_start[c] = pos;
    // Columns are written one after another, so the single running pos replaces the per-column
    // counts of the row version.
    for_column(w, j, [&](int r, double v) {
      out->row_index[pos] = r;
      out->value[pos++] = v;
    });
    ++c;
  }
  out->col_start[n] = pos;
  prepwork_add_work(w, kWorkPerLine * n + kWorkPerEntry * static_cast<double>(nnz));
  return 0;
}
