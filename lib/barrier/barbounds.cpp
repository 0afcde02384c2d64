// Bound preparation before the barrier's first iteration. Works on the state's copies
// of the bounds, never on the model; rows are read in their stored form, where every
// inequality reads a'x <= b.
#include "barrier/barbounds.h"

#include <algorithm>
#include <cmath>

#include "barrier/barstate.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kParBarLoose = param_row("QUOR_PAR_BARLOOSE");

// Bounds at or beyond this magnitude are infinite.
constexpr double kInf = 1e30;
// A row whose slack is below this cannot imply anything.
constexpr double kSlackTol = -1e-6;
// Coefficients smaller than this imply no bound.
constexpr double kCoefTol = 1e-6;
// An implied bound is used when its magnitude is below this, widened by kMargin.
constexpr double kImpliedLimit = 1e6;
constexpr double kMargin = 0.01;
// Coefficients from which a redundant upper bound may be dropped.
constexpr double kLooseCoef = 9.999999999999999e-5;

// Implied bounds of the columns from every row, both directions of equality rows.
void implied_bounds(const ModelData* d, double* lo, double* up, double* work) {
  const int m = d->NumConstrs;
  for (int sweep = 0; sweep < 2; ++sweep)
    for (int i = 0; i < m; ++i)
      for (double s : {-1.0, 1.0}) {
        if (s < 0 && d->Sense[i] != '=') continue;
        const std::int64_t b = d->RowStart[i];
        const int len = static_cast<int>(d->RowEnd[i] - b);
        const int* ind = d->RowColIndex + b;
        const double* val = d->RowValue + b;
        int ninf = 0;
        const double L = misc_row_min_activity_ninf(len, ind, val, lo, up, &ninf, work, s);
        const double slack = s * d->Rhs[i] - L;
        if (slack < kSlackTol) continue;
        if (ninf == 0) {
          for (int k = 0; k < len; ++k) {
            const int j = ind[k];
            const double a = s * val[k];
            if (a > kCoefTol) up[j] = std::min(up[j], slack / a + lo[j]);
            else if (a < -kCoefTol) lo[j] = std::max(lo[j], slack / a + up[j]);
          }
        } else if (ninf == 1) {
          for (int k = 0; k < len; ++k) {
            const int j = ind[k];
            const double a = s * val[k];
            if (!((a > 0 && lo[j] <= -kInf) || (a < 0 && up[j] >= kInf))) continue;
            if (a > kCoefTol) up[j] = slack / a;
            else if (a < -kCoefTol) lo[j] = slack / a;
            break;
          }
        }
      }
}

}  // namespace

int barbounds_prepare(SolverModel* model, BarrierState* s, double* work) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = s->NumCols, m = s->NumRows;
  double* lower = s->Lower;
  double* upper = s->Upper;

  if (s->NFree > 0) {
    EnvBuffer<double> lo, up;
    if (!lo.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !up.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::copy(d->Lb, d->Lb + n, lo.data());
    std::copy(d->Ub, d->Ub + n, up.data());
    implied_bounds(d, lo.data(), up.data(), work);
    s->NFree = 0;
    for (int j = s->FirstOrdinaryCol; j < n; ++j) {
      if (d->Lb[j] > -kInf || d->Ub[j] < kInf) continue;
      const double h = lo[j], g = up[j];
      if (s->Qdiag && std::fabs(s->Qdiag[j]) > 1e-10) {
        ++s->NFree;
      } else if (std::fabs(h) < std::fabs(g) && std::fabs(h) < kImpliedLimit) {
        lower[j] = h - kMargin;
      } else if (std::fabs(g) <= std::fabs(h) && std::fabs(g) < kImpliedLimit) {
        upper[j] = g + kMargin;
      } else {
        ++s->NFree;
      }
    }
  }

  if (param_int<kParBarLoose>(env) != 0)
    for (int i = 0; i < m; ++i) {
      const std::int64_t b = d->RowStart[i], e = d->RowEnd[i];
      double L = 0;
      int q = 0;
      bool bounded = true;
      for (std::int64_t p = b; p < e; ++p) {
        const int j = d->RowColIndex[p];
        const double a = d->RowValue[p];
        if (a <= 0) ++q;
        const double v = a > 0 ? lower[j] : upper[j];
        if (std::fabs(v) >= kInf) bounded = false;
        else L += a * v;
      }
      const double up = bounded ? d->Rhs[i] - L : 1e100;
      for (std::int64_t p = b; p < e; ++p) {
        const int j = d->RowColIndex[p];
        const double a = d->RowValue[p];
        if (lower[j] <= -kInf || upper[j] >= kInf) continue;
        const double r = upper[j] - lower[j];
        // Through a negative coefficient no bound is dropped.
        if (a > kLooseCoef && (r * a * 0.9999 > up || (q == 0 && r * a > up - 1e-10))) upper[j] = 1e100;
      }
    }

  s->UpperFirst = n;
  s->UpperEnd = n;
  for (int j = 0; j < n; ++j) {
    unsigned char c = 0;
    if (lower[j] > -kInf) c |= kClassLower;
    if (upper[j] < kInf) {
      c |= kClassUpper;
      if (s->UpperFirst == n) s->UpperFirst = j;
      s->UpperEnd = j + 1;
    }
    s->VarClass[j] = c;
  }
  for (int i = 0; i < m; ++i) s->VarClass[n + i] = d->Sense[i] == '=' ? 0 : kClassLower;
  s->MaxUpper = 0;
  for (int j = 0; j < n; ++j) {
    if (s->VarClass[j] == (kClassLower | kClassUpper)) upper[j] -= lower[j];
    if (s->VarClass[j] & kClassUpper) s->MaxUpper = std::max(s->MaxUpper, std::fabs(upper[j]));
  }
  return 0;
}

void barbounds_shift_lower(SolverModel* model, BarrierState* s) {
  const ModelData* d = model->Data;
  for (int j = 0; j < s->NumCols; ++j) {
    const double l = s->Lower[j];
    if (l <= -kInf || l == 0) continue;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) s->Rhs[d->RowIndex[p]] -= l * d->ColValue[p];
    s->ObjOffset += l * s->Cost[j];
    if (s->Qdiag) {
      s->Cost[j] += l * s->Qdiag[j];
      s->ObjOffset += l * l * s->Qdiag[j] / 2;
    }
  }
}
