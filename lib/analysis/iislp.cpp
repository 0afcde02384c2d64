// The LP IIS: the support of the dual simplex's infeasibility certificate. A row of
// B^-1 [A I] for a basic variable the dual cannot bring within its bounds combines the
// rows with nonzero multipliers into one inequality that the bounds it needs cannot
// meet; for such a basic certificate that support is irreducible.
//   parameters set for the call (restored on every exit)
//   quick check (QUOR_PAR_IISPRESOLVE)
//   a loop of at most five dual simplex runs until a certificate is at hand; a model
//   whose objective matters (quadratic, piecewise-linear, unbounded, or numeric
//   trouble with one) is solved as a feasibility copy with the same rows and columns
//   certificate -> members (a column whose bounds cross: its two bounds)
#include <algorithm>
#include <cmath>
#include <new>

#include "analysis/iis.h"
#include "analysis/iisrows.h"
#include "barrier/subsolve.h"
#include "lp/soptadv.h"
#include "model/attrget.h"
#include "model/classify.h"
#include "model/iisresult.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "simplex/work.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowEndFac = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kRowPrimDualSwitch = param_row("QUOR_PAR_PRIMDUALSWITCH");
constexpr int kRowSifting = param_row("Sifting");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowIisTol = param_row("QUOR_PAR_IISTOL");
constexpr int kRowIisPresolve = param_row("QUOR_PAR_IISPRESOLVE");
constexpr int kRowOutputFlag = param_row("OutputFlag");

constexpr int kMethodDual = 1;
constexpr int kMaxRuns = 5;
constexpr double kInfBound = 1e30;
constexpr double kNoCutoff = 1e100;
constexpr double kSignSlack = 1e-9;  // a multiplier of the wrong sign this small is taken for zero

// The settings under which the certificate can be read: the dual simplex on the model
// itself, ending with a fresh factor, no cutoff. Restored on every exit.
class CertificateParams {
 public:
  explicit CertificateParams(SolverEnv* env)
      : env_(env), method_(param_int<kRowMethod>(env)), presolve_(param_int<kRowPresolve>(env)),
        endfac_(param_int<kRowEndFac>(env)), switch_(param_int<kRowPrimDualSwitch>(env)),
        sifting_(param_int<kRowSifting>(env)), cutoff_(param_dbl<kRowCutoff>(env)) {
    apply(env);
  }
  ~CertificateParams() {
    param_int<kRowMethod>(env_) = method_;
    param_int<kRowPresolve>(env_) = presolve_;
    param_int<kRowEndFac>(env_) = endfac_;
    param_int<kRowPrimDualSwitch>(env_) = switch_;
    param_int<kRowSifting>(env_) = sifting_;
    param_dbl<kRowCutoff>(env_) = cutoff_;
  }
  CertificateParams(const CertificateParams&) = delete;
  CertificateParams& operator=(const CertificateParams&) = delete;
  static void apply(SolverEnv* env) {
    param_int<kRowMethod>(env) = kMethodDual;
    param_int<kRowPresolve>(env) = 0;
    param_int<kRowEndFac>(env) = 1;
    param_int<kRowPrimDualSwitch>(env) = 0;
    param_int<kRowSifting>(env) = 0;
    param_dbl<kRowCutoff>(env) = kNoCutoff;
  }

 private:
  SolverEnv* env_;
  int method_, presolve_, endfac_, switch_, sifting_;
  double cutoff_;
};

// The feasibility copy a model is solved as when its objective matters.
class FeasibilityCopy {
 public:
  ~FeasibilityCopy() { model_free(&copy_); }
  SolverModel* get() const { return copy_; }
  int make(SolverModel* model) {
    model_free(&copy_);
    if (int rc = transform_feasibility_copy(model, &copy_); rc != 0) return rc;
    CertificateParams::apply(copy_->Env);
    param_int<kRowOutputFlag>(copy_->Env) = param_int<kRowOutputFlag>(model->Env);
    return 0;
  }

 private:
  SolverModel* copy_ = nullptr;
};

bool objective_zero(const SolverModel* model) {
  const ModelData* d = model->Data;
  for (int j = 0; j < d->NumVars; ++j)
    if (d->Obj[j] != 0) return false;
  return true;
}

void log_count(SolverEnv* env, int cons, int bounds) {
  if (cons <= 0 && bounds <= 0) return;
  log_printf(env, "\n");
  log_printf(env, "IIS computed: %d constraints and %d bounds\n", cons, bounds);
}

