// Fixed models: a MIP with its discrete decisions frozen at a solution, so that the
// continuous model left yields duals and reduced costs for that solution. Besides the
// integer variables, continuous variables whose freedom would keep the model discrete or
// nonconvex are fixed too: all but the free members of each SOS, the variables of a
// nonconvex piecewise-linear term or of a general constraint, and one factor of each
// nonconvex product term.
#include "analysis/transform_fixed.h"

#include <algorithm>
#include <cmath>

#include "analysis/transform_client.h"
#include "analysis/transform_derived.h"
#include "mip/bilinear_sign.h"
#include "model/classify.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"

namespace {

constexpr double kNoValue = 1e101;
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowStartNumber = param_row("StartNumber");

bool has_value(double v) { return v < kNoValue; }

// SOS members left free: type 1 the best member, type 2 the best and its neighbour with
// the larger |value| (a member without value counts as largest, a tie takes the later).
int mark_sos(const ModelData* d, const double* x, EnvVector<int>& mark) {
  for (int s = 0; s < d->NumSOS; ++s) {
    const int b = d->SOSStart[s], e = d->SOSStart[s + 1];
    if (b >= e) continue;
    int best = -1, missing = 0;
    double bestAbs = -1;
    for (int q = b; q < e; ++q) {
      const double v = x[d->SOSMember[q]];
      if (!has_value(v)) {
        if (++missing > 1) return QRX_ERROR_DATA_NOT_AVAILABLE;
        if (bestAbs < kNoValue) best = q, bestAbs = kNoValue;
      } else if (std::abs(v) > bestAbs) {
        best = q, bestAbs = std::abs(v);
      }
    }
    int keep2 = -1;
    if (d->SOSType[s] == 2 && e - b > 1) {
      if (best == b) {
        keep2 = b + 1;
      } else if (best == e - 1) {
        keep2 = e - 2;
      } else {
        const auto mag = [&](int q) {
          const double v = x[d->SOSMember[q]];
          return has_value(v) ? std::abs(v) : kNoValue;
        };
        keep2 = mag(best - 1) > mag(best + 1) ? best - 1 : best + 1;
      }
    }
    for (int q = b; q < e; ++q)
      if (q != best && q != keep2) mark[d->SOSMember[q]] = 1;
  }
  return 0;
}

// One factor of a product term i*j, when neither is marked and both are continuous: j
// when i has no value or j's domain is strictly narrower, else i.
// Bounds and types of the source in the user's units.
struct Domains {
  EnvVector<double> lb, ub;
  EnvVector<char> vt;
};

void mark_product(const Domains& dom, const double* x, int i, int j, EnvVector<int>& mark) {
  if (mark[i] || mark[j] || dom.vt[i] != 'C' || dom.vt[j] != 'C') return;
  const double wi = dom.ub[i] - dom.lb[i], wj = dom.ub[j] - dom.lb[j];
  if (!has_value(x[i]) || (has_value(x[j]) && wj < wi))
    mark[j] = 1;
  else
    mark[i] = 1;
}

int mark_quadratic(SolverModel* source, const Domains& dom, const double* x, int allProducts,
                   EnvVector<int>& mark) {
  ModelData* d = source->Data;
  SolverEnv* env = source->Env;
  for (int qc = 0; qc < d->NumQConstrs; ++qc) {
    char sense = d->QCSense[qc];
    // Rows read in the user's signs: the stored '>' row is negated.
    if (int rc = QRXgetcharattrelement(source, "QCSense", qc, &sense); rc != 0) return rc;
    const int nq = d->QCQuadStart[qc + 1] - d->QCQuadStart[qc];
    const int nl = d->QCLinStart[qc + 1] - d->QCLinStart[qc];
    const EnvAllocator<int> ints(env);
    const EnvAllocator<double> dbls(env);
    EnvVector<int> lind(nl > 0 ? nl : 1, 0, ints), qr(nq > 0 ? nq : 1, 0, ints), qcol(nq > 0 ? nq : 1, 0, ints);
    EnvVector<double> lval(lind.size(), 0.0, dbls), qv(qr.size(), 0.0, dbls);
    int gotl = 0, gotq = 0;
    if (int rc = QRXgetqconstr(source, qc, &gotl, lind.data(), lval.data(), &gotq, qr.data(), qcol.data(), qv.data());
        rc != 0)
      return rc;
    const bool treat = allProducts || sense == '=' ||
                       bilinear_row_sign_test(gotl, gotq, qr.data(), qcol.data(), qv.data(), dom.lb.data(), sense);
    if (!treat) continue;
    const double h = sense == '>' ? -1.0 : 1.0;
    for (int k = 0; k < gotq; ++k) {
      const int i = qr[k], j = qcol[k];
      if (i == j && sense != '=' && h * qv[k] >= 0) continue;
      mark_product(dom, x, i, j, mark);
    }
  }
  for (int r = 0; r < d->NumBilinear; ++r) mark_product(dom, x, d->BLVar1[r], d->BLVar2[r], mark);
  return 0;
}

}  // namespace

