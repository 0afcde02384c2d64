// Residuals and violations of an LP solution, computed on the user's data.
#include "lp/lpquality.h"

#include <algorithm>
#include <cmath>

#include "lp/attrget.h"
#include "lp/lpsol.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

int lpquality_compute(SolverModel* model, LpQuality* q) {
  *q = LpQuality{};
  const ModelData* d = model->Data;
  if (!d || !model->Simplex) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<double> buf;
  if (!buf.alloc_zeroed(env, 5 * static_cast<std::size_t>(n) + 3 * static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  double* x = buf.data();
  double* rc = x + n;
  double* lb = rc + n;
  double* ub = lb + n;
  double* obj = ub + n;
  double* slack = obj + n;
  double* pi = slack + m;
  double* rhs = pi + m;
  if (int rc_ = lpsol_get_x_slack(model, x, slack); rc_ != 0) return rc_;
  if (int rc_ = lpsol_export_rc(model, 0, n, nullptr, rc); rc_ != 0) return rc_;
  if (int rc_ = lpsol_export_pi(model, 0, m, nullptr, pi); rc_ != 0) return rc_;
  attrget_lb(model, 0, n, nullptr, lb);
  attrget_ub(model, 0, n, nullptr, ub);
  attrget_obj(model, 0, n, nullptr, obj);
  attrget_rhs(model, 0, m, nullptr, rhs);
  const double sense = d->ObjSense;
  const double* rs = d->ColScale ? d->RowScale : nullptr;
  // Row activities A x and the dual products A'y, from the stored columns.
  EnvBuffer<double> act;
  if (!act.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) {
    const double cs = d->ColScale ? d->ColScale[j] : 1.0;
    const double neg = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1 ? -1.0 : 1.0;
    double aty = 0;
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
      const int i = d->RowIndex[e];
      double a = d->ColValue[e] * neg / (cs * (rs ? rs[i] : 1.0));
      if (d->Sense[i] == '>') a = -a;
      act[static_cast<std::size_t>(i)] += a * x[j];
      aty += a * pi[i];
    }
    q->BoundVio = std::max({q->BoundVio, lb[j] - x[j], x[j] - ub[j]});
    q->DualResidual = std::max(q->DualResidual, std::fabs(obj[j] - aty - rc[j]));
    // Minimisation form: a reduced cost may be positive only at a lower bound and
    // negative only at an upper bound.
    const double dj = sense * rc[j];
    const double tol = 1e-9 * (1.0 + std::fabs(x[j]));
    const bool atLower = lb[j] > -1e100 && x[j] <= lb[j] + tol;
    const bool atUpper = ub[j] < 1e100 && x[j] >= ub[j] - tol;
    double dv = 0;
    if (!atLower) dv = std::max(dv, dj);
    if (!atUpper) dv = std::max(dv, -dj);
    q->DualVio = std::max(q->DualVio, dv);
    q->MaxX = std::max(q->MaxX, std::fabs(x[j]));
    q->MaxDual = std::max(q->MaxDual, std::fabs(rc[j]));
  }
  for (int i = 0; i < m; ++i) {
    const double r = act[static_cast<std::size_t>(i)], b = rhs[i];
    const char s = d->Sense[i];
    const double v = s == '<' ? r - b : (s == '>' ? b - r : std::fabs(r - b));
    q->ConstrVio = std::max(q->ConstrVio, v);
    q->PrimalResidual = std::max(q->PrimalResidual, std::fabs(b - r - slack[i]));
    const double y = sense * pi[i];
    if (s == '<') q->DualVio = std::max(q->DualVio, y);
    if (s == '>') q->DualVio = std::max(q->DualVio, -y);
    q->MaxX = std::max(q->MaxX, std::fabs(slack[i]));
    q->MaxDual = std::max(q->MaxDual, std::fabs(pi[i]));
  }
  return 0;
}
