// Callback actions: QRXcbsetparam, QRXcbsolution, QRXcbcut, QRXcblazy.
#include "solve/querycb_action.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "model/clientroutines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "solve/multiobj_run.h"
#include "runtime/querycb.h"
#include "solve/querycb_get.h"

namespace {

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

constexpr double kNotGiven = 1e101;

// The state behind a callback-data handle when it may act: valid and with a
// callback model; NULL otherwise (10011 for the caller).
CallbackState* acting_state(void* cbdata) {
  CallbackState* st = querycb_state(cbdata);
  return st && st->model ? st : nullptr;
}

// Records a callback-misuse text on the callback model with overwrite and returns 10011.
int misuse(const CallbackState* st, const char* text) {
  errors_printf(st->model->Env, QRX_ERROR_CALLBACK, 1, "%s", text);
  return QRX_ERROR_CALLBACK;
}

int sense_of(const SolverModel* m) { return m->Data && m->Data->ObjSense == -1 ? -1 : 1; }

int columns_of(const SolverModel* m) { return m && m->Data ? m->Data->NumVars : 0; }

// The whole text read as one number, or false. Infinite values become the solver's
// infinity; NaN is refused.
bool parse_number(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || std::isnan(v)) return false;
  *out = v >= 1e100 ? 1e100 : v <= -1e100 ? -1e100 : v;
  return true;
}

// Appends a copy of x (n values; none for a model without columns) to the pending
// solutions, growing the list to max(count + 1, 2 * capacity), at least 16 slots.
int append_pending(CallbackState* st, const double* x, int n) {
  if (st->npending == st->cap_pending) {
    int cap = st->cap_pending * 2;
    if (cap < st->npending + 1) cap = st->npending + 1;
    if (cap < 16) cap = 16;
    void* p = malloc_realloc(st->env, st->pending, sizeof(double*) * static_cast<std::size_t>(cap));
    if (!p) return QRX_ERROR_OUT_OF_MEMORY;
    st->pending = static_cast<double**>(p);
    for (int k = st->cap_pending; k < cap; ++k) st->pending[k] = nullptr;
    st->cap_pending = cap;
  }
  double* copy = nullptr;
  if (n > 0) {
    copy = static_cast<double*>(malloc_alloc(st->env, sizeof(double) * static_cast<std::size_t>(n)));
    if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(copy, x, sizeof(double) * static_cast<std::size_t>(n));
  }
  st->pending[st->npending++] = copy;
  return 0;
}

