// The IIS model: a copy of an infeasible model reduced to the IIS kept on it, built
// through the model-building calls, and QRXiismodel that hands it to the caller.
// Member flags come from the model's IisResult in the element index space (variables,
// then linear, SOS, quadratic and general constraints); a result shorter than the
// space (the LP IIS covers variables and linear rows) leaves the rest out.
#include "io/ilpmodel.h"

#include <cstdint>

#include "model/classify.h"
#include "model/client_model.h"
#include "model/genconstrs.h"
#include "model/iisresult.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "model/recordmodel.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_locale.h"
#include "runtime/status.h"

namespace {

// Bounds a variable gets when its own is not in the IIS.
constexpr double kOpenBound = 1e100;

#define TRY(call)                 \
  do {                            \
    if (int r_ = (call); r_ != 0) \
      return r_;                  \
  } while (0)

// The member flag of element e (0 beyond the result's size).
int member(const IisResult* r, std::int64_t e) { return e < r->Size ? r->Members[e] : 0; }

// Deletes, in one call, the elements of one kind whose flags (from base on) are 0.
int delete_outside(SolverModel* iis, const IisResult* r, std::int64_t base, int count,
                   int (*del)(QRXmodel*, int, int*)) {
  if (count <= 0) return 0;
  SolverEnv* env = iis->Env;
  EnvVector<int> drop{EnvAllocator<int>(env)};
  for (int k = 0; k < count; ++k)
    if (!member(r, base + k)) drop.push_back(k);
  if (drop.empty()) return 0;
  return del(iis, static_cast<int>(drop.size()), drop.data());
}

// Marks in used every variable that a remaining constraint of the IIS model reads.
int mark_used(SolverModel* iis, EnvVector<int>& used) {
  int m = 0, nsos = 0, nq = 0, ngen = 0, nz = 0;
  TRY(QRXgetintattr(iis, "NumConstrs", &m));
  TRY(QRXgetintattr(iis, "NumSOS", &nsos));
  TRY(QRXgetintattr(iis, "NumQConstrs", &nq));
  TRY(QRXgetintattr(iis, "NumGenConstrs", &ngen));
  SolverEnv* env = iis->Env;
  if (m > 0) {
    EnvVector<int> beg(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<int>(env));
    TRY(QRXgetconstrs(iis, &nz, beg.data(), nullptr, nullptr, 0, m));
    EnvVector<int> ind(static_cast<std::size_t>(nz) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> val(static_cast<std::size_t>(nz) + 1, 0.0, EnvAllocator<double>(env));
    TRY(QRXgetconstrs(iis, &nz, beg.data(), ind.data(), val.data(), 0, m));
    for (int p = 0; p < nz; ++p) used[ind[p]] = 1;
  }
  if (nsos > 0) {
    int len = 0;
    EnvVector<int> type(static_cast<std::size_t>(nsos), 0, EnvAllocator<int>(env));
    EnvVector<int> beg(static_cast<std::size_t>(nsos) + 1, 0, EnvAllocator<int>(env));
    TRY(QRXgetsos(iis, &len, type.data(), beg.data(), nullptr, nullptr, 0, nsos));
    EnvVector<int> ind(static_cast<std::size_t>(len) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> wt(static_cast<std::size_t>(len) + 1, 0.0, EnvAllocator<double>(env));
    TRY(QRXgetsos(iis, &len, type.data(), beg.data(), ind.data(), wt.data(), 0, nsos));
    for (int p = 0; p < len; ++p) used[ind[p]] = 1;
  }
  for (int i = 0; i < nq; ++i) {
    int ln = 0, qn = 0;
    TRY(QRXgetqconstr(iis, i, &ln, nullptr, nullptr, &qn, nullptr, nullptr, nullptr));
    EnvVector<int> lind(static_cast<std::size_t>(ln) + 1, 0, EnvAllocator<int>(env));
    EnvVector<int> qrow(static_cast<std::size_t>(qn) + 1, 0, EnvAllocator<int>(env));
    EnvVector<int> qcol(static_cast<std::size_t>(qn) + 1, 0, EnvAllocator<int>(env));
    EnvVector<double> lval(static_cast<std::size_t>(ln) + 1, 0.0, EnvAllocator<double>(env));
    EnvVector<double> qval(static_cast<std::size_t>(qn) + 1, 0.0, EnvAllocator<double>(env));
    TRY(QRXgetqconstr(iis, i, &ln, lind.data(), lval.data(), &qn, qrow.data(), qcol.data(), qval.data()));
    for (int p = 0; p < ln; ++p) used[lind[p]] = 1;
    for (int p = 0; p < qn; ++p) used[qrow[p]] = used[qcol[p]] = 1;
  }
  if (ngen > 0) genconstrs_mark_vars(iis, nullptr, used.data());
  return 0;
}

// The reduction of the copy, in place (steps on the copy's own building calls).
int reduce_to_iis(SolverModel* iis, const IisResult* r) {
  SolverEnv* env = iis->Env;
  const ModelData* d = iis->Data;
  const int n = d->NumVars, m = d->NumConstrs, nsos = d->NumSOS, nq = d->NumQConstrs, ngen = d->NumGenConstrs;
  if (d->NumQNZs > 0) TRY(QRXdelq(iis));
  TRY(QRXupdatemodel(iis));
  TRY(QRXsetdblattr(iis, "ObjCon", 0.0));

  // Objective gone, bounds outside the IIS opened.
  for (int j = 0; j < n; ++j) {
    char vt = 'C';
    TRY(QRXgetcharattrelement(iis, "VType", j, &vt));
    TRY(QRXsetdblattrelement(iis, "Obj", j, 0.0));
    const int bits = member(r, j);
    if (!(bits & kIisLower)) TRY(QRXsetdblattrelement(iis, "LB", j, vt == 'B' ? 0.0 : -kOpenBound));
    if (!(bits & kIisUpper)) TRY(QRXsetdblattrelement(iis, "UB", j, vt == 'B' ? 1.0 : kOpenBound));
  }
  TRY(QRXupdatemodel(iis));

  // Constraints outside the IIS go, kind by kind.
  std::int64_t base = n;
  TRY(delete_outside(iis, r, base, m, QRXdelconstrs));
  base += m;
  TRY(delete_outside(iis, r, base, nsos, QRXdelsos));
  base += nsos;
  TRY(delete_outside(iis, r, base, nq, QRXdelqconstrs));
  base += nq;
  TRY(delete_outside(iis, r, base, ngen, QRXdelgenconstrs));
  TRY(QRXupdatemodel(iis));

  // Variables with no bound in the IIS and no use go, one call each (highest first,
  // so the remaining indices stay those of the source).
  EnvVector<int> used(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  TRY(mark_used(iis, used));
  for (int j = n - 1; j >= 0; --j) {
    if (member(r, j) || used[j]) continue;
    TRY(QRXdelvars(iis, 1, &j));
  }
  return QRXupdatemodel(iis);
}

#undef TRY

}  // namespace

int io_iis_model(SolverModel* model, SolverModel** iis) {
  *iis = nullptr;
  SolverEnv* env = model->Env;
  const IisResult* r = iisresult_of(model);
  if (!r || !r->Members) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No IIS available for current model");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  if (model->Data->NumBilinear > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "IIS for model with bilinear constraints not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "IIS for multi-scenario model not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (int rc = transform_copy_model(model, model->Env, iis); rc != 0) return rc;
  return reduce_to_iis(*iis, r);
}

extern "C" QRX_EXPORT int QRXiismodel(QRXmodel* model, QRXmodel** iisP) {
  if (!iisP) {
    if (QRXcheckmodel(model) == 0) {
      errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "NULL model pointer argument supplied");
      return errors_set_error(model->Env, QRX_ERROR_INVALID_ARGUMENT);
    }
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  *iisP = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  SolverModel* made = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    int status = 0;
    if (int r = QRXgetintattr(model, "Status", &status); r != 0) return r;
    if (status != kStatusInfeasible) {
      errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No IIS available for current model");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    if (lpchg_has_pending_changes(model)) {
      log_printf(env, "Warning: model has pending changes.\n");
      log_printf(env, "Derived IIS does not consider these changes.\n");
    }
    if (model->RemoteId > 0) return client_derived_model(model, &made, 6);
    int r = io_iis_model(model, &made);
    // The IIS model stays in the caller's hands even when its recording fails.
    if (r == 0 && made && model->Recording) r = record_derived_model(model, made, 6);
    if (made) made->Env->InCLocale = 0;
    return r;
  });
  *iisP = made;
  return rc;
}
