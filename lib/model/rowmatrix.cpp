#include "model/rowmatrix.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "model/marray.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

void misc_free_row_matrix(SolverModel* model) {
  ModelData* d = model->Data;
  if (!d) return;
  SolverEnv* env = model->Env;
  marray_free(env, d->RowStart);
  marray_free(env, d->RowEnd);
  marray_free(env, d->RowAux);
  marray_free(env, d->RowColIndex);
  marray_free(env, d->RowValue);
}

int misc_build_row_matrix(SolverModel* model) {
  misc_free_row_matrix(model);
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int m = d->NumConstrs, n = d->NumVars;
  if (m == 0) return 0;
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  if (!marray_make(env, d->RowStart, m, std::int64_t{0}) || !marray_make(env, d->RowEnd, m, std::int64_t{0}) ||
      !marray_make(env, d->RowAux, m, std::int64_t{0})) {
    misc_free_row_matrix(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  if (n == 0) return 0;
  if (!marray_make(env, d->RowColIndex, nnz, 0) || !marray_make(env, d->RowValue, nnz, 0.0)) {
    misc_free_row_matrix(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Counting sort by row; walking the columns in order keeps each row's columns sorted.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++d->RowEnd[d->RowIndex[q]];
  std::int64_t pos = 0;
  for (int i = 0; i < m; ++i) {
    d->RowStart[i] = pos;
    pos += d->RowEnd[i];
    d->RowEnd[i] = d->RowStart[i];
  }
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const std::int64_t at = d->RowEnd[d->RowIndex[q]]++;
      d->RowColIndex[at] = j;
      d->RowValue[at] = d->ColValue[q];
    }
  for (int i = 0; i < m; ++i) d->RowAux[i] = d->RowEnd[i];
  return 0;
}

int misc_transpose_selected(SolverEnv* env, int items, int groups, const int* select, const int* gstart,
                            const int* gend, const int* member, int** ostart, int** olist) {
  *ostart = nullptr;
  *olist = nullptr;
  const auto end_of = [&](int g) { return gend ? gend[g] : gstart[g + 1]; };
  auto* start = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(items) + 1, sizeof(int)));
  if (!start) return QRX_ERROR_OUT_OF_MEMORY;
  for (int g = 0; g < groups; ++g)
    if (select[g] > 0)
      for (int p = gstart[g]; p < end_of(g); ++p) ++start[member[p] + 1];
  for (int i = 0; i < items; ++i) start[i + 1] += start[i];
  auto* list = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(start[items]) + 1)));
  if (!list) {
    malloc_free(env, start);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Fill with start[i] as the next free slot of item i, then shift back.
  for (int g = 0; g < groups; ++g)
    if (select[g] > 0)
      for (int p = gstart[g]; p < end_of(g); ++p) list[start[member[p]]++] = g;
  for (int i = items; i > 0; --i) start[i] = start[i - 1];
  start[0] = 0;
  *ostart = start;
  *olist = list;
  return 0;
}

int misc_q_triplets_canonicalize(SolverEnv* env, std::int64_t* count, int* row, int* col, double* val) {
  const int n = static_cast<int>(*count);
  if (n <= 0) return 0;
  int largest = 0;
  for (int k = 0; k < n; ++k) {
    if (row[k] > col[k]) std::swap(row[k], col[k]);
    largest = std::max(largest, col[k]);
  }
  auto* first = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(largest) + 1)));
  if (!first) return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(first, first + largest + 1, -1);
  sort_int_asc_int_dbl(n, row, col, val);
  for (int b = 0; b < n;) {
    int e = b;
    while (e < n && row[e] == row[b]) ++e;
    for (int k = b; k < e; ++k) {
      if (first[col[k]] < 0) {
        first[col[k]] = k;
      } else {
        val[first[col[k]]] += val[k];
        val[k] = 0.0;
      }
    }
    for (int k = b; k < e; ++k) first[col[k]] = -1;
    b = e;
  }
  malloc_free(env, first);
  int w = 0;
  for (int k = 0; k < n; ++k)
    if (val[k] != 0.0) {
      row[w] = row[k];
      col[w] = col[k];
      val[w] = val[k];
      ++w;
    }
  *count = w;
  return 0;
}