int cbsetparam(CallbackState* st, const char* name, const char* value) {
  if (!name || !value) return errors_null_argument(st->model->Env, name ? "newvalue" : "paramname");
  static constexpr const char* kNames[] = {"Cutoff", "QUOR_PAR_VTIMELIMIT", "TimeLimit", "NodeLimit",
                                           "WorkLimit"};
  int kind = -1;
  for (int k = 0; k < 5; ++k)
    if (strcasecmp(name, kNames[k]) == 0) kind = k;
  SolverModel* user = st->model;
  SolverEnv* uenv = user->Env;
  if (kind < 0) {
    errors_printf(uenv, QRX_ERROR_CALLBACK, 1, "Parameter %s cannot be changed from a callback", name);
    return QRX_ERROR_CALLBACK;
  }
  double v = 0.0;
  if (!parse_number(value, &v)) {
    errors_printf(uenv, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid value '%s' for parameter %s", value,
                  kNames[kind]);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  switch (kind) {
    case 0: {
      // A cutoff can only be tightened; the solve runs in minimisation terms.
      const double c = sense_of(user) * v;
      double& env_cutoff = param_dbl<kRowCutoff>(uenv);
      if (c < env_cutoff) env_cutoff = c;
      if (st->mip && c < st->mip->cutoff) st->mip->cutoff = c;
      return 0;
    }
    case 1: param_dbl<kRowVTimeLimit>(uenv) = v; return 0;
    case 2: param_dbl<kRowTimeLimit>(uenv) = v; return 0;
    case 3: param_dbl<kRowNodeLimit>(uenv) = v; return 0;
    default: param_dbl<kRowWorkLimit>(uenv) = v; return 0;
  }
}

int cbsolution(CallbackState* st, const double* solution, double* objP) {
  if (objP) *objP = 1e100;
  if ((st->where != kCbMip && st->where != kCbMipSol && st->where != kCbMipNode) || st->model->RemoteId > 0)
    return QRX_ERROR_CALLBACK;
  if (!solution) return errors_null_argument(st->model->Env, "solution");
  if (st->where == kCbMipNode) return querycb_offer_solution(st, solution, objP);
  // Outside MIPNODE the search cannot try a solution: it waits for the next node.
  if (int rc = append_pending(st, solution, columns_of(st->model)); rc != 0) return rc;
  if (objP) *objP = kNotGiven;
  return 0;
}

int user_row(CallbackState* st, int kind, int n, const int* ind, const double* val, char sense, double rhs) {
  const int rc = querycb_add_user_row(st, kind, n, ind, val, sense, rhs);
  if (rc != kCbCutNotCrushable) return rc;
  if (kind == kCbRowCut) {
    // The search carries on without the cut.
    if (st->mip && !st->mip->cut_warned) {
      st->mip->cut_warned = 1;
      log_printf(st->env,
                 "Warning: Cut ignored, set PreCrush parameter to guarantee that a cut can be applied to the "
                 "presolved model!\n");
    }
    return 0;
  }
  // A lazy constraint the search cannot enforce must not be dropped silently: the
  // solutions it should cut off would be accepted.
  return misuse(st, "Lazy constraint cannot be applied to the presolved model; set PreCrush parameter");
}

template <class Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return QRX_ERROR_CALLBACK;
  }
}

}  // namespace

int querycb_offer_solution(CallbackState* st, const double* x, double* obj) noexcept {
  CbMipState* mip = st->mip;
  if (!mip || !st->node) return QRX_ERROR_CALLBACK;
  // A search that lends no way to take solutions must say so, not fail without a word.
  if (!mip->ops || !mip->ops->queue_solution)
    return misuse(st, "Solutions from a callback are not available in this MIP search");
  // A stage of a multi-objective run on a presolved model takes it in that model's columns.
  if (st->multiobj && multiobj_bridge_of(st)->Presolved) return multiobj_offer_solution(st, x, obj);
  // The search reads one value per column of its own callback model, which can differ
  // from the user's: never more than the user gave, the rest not given.
  const SolverModel* target = st->model;
  if (mip->model && mip->model->Env && mip->model->Env->CbState && mip->model->Env->CbState->model)
    target = mip->model->Env->CbState->model;
  const int m = columns_of(target);
  const int n = columns_of(st->model);
  if (m == n) return mip->ops->queue_solution(mip, st->node, x, obj);
  EnvBuffer<double> fitted;
  if (!fitted.alloc_zeroed(st->env, static_cast<std::size_t>(m > 0 ? m : 1))) return QRX_ERROR_OUT_OF_MEMORY;
  const int common = std::min(m, n);
  if (common > 0) std::memcpy(fitted.data(), x, sizeof(double) * static_cast<std::size_t>(common));
  for (int j = common; j < m; ++j) fitted[static_cast<std::size_t>(j)] = kNotGiven;
  return mip->ops->queue_solution(mip, st->node, fitted.data(), obj);
}