int transform_fix_at_solution(SolverEnv* env, SolverModel* source, SolverModel* target, const double* x,
                              int allProducts) {
  ModelData* d = source->Data;
  const int n = d->NumVars;
  const bool needMarks = d->NumSOS > 0 || d->NumPWLDiscontinuous > 0 || d->NumGenConstrs > 0 ||
                         d->NumQConstrs > 0 || d->NumBilinear > 0;
  // Bounds come from the source as it was: the target may be the source itself.
  const EnvAllocator<double> dbls(env);
  Domains dom{EnvVector<double>(n, 0.0, dbls), EnvVector<double>(n, 0.0, dbls),
              EnvVector<char>(n, 'C', EnvAllocator<char>(env))};
  if (n > 0) {
    if (int rc = QRXgetdblattrarray(source, "LB", 0, n, dom.lb.data()); rc != 0) return rc;
    if (int rc = QRXgetdblattrarray(source, "UB", 0, n, dom.ub.data()); rc != 0) return rc;
    if (int rc = QRXgetcharattrarray(source, "VType", 0, n, dom.vt.data()); rc != 0) return rc;
  }
  EnvVector<int> mark{EnvAllocator<int>(env)};
  if (needMarks) {
    mark.assign(static_cast<std::size_t>(n), 0);
    if (int rc = mark_sos(d, x, mark); rc != 0) {
      errors_printf(env, rc, 1, "An SOS constraint has more than one member without value");
      return rc;
    }
    if (d->PWLKind)
      for (int j = 0; j < n; ++j)
        if (d->PWLKind[j] == 1) mark[j] = 1;
    if (d->NumGenConstrs > 0) {
      EnvVector<int> used(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env));
      genconstrs_mark_vars(source, nullptr, used.data());
      for (int j = 0; j < n; ++j)
        if (used[j]) mark[j] = 1;
    }
    if (int rc = mark_quadratic(source, dom, x, allProducts, mark); rc != 0) return rc;
  }
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const EnvVector<double>& lb = dom.lb;
  const EnvVector<double>& ub = dom.ub;
  const EnvVector<char>& vt = dom.vt;
  for (int j = 0; j < n; ++j) {
    if (vt[j] == 'C' && (mark.empty() || !mark[j])) continue;
    const double v = x[j];
    if (!has_value(v)) {
      errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No value to fix variable %d at", j);
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    double l = v, u = v;
    if (vt[j] == 'S' && v >= lb[j] - tol && v <= ub[j] + tol) {
      l = std::min(v, lb[j]);
      u = std::max(ub[j], v);
    }
    if (int rc = QRXsetdblattrelement(target, "LB", j, l); rc != 0) return rc;
    if (int rc = QRXsetdblattrelement(target, "UB", j, u); rc != 0) return rc;
  }
  return QRXupdatemodel(target);
}

