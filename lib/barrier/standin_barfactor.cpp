// Stand-in for the sparse supernodal factor of the barrier: a dense L D L' of the normal
// equations M = A Theta A' over the constraint rows, with the pivot rule of the
// normal-equations mode (a pivot at or below 1e-16 of its diagonal is dropped). No
// ordering is applied, no dense columns are set apart and no statistics are printed;
// the Krylov refinement is replaced by the iterative one. Fine up to about a thousand
// rows; the sparse factor takes its place behind the same calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "barrier/barax.h"
#include "barrier/barfactor.h"
#include "barrier/barinit.h"
#include "barrier/barstate.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

// Share of an operation estimate that is charged as deterministic work.
constexpr double kWorkShare = 0.75;
// A pivot at or below this share of its column's diagonal is dropped.
constexpr double kDropShare = 1e-16;
// Without refinement a smaller pivot measure switches the iterative refinement on.
constexpr double kRefinePivot = 1e-10;
// Refinement: corrections per solve, and the share of the squared residual a correction
// must stay below to be kept.
constexpr int kMaxCorrections = 5;
constexpr double kKeepShare = 0.99;

void add_work(WorkTimer* work, double amount) {
  if (work) work->work += amount;
}

double* row_of(CholeskyFactor* f, int i) { return f->ValueStorage + static_cast<std::size_t>(i) * f->n; }

// q_y = r_y - A x and q_x = r_x - (A'y - Diag x); returns |q_y|^2 + |q_x|^2 and the norms.
double kkt_residual(SolverModel* model, BarrierState* s, const double* x, const double* y, const double* r_x,
                    const double* r_y, double* q_x, double* q_y, double* row_norm, double* col_norm,
                    WorkTimer* timer) {
  const int n = s->NumCols, m = s->NumRows;
  barax_mult_both(model, s, x, y, q_y, q_x, timer);
  for (int i = 0; i < m; ++i) q_y[i] = r_y[i] - q_y[i];
  for (int k = 0; k < n + m; ++k) q_x[k] = r_x[k] - (q_x[k] - s->Diag[k] * x[k]);
  const double fy = bar_dot(m, q_y, q_y), fx = bar_dot(n + m, q_x, q_x);
  *row_norm = std::sqrt(fy);
  *col_norm = std::sqrt(fx);
  return fx + fy;
}

}  // namespace

int bar_create_factor(SolverEnv* env, int pivoting, int n, CholeskyFactor** out) {
  *out = nullptr;
  void* mem = malloc_calloc(env, 1, sizeof(CholeskyFactor));
  if (!mem) return QRX_ERROR_OUT_OF_MEMORY;
  auto* f = new (mem) CholeskyFactor{};  // the record holds atomics
  f->n = n;
  f->Threads = thread_default_threads(env);
  f->MinPivot = 1e100;
  if (n > 0) {
    const std::size_t k = static_cast<std::size_t>(n);
    f->Pivots = static_cast<double*>(malloc_calloc(env, k, sizeof(double)));
    f->InvPivots = static_cast<double*>(malloc_calloc(env, k, sizeof(double)));
    f->OrigDiag = static_cast<double*>(malloc_calloc(env, k, sizeof(double)));
    f->ValueStorage = static_cast<double*>(malloc_calloc(env, k * k, sizeof(double)));
    if (!f->Pivots || !f->InvPivots || !f->OrigDiag || !f->ValueStorage) {
      bar_free_factor(env, f);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  if (pivoting == 1) log_printf(env, "Supernode pivoting enabled\n");
  const double d = n;
  f->FactorNz = static_cast<std::int64_t>(n) * (n + 1) / 2;
  f->FactorOps = d * (d + 1) * (2 * d + 1) / 6;  // sum over columns of the squared column count
  f->SolveWork = 2.0 * static_cast<double>(f->FactorNz);
  *out = f;
  return 0;
}

void bar_free_factor(SolverEnv* env, CholeskyFactor* f) {
  if (!f) return;
  malloc_free(env, f->Perm);
  malloc_free(env, f->InvPerm);
  malloc_free(env, f->Pivots);
  malloc_free(env, f->InvPivots);
  malloc_free(env, f->OrigDiag);
  malloc_free(env, f->ValueStorage);
  malloc_free(env, f);
}

int barfactor_factor(SolverModel* model, BarrierState* s, CholeskyFactor* f, WorkTimer* timer) {
  const ModelData* d = model->Data;
  const int m = f->n, n = s->NumCols;
  if (f->ProductCost == 0)
    for (int j = 0; j < n; ++j) f->ProductCost += static_cast<double>(d->ColLen[j]) * d->ColLen[j];
  f->ParallelWork = f->SerialWork = f->FactorOps + f->ProductCost;
  add_work(timer, kWorkShare * f->ParallelWork);
  f->KeepTiny = 0;
  // The Krylov refinement that careful numerics asks for is the iterative one here.
  f->RefineMode = s->Careful || s->NumCones > 0 || s->NFree > 0 || s->NumDense > 0 ? 1 : 0;

  // M = A Theta A' (lower triangle) plus the slacks' theta.
  std::memset(f->ValueStorage, 0, sizeof(double) * static_cast<std::size_t>(m) * m);
  for (int j = 0; j < n; ++j) {
    const double t = s->Theta[j];
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p) {
      const int r = d->RowIndex[p];
      const double ta = t * d->ColValue[p];
      for (std::int64_t q = b; q < e; ++q) {
        const int c = d->RowIndex[q];
        if (c <= r) row_of(f, r)[c] += ta * d->ColValue[q];
      }
    }
  }
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=') row_of(f, i)[i] += s->Theta[n + i];
    f->OrigDiag[i] = row_of(f, i)[i];
  }

  // Right-looking L D L': column k scaled by 1/d, the trailing lower triangle updated.
  f->MinPivot = 1e100;
  EnvBuffer<double> scaled;
  if (!scaled.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < m; ++k) {
    const double piv = row_of(f, k)[k];
    const double a = f->OrigDiag[k];
    if (std::isnan(piv)) f->MinPivot = 0;
    else if (a != 0) f->MinPivot = std::min(f->MinPivot, std::fabs(piv / a));
    const bool dropped = !(std::fabs(piv) > std::fabs(a) * kDropShare);
    f->Pivots[k] = dropped ? 0.0 : piv;
    f->InvPivots[k] = dropped ? 0.0 : 1 / piv;
    row_of(f, k)[k] = f->Pivots[k];
    for (int i = k + 1; i < m; ++i) {
      double& l = row_of(f, i)[k];
      scaled[static_cast<std::size_t>(i)] = l;  // d l_ik before the scaling
      l *= f->InvPivots[k];
    }
    for (int i = k + 1; i < m; ++i) {
      const double li = row_of(f, i)[k];
      if (li == 0) continue;
      double* ri = row_of(f, i);
      for (int c = k + 1; c <= i; ++c) ri[c] -= li * scaled[static_cast<std::size_t>(c)];
    }
  }
  if (f->RefineMode == 0 && f->MinPivot < kRefinePivot) f->RefineMode = 1;
  if (int st = misc_check_limits(model->Env, timer); st != 0) model->Status = st;
  return 0;
}

