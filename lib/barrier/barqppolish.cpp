// The finish of a convex QP solved by the barrier: the exact optimum of the active set
// that the barrier point shows, kept only when it proves optimal.
//
// Everything is worked in the caller's units with the rows as the caller wrote them
// and the objective in minimisation form (c_s = sense x c, H_s likewise). The result
// record's vectors then satisfy
//     c_s + H_s x + A' pi - rc = 0,
// with lambda = pi (a '<' row) or -pi (a '>' row) >= 0 and rc >= 0 at a lower bound,
// <= 0 at an upper one. Phases:
//   1. read the model and check that the barrier point meets these conditions
//      roughly (a model whose point does not is left alone);
//   2. the active set: a bound whose reduced cost exceeds the distance to it, an
//      inequality row whose multiplier exceeds its slack, every '=' row;
//   3. the dense system [H_FF A_aF'; A_aF 0] (x_F, pi_a) = (-c_F - H_FN x_N, b_a - A_aN x_N),
//      regularised (+delta on H_FF, -delta on the rows), factored with partial pivoting
//      and refined against the exact system from the barrier point, so that a face of
//      optima gives the point on it nearest the barrier's;
//   4. the proof: bounds and rows within FeasibilityTol, multiplier and reduced-cost
//      signs within OptimalityTol, an objective not above the barrier's;
//   5. the result record takes the new point, slacks, duals and objective.
#include "barrier/barqppolish.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");

// The active-set system is solved dense up to this order; larger models keep the
// barrier's point.
constexpr int kMaxDenseOrder = 600;
// A pivot below this share of the largest system entry counts as singular: the
// active set is degenerate and its system does not fix the point.
constexpr double kSingularPivot = 1e-11;
// The barrier point must meet the optimality conditions to this multiple of
// OptimalityTol (relative to the size of the terms); far off means the data are read
// in terms other than the result's, and nothing is changed.
constexpr double kPointAgreement = 1e3;
// Bounds at or beyond this magnitude are infinite.
constexpr double kInfBound = 1e30;
// The regularisation of the active-set system, relative to its largest entry: small
// enough that refinement against the exact system converges in a few steps.
constexpr double kProximal = 1e-8;
// Refinement steps at most, and the residual (relative to the right-hand side) at
// which the system counts as solved.
constexpr int kRefineSteps = 30;
constexpr double kSystemResidual = 1e-12;
// Work units per multiply-add of the dense elimination.
constexpr double kWorkShare = 0.75;

struct QpData {
  int n = 0, m = 0;
  EnvBuffer<double> c, lb, ub, rhs, val;
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len, ind;
  EnvBuffer<int> qr, qc;
  EnvBuffer<double> qv;  // H_s entries: diagonal v, off-diagonal v / 2 on both sides
  int nq = 0;

  [[nodiscard]] bool load(SolverModel* model) {
    SolverEnv* env = model->Env;
    const ModelData* d = model->Data;
    n = d->NumVars;
    m = d->NumConstrs;
    nq = d->NumQNZs;
    std::int64_t nnz = 0;
    for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
    const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
    const auto uq = static_cast<std::size_t>(nq) + 1, ue = static_cast<std::size_t>(nnz) + 1;
    if (!c.alloc_zeroed(env, un) || !lb.alloc_zeroed(env, un) || !ub.alloc_zeroed(env, un) ||
        !rhs.alloc_zeroed(env, um) || !beg.alloc_zeroed(env, un) || !len.alloc_zeroed(env, un) ||
        !ind.alloc_zeroed(env, ue) || !val.alloc_zeroed(env, ue) || !qr.alloc_zeroed(env, uq) ||
        !qc.alloc_zeroed(env, uq) || !qv.alloc_zeroed(env, uq))
      return false;
    attrget_lb(model, 0, n, nullptr, lb.data());
    attrget_ub(model, 0, n, nullptr, ub.data());
    attrget_obj(model, 0, n, nullptr, c.data());
    attrget_rhs(model, 0, m, nullptr, rhs.data());
    attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j)] *= d->ObjSense;
    // The stored terms are in minimisation form already; only the scaling is undone.
    for (int k = 0; k < nq; ++k) {
      const auto u = static_cast<std::size_t>(k);
      qr[u] = d->QRow[k];
      qc[u] = d->QCol[k];
      double v = d->QVal[k];
      if (d->ColScale) v /= d->ObjScale * d->ColScale[d->QRow[k]] * d->ColScale[d->QCol[k]];
      qv[u] = qr[u] == qc[u] ? v : 0.5 * v;
    }
    return true;
  }
  // out = H_s x
  void mult_h(const double* x, double* out) const {
    std::fill(out, out + n, 0.0);
    for (int k = 0; k < nq; ++k) {
      const auto u = static_cast<std::size_t>(k);
      out[qr[u]] += qv[u] * x[qc[u]];
      if (qr[u] != qc[u]) out[qc[u]] += qv[u] * x[qr[u]];
    }
  }
  // out_j = a_j' pi over column j
  double col_dot(int j, const double* pi) const {
    double s = 0;
    const auto u = static_cast<std::size_t>(j);
    for (std::int64_t e = beg[u]; e < beg[u] + len[u]; ++e) s += val[static_cast<std::size_t>(e)] * pi[ind[static_cast<std::size_t>(e)]];
    return s;
  }
  // out_i = b_i - a_i'x
  void slacks(const double* x, double* out) const {
    for (int i = 0; i < m; ++i) out[i] = rhs[static_cast<std::size_t>(i)];
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      for (std::int64_t e = beg[u]; e < beg[u] + len[u]; ++e)
        out[ind[static_cast<std::size_t>(e)]] -= val[static_cast<std::size_t>(e)] * x[j];
    }
  }
  // c_s'x + x'H_s x / 2 with hx = H_s x
  double objective(const double* x, const double* hx) const {
    double f = 0;
    for (int j = 0; j < n; ++j) f += (c[static_cast<std::size_t>(j)] + 0.5 * hx[j]) * x[j];
    return f;
  }
};

