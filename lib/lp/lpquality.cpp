// The quality of an LP solution from the result exports, measured by the model
// store's quality routine (which also keeps the record the quality attributes read).
#include "lp/lpquality.h"

#include <algorithm>
#include <cmath>

#include "lp/lpsol.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

// Gathers the values, slacks, reduced costs and duals of the current LP solution in one scratch
// buffer, has the quality routine measure them into the model's statistics, and copies the
// violations and residuals from there into the caller's record, adding the largest magnitudes
// itself.
int lpquality_compute(SolverModel* model, LpQuality* q) {
  *q = LpQuality{};
  const ModelData* d = model->Data;
  if (!d || !model->Simplex || !model->Stats) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<double> buf;
  // Four arrays lie back to back: n values, n reduced costs, m slacks, m duals. The extra element
  // keeps the request nonzero for a model without columns and rows.
  if (!buf.alloc_zeroed(env, 2 * (static_cast<std::size_t>(n) + static_cast<std::size_t>(m)) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  double* x = buf.data();
  double* rc = x + n;
  double* slack = rc + n;
  double* pi = slack + m;
  if (int rc_ = lpsol_get_x_slack(model, x, slack); rc_ != 0) return rc_;
  if (int rc_ = lpsol_export_rc_pi(model, rc, pi); rc_ != 0) return rc_;
  SolveStats* st = model->Stats;
  if (int rc_ = quality_compute_residuals(model, x, pi, slack, rc, st, 0); rc_ != 0) return rc_;
  q->BoundVio = st->Quality[kQBoundVio];
  q->ConstrVio = st->Quality[kQConstrVio];
  q->PrimalResidual = st->Quality[kQConstrResidual];
  // Dual figures below zero are reported as 0.
  q->DualVio = std::max(0.0, st->Quality[kQDualVio]);
  q->DualResidual = std::max(0.0, st->Quality[kQDualResidual]);
  for (int j = 0; j < n; ++j) {
    q->MaxX = std::max(q->MaxX, std::fabs(x[j]));
    q->MaxDual = std::max(q->MaxDual, std::fabs(rc[j]));
  }
  for (int i = 0; i < m; ++i) {
    q->MaxX = std::max(q->MaxX, std::fabs(slack[i]));
    q->MaxDual = std::max(q->MaxDual, std::fabs(pi[i]));
  }
  return 0;
}
