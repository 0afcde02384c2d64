// The nonlinear interior-point loop: set-up of the internal form and the KKT system,
// the iteration with its termination tests, the iteration log, and the hand-back of
// the final or the best nearly feasible point.
#include "barrier/nlbarsolve.h"

#include <algorithm>
#include <cmath>

#include "barrier/barkkt.h"
#include "barrier/nlbarkktmat.h"
#include "barrier/nlbarls.h"
#include "barrier/nlpdata.h"
#include "barrier/nlputil.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

// Runs the primal-dual barrier iteration on the internal form of the problem. Set-up builds the
// data, allocates the iterate and analyses the KKT pattern; the main loop then places the starting
// point and repeats factorization, direction, step length, step and evaluation. The stages share
// one NlpSolve, and many report trouble through model->Status, so a termination test follows them.
// Residuals depend on J'y, which depends on fresh derivatives, so that order has to be kept. On
// leaving, the converged point or else the best nearly feasible one is mapped back to the model.
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowNoise = param_row("QUOR_PAR_NLPNOISE");
constexpr int kRowIterLimit = param_row("QUOR_PAR_NLBARITERLIMIT");
constexpr int kRowConvTol = param_row("QUOR_PAR_NLBARCONVTOL");
constexpr int kRowPFeasTol = param_row("QUOR_PAR_NLBARPFEASTOL");
constexpr int kRowDFeasTol = param_row("QUOR_PAR_NLBARDFEASTOL");
constexpr int kRowLineSearch = param_row("QUOR_PAR_NLBARLS");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
// Floor of the barrier parameter below the tenth of the convergence tolerance.
constexpr double kNlpMuFloor = 1e-12;
// NLPNOISE levels: the closing line, and the whole log whatever OutputFlag says.
constexpr int kNoiseClosing = 1;
constexpr int kNoiseForced = 2;

bool is_finite(double v) { return std::isfinite(v); }

// OutputFlag as it was before the solve, put back on every path.
class OutputScope {
 public:
  // param_int gives access to the stored parameter itself, so the destructor can assign the saved
  // value back even after the solve has forced the flag to 1.
  explicit OutputScope(SolverEnv* env) : env_(env), saved_(param_int<kRowOutputFlag>(env)) {}
  ~OutputScope() { param_int<kRowOutputFlag>(env_) = saved_; }
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  SolverEnv* env_;
  int saved_;
};

}  // namespace

void nlbarsolve_residual_vector(const NlpData& d, const NlpDerivatives& der, const NlpLayout& lay, const double* jty,
                                const double* primal, const double* dual, double* r, double mu, double kappa_mu,
                                WorkTimer* timer) {
  const int n = lay.n, m = lay.m;
  // Slots without a matching inequality or bound stay at this zero. nlbarsolve_count_invalid
  // relies on that, and the norms can run over whole blocks because of it.
  std::fill(r, r + 3 * n + 2 * m, 0.0);
  const double* x = primal;
  const double* s = primal + lay.s();
  const double* y = dual;
  const double* zl = dual + lay.zl();
  const double* zu = dual + lay.zu();
  for (int j = 0; j < n; ++j) {
    // No range tests are needed, as zl and zu are 0 where the bound does not exist.
    double v = -(der.grad[j] + jty[j]) + zl[j] - zu[j];
    // Must match the damping term in nlbardirection_compute; otherwise the Newton step would aim
    // at a different system from the one measured here.
    if (j < lay.one_sided) v -= kappa_mu;
    r[j] = v;
  }
  // The internal constraints read c(x) + s = rhs. For equalities s is 0, so one formula serves
  // both kinds.
  for (int i = 0; i < m; ++i) r[lay.rp() + i] = d.rhs[i] - der.cval[i] - s[i];
  for (int i = lay.equalities; i < m; ++i) r[lay.rs() + i] = mu - y[i] * s[i];
  for (int j = 0; j < lay.lower; ++j) r[lay.rl() + j] = mu - zl[j] * (x[j] - d.lb[j]);
  for (int j = lay.one_sided; j < lay.lower; ++j) r[lay.ru() + j] = mu - zu[j] * (d.ub[j] - x[j]);
  const double o = lay.one_sided, L = lay.lower, b = lay.lower - lay.one_sided, q = m - lay.equalities;
  nlputil_charge(timer, (3.0 * n + 2.0 * m) + 5.0 * n + o + 4.0 * m + 3 * q + 4 * L + 4 * b);
}

