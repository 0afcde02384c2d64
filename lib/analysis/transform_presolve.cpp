// The presolved model handed to the caller: the model is presolved (or its kept
// presolved model taken), and an independent copy of the presolved model returned.
// The source keeps its pending changes applied and its Runtime and Work describe the
// presolve; its presolve result goes again unless QUOR_PAR_MOREPREINFO keeps it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "analysis/transform_derived.h"
#include "model/classify.h"
#include "analysis/transform_client.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/transform.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowMorePreInfo = param_row("QUOR_PAR_MOREPREINFO");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");

// Presolves a continuous model in the user's units; a nonconvex objective or a
// quadratic equality goes to the main presolve when NonConvex allows it.
int presolve_continuous(SolverModel* model, WorkTimer* timer, int* status) {
  ModelData* d = model->Data;
  const bool rescale = !model->Scaled && (d->ColScale || d->IsScaled == 1 || d->NegatedCols == 1);
  if (rescale) model_unscale(model, 1);
  int rc = lpprep_presolve_lp(model, timer, status, 0);
  if ((rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) &&
      param_int<kRowNonConvex>(model->Env) > 1) {
    const int saved = d->SolveAsMip;
    d->SolveAsMip = 1;
    rc = mipprep_presolve(model, param_int<kRowPreProbe>(model->Env), nullptr, timer, status);
    d->SolveAsMip = saved;
  }
  if (rescale) {
    const int src = utility_scale_model(model, 1);
    if (rc == 0) rc = src;
  }
  return rc;
}

// Cones of the copy as quadratic constraints -t^2 + x1^2 + ... + xk^2 <= 0, when some
// cone has two members or more; the cone list is emptied then.
int cones_to_qconstrs(SolverModel* copy) {
  ModelData* d = copy->Data;
  int longest = 0;
  for (int k = 0; k < d->NumCones; ++k) longest = std::max(longest, d->ConeStart[k + 1] - d->ConeStart[k]);
  if (longest < 2) return 0;
  SolverEnv* env = copy->Env;
  EnvVector<int> ind(static_cast<std::size_t>(longest), 0, EnvAllocator<int>(env));
  EnvVector<double> val(static_cast<std::size_t>(longest), 1.0, EnvAllocator<double>(env));
  const int cones = d->NumCones;
  for (int k = 0; k < cones; ++k) {
    const int b = d->ConeStart[k], len = d->ConeStart[k + 1] - b;
    for (int p = 0; p < len; ++p) {
      ind[p] = d->ConeMember[b + p];
      val[p] = p == 0 ? -1.0 : 1.0;
    }
    char name[32];
    std::snprintf(name, sizeof name, "cone%d", k);
    if (int rc = QRXaddqconstr(copy, 0, nullptr, nullptr, len, ind.data(), ind.data(), val.data(), '<', 0.0, name);
        rc != 0)
      return rc;
  }
  if (int rc = QRXupdatemodel(copy); rc != 0) return rc;
  copy->Data->NumCones = 0;
  return 0;
}

// The copy of the kept presolved model, named after the source.
int copy_presolved(SolverModel* model, SolverModel** out) {
  SolverEnv* env = model->Env;
  SolverModel* pm = model->Presolved;
  SolverModel* copy = nullptr;
  if (int rc = transform_copy_bilinear_as_quadratic(pm, pm->Env, &copy); rc != 0) return rc;
  char* name = nullptr;
  const EnvAllocator<char> chars(env);
  std::basic_string<char, std::char_traits<char>, EnvAllocator<char>> pre("model_pre", chars);
  if (QRXgetstrattr(model, "ModelName", &name) == 0 && name && name[0]) pre.assign(name).append("_pre");
  int rc = QRXsetstrattr(copy, "ModelName", pre.c_str());
  if (rc == 0) rc = QRXupdatemodel(copy);
  if (rc == 0) rc = cones_to_qconstrs(copy);
  if (rc != 0) {
    log_printf(env, "Out of memory for creating presolved model\n");
    model_free(&copy);
    return rc;
  }
  *out = copy;
  return 0;
}

int presolve_model(SolverModel* model, SolverModel** out) {
  SolverEnv* env = model->Env;
  WorkTimer timer;
  timer_init(&timer, 1);
  misc_optimize_begin(model, &timer);
  int rc = lpchg_update_model(model);
  if (rc == 0 && misc_model_has_aux_parts(model)) {
    log_printf(env, "Getting the presolved model for a multi-scenario model is not supported\n");
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Getting presolved model with multiple scenarios not supported");
    rc = QRX_ERROR_NOT_SUPPORTED;
  }
  if (rc == 0 && model->RemoteId > 0) {
    rc = client_presolve_model(model, out);
    misc_optimize_end(model, &timer);
    return rc;
  }
  int status = 0;
  if (rc == 0 && !model->Presolved) {
    rc = misc_model_is_mip(model)
             ? mipprep_presolve(model, param_int<kRowPreProbe>(env), nullptr, &timer, &status)
             : presolve_continuous(model, &timer, &status);
  }
  misc_optimize_end(model, &timer);
  if (rc != 0) return rc;
  if (model->Presolved) {
    rc = copy_presolved(model, out);
    if (param_int<kRowMorePreInfo>(env) != 1) {
      preputil_free_presolve_state(env, &model->Presolve);
      model_free(&model->Presolved);
    }
    return rc;
  }
  if (status == 3 || status == 4 || status == 5) {
    log_printf(env, status == 3   ? "Model is infeasible\n"
                    : status == 4 ? "Model is infeasible or unbounded\n"
                                  : "Model is unbounded\n");
  } else {
    // Presolve solved or emptied the model.
    if (int r = model_new_core(env, out, 0, "Presolved", 0, nullptr, nullptr, nullptr, nullptr, nullptr); r != 0)
      return r;
    param_int<kRowDump>((*out)->Env) = 0;
  }
  if (param_int<kRowMorePreInfo>(env) != 1) preputil_free_presolve_state(env, &model->Presolve);
  return 0;
}

}  // namespace

extern "C" QRX_EXPORT int QRXpresolvemodel(QRXmodel* model, QRXmodel** presolvedP) {
  if (int rc = transform_check_out(model, presolvedP); rc != 0) return rc;
  *presolvedP = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  SolverModel* made = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    const int r = presolve_model(model, &made);
    if (made) made->Env->InCLocale = 0;
    return r;
  });
  if (rc != 0) model_free(&made);
  *presolvedP = made;
  return rc;
}
