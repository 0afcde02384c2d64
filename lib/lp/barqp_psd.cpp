// Convexity test of the objective Q: a symmetric L D L' factorization over the columns
// with quadratic terms that raises a pivot where the matrix is not positive
// semidefinite and records the raise as a diagonal shift; a model within PSDTol gets
// the shifts applied.
#include "lp/barqp_psd.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/log.h"
#include "runtime/timer.h"

namespace {

constexpr int kParPSDTol = param_row("PSDTol");

// A pivot whose column below it still holds entries above this share of 1 + |a_kk|
// while the pivot itself is below kZeroPivot x (1 + |a_kk|) needs a shift.
constexpr double kColumnShare = 1e-8;
constexpr double kZeroPivot = 1e-16;
// Pivots below this (absolute) are negative beyond rounding.
constexpr double kNegativePivot = -1e-10;
// Pivots below this share of 1 + |a_kk| are dropped as zero.
constexpr double kDropPivot = 1e-10;
// Shifts up to this are rounding, not a change of the matrix.
constexpr double kNoShift = 1e-10;
// A new diagonal term is at least this large.
constexpr double kSmallestTerm = 1e-13;

int refuse(SolverEnv* env, const char* text) {
  errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, "%s", text);
  return QRX_ERROR_Q_NOT_PSD;
}

int factor_shifts(SolverModel* model, EnvVector<int>& cols, EnvVector<double>& shifts, double* largest,
                  WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  EnvVector<int> map(static_cast<std::size_t>(n) + 1, -1, EnvAllocator<int>(env));
  int k = 0;
  for (int t = 0; t < d->NumQNZs; ++t)
    for (int j : {d->QRow[t], d->QCol[t]})
      if (map[static_cast<std::size_t>(j)] < 0) {
        map[static_cast<std::size_t>(j)] = k++;
        cols.push_back(j);
      }
  shifts.assign(static_cast<std::size_t>(k), 0.0);
  // Dense minimisation-form H over the mapped columns, in user units.
  EnvVector<double> a(static_cast<std::size_t>(k) * k + 1, 0.0, EnvAllocator<double>(env));
  const auto at = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(r) * k + c]; };
  for (int t = 0; t < d->NumQNZs; ++t) {
    const int r = d->QRow[t], c = d->QCol[t];
    double v = d->QVal[t];
    if (d->ColScale) v /= d->ColScale[r] * d->ColScale[c];
    const int mr = map[static_cast<std::size_t>(r)], mc = map[static_cast<std::size_t>(c)];
    if (mr == mc) {
      at(mr, mc) += v;
    } else {
      at(mr, mc) += 0.5 * v;
      at(mc, mr) += 0.5 * v;
    }
  }
  for (int j = 0; j < k; ++j)
    if (at(j, j) < 0.0)
      return refuse(env, "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to 2 to solve model.");
  // Right-looking L D L' on the lower triangle; a pivot that cannot carry its column
  // is raised and the raise recorded.
  double worst = 0.0;
  for (int c = 0; c < k; ++c) {
    const double orig = at(c, c);
    const double s = 1.0 + std::fabs(orig);
    double dk = at(c, c);
    double mx = 0.0, sm = 0.0;
    for (int r = c + 1; r < k; ++r) {
      mx = std::max(mx, std::fabs(at(r, c)));
      sm += std::fabs(at(r, c));
    }
    double target = 0.0, threshold = 0.0;
    bool test = true;
    if (mx > s * kColumnShare && dk < s * kZeroPivot) {
      target = std::max(std::min(mx * mx, sm), 1e-10);
      threshold = 0.1 * target;
    } else if (!(dk < kNegativePivot)) {
      test = false;
    }
    if (test && dk < threshold) {
      worst = std::max(worst, target - dk);
      shifts[static_cast<std::size_t>(c)] += target - dk;
      dk = target;
    }
    if (dk < s * kDropPivot) continue;
    const double inv = 1.0 / dk;
    for (int r = c + 1; r < k; ++r) {
      const double l = at(r, c) * inv;
      if (l == 0.0) continue;
      for (int q = c + 1; q <= r; ++q) at(r, q) -= l * at(q, c);
    }
  }
  if (timer) timer->work += static_cast<double>(k) * k * k / 6.0;
  *largest = worst;
  return 0;
}

// Adds the shifts to the objective: Q_jj + s with c_j - s / 2 keeps the objective's
// value at every point up to the shift's own term.
int apply_shifts(SolverModel* model, const EnvVector<int>& cols, EnvVector<double>& shifts) {
  ModelData* d = model->Data;
  const int n = d->NumVars;
  EnvVector<int> pos(static_cast<std::size_t>(n) + 1, -1, EnvAllocator<int>(model->Env));
  for (std::size_t p = 0; p < cols.size(); ++p) pos[static_cast<std::size_t>(cols[p])] = static_cast<int>(p);
  for (int t = 0; t < d->NumQNZs; ++t) {
    if (d->QRow[t] != d->QCol[t]) continue;
    const int j = d->QRow[t];
    double& s = shifts[static_cast<std::size_t>(pos[static_cast<std::size_t>(j)])];
    if (s == 0.0) continue;
    d->Obj[j] -= 0.5 * s;
    d->QVal[t] += s;
    s = 0.0;
  }
  for (std::size_t p = 0; p < cols.size(); ++p) {
    double h = 0.5 * shifts[p];
    if (h == 0.0) continue;
    h = std::max(h, kSmallestTerm);
    int j = cols[p];
    d->Obj[j] -= h;
    double v = h * d->ObjSense;
    if (int rc = QRXaddqpterms(model, 1, &j, &j, &v); rc != 0) return rc;
  }
  if (int rc = QRXupdatemodel(model); rc != 0) return rc;
  return misc_build_row_matrix(model);
}

int check_body(SolverModel* model, double* largest, int* changed, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  EnvVector<int> cols{EnvAllocator<int>(env)};
  EnvVector<double> shifts{EnvAllocator<double>(env)};
  double worst = 0.0;
  if (int rc = factor_shifts(model, cols, shifts, &worst, timer); rc != 0) return rc;
  if (largest) {
    *largest = worst;
    return worst > param_dbl<kParPSDTol>(env) ? QRX_ERROR_Q_NOT_PSD : 0;
  }
  if (worst <= kNoShift) return 0;
  if (worst > param_dbl<kParPSDTol>(env)) {
    errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1,
                  "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter to "
                  "2 to solve model.",
                  worst);
    return QRX_ERROR_Q_NOT_PSD;
  }
  log_printf(env, "Warning: diagonal adjustment of %.1e performed to make Q PSD\n", worst);
  if (int rc = apply_shifts(model, cols, shifts); rc != 0) return rc;
  if (changed) *changed = 1;
  return 0;
}

}  // namespace

int barqp_check_objective_psd(SolverModel* model, double* largest, int* changed, WorkTimer* timer) {
  if (largest) *largest = 0.0;
  if (changed) *changed = 0;
  try {
    return check_body(model, largest, changed, timer);
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}