void nlbarsolve_residual_norms(const NlpData& d, const NlpLayout& lay, const double* primal, const double* dual,
                               const double* r, NlpIterate& it, WorkTimer* timer) {
  const int n = lay.n, m = lay.m;
  it.pres_inf = nlputil_vector_norm(m, r + lay.rp(), kNormMax);
  it.pres_2 = nlputil_vector_norm(m, r + lay.rp(), 2);
  it.dres_inf = nlputil_vector_norm(n, r, kNormMax);
  it.dres_2 = nlputil_vector_norm(n, r, 2);
  it.x_norm = nlputil_vector_norm(n, primal, 2);
  it.y_norm = nlputil_vector_norm(m, dual, 2);
  // zL and zU lie next to each other, so one norm over 2n entries covers both.
  it.z_norm = nlputil_vector_norm(2 * static_cast<std::int64_t>(n), dual + lay.zl(), 2);
  // Distance of the products from mu, which drives the barrier update. compl_min, compl_max and
  // compl_mean below describe the products themselves, without mu.
  it.compl_res = std::max({nlputil_vector_norm(m, r + lay.rs(), kNormMax), nlputil_vector_norm(n, r + lay.rl(), kNormMax),
                           nlputil_vector_norm(n, r + lay.ru(), kNormMax)});
  const double* x = primal;
  const double* s = primal + lay.s();
  const double* zl = dual + lay.zl();
  const double* zu = dual + lay.zu();
  // With no complementarity pair at all, compl_min stays 1e100 and compl_max 0, which passes the
  // convergence test. A NaN product is skipped by min and max but reaches the sum, and so the
  // mean.
  double lo = 1e100, hi = 0, sum = 0;
  auto take = [&](double p) {
    lo = std::min(lo, p);
    hi = std::max(hi, p);
    sum += p;
  };
  for (int i = lay.equalities; i < m; ++i) take(dual[i] * s[i]);
  for (int j = 0; j < lay.lower; ++j) take((x[j] - d.lb[j]) * zl[j]);
  for (int j = lay.one_sided; j < lay.lower; ++j) take((d.ub[j] - x[j]) * zu[j]);
  it.compl_min = lo;
  it.compl_max = hi;
  if (d.pairs > 0) it.compl_mean = sum / d.pairs;
  const double L = lay.lower, b = lay.lower - lay.one_sided, q = m - lay.equalities;
  nlputil_charge(timer, 3.0 * m + 8.0 * n + 2 * q + 3 * L + b);
}

// Counts broken rules of the iterate: finite entries, strict interior, and exact zeros in unused
// slots. Any of the three vectors may be null and is then skipped. One entry can count twice, for
// example minus infinity below a lower bound, so only the comparison with zero means something.
std::int64_t nlbarsolve_count_invalid(const NlpData& d, const NlpLayout& lay, const double* primal,
                                      const double* dual, const double* r) {
  const int n = lay.n, m = lay.m;
  std::int64_t bad = 0;
  if (primal) {
    for (int k = 0; k < n + m; ++k) bad += !is_finite(primal[k]);
    // Lying exactly on a bound counts as invalid, because the distance is a divisor in the barrier
    // terms.
    for (int j = 0; j < lay.lower; ++j) bad += primal[j] <= d.lb[j];
    for (int j = lay.one_sided; j < lay.lower; ++j) bad += primal[j] >= d.ub[j];
    for (int i = 0; i < m; ++i) bad += i < lay.equalities ? primal[n + i] != 0 : primal[n + i] <= 0;
  }
  if (dual) {
    for (int k = 0; k < m + 2 * n; ++k) bad += !is_finite(dual[k]);
    for (int i = lay.equalities; i < m; ++i) bad += dual[i] <= 0;
    for (int j = 0; j < n; ++j) {
      const double zl = dual[lay.zl() + j], zu = dual[lay.zu() + j];
      // Multipliers must be strictly positive where the bound exists and exactly 0 elsewhere; a
      // free variable with zl = 1e-20 is already counted.
      bad += j < lay.lower ? zl <= 0 : zl != 0;
      bad += j >= lay.one_sided && j < lay.lower ? zu <= 0 : zu != 0;
    }
  }
  if (r) {
    for (int k = 0; k < 3 * n + 2 * m; ++k) bad += !is_finite(r[k]);
    for (int i = 0; i < lay.equalities; ++i) bad += r[lay.rs() + i] != 0;
    for (int j = lay.lower; j < n; ++j) bad += r[lay.rl() + j] != 0;
    for (int j = 0; j < n; ++j)
      if (j < lay.one_sided || j >= lay.lower) bad += r[lay.ru() + j] != 0;
  }
  return bad;
}