int barlinsolve_solve(SolverModel* model, BarrierState* s, CholeskyFactor* f, double* x, double* y,
                      const double* r_x, const double* r_y, WorkTimer* timer) {
  const int n = s->NumCols, m = s->NumRows;
  double* w = s->RefSy;
  for (int k = 0; k < n + m; ++k) w[k] = s->Theta[k] * r_x[k];
  barax_mult_rows(model, s, w, y, timer);
  for (int i = 0; i < m; ++i) y[i] += r_y[i];
  // L z = y, with the components of dropped pivots zeroed; then D^-1; then L' y = z.
  f->MaxDropped = 0;
  for (int i = 0; i < m; ++i) {
    const double* ri = row_of(f, i);
    double v = y[i];
    for (int j = 0; j < i; ++j) v -= ri[j] * y[j];
    if (f->Pivots[i] == 0 && f->InvPivots[i] == 0) {
      f->MaxDropped = std::max(f->MaxDropped, std::fabs(v));
      v = 0;
    }
    y[i] = v;
  }
  for (int i = 0; i < m; ++i) y[i] *= f->InvPivots[i];
  for (int i = m - 1; i >= 0; --i) {
    const double* ri = row_of(f, i);
    const double v = y[i];
    for (int j = 0; j < i; ++j) y[j] -= ri[j] * v;
  }
  add_work(timer, kWorkShare * f->SolveWork);
  barax_mult_cols(model, s, y, x, timer);
  for (int k = 0; k < n + m; ++k) x[k] = (x[k] - r_x[k]) * s->Theta[k];
  add_work(timer, kWorkShare * (11.0 * m + 4.0 * n));
  std::fill(w, w + n + m, 0.0);
  return 0;
}

void barrefine_refine(SolverModel* model, BarrierState* s, CholeskyFactor* f, double* x, double* y,
                      const double* r_x, const double* r_y, double* row_norm, double* col_norm, WorkTimer* timer) {
  const int n = s->NumCols, m = s->NumRows;
  double* qx = s->RefX;
  double* qy = s->RefY;
  double* dx = s->RefDx;
  double* dy = s->RefDy;
  double* cx = s->RefSx;
  double* cy = s->RefSx + n + m;
  const double t2 = s->RefineTol * s->RefineTol;
  double F = kkt_residual(model, s, x, y, r_x, r_y, qx, qy, row_norm, col_norm, timer);
  for (int round = 0; round < kMaxCorrections && F >= t2; ++round) {
    barlinsolve_solve(model, s, f, dx, dy, qx, qy, timer);
    for (int k = 0; k < n + m; ++k) dx[k] += x[k];
    for (int i = 0; i < m; ++i) dy[i] += y[i];
    double rn = 0, cn = 0;
    const double E = kkt_residual(model, s, dx, dy, r_x, r_y, cx, cy, &rn, &cn, timer);
    if (E >= kKeepShare * F) break;
    std::copy(dx, dx + n + m, x);
    std::copy(dy, dy + m, y);
    std::copy(cx, cx + n + m, qx);
    std::copy(cy, cy + m, qy);
    *row_norm = rn;
    *col_norm = cn;
    F = E;
  }
  for (double* v : {qx, qy, dx, dy}) std::fill(v, v + n + m, 0.0);
  std::fill(cx, cx + 2 * (n + m), 0.0);
}