int querycb_add_user_row(CallbackState* st, int kind, int n, const int* ind, const double* val, char sense,
                         double rhs) noexcept {
  st->user_rows += 1;
  if (n < 0) {
    errors_printf(st->model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative term count %d", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (n > 0 && (!ind || !val)) {
    errors_printf(st->model->Env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL %s argument supplied", ind ? "'val'" : "'ind'");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  const int ncols = columns_of(st->model);
  for (int k = 0; k < n; ++k)
    if (ind[k] < 0 || ind[k] >= ncols) return misuse(st, "Unknown variable");
  // A lazy row given at MIPSOL that cuts off the point shown refuses that point. It is
  // judged here, as the user wrote it: the search keeps the row reduced by its own
  // bounds, which a point from outside the search (a callback's) need not respect, so
  // the stored row can hold at a point the user's row cuts off.
  if (kind == kCbRowLazy && st->where == kCbMipSol && st->cut_off && st->model_x) {
    double act = 0.0;
    for (int k = 0; k < n; ++k) act += val[k] * st->model_x[ind[k]];
    const double tol = param_dbl<kRowFeasTol>(st->env);
    if ((sense != '>' && act > rhs + tol) || (sense != '<' && act < rhs - tol)) *st->cut_off = 1;
  }
  CbMipState* mip = st->mip;
  if (!mip) {
    // The solution reported after presolve removed everything is dropped instead.
    st->model->Status = kStatusInfeasible;
    return 0;
  }
  // A search that lends no row adder cannot take the row; refusing it with a reason
  // keeps a lazy constraint from being dropped without a word.
  if (!mip->ops || !mip->ops->add_user_row)
    return misuse(st, kind == kCbRowLazy ? "Lazy constraints are not available in this MIP search"
                                         : "User cuts are not available in this MIP search");
  return mip->ops->add_user_row(mip, kind, n, ind, val, sense, rhs);
}

extern "C" QRX_EXPORT int QRXcbsetparam(void* cbdata, const char* paramname, const char* newvalue) {
  CallbackState* st = acting_state(cbdata);
  if (!st) return QRX_ERROR_CALLBACK;
  return guarded([&] { return cbsetparam(st, paramname, newvalue); });
}

extern "C" QRX_EXPORT int QRXcbsolution(void* cbdata, const double* solution, double* objvalP) {
  if (objvalP) *objvalP = 1e100;
  CallbackState* st = acting_state(cbdata);
  if (!st) return QRX_ERROR_CALLBACK;
  return guarded([&] { return cbsolution(st, solution, objvalP); });
}

extern "C" QRX_EXPORT int QRXcbcut(void* cbdata, int cutlen, const int* cutind, const double* cutval,
                                   char cutsense, double cutrhs) {
  CallbackState* st = acting_state(cbdata);
  if (!st) return QRX_ERROR_CALLBACK;
  return guarded([&] {
    if (st->where != kCbMipNode) return misuse(st, "User cuts only allowed from MIPNODE callback");
    return user_row(st, kCbRowCut, cutlen, cutind, cutval, cutsense, cutrhs);
  });
}

extern "C" QRX_EXPORT int QRXcblazy(void* cbdata, int lazylen, const int* lazyind, const double* lazyval,
                                    char lazysense, double lazyrhs) {
  CallbackState* st = acting_state(cbdata);
  if (!st) return QRX_ERROR_CALLBACK;
  return guarded([&] {
    SolverModel* user = st->model;
    if (param_int<kRowLazyConstraints>(user->Env) == 0)
      return misuse(st, user->Data && user->Data->NumObj > 0
                            ? "Must set LazyConstraints parameter to use lazy constraints in the corresponding "
                              "multi-objective environment"
                            : "Must set LazyConstraints parameter to use lazy constraints");
    if (st->where != kCbMipSol && st->where != kCbMipNode)
      return misuse(st, "Lazy constraints only allowed from MIPNODE or MIPSOL callback");
    // The server's job takes them after the solution message's callback.
    if (user->RemoteId > 0) return client_cblazy(user, lazylen, lazyind, lazyval, lazysense, lazyrhs);
    const SolverModel* s = st->solving;
    if (s && s != user && s != user->Presolved && s != user->MipPresolveCopy)
      return misuse(st, "Lazy constraints not supported in concurrent MIP");
    return user_row(st, kCbRowLazy, lazylen, lazyind, lazyval, lazysense, lazyrhs);
  });
}
