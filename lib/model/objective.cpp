// Replacing a whole objective in one call, built from the ordinary attribute and
// quadratic-term calls.
#include <algorithm>
#include <cstdio>

#include "model/attrhooks.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Variables that the change calls may address: queued additions count.
int addressable_vars(const SolverModel* model) {
  // The larger of the two counts, not their sum: 5 stored variables and a pending count of 7 give
  // indices 0 to 6.
  return std::max(model->Data->NumVars, lpchg_pending_var_count(model));
}

// Index and value checks shared by both setters.
int check_terms(SolverModel* model, int n, int lnz, const int* lind, const double* lval) {
  SolverEnv* env = model->Env;
  if (lnz > 0 && (!lind || !lval)) return QRX_ERROR_NULL_ARGUMENT;
  // Every index is checked here because dense_terms writes through it with no test of its own.
  for (int k = 0; k < lnz; ++k)
    if (lind[k] < 0 || lind[k] >= n) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0, "Problem setting objective");
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
  // With no terms the arrays are never read, so NULL is accepted for both.
  return lnz > 0 ? lpchg_check_finite_array(env, lnz, lval) : 0;
}

// Dense coefficients over n variables; repeated indices add up.
bool dense_terms(SolverEnv* env, EnvBuffer<double>& dense, int n, int lnz, const int* lind,
                 const double* lval) {
  // Zeroed, so a variable missing from the list ends with coefficient 0 and the call replaces the
  // row instead of merging into it. At least one element is requested, even for a model without
  // variables.
  if (!dense.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return false;
  // Indices {2, 2} with values {1, 3} leave 4 at position 2.
  for (int k = 0; k < lnz; ++k) dense[static_cast<std::size_t>(lind[k])] += lval[k];
  return true;
}

// Runs a setter's body between the entry checks and the cleanup. A body that fails midway may
// already have queued part of the objective, so the pending changes are reset; a failed model or
// busy check returns before that and leaves the queue alone.
template <class Body>
int objective_call(SolverModel* model, Body&& body) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  return api_call(model->Env, [&]() -> int {
    if (int rc = lpchg_busy_check(model); rc != 0) return rc;
    const int rc = body();
    if (rc != 0) model_reset_pending_changes(model);
    return rc;
  });
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXsetobjective(QRXmodel* model, int sense, double constant, int lnz, int* lind,
                               double* lval, int qnz, int* qrow, int* qcol, double* qval) {
  return objective_call(model, [&]() -> int {
    SolverEnv* env = model->Env;
    const int n = addressable_vars(model);
    if (int rc = check_terms(model, n, lnz, lind, lval); rc != 0) return rc;
    if (sense != 0 && sense != 1 && sense != -1) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid objective sense");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    // Sense 0 means keep the current ModelSense.
    if (sense != 0)
      if (int rc = QRXsetintattr(model, "ModelSense", sense); rc != 0) return rc;
    EnvBuffer<double> dense;
    if (!dense_terms(env, dense, n, lnz, lind, lval)) return QRX_ERROR_OUT_OF_MEMORY;
    if (n > 0)
      if (int rc = QRXsetdblattrarray(model, "Obj", 0, n, dense.data()); rc != 0) return rc;
    if (int rc = QRXsetdblattr(model, "ObjCon", constant); rc != 0) return rc;
    // Existing quadratic terms go before the new ones are added, so a call with qnz 0 leaves a
    // purely linear objective.
    if (int rc = QRXdelq(model); rc != 0) return rc;
    if (qnz != 0) return QRXaddqpterms(model, qnz, qrow, qcol, qval);
    return 0;
  });
}

QRX_EXPORT int QRXsetobjectiven(QRXmodel* model, int index, int priority, double weight,
                                double abstol, double reltol, const char* name, double constant,
                                int lnz, int* lind, double* lval) {
  return objective_call(model, [&]() -> int {
    SolverEnv* env = model->Env;
    const int n = addressable_vars(model);
    if (int rc = check_terms(model, n, lnz, lind, lval); rc != 0) return rc;
    if (index < 0) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Objective index must be non-negative");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    // The stored count, not NumObj's "at least 1": objective 0 of a model without
    // the multi-objective part needs that part made first.
    const int m = std::max(model->Data->NumObj, multiobj_pending_count(model));
    // Grows the count just far enough: with 2 objectives, index 4 asks for 5, so objectives 2 and
    // 3 come into being as well.
    if (index >= m)
      if (int rc = multiobj_set_numobj(model, index + 1); rc != 0) return rc;
    EnvBuffer<double> dense;
    if (!dense_terms(env, dense, n, lnz, lind, lval)) return QRX_ERROR_OUT_OF_MEMORY;
    // The ObjN attributes address the objective that ObjNumber selects in the model's environment,
    // so the caller's setting is saved before it is switched to index.
    const int previous = mparam_obj_number(env);
    if (int rc = param_set_int_core(env, "ObjNumber", index, 1); rc != 0) return rc;
    // From here to the restore no step may return early. The first failure is kept in rc and skips
    // the remaining setters.
    int rc = n > 0 ? QRXsetdblattrarray(model, "ObjN", 0, n, dense.data()) : 0;
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNCon", constant);
    if (rc == 0) rc = QRXsetintattr(model, "ObjNPriority", priority);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNWeight", weight);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNAbsTol", abstol);
    if (rc == 0) rc = QRXsetdblattr(model, "ObjNRelTol", reltol);
    // A NULL name leaves the objective's name untouched.
    if (rc == 0 && name) rc = QRXsetstrattr(model, "ObjNName", name);
    // The parameter goes back whatever happened; the failure's message stays.
    char text[512];
    // Copied before the parameter call, which may replace the recorded message.
    errors_copy(env, text, sizeof text);
    param_set_int_core(env, "ObjNumber", previous, 1);
    if (rc != 0 && text[0]) errors_printf(env, rc, 1, "%s", text);
    return rc;
  });
}

}  // extern "C"