// Where the active set puts a column.
enum class ColState : unsigned char { Free, AtLower, AtUpper, Fixed };

// LU of K (dense, row-major, order k) in place by elimination with partial pivoting;
// perm[p] is the row swapped into place p. false when a pivot falls below
// kSingularPivot x the largest entry.
bool dense_factor(int k, double* K, int* perm) {
  const auto uk = static_cast<std::size_t>(k);
  double big = 0;
  for (std::size_t t = 0; t < uk * uk; ++t) big = std::max(big, std::fabs(K[t]));
  const auto row = [&](int i) { return K + static_cast<std::size_t>(i) * uk; };
  for (int p = 0; p < k; ++p) {
    int best = p;
    for (int i = p + 1; i < k; ++i)
      if (std::fabs(row(i)[p]) > std::fabs(row(best)[p])) best = i;
    if (!(std::fabs(row(best)[p]) > kSingularPivot * big)) return false;
    perm[p] = best;
    if (best != p) std::swap_ranges(row(p), row(p) + k, row(best));
    const double* rp = row(p);
    for (int i = p + 1; i < k; ++i) {
      double* ri = row(i);
      const double f = ri[p] / rp[p];
      ri[p] = f;
      if (f == 0) continue;
      for (int j = p + 1; j < k; ++j) ri[j] -= f * rp[j];
    }
  }
  return true;
}

// Solves with the LU of dense_factor; b is overwritten by the solution.
void dense_solve(int k, const double* LU, const int* perm, double* b) {
  const auto uk = static_cast<std::size_t>(k);
  for (int p = 0; p < k; ++p) std::swap(b[p], b[perm[p]]);
  for (int i = 0; i < k; ++i) {
    const double* ri = LU + static_cast<std::size_t>(i) * uk;
    double v = b[i];
    for (int j = 0; j < i; ++j) v -= ri[j] * b[j];
    b[i] = v;
  }
  for (int i = k - 1; i >= 0; --i) {
    const double* ri = LU + static_cast<std::size_t>(i) * uk;
    double v = b[i];
    for (int j = i + 1; j < k; ++j) v -= ri[j] * b[j];
    b[i] = v / ri[i];
  }
}

}  // namespace

