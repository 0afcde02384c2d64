// Matrix products of the barrier: the stored column-wise matrix (and its row-wise copy)
// of the model being solved, with the slack columns added implicitly.
#include "barrier/barax.h"

#include "barrier/barstate.h"
#include "model/model.h"
#include "runtime/timer.h"

namespace {

// Share of a sweep's operation count that is charged as deterministic work.
constexpr double kWorkShare = 0.75;

void add_work(WorkTimer* work, double amount) {
  if (work) work->work += amount;
}

// A' v for column j, with the common-coefficient shortcut.
double column_dot(const ModelData* d, const BarrierState* s, int j, const double* v) {
  const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
  double sum = 0;
  if (s->ColValue && s->ColValue[j] != 0) {
    for (std::int64_t p = b; p < e; ++p) sum += v[d->RowIndex[p]];
    return s->ColValue[j] * sum;
  }
  for (std::int64_t p = b; p < e; ++p) sum += d->ColValue[p] * v[d->RowIndex[p]];
  return sum;
}

}  // namespace

void barax_mult_rows(SolverModel* model, const BarrierState* s, const double* v, double* out, WorkTimer* work) {
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  for (int i = 0; i < m; ++i) {
    double sum = 0;
    for (std::int64_t p = d->RowStart[i]; p < d->RowEnd[i]; ++p) sum += d->RowValue[p] * v[d->RowColIndex[p]];
    if (d->Sense[i] != '=') sum += v[n + i];
    out[i] = sum;
  }
  add_work(work, kWorkShare * s->IterWork);
}

void barax_mult_cols(SolverModel* model, const BarrierState* s, const double* v, double* out, WorkTimer* work) {
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  for (int j = 0; j < n; ++j) out[j] = column_dot(d, s, j, v);
  for (int i = 0; i < m; ++i) out[n + i] = d->Sense[i] != '=' ? v[i] : 0.0;
  add_work(work, kWorkShare * s->IterWork);
}

void barax_mult_both(SolverModel* model, const BarrierState* s, const double* x, const double* y, double* ax,
                     double* aty, WorkTimer* work) {
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  for (int i = 0; i < m; ++i) ax[i] = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p) ax[d->RowIndex[p]] += d->ColValue[p] * x[j];
    aty[j] = column_dot(d, s, j, y);
  }
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=') {
      ax[i] += x[n + i];
      aty[n + i] = y[i];
    } else {
      aty[n + i] = 0;
    }
  }
  add_work(work, 2 * kWorkShare * s->IterWork);
}
