// The nonlinear solver's KKT matrix: storage of both triangles from the merged
// derivatives, the barrier diagonals, the inertia-correcting factorization and the
// solve; and the Newton direction built on it.
#include "barrier/nlbarkktmat.h"

#include <algorithm>
#include <cmath>

#include "barrier/barkkt.h"
#include "barrier/nlpdata.h"
#include "barrier/nlputil.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"

namespace {

// Keeps the KKT matrix as compressed rows of the off-diagonal entries plus a separate diagonal, so
// barrier terms and regularisation can change without touching the rows. A created system is
// filled from the derivatives, factored at the iterate, and then solved for the Newton direction,
// in that order. The fill leaves the Hessian diagonal in hess_diag, and each factorization
// rebuilds diag from it, which drops the shifts of the one before. What the accepted
// factorizations needed is remembered in the system and steers the first attempts of the next
// correction.
constexpr int kRowNlBarIc = param_row("QUOR_PAR_NLBARIC");

// What one factorization attempt tells the next (only attempt 1 reads it).
struct Outcome {
  // Set when there were enough positive pivots but the matrix was singular: the second attempt
  // then adds delta_c and leaves delta_w at 0.
  bool delta_c_only = false;
  bool delta_c_on = false;
};

}  // namespace

NlpLayout nlbarkktmat_layout(const NlpData& d) {
  NlpLayout lay;
  lay.n = d.n;
  lay.m = d.m;
  lay.one_sided = d.one_sided;
  lay.lower = d.lower;
  lay.equalities = d.equalities;
  return lay;
}

NlpKktSystem::~NlpKktSystem() {
  // The system owns the factor. env is stored at the top of nlbarkktmat_create, so this also works
  // after a create that failed halfway.
  if (factor) barkkt_free(factor, env);
}

int nlbarkktmat_create(const SolverModel* model, int n, int m, std::int64_t capacity, NlpKktSystem* kkt) {
  SolverEnv* env = model->Env;
  kkt->env = env;
  kkt->n = n;
  kkt->m = m;
  kkt->capacity = capacity;
  const auto dim = static_cast<std::size_t>(n + m);
  if (!kkt->start.alloc_zeroed(env, dim + 1) ||
      !kkt->index.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1))) ||
      !kkt->value.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1))) ||
      !kkt->hess_diag.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !kkt->diag.alloc_zeroed(env, dim + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = barkkt_create(env, n + m, &kkt->factor); rc != 0) return rc;
  kkt->delta_w = kkt->delta_c = kkt->last_delta_w = 0;
  kkt->always_delta_c = kkt->accepted = kkt->accepted_with_delta_c = 0;
  return 0;
}

void nlbarkktmat_fill(NlpKktSystem* kkt, const NlpDerivatives& der, WorkTimer* timer) {
  const int n = kkt->n, m = kkt->m, dim = n + m;
  std::int64_t* start = kkt->start.data();
  std::fill(start, start + dim + 1, 0);
  for (std::int64_t k = 0; k < der.hess_count; ++k) {
    const int a = der.hess_first[k], b = der.hess_second[k];
    // Diagonal Hessian entries take no slot in the rows. They are added up in hess_diag below, so
    // this test must match the one in the placing loop, or the row starts would be off.
    if (a == b) continue;
    ++start[a + 1];
    ++start[b + 1];
  }
  for (std::int64_t k = 0; k < der.jac_count; ++k) {
    ++start[n + der.jac_row[k] + 1];
    ++start[der.jac_col[k] + 1];
  }
  for (int r = 0; r < dim; ++r) start[r + 1] += start[r];
  // start[r] serves as the next free position of row r while placing, then is restored.
  int* index = kkt->index.data();
  double* value = kkt->value.data();
  auto place = [&](int row, int col, double v) {
    const std::int64_t p = start[row]++;
    index[p] = col;
    value[p] = v;
  };
  std::fill(kkt->hess_diag.data(), kkt->hess_diag.data() + n, 0.0);
  for (std::int64_t k = 0; k < der.hess_count; ++k) {
    const int a = der.hess_first[k], b = der.hess_second[k];
    const double v = der.hess_val[k];
    if (a == b) {
      kkt->hess_diag[a] += v;
    } else {
      place(a, b, v);
      place(b, a, v);
    }
  }
  for (std::int64_t k = 0; k < der.jac_count; ++k) {
    const int i = der.jac_row[k], j = der.jac_col[k];
    place(n + i, j, der.jac_val[k]);
    place(j, n + i, der.jac_val[k]);
  }
  // Placing has moved each start[r] to the end of row r, which is the start of row r + 1, so
  // shifting by one restores the array. With row sizes 2 and 1, [0, 2, 3] becomes [2, 3, 3] and
  // then [0, 2, 3] again. The loop runs downwards so that no value is overwritten before it is
  // copied.
  for (int r = dim; r > 0; --r) start[r] = start[r - 1];
  start[0] = 0;
  for (int j = 0; j < n; ++j) kkt->diag[j] = kkt->hess_diag[j];
  for (int i = 0; i < m; ++i) kkt->diag[n + i] = 0;
  nlputil_charge(timer, 11.0 * static_cast<double>(start[dim]) + 5.0 * n + 4.0 * m);
}

