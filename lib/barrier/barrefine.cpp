// Refinement of solves with the normal-equations factor on the augmented system.
// A combined vector z holds x (Cols + Rows) then y (Rows).
#include "barrier/barrefine.h"

#include <algorithm>
#include <cmath>

#include "barrier/barfactor.h"
#include "barrier/barlinsolve.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

constexpr int kMaxCorrections = 5;
// Each Krylov step costs one factor solve and two products with K, one for the direction and one
// for the true residual, so this caps the time spent when tol is out of reach.
constexpr int kMaxKrylovSteps = 100;
// A step counts as progress when it cuts the squared residual below this share.
constexpr double kProgress = 0.99;
// Krylov: stop after this many steps past the last improvement.
constexpr int kStallSteps = 2;
constexpr double kBreakdown = 1e-16;

double sq(int n, const double* v) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return s;
}
double dot(int n, const double* a, const double* b) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}
// Callers test the row sense first for slack entries, because theta is 0 on an equality row and
// the division would give infinity.
double inv_theta(const NormalMatrix* a, int k) { return 1.0 / a->Theta[k]; }

// Factor solve of (q_x, q_y) into p (combined layout); scratch holds the factor's y and w.
void factor_solve(SolverModel* model, CholeskyFactor* f, const NormalMatrix* a, const double* q, double* p,
                  double* ybuf, double* wbuf, WorkTimer* timer) {
  // q is split at nx into column and row blocks. The solve writes y into ybuf, which callers size
  // by the factor's order f->n, and only the first Rows entries move on into p.
  const int nx = a->Cols + a->Rows;
  barlinsolve_solve_normal(model, f, a, p, ybuf, q, q + nx, wbuf, timer);
  std::copy(ybuf, ybuf + a->Rows, p + nx);
}

}  // namespace

// One pass over the columns builds both blocks, gathering A'y in s while scattering A x into oy. A
// column with the single entry 2 in row 0, theta 0.5, x 3 and y[0] 4 gives ox = 8 - 6 = 2 and adds
// 6 to oy[0]. out must not overlap x or y, which are still read after writing starts.
void barrefine_kkt_product(const NormalMatrix* a, const double* x, const double* y, double* out) {
  const int rows = a->Rows, cols = a->Cols;
  double* ox = out;
  double* oy = out + cols + rows;
  // The slack's +1 entry initialises the row sum, so this has to run before the column loop adds
  // to it.
  for (int i = 0; i < rows; ++i) oy[i] = a->Sense[i] != '=' ? x[cols + i] : 0.0;
  for (int j = 0; j < cols; ++j) {
    double s = 0;
    for (std::int64_t q = a->ColStart[j]; q < a->ColStart[j] + a->ColLen[j]; ++q) {
      s += a->ColValue[q] * y[a->RowIndex[q]];
      oy[a->RowIndex[q]] += a->ColValue[q] * x[j];
    }
    ox[j] = s - inv_theta(a, j) * x[j];
  }
  // An equality row has no slack: its entry of the system is empty (theta 0 there).
  for (int i = 0; i < rows; ++i)
    ox[cols + i] = a->Sense[i] != '=' ? y[i] - inv_theta(a, cols + i) * x[cols + i] : 0.0;
}

// The product is formed in out and then subtracted from the right-hand side in place, so out must
// not overlap any of the inputs.
void barrefine_kkt_residual(const NormalMatrix* a, const double* x, const double* y, const double* r_x,
                            const double* r_y, double* out) {
  barrefine_kkt_product(a, x, y, out);
  const int nx = a->Cols + a->Rows;
  for (int k = 0; k < nx; ++k) out[k] = r_x[k] - out[k];
  // The product is 0 at these entries, so without this whatever r_x holds there would stay in the
  // residual, and no correction could reduce it.
  for (int i = 0; i < a->Rows; ++i)
    if (a->Sense[i] == '=') out[a->Cols + i] = 0.0;
  for (int i = 0; i < a->Rows; ++i) out[nx + i] = r_y[i] - out[nx + i];
}

int barrefine_refine(SolverModel* model, CholeskyFactor* f, const NormalMatrix* a, double* x, double* y,
                     const double* r_x, const double* r_y, double tol, double* row_norm, double* col_norm,
                     WorkTimer* timer) {
  const int rows = a->Rows, nx = a->Cols + a->Rows, nz = nx + rows;
  SolverEnv* env = model->Env;
  EnvBuffer<double> q, dx, dy, xn, yn, w;
  // dy and yn follow the factor's order f->n rather than Rows; y needs f->n entries as well, since
  // accepted steps copy that many back.
  if (!q.alloc_zeroed(env, static_cast<std::size_t>(nz)) || !dx.alloc_zeroed(env, static_cast<std::size_t>(nx)) ||
      !dy.alloc_zeroed(env, static_cast<std::size_t>(f->n) + 1) || !xn.alloc_zeroed(env, static_cast<std::size_t>(nx)) ||
      !yn.alloc_zeroed(env, static_cast<std::size_t>(f->n) + 1) || !w.alloc_zeroed(env, static_cast<std::size_t>(nx)))
    return 10001;
  barrefine_kkt_residual(a, x, y, r_x, r_y, q.data());
  *row_norm = std::sqrt(sq(rows, q.data() + nx));
  *col_norm = std::sqrt(sq(nx, q.data()));
  double F = sq(nz, q.data());
  for (int step = 0; step < kMaxCorrections && F >= tol * tol; ++step) {
    barlinsolve_solve_normal(model, f, a, dx.data(), dy.data(), q.data(), q.data() + nx, w.data(), timer);
    for (int k = 0; k < nx; ++k) xn[k] = x[k] + dx[k];
    for (int i = 0; i < f->n; ++i) yn[i] = y[i] + dy[i];
    barrefine_kkt_residual(a, xn.data(), yn.data(), r_x, r_y, q.data());
    const double E = sq(nz, q.data());
    // The trial lives in xn and yn, so leaving here keeps x, y and both norms at the last accepted
    // iterate. With F = 4, a trial at 3.97 ends the loop and one at 3.9 is accepted.
    if (E >= kProgress * F) break;
    std::copy(xn.data(), xn.data() + nx, x);
    std::copy(yn.data(), yn.data() + f->n, y);
    *row_norm = std::sqrt(sq(rows, q.data() + nx));
    *col_norm = std::sqrt(sq(nx, q.data()));
    F = E;
  }
  // Zero does not mean that tol was reached; the caller has to judge that from the two norms.
  return 0;
}