void barqppolish_solution(SolverModel* model, WorkTimer* timer, int* applied) {
  if (applied) *applied = 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  BarrierResult* r = model->Barrier;
  if (!r || r->Status != kStatusOptimal || !r->X || !r->Slack || !r->RC || !r->Pi) return;
  if (d->NumQNZs == 0 || d->NumQConstrs > 0 || d->NumCones > 0 || d->NegatedCols == 1) return;
  const double ftol = param_dbl<kParFeasTol>(env), otol = param_dbl<kParOptTol>(env);

  QpData q;
  // Memory the finish cannot have leaves the solved result as it is: the finish only
  // sharpens a point that already meets the tolerances.
  if (!q.load(model)) return;
  const int n = q.n, m = q.m;
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  EnvBuffer<double> hx, x, pi, rc, s;
  EnvBuffer<ColState> state;
  EnvBuffer<int> pos, rowPos;  // place in the system, -1 when not in it
  if (!hx.alloc_zeroed(env, un) || !x.alloc_zeroed(env, un) || !pi.alloc_zeroed(env, um) ||
      !rc.alloc_zeroed(env, un) || !s.alloc_zeroed(env, um) || !state.alloc_zeroed(env, un) ||
      !pos.alloc_zeroed(env, un) || !rowPos.alloc_zeroed(env, um))
    return;

  // The barrier point against the conditions as read here.
  q.mult_h(r->X, hx.data());
  double err = 0, size = 1;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const double api = q.col_dot(j, r->Pi);
    err = std::max(err, std::fabs(q.c[u] + hx[u] + api - r->RC[j]));
    size = std::max({size, std::fabs(q.c[u]), std::fabs(hx[u]), std::fabs(api)});
  }
  if (err > kPointAgreement * otol * size) return;
  const double fOld = q.objective(r->X, hx.data());

  // The active set and the order of the system: free columns, then active rows.
  int k = 0;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const double l = q.lb[u], h = q.ub[u], xj = r->X[j], z = r->RC[j];
    const bool lf = l > -kInfBound, uf = h < kInfBound;
    ColState st = ColState::Free;
    if (lf && uf && h <= l) st = ColState::Fixed;
    else if (lf && z > std::max(xj - l, 0.0)) st = ColState::AtLower;
    else if (uf && -z > std::max(h - xj, 0.0)) st = ColState::AtUpper;
    state[u] = st;
    x[u] = st == ColState::Free ? 0.0 : st == ColState::AtUpper ? h : l;
    pos[u] = st == ColState::Free ? k++ : -1;
  }
  const int nFree = k;
  for (int i = 0; i < m; ++i) {
    const char sense = d->Sense[i];
    const double g = sense == '>' ? -1.0 : 1.0;
    const double slack = g * r->Slack[i], lambda = g * r->Pi[i];
    const bool active = sense == '=' || lambda > std::max(slack, 0.0);
    rowPos[static_cast<std::size_t>(i)] = active ? k++ : -1;
  }
  if (k > kMaxDenseOrder) return;

  const auto uk = static_cast<std::size_t>(k);
  EnvBuffer<double> K, b;
  if (!K.alloc_zeroed(env, uk * uk + 1) || !b.alloc_zeroed(env, uk + 1)) return;
  const auto at = [&](int i, int j) -> double& { return K[static_cast<std::size_t>(i) * uk + static_cast<std::size_t>(j)]; };
  // H_FF into the system, H_FN x_N to the right-hand side.
  q.mult_h(x.data(), hx.data());
  for (int t = 0; t < q.nq; ++t) {
    const auto u = static_cast<std::size_t>(t);
    const int a = pos[static_cast<std::size_t>(q.qr[u])], c = pos[static_cast<std::size_t>(q.qc[u])];
    if (a < 0 || c < 0) continue;
    at(a, c) += q.qv[u];
    if (a != c) at(c, a) += q.qv[u];
  }
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    if (pos[u] >= 0) b[static_cast<std::size_t>(pos[u])] = -q.c[u] - hx[u];
  }
  for (int i = 0; i < m; ++i)
    if (rowPos[static_cast<std::size_t>(i)] >= 0) b[static_cast<std::size_t>(rowPos[static_cast<std::size_t>(i)])] = q.rhs[static_cast<std::size_t>(i)];
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    for (std::int64_t e = q.beg[u]; e < q.beg[u] + q.len[u]; ++e) {
      const int i = q.ind[static_cast<std::size_t>(e)], p = rowPos[static_cast<std::size_t>(i)];
      if (p < 0) continue;
      const double a = q.val[static_cast<std::size_t>(e)];
      if (pos[u] >= 0) {
        at(pos[u], p) += a;
        at(p, pos[u]) += a;
      } else {
        b[static_cast<std::size_t>(p)] -= a * x[u];
      }
    }
  }
  // The system is singular where the active set leaves a face of optima (columns
  // without curvature, dependent rows): the regularised system, refined against the
  // exact one, gives the solution nearest the barrier point. The proof below decides.
  EnvBuffer<double> LU, z, res;
  EnvBuffer<int> perm;
  if (!LU.alloc_zeroed(env, uk * uk + 1) || !z.alloc_zeroed(env, uk + 1) || !res.alloc_zeroed(env, uk + 1) ||
      !perm.alloc_zeroed(env, uk + 1))
    return;
  double big = 0, bmax = 0;
  for (std::size_t t = 0; t < uk * uk; ++t) big = std::max(big, std::fabs(K[t]));
  for (std::size_t t = 0; t < uk; ++t) bmax = std::max(bmax, std::fabs(b[t]));
  const double delta = kProximal * std::max(big, 1.0);
  std::copy(K.data(), K.data() + uk * uk, LU.data());
  for (int t = 0; t < k; ++t) LU[static_cast<std::size_t>(t) * uk + static_cast<std::size_t>(t)] += t < nFree ? delta : -delta;
  if (timer) timer->work += kWorkShare * static_cast<double>(k) * k * k / 3.0;
  if (!dense_factor(k, LU.data(), perm.data())) return;
  for (int j = 0; j < n; ++j)
    if (pos[static_cast<std::size_t>(j)] >= 0) z[static_cast<std::size_t>(pos[static_cast<std::size_t>(j)])] = r->X[j];
  for (int i = 0; i < m; ++i)
    if (rowPos[static_cast<std::size_t>(i)] >= 0) z[static_cast<std::size_t>(rowPos[static_cast<std::size_t>(i)])] = r->Pi[i];
  bool solved = false;
  for (int step = 0; step < kRefineSteps && !solved; ++step) {
    double worst = 0;
    for (int i = 0; i < k; ++i) {
      const double* ki = K.data() + static_cast<std::size_t>(i) * uk;
      double v = b[static_cast<std::size_t>(i)];
      for (int j = 0; j < k; ++j) v -= ki[j] * z[static_cast<std::size_t>(j)];
      res[static_cast<std::size_t>(i)] = v;
      worst = std::max(worst, std::fabs(v));
    }
    if (timer) timer->work += kWorkShare * 2.0 * static_cast<double>(k) * k;
    double zmax = 0;
    for (std::size_t t = 0; t < uk; ++t) zmax = std::max(zmax, std::fabs(z[t]));
    solved = worst <= kSystemResidual * (1 + bmax + big * zmax);
    if (solved) break;
    dense_solve(k, LU.data(), perm.data(), res.data());
    for (std::size_t t = 0; t < uk; ++t) z[t] += res[t];
  }
  if (!solved) return;
  std::copy(z.data(), z.data() + uk, b.data());

  // The candidate and its proof.
  for (int j = 0; j < n; ++j)
    if (pos[static_cast<std::size_t>(j)] >= 0) x[static_cast<std::size_t>(j)] = b[static_cast<std::size_t>(pos[static_cast<std::size_t>(j)])];
  for (int i = 0; i < m; ++i) pi[static_cast<std::size_t>(i)] = rowPos[static_cast<std::size_t>(i)] >= 0 ? b[static_cast<std::size_t>(rowPos[static_cast<std::size_t>(i)])] : 0.0;
  q.mult_h(x.data(), hx.data());
  q.slacks(x.data(), s.data());
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    rc[u] = q.c[u] + hx[u] + q.col_dot(j, pi.data());
    if (state[u] == ColState::Free) {
      if (x[u] < q.lb[u] - ftol || x[u] > q.ub[u] + ftol || std::fabs(rc[u]) > otol) return;
      rc[u] = 0.0;  // zero up to rounding: a free column has no reduced cost
    } else if ((state[u] == ColState::AtLower && rc[u] < -otol) || (state[u] == ColState::AtUpper && rc[u] > otol)) {
      return;
    }
  }
  for (int i = 0; i < m; ++i) {
    const char sense = d->Sense[i];
    const double g = sense == '>' ? -1.0 : 1.0;
    const double slack = s[static_cast<std::size_t>(i)];
    if (sense == '=' ? std::fabs(slack) > ftol : g * slack < -ftol) return;
    if (sense != '=' && g * pi[static_cast<std::size_t>(i)] < -otol) return;
  }
  const double fNew = q.objective(x.data(), hx.data());
  if (fNew > fOld + otol * (1 + std::fabs(fOld))) return;

  std::copy(x.data(), x.data() + n, r->X);
  std::copy(s.data(), s.data() + m, r->Slack);
  std::copy(pi.data(), pi.data() + m, r->Pi);
  std::copy(rc.data(), rc.data() + n, r->RC);
  r->ObjPrimal += d->ObjSense * (fNew - fOld);
  if (applied) *applied = 1;
}