int transform_build_fixed_model(SolverModel* model, const double* x, int allProducts, SolverModel** out) {
  *out = nullptr;
  SolverModel* copy = nullptr;
  int rc = transform_relaxed_copy(model, &copy);
  if (rc == 0) rc = transform_fix_at_solution(model->Env, model, copy, x, allProducts);
  if (rc != 0) {
    if (copy && copy->Env != model->Env) {
      // The message of a failed call on the copy goes with the copy's environment.
      const char* msg = QRXgetmerrormsg(copy);
      if (msg && msg[0]) errors_printf(model->Env, rc, 1, "%s", msg);
    }
    model_free(&copy);
  } else {
    *out = copy;
  }
  errors_set_error(model->Env, rc);
  return rc;
}

int transform_convert_in_place(SolverModel* model, const double* x) {
  SolverEnv* env = model->Env;
  if (int r = model_reset_core(model, 0); r != 0) return r;
  if (int r = transform_fix_at_solution(env, model, model, x, 0); r != 0) return r;
  ModelData* d = model->Data;
  EnvVector<int> all(static_cast<std::size_t>(std::max(d->NumSOS, d->NumGenConstrs)), 0, EnvAllocator<int>(env));
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  if (d->NumSOS > 0)
    if (int r = QRXdelsos(model, d->NumSOS, all.data()); r != 0) return r;
  if (d->NumGenConstrs > 0)
    if (int r = QRXdelgenconstrs(model, d->NumGenConstrs, all.data()); r != 0) return r;
  if (int r = QRXupdatemodel(model); r != 0) return r;
  // The types stay as they were; the counts say the model is continuous now.
  model->Data->NumIntVars = 0;
  model->Data->NumBinVars = 0;
  return 0;
}

namespace {

// The solution to fix at: X, else the MIP start StartNumber names; 10005 without both.
int fixing_vector(SolverModel* model, EnvVector<double>& x) {
  const int n = model->Data->NumVars;
  x.assign(static_cast<std::size_t>(n), kNoValue);
  int rc = n > 0 ? QRXgetdblattrarray(model, "X", 0, n, x.data()) : 0;
  if (rc != QRX_ERROR_DATA_NOT_AVAILABLE) return rc;
  const int k = param_int<kRowStartNumber>(model->Env);
  if (k < 0 || k >= model->NumStart || !model->Starts || !model->Starts[k]) {
    errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No solution or MIP start to fix the model at");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  x.assign(model->Starts[k], model->Starts[k] + n);
  return 0;
}

int build_fixed(SolverModel* model, SolverModel** out) {
  if (!misc_model_is_mip(model)) return 0;
  EnvVector<double> x{EnvAllocator<double>(model->Env)};
  if (int rc = fixing_vector(model, x); rc != 0) return rc;
  return transform_build_fixed_model(model, x.data(), 0, out);
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXfixmodel(QRXmodel* model, QRXmodel** fixedP) {
  return transform_derive(model, fixedP, 1, true, build_fixed);
}

QRX_EXPORT QRXmodel* QRXfixedmodel(QRXmodel* model) {
  QRXmodel* fixed = nullptr;
  if (QRXfixmodel(model, &fixed) != 0) {
    model_free(&fixed);
    return nullptr;
  }
  return fixed;
}

QRX_EXPORT int QRXconverttofixed(QRXmodel* model) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  if (model->RemoteId > 0) return errors_set_error(env, client_convert_to_fixed(model));
  return api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    if (!misc_model_is_mip(model)) return 0;
    EnvVector<double> x{EnvAllocator<double>(env)};
    if (int r = fixing_vector(model, x); r != 0) return r;
    return transform_convert_in_place(model, x.data());
  });
}

}  // extern "C"