// Members from the certificate; the counts name each variable once.
int members_from_certificate(SolverModel* target, SolverModel* model, double tol, int* kind, int* cons, int* vars) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  auto mu = iis_vector<double>(env, static_cast<std::size_t>(m) + 1);
  auto coef = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  double rhs = 0;
  if (int rc = iis_certificate(target, tol, mu.data(), coef.data(), &rhs, kind); rc != 0) return rc;
  int* mem = iisresult_of(model)->Members;
  *cons = *vars = 0;
  if (*kind >= 0) {
    mem[*kind] = kIisLower | kIisUpper;
    *vars = 1;
    return 0;
  }
  if (*kind != kCertRow) return 0;
  auto lb = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto ub = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  attrget_lb(model, 0, n, nullptr, lb.data());
  attrget_ub(model, 0, n, nullptr, ub.data());
  for (int j = 0; j < n; ++j) {
    const double c = coef[static_cast<std::size_t>(j)];
    if (c > tol && lb[static_cast<std::size_t>(j)] > -kInfBound) mem[j] |= kIisLower;
    if (c < -tol && ub[static_cast<std::size_t>(j)] < kInfBound) mem[j] |= kIisUpper;
    if (mem[j]) ++*vars;
  }
  for (int i = 0; i < m; ++i)
    if (mu[static_cast<std::size_t>(i)] != 0) {
      mem[n + i] = 1;
      ++*cons;
    }
  return 0;
}

int run_dual(SolverModel* target, WorkTimer* timer, int* runs) {
  ++*runs;
  return subsolve_ops.solve_model(target, timer);
}

// *confirm: the members come from a row certificate and still need iis_confirm_members.
int compute_lp(SolverModel* model, WorkTimer* timer, bool* confirm) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  CertificateParams params(env);
  if (int rc = iisresult_create(model, static_cast<std::int64_t>(n) + m); rc != 0) return rc;
  if (param_int<kRowIisPresolve>(env)) {
    int nb = 0, nc = 0;
    if (int rc = iis_quick_check(model, 0, iisresult_of(model)->Members, nullptr, &nb, &nc); rc != 0) return rc;
    if (nb + nc > 0) {
      iisresult_of(model)->Minimal = 1;
      log_count(env, nc, nb);
      return 0;
    }
  }
  const double tol = param_dbl<kRowIisTol>(env);
  bool known_infeasible = model->Status == kStatusInfeasible;
  FeasibilityCopy copy;
  SolverModel* target = model;
  bool pure = objective_zero(model) && !misc_model_is_qp(model) && model->Data->NumPWLObjVars == 0;
  if (misc_model_is_qp(model) || model->Data->NumPWLObjVars > 0 || model->Status == kStatusUnbounded) {
    if (int rc = copy.make(model); rc != 0) return rc;
    target = copy.get();
    pure = true;
  }
  int runs = 0;
  for (;;) {
    const int st = target->Status;
    if (st == kStatusOptimal && (!known_infeasible || pure)) {
      errors_printf(env, QRX_ERROR_IIS_NOT_INFEASIBLE, 1, "Cannot compute IIS on a feasible model");
      return QRX_ERROR_IIS_NOT_INFEASIBLE;
    }
    if (st == kStatusInfeasible) {
      int kind = kCertNone, cons = 0, vars = 0;
      if (int rc = members_from_certificate(target, model, tol, &kind, &cons, &vars); rc != 0) return rc;
      if (kind >= 0 || kind == kCertRow) {
        model->Status = kStatusInfeasible;
        iisresult_of(model)->Minimal = 1;
        *confirm = kind == kCertRow;
        if (!*confirm) log_count(env, cons, vars);
        return 0;
      }
      known_infeasible = true;
      if (runs >= kMaxRuns) {
        model->Status = kStatusInfeasible;  // known infeasible, with no subsystem yet
        return 0;
      }
      if (int rc = run_dual(target, timer, &runs); rc != 0) return rc;
      continue;
    }
    if (runs == 0) {
      if (int rc = run_dual(target, timer, &runs); rc != 0) return rc;
      continue;
    }
    const char* why = st == kStatusIterLimit     ? "hitting iteration limit\n"
                      : st == kStatusTimeLimit   ? "hitting time limit\n"
                      : st == kStatusWorkLimit   ? "hitting work limit\n"
                      : st == kStatusInterrupted ? "interrupted\n"
                                                 : nullptr;
    if (why) {
      model->Status = st;
      log_printf(env, "\n");
      log_printf(env, "IIS computation: %s", why);
      return 0;
    }
    if (pure || runs >= kMaxRuns) {
      if (runs >= kMaxRuns) return 0;
      errors_printf(env, QRX_ERROR_NUMERIC, 1, "Numeric trouble while computing an IIS (status %d)", st);
      return QRX_ERROR_NUMERIC;
    }
    log_printf(env, "\n");
    log_printf(env, "Restart IIS computation due to numeric trouble ...\n");
    if (int rc = copy.make(model); rc != 0) return rc;
    target = copy.get();
    pure = true;
    if (int rc = run_dual(target, timer, &runs); rc != 0) return rc;
  }
}

}  // namespace