void nlbarkktmat_shift_diagonal(NlpKktSystem* kkt, double a, double b) {
  for (int j = 0; j < kkt->n; ++j) kkt->diag[j] += a;
  for (int i = 0; i < kkt->m; ++i) kkt->diag[kkt->n + i] += b;
}

namespace {

int factor_once(SolverModel* model, NlpKktSystem* kkt, WorkTimer* timer) {
  return barkkt_numeric(kkt->factor, model, kkt->start.data(), kkt->index.data(), kkt->diag.data(),
                        kkt->value.data(), timer);
}

// Records what the accepted factorization needed. After at least 4 acceptances, always_delta_c is
// switched on once 80% of them used delta_c: 4 of 4 or 4 of 5 are enough, 3 of 4 is not (3 < 3.2).
// Only nlbarkktmat_create clears it again. An acceptance without a primal shift sets last_delta_w
// back to 0.
void accept(NlpKktSystem* kkt) {
  kkt->last_delta_w = kkt->delta_w;
  ++kkt->accepted;
  if (kkt->delta_c > 0) ++kkt->accepted_with_delta_c;
  if (kkt->accepted >= kNlpAlwaysDeltaCAfter &&
      kkt->accepted_with_delta_c >= kNlpAlwaysDeltaCShare * kkt->accepted)
    kkt->always_delta_c = 1;
}

}  // namespace

int nlbarkktmat_factor(SolverModel* model, const NlpData& data, NlpKktSystem* kkt, const NlpLayout& lay,
                       const double* primal, const double* dual, WorkTimer* timer, double mu) {
  const int n = lay.n, m = lay.m;
  const double* x = primal;
  const double* s = primal + lay.s();
  const double* y = dual;
  const double* zl = dual + lay.zl();
  const double* zu = dual + lay.zu();
  // Starts again from hess_diag, so shifts from an earlier call do not pile up. x must lie
  // strictly inside its bounds, as the distances are divisors; with zl = 1 and x - l = 1e-3 the
  // entry grows by 1000.
  for (int j = 0; j < n; ++j) {
    double sigma = 0;
    if (j < lay.lower) sigma += std::min(zl[j] / (x[j] - data.lb[j]), kNlpDiagCap);
    if (j >= lay.one_sided && j < lay.lower) sigma += std::min(zu[j] / (data.ub[j] - x[j]), kNlpDiagCap);
    kkt->diag[j] = kkt->hess_diag[j] + sigma;
  }
  for (int i = 0; i < m; ++i) kkt->diag[n + i] = i < lay.equalities ? 0.0 : -std::max(s[i] / y[i], -kNlpDiagCap);
  nlputil_charge(timer, n + lay.lower + (lay.lower - lay.one_sided) + m + (m - lay.equalities));
  kkt->delta_w = kkt->delta_c = 0;
  kkt->attempts = 0;
  // Without inertia correction there is a single unshifted factorization, and its pivot signs are
  // not looked at.
  if (param_int<kRowNlBarIc>(model->Env) == 0) {
    kkt->attempts = 1;
    return factor_once(model, kkt, timer);
  }
  // The dual shift shrinks slowly with mu: mu = 1e-4 gives 1e-8 * 0.1 = 1e-9.
  const double delta_c_on = kNlpDeltaCBase * std::pow(mu, 0.25);
  double prev_w = 0, prev_c = 0;
  Outcome first;
  for (int t = 0; t < kNlpMaxAttempts; ++t) {
    double w = 0, c = 0;
    if (t == 0) {
      c = kkt->always_delta_c ? delta_c_on : 0;
    } else if (t == 1) {
      if (first.delta_c_only)
        w = 0;
      else
        w = kkt->last_delta_w > 0 ? std::max(kNlpMinDeltaW, kNlpDeltaWDecrease * kkt->last_delta_w) : kNlpFirstDeltaW;
      c = first.delta_c_on ? delta_c_on : 0;
    } else {
      // From the third attempt on, delta_w grows by about 8.29 each time while delta_c stays put:
      // 1e-4, 8.29e-4, 6.87e-3 and so on. Once the cap of 1e6 has been tried, there is nothing
      // larger left to try.
      if (prev_w >= kNlpMaxDeltaW) break;
      w = prev_w > 0 ? std::min(kNlpMaxDeltaW, kNlpDeltaWIncrease * prev_w) : kNlpFirstDeltaW;
      c = prev_c;
    }
    // diag already holds the previous attempt's shifts, so only the difference is added. The dual
    // part is negative because that block is -D - dc I.
    nlbarkktmat_shift_diagonal(kkt, w - prev_w, -(c - prev_c));
    prev_w = w;
    prev_c = c;
    kkt->delta_w = w;
    kkt->delta_c = c;
    kkt->attempts = t + 1;
    if (int rc = factor_once(model, kkt, timer); rc != 0) return rc;
    // A changed status is no error code here; the caller has to look at model->Status before using
    // the factor.
    if (model->Status != kStatusLoaded) return 0;
    int pos = 0, zero = 0, reg = 0;
    barkkt_statistics(kkt->factor, nullptr, nullptr, &pos, nullptr, &zero, &reg);
    const bool singular = zero > 0 || reg > 0;
    Outcome o;
    // Enough positive pivots settle the matter unless the matrix is singular and delta_c has not
    // been tried yet.
    if (pos >= n && (!singular || c > 0)) {
      accept(kkt);
      return 0;
    }
    if (pos >= n) {
      o.delta_c_only = o.delta_c_on = true;
    } else if (singular) {
      o.delta_c_on = true;
    } else {
      o.delta_c_on = c > 0;
    }
    if (t == 0) first = o;
  }
  // Running out of attempts also returns 0, with the last factorization in place and the
  // acceptance record unchanged.
  return 0;
}

