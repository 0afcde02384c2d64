// The exported strong-branching call: child objective bounds for a list of variables of
// a solved LP. The arguments are checked before any work; the LP is brought to a clean
// optimum when it is not one, and the children are solved on the model itself, which
// holds the parent solution again afterwards.
#include <cstring>

#include "mip/strongbranch.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_locale.h"
#include "runtime/timer.h"

namespace {

constexpr int kStatusComputed = 0;
constexpr int kStatusNotClean = 1;
constexpr int kStatusMaximise = -1;

int check_arguments(SolverModel* model, int num, const int* cand, const double* down, const double* up,
                    const int* status) {
  SolverEnv* env = model->Env;
  if (num < 0) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative candidate count %d", num);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (num == 0) return 0;
  const char* missing = !cand ? "cand" : !down ? "downobjbd" : !up ? "upobjbd" : !status ? "statusP" : nullptr;
  if (missing) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL '%s' argument supplied", missing);
    return QRX_ERROR_NULL_ARGUMENT;
  }
  const int n = model->Data->NumVars;
  for (int k = 0; k < num; ++k) {
    if (cand[k] < 0 || cand[k] >= n) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Index %d out of range for element %d", cand[k], k);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
  }
  return 0;
}

// The body after the checks; *status set on every path that computes nothing.
int strong_branch(SolverModel* model, int num, int* cand, double* down, double* up, int* status, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const double held = model->Stats ? model->Stats->ObjVal : kStrongInfinite;
  for (int k = 0; k < num; ++k) down[k] = up[k] = held;
  if (model->Data->ObjSense == -1) {
    *status = kStatusMaximise;
    return 0;
  }
  if (misc_model_is_quadratic(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Strong branching on a model with quadratic terms is not available");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  // Without rows every child keeps the parent's objective: nothing to solve.
  if (model->Data->NumConstrs > 0 && !strongbranch_relaxation_ready(model)) {
    int clean = 1;
    if (int rc = strongbranch_solve_clean(model, &clean, timer); rc != 0) return rc;
    const int s = model->Status;
    if (s == 3 || s == 6) log_printf(env, "Warning: relaxation becomes infeasible in strong branch.\n");
    else if (s == 5 || s == 12) log_printf(env, "Warning: numeric error in strong branch.\n");
    if (s != 2) {
      *status = kStatusNotClean;
      return 0;
    }
  }
  EnvBuffer<char> types;
  const auto n = static_cast<std::size_t>(model->Data->NumVars);
  if (!types.alloc_zeroed(env, n + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  std::memset(types.data(), 'I', n);
  *status = kStatusComputed;
  return strongbranch_dispatch(model, num, cand, types.data(), down, up, nullptr, timer);
}

// The model counts as being solved while the call runs, on every path out.
class BusyMark {
 public:
  explicit BusyMark(SolverModel* model) : model_(model) { model_->Optimizing = 1; }
  ~BusyMark() { model_->Optimizing = 0; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  SolverModel* model_;
};

}  // namespace

extern "C" QRX_EXPORT int QRXstrongbranch(QRXmodel* model, int num, int* cand, double* downobjbd, double* upobjbd,
                                          int* statusP) {
  if (statusP) *statusP = 0;
  if (int rc = misc_check_model(model); rc != 0) {
    if (model && model->CheckWord == kModelCheckWord) errors_set_error(model->Env, rc);
    return rc;
  }
  SolverEnv* env = model->Env;
  if (int rc = check_arguments(model, num, cand, downobjbd, upobjbd, statusP); rc != 0) return errors_set_error(env, rc);
  if (num == 0) return 0;
  if (model->RemoteId > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Strong branching on a remote model is not available in this build");
    return errors_set_error(env, QRX_ERROR_NOT_SUPPORTED);
  }
  return api_call(env, [&] {
    WorkTimer timer{};
    timer_init(&timer, 1);
    CLocaleScope locale;
    if (int rc = locale.enter(env); rc != 0) {
      if (model->Data->ObjSense == -1) *statusP = kStatusMaximise;
      return rc;
    }
    BusyMark busy(model);
    misc_optimize_begin(model, &timer);
    int rc = 0;
    try {
      rc = strong_branch(model, num, cand, downobjbd, upobjbd, statusP, &timer);
    } catch (...) {
      misc_optimize_end(model, &timer);
      throw;
    }
    misc_optimize_end(model, &timer);
    return rc;
  });
}
