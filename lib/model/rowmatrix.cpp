#include "model/rowmatrix.h"

#include <cstdint>

#include "model/marray.h"
#include "model/model.h"
#include "quorix_c.h"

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
