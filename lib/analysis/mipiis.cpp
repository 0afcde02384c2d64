// The Farkas proof row (see mipiis.h): the row of B^-1 [A L] for the basic variable
// the dual simplex left outside its bounds, read in the caller's terms, checked against
// the basis it came from (basic columns, nonbasic positions, the value identity), and
// scaled to unit norm over the columns.
//   loop: a usable certificate at hand, or a dual simplex run (at most rounds in all)
//   certificate: basic variable outside its bounds, scale checks, multiplier checks
//   (size, adaptive rows, basis consistency), rhs, the identity check, normalisation
#include "analysis/mipiis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "analysis/iisrows.h"
#include "barrier/subsolve.h"
#include "lp/lpsol.h"
#include "lp/soptadv.h"
#include "mip/adaptcons.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "runtime/timer.h"
#include "simplex/lpterms.h"
#include "simplex/work.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kInfiniteBound = 1e30;
constexpr double kShortNorm2 = 1e-4;        // squared norms below this are no proof
constexpr double kLargeMultiplier = 1e7;
constexpr double kLargeRowMultiplier = 1000;
constexpr double kLargeColScale = 1e7;      // basic column scaled beyond this: no proof
constexpr double kSmallRowScale = 1e-7;     // basic logical's row scaled below this: no proof
constexpr double kIdentityShare = 100;      // the identity holds within this many tol
constexpr double kLevelTol = 1e-10;         // cut rows with larger multipliers count for the level
// A logical multiplier of the wrong sign this small (relative) is taken for zero: it
// would let the row hold only where that logical is 0.
constexpr double kSignSlack = 1e-9;

constexpr int kMethodDual = 1;

void charge(double* work, double units) {
  if (work) *work += units;
}

void clear_outputs(int* row, int* direction, double* rhs, int* max_level, double* violation) {
  *row = -1;
  *direction = 0;
  *rhs = 0;
  if (max_level) *max_level = 0;
  if (violation) *violation = 0;
}

bool has_factor(const SimplexWork& w) { return w.Precision == 1 ? w.FactorQ != nullptr : w.Factor != nullptr; }

// A dual simplex run left the row of an infeasible basic variable (a primal phase one
// proves with its costs, which is no row of B^-1).
bool dual_row_at_hand(const SimplexWork& w, int n, int m) {
  if (w.Rows != m || w.Cols != n || !has_factor(w)) return false;
  const bool primal = w.Side == 0 && (w.PrimalPricingD || w.PrimalPricingQ) && w.BasicBoundCode;
  return !primal && (w.DualPricingD || w.DualPricingQ) && w.LeaveRow >= 0 && w.LeaveRow < m;
}

// One dual simplex run on lp; the settings are restored afterwards.
int run_dual(SolverModel* lp, double* work) {
  SolverEnv* env = lp->Env;
  int& method = param_int<param_row("Method")>(env);
  int& presolve = param_int<param_row("Presolve")>(env);
  const int m0 = method, p0 = presolve;
  method = kMethodDual;
  presolve = 0;
  WorkTimer timer;
  timer_init(&timer, 0);
  // A work area holding the model's final status would answer without a run; the run
  // starts from its basis.
  lp->Status = kStatusLoaded;
  const int rc = subsolve_ops.solve_model(lp, &timer);
  method = m0;
  presolve = p0;
  charge(work, timer.work);
  return rc;
}

int certificate(SolverModel* lp, MipState* state, const AdaptiveRowSet* adaptive_rows,
                const AdaptiveRowState* adaptive_map, int* row, int* direction, double* rhs, int* max_level,
                double tol, double* violation, double* mult, double* bound_values, int* status, double* work);

}  // namespace

void iis_normalize_proof(SolverModel* lp, MipState* state, const AdaptiveRowSet*, int direction, double* rhs,
                         int* max_level, double* violation, double* multipliers, int* status, double* work) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  double norm2 = 0, f = 0;
  bool finite = true;
  for (int j = 0; j < n; ++j) {
    const double v = multipliers[j];
    if (v == 0) continue;
    norm2 += v * v;
    double b = 0;
    if (direction * v > 0) attrget_lb(lp, j, 1, nullptr, &b);
    else attrget_ub(lp, j, 1, nullptr, &b);
    if (std::fabs(b) >= kInfiniteBound) finite = false;
    else f += v * b;
  }
  charge(work, 3.0 * n);
  if (norm2 < kShortNorm2) {
    *status = kProofShort;
    return;
  }
  const double g = std::sqrt(norm2);
  if (violation) *violation = finite ? direction * (f - *rhs) / g : -kInf;
  for (int k = 0; k < n + m; ++k) multipliers[k] /= g;
  *rhs /= g;
  charge(work, n + m);
  if (max_level) {
    // The relaxation's rows past the model's are the pool's active cuts, in order.
    *max_level = 0;
    const int mrows = state ? state->model->Data->NumConstrs : m;
    const CutPool* pool = state ? state->cuts : nullptr;
    for (int i = mrows; pool && i < m; ++i) {
      const int k = i - mrows;
      if (k >= pool->active.count) break;
      const CutRecord* c = pool->active.records[k];
      if (c && std::fabs(multipliers[n + i]) > kLevelTol) *max_level = std::max(*max_level, c->level);
    }
    charge(work, m);
  }
  *status = kProofMade;
}