void nlbarsolve_log_iteration(SolverEnv* env, int header, const NlpIterate& it, double objective, double delta_w,
                              double delta_c) {
  // A header call prints the column titles and nothing else, so the iterate passed with it is not
  // read.
  if (header) {
    log_printf(env, "%4s  %13s  %12s  %12s  %7s  %7s \n", "iter", "obj", "pres", "dres", "compl", "kktreg");
    return;
  }
  log_printf(env, "%4d  %+.6e  %.6e  %.6e  %.1e  %.1e%c\n", it.iteration, objective, it.pres_inf, it.dres_inf,
             it.compl_mean, delta_w, delta_c != 0 ? '+' : ' ');
}

// Tests in a fixed order, and the first hit decides. The verdict is also written to model->Status,
// so every later call returns it again at once.
int nlbarsolve_check_termination(SolverModel* model, NlpIterate& it, double objective, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  auto verdict = [&](int s) {
    model->Status = s;
    return s;
  };
  // A status set by an earlier stage comes first and is passed on unchanged.
  if (model->Status != kStatusLoaded) return model->Status;
  // Comparisons with NaN are false, so the size tests alone would let one through; hence the
  // separate isnan tests.
  if (it.compl_max > kNlpBlowUp || it.x_norm > kNlpBlowUp || it.y_norm > kNlpBlowUp || it.z_norm > kNlpBlowUp ||
      std::isnan(it.compl_mean) || std::isnan(it.x_norm) || std::isnan(it.y_norm) || std::isnan(it.z_norm) ||
      std::isnan(objective))
    return verdict(kStatusNumeric);
  // Tested before convergence, so a point that meets the tolerances just as the limit is reached
  // ends with the limit's status. A limit of 0 stops before the first step.
  if (it.iteration >= param_int<kRowIterLimit>(env)) return verdict(kStatusIterLimit);
  if (int s = misc_check_limits(env, timer); s != 0) return verdict(s);
  // All three must be strictly below their tolerances. kStatusSuboptimal is this loop's verdict
  // for a converged point, and the main loop treats it that way.
  if (it.pres_inf < param_dbl<kRowPFeasTol>(env) && it.compl_max < param_dbl<kRowConvTol>(env) &&
      it.dres_inf < param_dbl<kRowDFeasTol>(env))
    return verdict(kStatusSuboptimal);
  // Stalled when all the remembered steps are tiny. A negative entry in the history keeps this
  // test off.
  if (it.step_min >= 0 && it.step_max < kNlpStallStep) return verdict(kStatusNumeric);
  return kNlpGoOn;
}

