// Repair of quadratic-constraint violations after an optimal barrier solve.
//
// Only constraints without linear terms are repaired, each by one variable that the
// constraint holds alone (one occurrence over all quadratic constraints, no linear
// row): the change solves the constraint's quadratic equation in that variable, is
// cut to the objective allowance, and is kept only when the repair as a whole helps.
#include "barrier/clean.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/mipquality.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Share of (|objective| + 1) that the repair may cost, in all.
constexpr double kObjectiveAllowance = 1e-10;
// Largest change the objective limit allows.
constexpr double kLimitCap = 1e100;

// Activity of quadratic constraint k at x: linear plus quadratic terms.
double qc_activity(const ModelData* d, int k, const double* x) {
  double g = 0;
  for (int t = d->QCLinStart[k]; t < d->QCLinStart[k + 1]; ++t) g += d->QCLinVal[t] * x[d->QCLinInd[t]];
  for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t)
    g += d->QCQuadVal[t] * x[d->QCQuadRow[t]] * x[d->QCQuadCol[t]];
  return g;
}

double qc_violation(const ModelData* d, int k, double g) {
  const double r = d->QCRhs[k];
  switch (d->QCSense[k]) {
    case '<': return std::max(0.0, g - r);
    case '>': return std::max(0.0, r - g);
    default: return std::fabs(g - r);
  }
}

// Slack of every quadratic constraint at x, rhs - activity.
void qc_slacks(const ModelData* d, const double* x, double* slack) {
  for (int k = 0; k < d->NumQConstrs; ++k) slack[k] = d->QCRhs[k] - qc_activity(d, k, x);
}

}  // namespace

int clean_max_violation(const SolverModel* model, const double* x, double* viol) {
  double rows = 0, integrality = 0;
  if (int rc = quality_violations(model, x, 1, &rows, &integrality); rc != 0) return rc;
  const ModelData* d = model->Data;
  double v = rows;
  for (int k = 0; k < d->NumQConstrs; ++k) v = std::max(v, qc_violation(d, k, qc_activity(d, k, x)));
  *viol = v;
  return 0;
}

int clean_qc_violation(SolverModel* model, double* x) {
  if (!x || !misc_model_is_qcp(model) || misc_model_is_qp(model) || misc_model_is_mip(model)) return 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, nq = d->NumQConstrs;
  const double feastol = param_dbl<param_row("FeasibilityTol")>(env);
  double viol0 = 0;
  if (int rc = clean_max_violation(model, x, &viol0); rc != 0) return rc;
  if (viol0 < feastol) return 0;

  EnvBuffer<double> copy, act;
  EnvBuffer<int> occ, violated;
  if (!copy.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !occ.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !act.alloc_zeroed(env, static_cast<std::size_t>(nq) + 1) ||
      !violated.alloc_zeroed(env, static_cast<std::size_t>(nq) + 1))
    return 10001;
  std::memcpy(copy.data(), x, sizeof(double) * static_cast<std::size_t>(n));
  int nviol = 0;
  for (int k = 0; k < nq; ++k) {
    for (int t = d->QCLinStart[k]; t < d->QCLinStart[k + 1]; ++t) ++occ[static_cast<std::size_t>(d->QCLinInd[t])];
    for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t) {
      ++occ[static_cast<std::size_t>(d->QCQuadRow[t])];
      if (d->QCQuadCol[t] != d->QCQuadRow[t]) ++occ[static_cast<std::size_t>(d->QCQuadCol[t])];
    }
    const double g = qc_activity(d, k, x);
    act[static_cast<std::size_t>(k)] = g;
    if (d->QCLinStart[k + 1] > d->QCLinStart[k]) continue;
    if ((d->QCSense[k] == '<' && g > d->QCRhs[k] + feastol) || (d->QCSense[k] == '>' && g < d->QCRhs[k] - feastol))
      violated[static_cast<std::size_t>(nviol++)] = k;
  }
  const double o0 = quality_objective_value(model, x);
  const double allowance = (std::fabs(o0) + 1) * kObjectiveAllowance / (nviol + 1);

  bool changed = false;
  for (int p = 0; p < nviol; ++p) {
    const int k = violated[static_cast<std::size_t>(p)];
    int v = -1;
    double q = 0;
    for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t) {
      const int j = d->QCQuadRow[t];
      if (j != d->QCQuadCol[t] || occ[static_cast<std::size_t>(j)] != 1 || d->ColLen[j] != 0) continue;
      if (v < 0 || std::fabs(x[j]) > std::fabs(x[v])) v = j, q = d->QCQuadVal[t];
    }
    if (v < 0 || q == 0) continue;
    // q (x_v + C)^2 + (g - q x_v^2) = rhs, by the root of smaller magnitude.
    const double g = act[static_cast<std::size_t>(k)], r = d->QCRhs[k], D = x[v];
    const double t = 2 * q * D, disc = t * t - 4 * q * (g - r);
    if (disc < 0) continue;
    const double root = std::sqrt(disc);
    const double c1 = t <= 0 ? (root - t) / (2 * q) : (-t - root) / (2 * q);
    const double c2 = c1 != 0 ? (g - r) / (q * c1) : 0.0;
    double C = std::fabs(c1) < std::fabs(c2) ? c1 : c2;
    // Only a move that shrinks (or, for a '>' row, grows) the square is a repair.
    const bool grows = std::fabs(D + C) > std::fabs(D), shrinks = std::fabs(D + C) < std::fabs(D);
    if (d->QCSense[k] == '<')
      C = (q > 0 ? grows : shrinks) ? 0 : C;
    else if (d->QCSense[k] == '>')
      C = (q > 0 ? shrinks : grows) ? 0 : C;
    else
      C = 0;
    const double c = d->Obj[v];
    if (c > 0) C = std::min(C, std::min(allowance / c, kLimitCap));
    if (c < 0) C = std::max(C, std::max(allowance / c, -kLimitCap));
    x[v] = D + C;
    changed = true;
  }
  if (!changed) return 0;
  double viol1 = 0;
  if (int rc = clean_max_violation(model, x, &viol1); rc != 0) {
    // A failed measure must not leave an unchecked vector behind.
    std::memcpy(x, copy.data(), sizeof(double) * static_cast<std::size_t>(n));
    return rc;
  }
  const double o1 = quality_objective_value(model, x);
  if (viol1 <= viol0 && o1 <= o0 + (std::fabs(o0) + 1) * kObjectiveAllowance) {
    if (BarrierResult* b = model->Barrier) {
      b->ObjPrimal = d->ObjSense * o1;
      if (b->QCSlack) qc_slacks(d, x, b->QCSlack);
    }
    if (model->Stats) model->Stats->ObjVal = d->ObjSense * o1;
  } else {
    std::memcpy(x, copy.data(), sizeof(double) * static_cast<std::size_t>(n));
  }
  return 0;
}