int iis_farkas_proof(SolverModel* lp, MipState* state, const AdaptiveRowSet* adaptive_rows,
                     const AdaptiveRowState* adaptive_map, int* row, int* direction, double* rhs, int* max_level,
                     double tol, double* violation, double* multipliers, double* bound_values, int rounds,
                     int* status, double* work) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  clear_outputs(row, direction, rhs, max_level, violation);
  std::fill(multipliers, multipliers + n + m, 0.0);
  if (bound_values) std::fill(bound_values, bound_values + n + m, 0.0);
  *status = kProofUnusable;
  if (rounds < 1) return 0;
  const double feastol = param_dbl<param_row("FeasibilityTol")>(lp->Env);
  int runs = 0;
  for (;;) {
    const int st = lp->Status;
    if (st == kStatusOptimal || st == kStatusUnbounded) {
      *status = kProofNotInfeasible;
      return 0;
    }
    if (st == kStatusCutoff) return 0;  // unusable
    if (st == kStatusInfeasible) {
      const SimplexWork* w = work_model_simplex(lp);
      if (w && w->StatusIndex >= 0 && w->StatusIndex < w->Cols + w->Rows &&
          w->Lower[w->StatusIndex] >= w->Upper[w->StatusIndex] + feastol)
        return 0;  // a variable's bounds cross: no row
      if (w && dual_row_at_hand(*w, n, m)) {
        int rc = 0;
        try {
          rc = certificate(lp, state, adaptive_rows, adaptive_map, row, direction, rhs, max_level, tol, violation,
                           multipliers, bound_values, status, work);
        } catch (const std::bad_alloc&) {
          rc = QRX_ERROR_OUT_OF_MEMORY;
        }
        if (rc != 0 || *status != kProofMade) {
          clear_outputs(row, direction, rhs, max_level, violation);
          std::fill(multipliers, multipliers + n + m, 0.0);
          if (bound_values) std::fill(bound_values, bound_values + n + m, 0.0);
        }
        return rc;
      }
    } else if (runs > 0) {
      *status = kProofNotInfeasible;
      return 0;
    }
    if (int rc = run_dual(lp, work); rc != 0) return rc;
    if (++runs >= rounds) return 0;  // rounds used up: unusable
  }
}