int iis_certificate(SolverModel* lp, double tol, double* mu, double* coef, double* rhs, int* kind) {
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  std::fill(mu, mu + m, 0.0);
  std::fill(coef, coef + n, 0.0);
  *rhs = 0;
  *kind = kCertNone;
  // The certificate and the rows are read in the caller's terms (unscaled, the rows as
  // written); a work area of another shape (a presolved copy's) certifies other rows.
  const SimplexWork* w = work_model_simplex(lp);
  if (!w || w->Rows != m || w->Cols != n) return 0;
  SolverEnv* env = lp->Env;
  const auto um = static_cast<std::size_t>(m) + 1, un = static_cast<std::size_t>(n) + 1;
  try {
    auto y = iis_vector<double>(env, um);
    int k = 0;
    double proof = 0;
    const int rc = soptadv_farkas(lp, &k, y.data(), &proof);
    if (rc == QRX_ERROR_DATA_NOT_AVAILABLE) return 0;
    if (rc != 0) return rc;
    if (k >= 0) {  // crossing bounds of one column decided it
      *kind = k;
      return 0;
    }
    // The rows are combined column by column from the model's own storage: a search
    // asks for a certificate at every infeasible node, and a row-wise copy of the
    // matrix per call would cost more than the combination itself.
    auto row_rhs = iis_vector<double>(env, um);
    auto lb = iis_vector<double>(env, un);
    auto ub = iis_vector<double>(env, un);
    attrget_rhs(lp, 0, m, nullptr, row_rhs.data());
    attrget_lb(lp, 0, n, nullptr, lb.data());
    attrget_ub(lp, 0, n, nullptr, ub.data());
    // Rows in '<=' form ('>' rows negated) take mu_i = y_i, or -y_i on '>' rows.
    for (int i = 0; i < m; ++i) {
      const double s = d->Sense[i] == '>' ? -1.0 : 1.0;
      row_rhs[static_cast<std::size_t>(i)] *= s;
      double v = s * y[static_cast<std::size_t>(i)];
      if (std::fabs(v) < tol) v = 0;
      mu[i] = v;
    }
    *kind = kCertVoid;
    auto oriented = iis_vector<double>(env, um);
    auto c = iis_vector<double>(env, un);
    // Of the two orientations, the one whose multipliers keep the rows' senses.
    for (const double sigma : {1.0, -1.0}) {
      double scale = 0;
      bool valid = true;
      for (int i = 0; i < m && valid; ++i) {
        const double v = sigma * mu[i];
        scale = std::max(scale, std::fabs(v));
        if (d->Sense[i] != '=' && v < -kSignSlack * std::max(1.0, scale)) valid = false;
      }
      if (!valid) continue;
      double b = 0;
      for (int i = 0; i < m; ++i) {
        double v = sigma * mu[i];
        if (d->Sense[i] != '=' && v < 0) v = 0;
        oriented[static_cast<std::size_t>(i)] = v;
        if (v != 0) b += v * row_rhs[static_cast<std::size_t>(i)];
      }
      double least = 0;
      bool finite = true;
      for (int j = 0; j < n; ++j) {
        double a = 0, size = 0;
        for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
          const int i = d->RowIndex[e];
          const double v = oriented[static_cast<std::size_t>(i)];
          if (v == 0) continue;
          const double t = v * (d->Sense[i] == '>' ? -1.0 : 1.0) * attrget_coef(d, j, e);
          a += t;
          size += std::fabs(t);
        }
        // The entry of a column the certificate cancels out is the rounding left over
        // from terms as large as the multipliers: zero relative to their size.
        if (std::fabs(a) <= tol * std::max(1.0, size)) a = 0;
        c[static_cast<std::size_t>(j)] = a;
        if (a == 0) continue;
        const double bound = a > 0 ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
        if (std::fabs(bound) >= kInfBound) finite = false;
        else least += a * bound;
      }
      if (!finite || !(least - b > 0)) continue;
      for (int i = 0; i < m; ++i) mu[i] = oriented[static_cast<std::size_t>(i)];
      for (int j = 0; j < n; ++j) coef[j] = c[static_cast<std::size_t>(j)];
      *rhs = b;
      *kind = kCertRow;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

int iis_compute_lp(SolverModel* model, WorkTimer* timer) {
  int rc = 0;
  try {
    bool confirm = false;
    rc = compute_lp(model, timer, &confirm);
    // The test solves run under the caller's settings, as a solve of the subsystem would.
    if (rc == 0 && confirm) {
      IisResult* r = iisresult_of(model);
      IisConfirmed how = IisConfirmed::Irreducible;
      rc = iis_confirm_members(model, r->Members, r->Size, nullptr, &how, timer);
      if (rc == 0 && how == IisConfirmed::NotInfeasible) {
        // Nothing the solves accept: the caller looks for the IIS by other means.
        std::fill(r->Members, r->Members + r->Size, 0);
        r->Minimal = 0;
      } else if (rc == 0) {
        r->Minimal = how == IisConfirmed::Irreducible ? 1 : 0;
        const int n = model->Data->NumVars, m = model->Data->NumConstrs;
        int cons = 0, vars = 0;
        for (int j = 0; j < n; ++j) vars += r->Members[j] ? 1 : 0;
        for (int i = 0; i < m; ++i) cons += r->Members[n + i] ? 1 : 0;
        log_count(model->Env, cons, vars);
      }
    }
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc != 0) model_free_iis_result(model);
  return rc;
}