int barrefine_krylov_refine(SolverModel* model, CholeskyFactor* f, const NormalMatrix* a, double* x,
                            double* y, const double* r_x, const double* r_y, double tol, double* row_norm,
                            double* col_norm, WorkTimer* timer) {
  const int rows = a->Rows, nx = a->Cols + a->Rows, nz = nx + rows;
  SolverEnv* env = model->Env;
  EnvBuffer<double> z, q, d, w, s, p, ybuf, wbuf;
  // This leaves f->n + 1 entries for the y block that starts at nx, one more than the factor's
  // order.
  const auto sz = static_cast<std::size_t>(nz + f->n - rows + 1);
  if (!z.alloc_zeroed(env, sz) || !q.alloc_zeroed(env, sz)) return 10001;
  std::copy(x, x + nx, z.data());
  std::copy(y, y + rows, z.data() + nx);
  barrefine_kkt_residual(a, x, y, r_x, r_y, q.data());
  *row_norm = std::sqrt(sq(rows, q.data() + nx));
  *col_norm = std::sqrt(sq(nx, q.data()));
  double F = sq(nz, q.data());
  // A start that is already good enough returns with x and y unchanged and the norms set, before
  // the remaining buffers are allocated.
  if (F < tol * tol) return 0;
  if (!d.alloc_zeroed(env, sz) || !w.alloc_zeroed(env, sz) || !s.alloc_zeroed(env, sz) ||
      !p.alloc_zeroed(env, sz) || !ybuf.alloc_zeroed(env, static_cast<std::size_t>(f->n) + 1) ||
      !wbuf.alloc_zeroed(env, static_cast<std::size_t>(nx)))
    return 10001;
  factor_solve(model, f, a, q.data(), p.data(), ybuf.data(), wbuf.data(), timer);
  double rho = dot(nz, q.data(), p.data());
  double T = std::sqrt(sq(nz, q.data()));
  double theta_prev = 0;
  int last = -1;
  for (int i = 0;;) {
    barrefine_kkt_product(a, p.data(), p.data() + nx, w.data());
    const double u = dot(nz, p.data(), w.data());
    // K is indefinite, so p'Kp can vanish for a nonzero p, and alpha would then divide by zero.
    if (u == 0) break;
    const double alpha = rho / u;
    for (int k = 0; k < nz; ++k) q[k] -= alpha * w[k];
    const double wn = std::sqrt(sq(nz, w.data()));
    if (wn < kBreakdown) break;
    const double theta = wn / T;
    std::copy(q.data(), q.data() + nz, w.data());
    const double c = 1 / std::sqrt(1 + theta * theta);
    T = T * theta * c;
    // The smoothed step d blends the previous d with the new direction. theta_prev is 0 on the
    // first step, so d is then just c * c * alpha * p: theta 0.5 and alpha 2 give 1.6 p.
    const double fd = c * c * theta_prev * theta_prev, fp = c * c * alpha;
    for (int k = 0; k < nz; ++k) {
      d[k] = fd * d[k] + fp * p[k];
      z[k] += d[k];
    }
    factor_solve(model, f, a, w.data(), s.data(), ybuf.data(), wbuf.data(), timer);
    const double rho_new = dot(nz, q.data(), s.data());
    // A zero here would become the divisor rho of the next direction update.
    if (rho_new == 0) break;
    for (int k = 0; k < nz; ++k) p[k] = s[k] + (rho_new / rho) * p[k];
    // q follows the unsmoothed recurrence and is not the residual of z, so acceptance is decided
    // on a residual computed afresh from z.
    barrefine_kkt_residual(a, z.data(), z.data() + nx, r_x, r_y, w.data());
    const double E = sq(nz, w.data());
    if (E < kProgress * F) {
      std::copy(z.data(), z.data() + nx, x);
      std::copy(z.data() + nx, z.data() + nz, y);
      *row_norm = std::sqrt(sq(rows, w.data() + nx));
      *col_norm = std::sqrt(sq(nx, w.data()));
      F = E;
      // last starts at -1, so steps 0, 1 and 2 without a gain end the loop at i = 2; after a gain
      // at step 4, steps 5 and 6 may fail and step 7 ends it.
      last = i;
    } else if (i - last > kStallSteps) {
      break;
    }
    ++i;
    if (i == kMaxKrylovSteps || F < tol * tol) break;
    theta_prev = theta;
    // rho moves on only now because the update of p above needs the old and the new value
    // together.
    rho = rho_new;
  }
  return 0;
}