namespace {

int certificate(SolverModel* lp, MipState* state, const AdaptiveRowSet* adaptive_rows,
                const AdaptiveRowState* adaptive_map, int* row, int* direction, double* rhs, int* max_level,
                double tol, double* violation, double* mult, double* bound_values, int* status, double* work) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  SolverEnv* env = lp->Env;
  const SimplexWork& w = *work_model_simplex(lp);
  const double feastol = param_dbl<param_row("FeasibilityTol")>(env);
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  auto head = iis_vector<int>(env, um);
  auto y = iis_vector<double>(env, um);
  auto lb = iis_vector<double>(env, un);
  auto ub = iis_vector<double>(env, un);
  auto x = iis_vector<double>(env, un);
  auto slack = iis_vector<double>(env, um);
  auto b = iis_vector<double>(env, um);
  if (int rc = soptadv_basis_head(lp, head.data()); rc != 0) return rc;
  const int r = w.LeaveRow;
  const int bv = head[static_cast<std::size_t>(r)];
  // y = e_r B^-1 in the caller's terms (128-bit values converted).
  SparseVector<double> yv{-1, nullptr, y.data()};
  if (int rc = sopt_dispatch_binvi<double>(lp, r, yv, work); rc != 0) return rc;
  attrget_lb(lp, 0, n, nullptr, lb.data());
  attrget_ub(lp, 0, n, nullptr, ub.data());
  attrget_rhs(lp, 0, m, nullptr, b.data());
  if (int rc = lpsol_get_x_slack(lp, x.data(), slack.data()); rc != 0) return rc;
  const auto sign_of = [&](int i) { return d->Sense[i] == '>' ? -1.0 : 1.0; };
  // The basic variable, its value and bounds (a logical: Ax + l = b on '<' and '=' rows,
  // Ax - l = b on '>' rows, l >= 0, fixed at 0 on '=' rows).
  double value, lo, up;
  if (bv < n) {
    value = x[static_cast<std::size_t>(bv)];
    lo = lb[static_cast<std::size_t>(bv)];
    up = ub[static_cast<std::size_t>(bv)];
  } else {
    const int i = bv - n;
    value = sign_of(i) * slack[static_cast<std::size_t>(i)];
    lo = 0;
    up = d->Sense[i] == '=' ? 0 : kInf;
  }
  int dir = 0;
  if (value >= up + feastol) dir = -1;
  else if (value <= lo - feastol) dir = 1;
  if (dir == 0) {
    *status = kProofNotInfeasible;
    return 0;
  }
  if (bv < n ? lpterms_col_scale(w, bv) > kLargeColScale : lpterms_row_scale(w, bv - n) < kSmallRowScale) {
    *status = kProofUnusable;
    return 0;
  }
  // The row of B^-1 [A L]: y A over the columns, y_i L_ii over the logicals.
  for (int j = 0; j < n; ++j) {
    double a = 0;
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
      a += y[static_cast<std::size_t>(d->RowIndex[e])] * attrget_coef(d, j, e);
    mult[j] = a;
  }
  for (int i = 0; i < m; ++i) mult[n + i] = sign_of(i) * y[static_cast<std::size_t>(i)];
  charge(work, 3.0 * static_cast<double>(d->NumNZs) + 2.0 * m);
  double largest = 0;
  for (int k = 0; k < n + m; ++k) largest = std::max(largest, std::fabs(mult[k]));
  const int mrows = adaptive_rows ? adaptive_rows->map_size : m;
  for (int k = 0; k < n + m; ++k) {
    double& v = mult[k];
    if (std::fabs(v) < tol) {
      v = 0;
      if (k == bv) {
        *status = kProofInconsistent;
        return 0;
      }
      continue;
    }
    if (std::fabs(v) > kLargeMultiplier) {
      *status = kProofUnusable;
      return 0;
    }
    if (k >= n && adaptcons_row_of(adaptive_rows, adaptive_map, mrows, k - n)) {
      *status = kProofAdaptive;
      return 0;
    }
    // Consistent with the basis: 1 on the basic variable, 0 on every other basic one,
    // nothing on a column that rests on no bound.
    const int vs = w.VarStatus[k];
    bool ok;
    if (k == bv) ok = std::fabs(v - 1.0) <= tol;
    else if (vs >= 0) ok = false;
    else if (k < n) ok = vs != -3 && vs != -6 && (lb[static_cast<std::size_t>(k)] > -kInfiniteBound ||
                                                   ub[static_cast<std::size_t>(k)] < kInfiniteBound);
    else ok = true;
    // A logical of an inequality row must enter with the sign that lets the row hold
    // for every point of the rows (its value is only known to be >= 0).
    if (ok && k >= n && k != bv && d->Sense[k - n] != '=' && dir * v < 0) {
      if (-dir * v > kSignSlack * std::max(1.0, largest)) ok = false;
      else v = 0;
    }
    if (!ok) {
      *status = kProofInconsistent;
      return 0;
    }
    if (k == bv) v = 1.0;
  }
  charge(work, 4.0 * (n + m));
  double sum = 0;
  for (int i = 0; i < m; ++i) {
    const double yi = sign_of(i) * mult[n + i];
    if (yi == 0) continue;
    if (std::fabs(yi) > kLargeRowMultiplier) {
      *status = kProofLargeRow;
      return 0;
    }
    sum += yi * b[static_cast<std::size_t>(i)];
  }
  if (bound_values) {
    // Each nonbasic column at the bound it rests on, the basic variable at its value.
    for (int j = 0; j < n; ++j) {
      const int vs = w.VarStatus[j];
      double bvj = 0;
      if (vs < 0 && vs != -3 && vs != -6) {
        const bool at_lower = (vs == -1 || vs == -4) != lpterms_col_negated(d, j);
        bvj = at_lower ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
        if (std::fabs(bvj) >= kInfiniteBound) bvj = 0;
      }
      bound_values[j] = bvj;
    }
    bound_values[bv] = value;
    double gap = sum;
    for (int k = 0; k < n + m; ++k) gap -= bound_values[k] * mult[k];
    charge(work, 2.0 * (n + m));
    if (std::fabs(gap) / kIdentityShare > tol) {
      *status = kProofInconsistent;
      return 0;
    }
  }
  *row = bv;
  *direction = dir;
  *rhs = sum;
  iis_normalize_proof(lp, state, adaptive_rows, dir, rhs, max_level, violation, mult, status, work);
  return 0;
}

}  // namespace