namespace {

// Everything one solve owns; freed on every path by the destructors.
struct NlpSolve {
  NlpData data;
  NlpDerivatives der;
  NlpLayout lay;
  NlpKktSystem kkt;
  NlpIterate it;
};

int setup(SolverModel* model, NlpSolve& w, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  std::int64_t jm = 0, hm = 0;
  {
    // The raw problem is needed only to build the internal form, so the block frees it before the
    // iterate and the KKT system are allocated.
    NlpRawProblem raw;
    if (int rc = nlpdata_build_raw_problem(model, &raw); rc != 0) return rc;
    if (int rc = nlpdata_alloc_internal(env, raw.n, raw.m, raw.jac_count, raw.hess_count, &w.data); rc != 0) return rc;
    if (int rc = nlpdata_alloc_derivatives(env, raw.n, raw.m, raw.jac_count, raw.hess_count, &w.der); rc != 0)
      return rc;
    if (int rc = nlpdata_build_internal(model, raw, &w.data, &w.der, &jm, &hm); rc != 0) return rc;
    // jm and hm are the entry counts left after merging; the arrays were allocated for the raw
    // counts.
    if (int rc = nlpdata_shrink_derivatives(&w.der, jm, hm); rc != 0) return rc;
  }
  const NlpData& d = w.data;
  w.lay = nlbarkktmat_layout(d);
  const auto n = static_cast<std::size_t>(d.n), m = static_cast<std::size_t>(d.m);
  NlpIterate& it = w.it;
  if (!it.best_x.alloc_zeroed(env, n + 1) || !it.primal.alloc_zeroed(env, n + m + 1) ||
      !it.dual.alloc_zeroed(env, m + 2 * n + 1) || !it.residual.alloc_zeroed(env, 3 * n + 2 * m + 1) ||
      !it.dprimal.alloc_zeroed(env, n + m + 1) || !it.ddual.alloc_zeroed(env, m + 2 * n + 1) ||
      !it.jty.alloc_zeroed(env, n + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  log_printf(env, "NLP: Problem stats\n");
  log_printf(env, "NLP:   %d variables, %d constrs (%d/%d eq/le)\n", d.n, d.m, d.equalities, d.inequalities);
  log_printf(env, "NLP:   Hessian  has %ld/%ld nonzeros (store/actual)\n", static_cast<long>(d.raw_hess),
             static_cast<long>(hm));
  log_printf(env, "NLP:   Jacobian has %ld/%ld nonzeros (store/actual)\n", static_cast<long>(d.raw_jac),
             static_cast<long>(jm));
  // Each entry appears at most twice, once per triangle. With 3 Jacobian and 2 Hessian entries,
  // one of them diagonal, the capacity is 10 and the fill uses 8.
  if (int rc = nlbarkktmat_create(model, d.n, d.m, 2 * (jm + hm), &w.kkt); rc != 0) return rc;
  // The analysis reads the row pattern, so the matrix has to be filled before it.
  nlbarkktmat_fill(&w.kkt, w.der, timer);
  // The fill-reducing order is asked for directly: the environment's choice of the
  // barrier's KKT road is not ours to change.
  if (int rc = barkkt_analyse_ordered(w.kkt.factor, model, d.n + d.m, w.kkt.start.data(), w.kkt.index.data(),
                                      w.kkt.diag.data(), w.kkt.value.data(), 1, timer);
      rc != 0)
    return rc;
  double nz = 0, ops = 0;
  barkkt_statistics(w.kkt.factor, &nz, &ops, nullptr, nullptr, nullptr, nullptr);
  const double t = d.n + d.m + nz;
  log_printf(env, "NLP: Factor has %.0e NZ (fillrat %.2f), %.4f GFLOPs\n", t,
             t / std::max(1.0, static_cast<double>(jm + hm)), ops * 1e-9);
  return 0;
}

// J'y, the Lagrangian's constraint part of the gradient.
void transpose_y(NlpSolve& w, WorkTimer* timer) {
  nlputil_transpose_product(w.lay.n, w.der.jac_count, w.der.jac_row.data(), w.der.jac_col.data(),
                            w.der.jac_val.data(), w.it.dual.data(), w.it.jty.data(), timer);
}

std::int64_t invalid(NlpSolve& w) {
  return nlbarsolve_count_invalid(w.data, w.lay, w.it.primal.data(), w.it.dual.data(), w.it.residual.data());
}

void residuals(NlpSolve& w, WorkTimer* timer) {
  nlbarsolve_residual_vector(w.data, w.der, w.lay, w.it.jty.data(), w.it.primal.data(), w.it.dual.data(),
                             w.it.residual.data(), w.it.mu, w.it.kappa_mu, timer);
}

// The iterations until a termination test ends them; 0 or an error (status then 11001).
int iterate(SolverModel* model, NlpSolve& w, int* status, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  NlpIterate& it = w.it;
  const NlpData& d = w.data;
  const NlpLayout& lay = w.lay;
  // The barrier parameter stops a tenth below the convergence tolerance: a tolerance of 1e-8 gives
  // a floor of 1e-9.
  const double mu_floor = std::max(0.1 * param_dbl<kRowConvTol>(env), kNlpMuFloor);
  const bool fused = param_int<kRowLineSearch>(env) == 1;
  const double feastol = param_dbl<kRowFeasTol>(env);
  double* primal = it.primal.data();
  double* dual = it.dual.data();
  auto test = [&]() {
    const int s = nlbarsolve_check_termination(model, it, w.der.objective, timer);
    if (s != kNlpGoOn) *status = s;
    return s == kNlpGoOn;
  };
  for (;;) {
    if (!test()) return 0;
    // mu drops only when the current barrier problem is solved well enough relative to mu. The
    // smaller of the linear and the power rule is taken, but never less than the floor.
    if (it.pres_inf <= kNlpMuTrigger * it.mu && it.dres_inf <= kNlpMuTrigger * it.mu &&
        it.compl_res <= kNlpMuTrigger * it.mu) {
      const double mu = std::max(mu_floor, std::min(kNlpMuLinear * it.mu, std::pow(it.mu, kNlpMuPower)));
      // At the floor mu no longer changes and the residuals stay valid. Otherwise they are
      // rebuilt, since mu and the damping enter them; the norms are not, so there is at most one
      // reduction per iteration.
      if (mu != it.mu) {
        it.mu = mu;
        it.kappa_mu = kNlpKappa * mu;
        residuals(w, timer);
      }
    }
    if (int rc = nlbarkktmat_factor(model, d, &w.kkt, lay, primal, dual, timer, it.mu); rc != 0) return rc;
    // The factorization can return 0 with a changed status, so the direction must not be computed
    // before this test.
    if (!test()) return 0;
    if (int rc = nlbardirection_compute(model, d, w.der, lay, &w.kkt, it.jty.data(), primal, dual, it.mu,
                                        it.kappa_mu, it.dprimal.data(), it.ddual.data(), timer);
        rc != 0)
      return rc;
    if (!test()) return 0;
    double ap = 0, ad = 0;
    if (fused)
      nlbarls_step_sizes_ls(d, lay, primal, dual, it.dprimal.data(), it.ddual.data(), &ap, &ad, timer);
    else
      nlbarls_step_sizes(d, lay, primal, dual, it.dprimal.data(), it.ddual.data(), &ap, &ad, timer);
    // Shifts the history from the back so that no entry is lost, with the newest step at position
    // 0. The longer of the two lengths counts, so a stall means both were short.
    for (int k = kNlpStepHistory - 1; k > 0; --k) it.steps[k] = it.steps[k - 1];
    it.steps[0] = std::max(ap, ad);
    it.step_min = *std::min_element(it.steps, it.steps + kNlpStepHistory);
    it.step_max = *std::max_element(it.steps, it.steps + kNlpStepHistory);
    if (!test()) return 0;
    nlbarls_take_step(d, lay, it.dprimal.data(), it.ddual.data(), primal, dual, timer, ap, ad);
    // Checked before the evaluation, so the functions are not called at a point that is not finite
    // or not strictly inside its bounds.
    if (nlbarsolve_count_invalid(d, lay, primal, dual, it.residual.data()) > 0) {
      *status = model->Status = kStatusNumeric;
      return 0;
    }
    nlpdata_evaluate(model, d, primal, dual, &w.der);
    if (!test()) return 0;
    // Needs both the new Jacobian and the new y, and must come before the residuals, which read
    // jty.
    transpose_y(w, timer);
    residuals(w, timer);
    if (invalid(w) > 0) {
      *status = model->Status = kStatusNumeric;
      return 0;
    }
    ++it.iteration;
    nlbarsolve_residual_norms(d, lay, primal, dual, it.residual.data(), it, timer);
    // Remembers the lowest objective among points within FeasibilityTol, as a fallback if the loop
    // ends without converging. An improvement has to exceed kNlpBestImprove to be worth a copy.
    // The starting point is not considered, as this runs after a step.
    if (it.pres_inf < feastol && w.der.objective < it.best_objective - kNlpBestImprove) {
      it.best_objective = w.der.objective;
      std::copy(primal, primal + lay.n, it.best_x.data());
    }
    // The logged shifts belong to the factorization that produced this step.
    nlbarsolve_log_iteration(env, 0, it, w.der.objective, w.kkt.delta_w, w.kkt.delta_c);
    if (!test()) return 0;
    // Comes after the test, so a finished solve does not pay for it. The next factorization needs
    // the new values and the new hess_diag.
    nlbarkktmat_fill(&w.kkt, w.der, timer);
  }
}

}  // namespace

int nlbarsolve_main_loop(SolverModel* model, int* status, double* model_x, double* objective, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  *status = kNlpNotStarted;
  *objective = 1e100;
  // Anything else would make the very first termination test return at once.
  model->Status = kStatusLoaded;
  OutputScope output(env);
  const int noise = param_int<kRowNoise>(env);
  if (noise == kNoiseForced) param_int<kRowOutputFlag>(env) = 1;
  const double t0 = malloc_wallclock();
  NlpSolve w;
  if (int rc = setup(model, w, timer); rc != 0) return rc;
  NlpIterate& it = w.it;
  const NlpLayout& lay = w.lay;
  double* primal = it.primal.data();
  double* dual = it.dual.data();
  for (int j = 0; j < lay.n; ++j) primal[j] = w.data.start[j];
  // Only inequalities get a slack and a multiplier here. Equality multipliers, equality slacks and
  // unused bound multipliers keep the 0 from allocation, as the validity check demands.
  for (int i = lay.equalities; i < lay.m; ++i) primal[lay.s() + i] = dual[i] = kNlpStartDual;
  for (int j = 0; j < lay.lower; ++j) dual[lay.zl() + j] = kNlpStartDual;
  for (int j = lay.one_sided; j < lay.lower; ++j) dual[lay.zu() + j] = kNlpStartDual;
  nlpdata_evaluate(model, w.data, primal, dual, &w.der);
  transpose_y(w, timer);
  // Set-up filled the matrix for its pattern; this fill brings in the values at the starting
  // point.
  nlbarkktmat_fill(&w.kkt, w.der, timer);
  residuals(w, timer);
  int run = 0;
  // A start that touches a bound or gives residuals that are not finite ends the solve without an
  // iteration.
  if (invalid(w) > 0) {
    *status = model->Status = kStatusNumeric;
  } else {
    nlbarsolve_residual_norms(w.data, lay, primal, dual, it.residual.data(), it, timer);
    nlbarsolve_log_iteration(env, 1, it, 0, 0, 0);
    nlbarsolve_log_iteration(env, 0, it, w.der.objective, 0, 0);
    run = iterate(model, w, status, timer);
    // On an error the caller sees kNlpNotStarted and the return code; model_x is not written.
    if (run != 0) {
      *status = kNlpNotStarted;
      return run;
    }
  }
  // Only a converged solve hands back the final iterate. After any other end the last point may be
  // unusable, so the stored best one is taken. If there is none, model_x stays untouched and the
  // objective remains 1e100.
  if (*status == kStatusSuboptimal) {
    nlpdata_x_to_model(w.data, primal, model_x);
    *objective = w.der.objective;
  } else if (it.best_objective < 1e100) {
    nlpdata_x_to_model(w.data, it.best_x.data(), model_x);
    *objective = it.best_objective;
  }
  if (noise >= kNoiseClosing) {
    // Forces the closing line out even when output is off; OutputScope puts the flag back on
    // return.
    param_int<kRowOutputFlag>(env) = 1;
    log_printf(env, "NLP: status %d, iters %d, final residual %.2e, time %.2fs\n", *status, it.iteration,
               it.pres_inf, malloc_wallclock() - t0);
  }
  return 0;
}