int nlbarkktmat_solve(SolverModel* model, NlpKktSystem* kkt, const double* rhs, double* solution, double* residual,
                      WorkTimer* timer) {
  const int dim = kkt->n + kkt->m;
  if (int rc = barkkt_solve(kkt->factor, model, rhs, solution, timer); rc != 0) return rc;
  const std::int64_t* start = kkt->start.data();
  for (int r = 0; r < dim; ++r) {
    // Both triangles are stored, so one pass over row r gives the whole product. diag includes the
    // current shifts, so the residual belongs to the regularised matrix.
    double v = kkt->diag[r] * solution[r];
    for (std::int64_t p = start[r]; p < start[r + 1]; ++p) v += kkt->value[p] * solution[kkt->index[p]];
    residual[r] = rhs[r] - v;
  }
  nlputil_charge(timer, 5.0 * dim + 3.0 * static_cast<double>(start[dim]));
  return 0;
}

int nlbardirection_compute(SolverModel* model, const NlpData& data, const NlpDerivatives& der,
                           const NlpLayout& lay, NlpKktSystem* kkt, const double* jty, const double* primal,
                           const double* dual, double mu, double kappa_mu, double* dprimal, double* ddual,
                           WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int n = lay.n, m = lay.m, dim = n + m;
  const double* x = primal;
  const double* s = primal + lay.s();
  const double* y = dual;
  const double* zl = dual + lay.zl();
  const double* zu = dual + lay.zu();
  EnvBuffer<double> rhs, sol, res;
  if (!rhs.alloc_zeroed(env, static_cast<std::size_t>(dim) + 1) || !sol.alloc_zeroed(env, static_cast<std::size_t>(dim) + 1) ||
      !res.alloc_zeroed(env, static_cast<std::size_t>(dim) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Right-hand side after eliminating ds, dzL and dzU. Substituting them cancels the current zL
  // and zU, which leaves only the mu / distance terms.
  for (int j = 0; j < n; ++j) {
    double r = -(der.grad[j] + jty[j]);
    if (j < lay.lower) r += mu / (x[j] - data.lb[j]);
    if (j >= lay.one_sided && j < lay.lower) r -= mu / (data.ub[j] - x[j]);
    if (j < lay.one_sided) r -= kappa_mu;
    rhs[j] = r;
  }
  for (int i = 0; i < m; ++i) {
    double r = data.rhs[i] - der.cval[i];
    if (i >= lay.equalities) r -= mu / y[i];
    rhs[n + i] = r;
  }
  if (int rc = nlbarkktmat_solve(model, kkt, rhs.data(), sol.data(), res.data(), timer); rc != 0) return rc;
  double* dx = dprimal;
  double* ds = dprimal + lay.s();
  double* dy = ddual;
  double* dzl = ddual + lay.zl();
  double* dzu = ddual + lay.zu();
  for (int j = 0; j < n; ++j) dx[j] = sol[j];
  for (int i = 0; i < m; ++i) {
    dy[i] = sol[n + i];
    ds[i] = i < lay.equalities ? 0.0 : (mu - s[i] * dy[i]) / y[i] - s[i];
  }
  for (int j = 0; j < n; ++j) {
    // Recovers the bound multipliers from the linearised complementarity. With mu = 0.1, zl = 1, x
    // - l = 0.5 and dx = 0.2, dzl = (0.1 - 0.2) / 0.5 - 1 = -1.2, and indeed 0.5 * -1.2 + 1 * 0.2
    // = 0.1 - 0.5.
    dzl[j] = j < lay.lower ? (mu - zl[j] * dx[j]) / (x[j] - data.lb[j]) - zl[j] : 0.0;
    dzu[j] = j >= lay.one_sided && j < lay.lower ? (mu + zu[j] * dx[j]) / (data.ub[j] - x[j]) - zu[j] : 0.0;
  }
  const double b = lay.lower - lay.one_sided, L = lay.lower, o = lay.one_sided, f = n - lay.lower;
  const double q = m - lay.equalities, e = lay.equalities;
  nlputil_charge(timer, 3 * b + 3 * n + 3 * L + o + 3 * m + 2 * q + 2 * f + 6 * b + 6 * L + 5 * q + 2 * n + 2 * m + e +
                            o + 22 * n + 11 * m + 10 * static_cast<double>(der.jac_count) +
                            6 * static_cast<double>(der.hess_count));
  return 0;
}
