/*
 * Serves model attributes by name through a fixed table that the compiler checks. attrinit gives
 * each attribute its number, type, kind and functions, and kFreshRows is the run-time image of it
 * that is copied into each model's own table. attributes_bind_model makes that table and points
 * rows at model fields; solve results are bound and unbound later. Names are resolved through an
 * index held by the master environment. The readers at the end take a bound address first and fall
 * back to the row's getter, while setters check their parameters where needed and hand the value
 * to its owner.
 */
#include "model/attributes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "model/attrget.h"
#include "model/savedsols.h"
#include "model/attrhooks.h"
#include "model/warmstart.h"
#include "model/lpchg.h"
#include "model/classify.h"
#include "model/coefstats.h"
#include "model/genconstrs.h"
#include "model/iisresult.h"
#include "model/tuneresult.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/solquality.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "model/misc_fingerprint.h"
#include "runtime/strhash.h"
#include "model/multiobj.h"
#include "model/scenarios.h"
#include "model/utility.h"

// Value-initialised, so each pointer is null until the layers above fill it in. The res_ templates
// call through it without a test, so the filling has to come before the first read of a result.
AttrResultOps attr_result_ops{};

namespace {

// What a getter returns when the record that would hold its value does not exist.
constexpr int kNA = QRX_ERROR_DATA_NOT_AVAILABLE;

// Rows read through attr_result_ops, one template per shape.
template <ArrayGet<double> AttrResultOps::*Op>
int res_dbls(SolverModel* m, int s, int l, const int* li, double* out) {
  // The member pointer is fixed at compile time but the function it selects is looked up at each
  // call. That gives attr_getter a function with a constant address for each row, although
  // attr_result_ops is filled only at run time.
  return (attr_result_ops.*Op)(m, s, l, li, out);
}
template <ArrayGet<int> AttrResultOps::*Op>
int res_ints(SolverModel* m, int s, int l, const int* li, int* out) {
  return (attr_result_ops.*Op)(m, s, l, li, out);
}
template <ScalarGet<double> AttrResultOps::*Op>
int res_dbl(SolverModel* m, double* out) {
  return (attr_result_ops.*Op)(m, out);
}
template <ScalarGet<int> AttrResultOps::*Op>
int res_int(SolverModel* m, int* out) {
  return (attr_result_ops.*Op)(m, out);
}
template <int Which>
int res_sa(SolverModel* m, int s, int l, const int* li, double* out) {
  // Which runs from 0 to 7 in the order SAObjLow, SAObjUp, SALBLow, SALBUp, SAUBLow, SAUBUp,
  // SARHSLow, SARHSUp. The number is written in the table's rows, so a change of order in sa has
  // to be made there too.
  return attr_result_ops.sa[Which](m, s, l, li, out);
}

// The model itself counts as one object, and a model without data has none of any kind.
int object_count(const SolverModel* m, int kind) {
  const ModelData* d = m->Data;
  if (!d) return 0;
  switch (kind) {
    case kKindVar: return d->NumVars;
    case kKindConstr: return d->NumConstrs;
    case kKindSOS: return d->NumSOS;
    case kKindQConstr: return d->NumQConstrs;
    case kKindGenConstr: return d->NumGenConstrs;
    default: return 1;
  }
}

// Calls f(k, j) for each requested element k and its object j.
template <class F>
void each(int start, int len, const int* list, int all, F&& f) {
  // A negative len asks for the whole kind, so start and list are dropped too: start 5 and len -1
  // over 3 variables visits 0, 1 and 2.
  if (len < 0) {
    start = 0;
    len = all;
    list = nullptr;
  }
  // k counts places in the caller's buffer and j objects in the model. Start 4 with len 2 gives
  // the pairs (0,4) and (1,5); the list {7, 2} gives (0,7) and (1,2). j is used as it comes, so
  // indices have to be in range on entry.
  for (int k = 0; k < len; ++k) f(k, list ? list[k] : start + k);
}

// Per-object arrays of the model: values, or the default for every element.
template <class T>
int read_or_default(const SolverModel* m, const T* arr, T def, int kind, int start, int len,
                    const int* list, T* out) {
  // A null array means the attribute was not given for any object, so each requested element gets
  // the default and the read still succeeds.
  each(start, len, list, object_count(m, kind), [&](int k, int j) { out[k] = arr ? arr[j] : def; });
  return 0;
}

// ---------------------------------------------------------------- model-wide values

int ag_numnzs(SolverModel* m, int* out) {
  // An int cannot carry every possible count, so past this limit the caller gets -1 and an error.
  // Exactly 2000000000 still passes, and DNumNZs returns the same count as a double with no limit.
  if (m->Data->NumNZs > 2000000000) {
    *out = -1;
    return QRX_ERROR_EXCEED_2B_NONZEROS;
  }
  *out = static_cast<int>(m->Data->NumNZs);
  return 0;
}
int ag_dnumnzs(SolverModel* m, double* out) {
  *out = static_cast<double>(m->Data->NumNZs);
  return 0;
}
// The stored constant includes a shift from the piecewise-linear objective, so the shift comes off
// before the sense is undone. Stored 7 with shift 3 and sense -1 reads as -4.
int ag_objcon(SolverModel* m, double* out) {
  *out = m->Data->ObjSense * (m->Data->ObjCon - m->Data->PWLObjShift);
  return 0;
}
// The comma expression stores the value and then yields 0, which is the success code the row
// functions must return.
int ag_ismip(SolverModel* m, int* out) { return *out = misc_model_is_mip(m), 0; }
int ag_isqcp(SolverModel* m, int* out) { return *out = misc_model_is_qcp(m), 0; }
int ag_isqp(SolverModel* m, int* out) { return *out = misc_model_is_qp(m), 0; }
int ag_ismultiobj(SolverModel* m, int* out) { return *out = m->Data->MultiObj ? 1 : 0, 0; }
// This count saturates where NumNZs fails: 3000000000 reads as 2000000000 with a success code.
int ag_numtagged(SolverModel* m, int* out) {
  *out = static_cast<int>(std::min<std::int64_t>(m->Data->NumTagged, 2000000000));
  return 0;
}
// Remote models read these from their server; a local model has none.
int ag_nullstr(SolverModel*, char** out) { return *out = nullptr, 0; }
int ag_numstart(SolverModel* m, int* out) { return *out = std::max(m->NumStart, 0), 0; }
// A model with no objective array still reports one objective. objn_get_check uses the raw NumObj
// instead, so the ObjN attributes of such a model are refused even for ObjNumber 0.
int ag_numobj(SolverModel* m, int* out) { return *out = std::max(m->Data->NumObj, 1), 0; }
int ag_numscenarios(SolverModel* m, int* out) { return *out = std::max(m->Data->NumScenarios, 0), 0; }

// Results that exist only once a solver (simplex, barrier, MIP search, IIS, pool,
// multi-objective or scenario driver) has left its record on the model. Until then
// they are unavailable; each solver supplies the reading when its record exists.
int ag_na_int(SolverModel*, int*) { return kNA; }
int ag_na_dbl(SolverModel*, double*) { return kNA; }
int ag_status(SolverModel* m, int* out) { return *out = m->Status, 0; }
// Without statistics this reads -1 and succeeds, while ConcurrentWinner below reports the value as
// unavailable.
int ag_concurrentwinmethod(SolverModel* m, int* out) {
  *out = m->Stats ? m->Stats->ConcurrentWinMethod : -1;
  return 0;
}
int ag_concurrentwinner(SolverModel* m, int* out) {
  if (!m->Saved || m->Saved->ConcurrentWinner < 0) return kNA;
  return *out = m->Saved->ConcurrentWinner, 0;
}
// With no saved solutions there is no such node, and infinity says so with a success code.
int ag_firstsolnode(SolverModel* m, double* out) {
  *out = m->Saved ? m->Saved->FirstSolNode : kSolverInfinity;
  return 0;
}
int ag_fingerprint(SolverModel* m, int* out) {
  // A number given out while changes are queued would no longer describe the model once they are
  // applied, so the read is refused until then.
  if (lpchg_has_pending_changes(m)) return kNA;
  // 0 doubles as the mark for not yet computed, so a model whose hash comes out as 0 is hashed
  // again at each read. Code that changes the data has to put 0 back, or the old number is
  // returned.
  if (m->Fingerprint == 0) {
    std::uint32_t fp = 0;
    if (int rc = misc_model_fingerprint(m, &fp); rc != 0) return rc;
    m->Fingerprint = fp;
  }
  *out = static_cast<int>(m->Fingerprint);
  return 0;
}

// ---------------------------------------------------------------- multiple objectives

int objn_get_check(SolverModel* m) {
  // A read is judged by the applied count because it indexes applied arrays. Numbers start at 0,
  // so with NumObj 2 an ObjNumber of 2 is already too large.
  const int n = mparam_obj_number(m->Env);
  if (n < m->Data->NumObj) return 0;
  errors_printf(m->Env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "%s",
                m->Data->NumObj > 0 ? "Value of parameter ObjNumber is larger than the number of objectives"
                                    : "It isn't a multi-objective model");
  return QRX_ERROR_VALUE_OUT_OF_RANGE;
}
int objn_set_check(SolverModel* m) {
  // A write is judged by the queued count when there is one, so that a new objective can be filled
  // in before the update. With 2 applied and 5 queued, ObjNumber 4 passes here although a read of
  // it still fails.
  const int pending = multiobj_pending_count(m);
  const int limit = pending >= 0 ? pending : m->Data->NumObj;
  if (mparam_obj_number(m->Env) < limit) return 0;
  errors_printf(m->Env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1,
                "Value of parameter ObjNumber is larger than the number of objectives");
  return QRX_ERROR_VALUE_OUT_OF_RANGE;
}
// One getter serves all the per-objective scalars; the row names the array. The range check must
// come before the indexing, and a null array is reported as unavailable, not as a default.
template <class T, T* ModelData::*Arr>
int ag_objn_entry(SolverModel* m, T* out) {
  if (int rc = objn_get_check(m); rc != 0) return rc;
  const T* a = m->Data->*Arr;
  if (!a) return kNA;
  *out = a[mparam_obj_number(m->Env)];
  return 0;
}
int ag_objn(SolverModel* m, int s, int l, const int* li, double* out) {
  if (int rc = objn_get_check(m); rc != 0) return rc;
  return multiobj_get_objn(m, s, l, li, out);
}
int ag_objnval(SolverModel* m, double* out) { return multiobj_objn_val(m, out); }
int ag_poolobjval(SolverModel* m, double* out) {
  int held = 0;
  // The condition tests held, not rc. When a kept search holds the pool its answer is final,
  // errors included; with held 0 the code is dropped and the multi-objective side answers instead.
  if (int rc = attr_result_ops.pool_objective(m, out, &held); held) return rc;
  return multiobj_pool_obj_val(m, out);
}

// This setter and the per-objective ones after it check ObjNumber first, so a value for an
// objective outside the limit is not passed on to its owner.
int as_objn(SolverModel* m, int s, int l, const int* li, const double* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objn(m, s, l, li, v);
}
int as_objncon(SolverModel* m, const double* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objncon(m, *v);
}
int as_objnweight(SolverModel* m, const double* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objnweight(m, *v);
}
int as_objnpriority(SolverModel* m, const int* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objnpriority(m, *v);
}
int as_objnreltol(SolverModel* m, const double* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objnreltol(m, *v);
}
int as_objnabstol(SolverModel* m, const double* v) {
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objnabstol(m, *v);
}
int as_objnname(SolverModel* m, char* const* v) {
  // This comes before the range check, so with IgnoreNames set even an ObjNumber that is too large
  // returns 0.
  if (mparam_ignore_names(m->Env)) return 0;
  if (int rc = objn_set_check(m); rc != 0) return rc;
  return multiobj_set_objnname(m, *v);
}
// ObjNumber is not checked here, because this call changes the very count that objn_set_check
// measures it against.
int as_numobj(SolverModel* m, const int* v) { return multiobj_set_numobj(m, *v); }

// ---------------------------------------------------------------- scenarios

int scen_fail(SolverModel* m, int has) {
  // has only chooses the wording; the error code is the same in both cases.
  errors_printf(m->Env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "%s",
                has ? "Value of parameter ScenarioNumber is larger than the number of scenarios"
                    : "It isn't a multi-scenario model");
  return QRX_ERROR_VALUE_OUT_OF_RANGE;
}
int scen_get_check(SolverModel* m) {
  if (mparam_scenario_number(m->Env) < m->Data->NumScenarios) return 0;
  // Queued scenarios do not make a read succeed, they only affect the message. With 0 applied and
  // 3 queued the read fails, but the text blames ScenarioNumber and does not say that the model
  // has no scenarios.
  return scen_fail(m, m->Data->NumScenarios > 0 || scenarios_pending_count(m) > 0);
}
int scen_set_check(SolverModel* m) {
  const int pending = scenarios_pending_count(m);
  // A queued count of 0 is a limit like any other: it refuses ScenarioNumber 0 even while the
  // applied count is still positive. Only a negative value means that nothing is queued.
  const int limit = pending >= 0 ? pending : m->Data->NumScenarios;
  if (mparam_scenario_number(m->Env) < limit) return 0;
  return scen_fail(m, m->Data->NumScenarios > 0 || pending > 0);
}
// W selects the scenario vector at compile time, so the bound, objective and right-hand side rows
// share one range check and one reader.
template <ScenVector W>
int ag_scen_vector(SolverModel* m, int s, int l, const int* li, double* out) {
  if (int rc = scen_get_check(m); rc != 0) return rc;
  return scenarios_get_vector(m, W, s, l, li, out);
}
// Scenario results are kept by the scenario driver.
int ag_scennx(SolverModel* m, int s, int l, const int* li, double* out) {
  if (int rc = scen_get_check(m); rc != 0) return rc;
  return scenarios_get_scennx(m, s, l, li, out);
}
int ag_scennobjval(SolverModel* m, double* out) {
  if (int rc = scen_get_check(m); rc != 0) return rc;
  return scenarios_get_scennobjval(m, out);
}
int ag_scennobjbound(SolverModel* m, double* out) {
  if (int rc = scen_get_check(m); rc != 0) return rc;
  return attr_result_ops.scennobjbound(m, out);
}
int ag_scennname(SolverModel* m, char** out) {
  if (int rc = scen_get_check(m); rc != 0) return rc;
  // A missing name array reads as a null name with success, unlike ag_objn_entry, where a null
  // array makes the value unavailable.
  char** names = m->Data->ScenName;
  *out = names ? names[mparam_scenario_number(m->Env)] : nullptr;
  return 0;
}
// F is the owner's setter. Taking it as a template argument gives each scenario row its own
// function with the range check in front.
template <int (*F)(SolverModel*, int, int, const int*, const double*)>
int as_scen_arr(SolverModel* m, int s, int l, const int* li, const double* v) {
  if (int rc = scen_set_check(m); rc != 0) return rc;
  return F(m, s, l, li, v);
}
int as_scennname(SolverModel* m, char* const* v) {
  if (mparam_ignore_names(m->Env)) return 0;
  if (int rc = scen_set_check(m); rc != 0) return rc;
  return scenarios_set_scennname(m, *v);
}
// As with NumObj, the count itself is set without looking at the parameter that selects a
// scenario.
int as_numscenarios(SolverModel* m, const int* v) { return scenarios_set_numscenarios(m, *v); }

// ---------------------------------------------------------------- scalar setters

int as_modelname(SolverModel* m, char* const* v) {
  // Success without handing the name on, so a caller that sets names need not know about
  // IgnoreNames.
  if (mparam_ignore_names(m->Env)) return 0;
  return lpchg_queue_modelname(m, *v);
}
int as_modelsense(SolverModel* m, const int* v) { return lpchg_queue_modelsense(m, *v); }
int as_objcon(SolverModel* m, const double* v) { return lpchg_queue_objcon(m, *v); }
int as_numstart(SolverModel* m, const int* v) { return lpchg_set_num_start(m, *v); }

// ---------------------------------------------------------------- variables

int ag_lb(SolverModel* m, int s, int l, const int* li, double* o) { return attrget_lb(m, s, l, li, o), 0; }
int ag_ub(SolverModel* m, int s, int l, const int* li, double* o) { return attrget_ub(m, s, l, li, o), 0; }
int ag_obj(SolverModel* m, int s, int l, const int* li, double* o) { return attrget_obj(m, s, l, li, o), 0; }
int ag_rhs(SolverModel* m, int s, int l, const int* li, double* o) { return attrget_rhs(m, s, l, li, o), 0; }
int ag_vtag(SolverModel* m, int s, int l, const int* li, char** o) { return attrget_vtag(m, s, l, li, o), 0; }
int ag_ctag(SolverModel* m, int s, int l, const int* li, char** o) { return attrget_ctag(m, s, l, li, o), 0; }
int ag_qctag(SolverModel* m, int s, int l, const int* li, char** o) { return attrget_qctag(m, s, l, li, o), 0; }

// LB and UB share one bound queue: '>' marks a lower bound, '<' an upper bound.
int queue_bounds(SolverModel* m, int s, int l, const int* li, const double* v, char which) {
  // The bound queue takes explicit indices, so a request for all variables is first turned into
  // the range from 0 to NumVars - 1. This must happen before the buffers are sized, since l is
  // their length.
  if (l < 0) {
    s = 0;
    l = m->Data->NumVars;
    li = nullptr;
  }
  EnvBuffer<char> kind;
  EnvBuffer<int> idx;
  if (!kind.alloc_zeroed(m->Env, static_cast<std::size_t>(l))) return QRX_ERROR_OUT_OF_MEMORY;
  // The queue expects one mark per element, so a call that sets a single kind of bound repeats the
  // same mark l times.
  std::memset(kind.data(), which, static_cast<std::size_t>(l));
  if (!li) {
    if (!idx.alloc_zeroed(m->Env, static_cast<std::size_t>(l))) return QRX_ERROR_OUT_OF_MEMORY;
    // A range is spelled out as a list: s 3 and l 2 give {3, 4}. A list from the caller is passed
    // on as it is, so idx is allocated only for a range.
    for (int k = 0; k < l; ++k) idx[static_cast<std::size_t>(k)] = s + k;
    li = idx.data();
  }
  return lpchg_queue_bounds(m, l, li, v, kind.data());
}
int as_lb(SolverModel* m, int s, int l, const int* li, const double* v) { return queue_bounds(m, s, l, li, v, '>'); }
int as_ub(SolverModel* m, int s, int l, const int* li, const double* v) { return queue_bounds(m, s, l, li, v, '<'); }

int ag_start(SolverModel* m, int s, int l, const int* li, double* out) {
  const int n = mparam_start_number(m->Env);
  // The max lets StartNumber 0 through on a model that has no starts, which then reads as not
  // available for each variable and not as an error. With NumStart 3 the numbers 0 to 2 pass.
  if (n < 0 || n >= std::max(m->NumStart, 1)) return QRX_ERROR_VALUE_OUT_OF_RANGE;
  // x stays null when start n does not exist or no starts are stored, and read_or_default then
  // fills in kNotAvailable.
  const double* x = n < m->NumStart && m->Starts ? m->Starts[n] : nullptr;
  return read_or_default(m, x, kNotAvailable, kKindVar, s, l, li, out);
}
int as_start(SolverModel* m, int s, int l, const int* li, const double* v) {
  return lpchg_queue_start(m, s, l, li, v, 0);
}
int as_pstart(SolverModel* m, int s, int l, const int* li, const double* v) {
  // The second argument separates the two warm start vectors: 1 for the primal values, one per
  // variable, and 2 in as_dstart for the dual values, one per constraint.
  return model_set_warm_starts(m, 1, s, l, li, v);
}
int as_dstart(SolverModel* m, int s, int l, const int* li, const double* v) {
  return model_set_warm_starts(m, 2, s, l, li, v);
}

// Per-element integer inputs: the applied array, or its default.
template <int* SolverModel::*Arr, int Def, int Kind>
int ag_input_int(SolverModel* m, int s, int l, const int* li, int* out) {
  // The default comes from the table's row: -1 for Partition and the IIS force attributes, 0 for
  // BranchPriority, VarHintPri, PoolIgnore and Lazy. The same Kind gives the length of a
  // whole-kind read, so it has to match the row's own kind.
  return read_or_default<int>(m, m->*Arr, Def, Kind, s, l, li, out);
}
int ag_varhintval(SolverModel* m, int s, int l, const int* li, double* out) {
  return read_or_default<double>(m, m->VarHintVal, kNotAvailable, kKindVar, s, l, li, out);
}
// Bit tells the shared variable queue which attribute the values belong to: 8 BranchPriority, 32
// Partition, 256 VarHintPri, 1024 PoolIgnore, 2048 IISLBForce and 4096 IISUBForce. The numbers
// have to stay distinct, or one attribute's values would be taken for another's.
template <int Bit>
int as_var_int(SolverModel* m, int s, int l, const int* li, const int* v) {
  return lpchg_queue_var_int_attr(m, Bit, s, l, li, v);
}
int as_varhintval(SolverModel* m, int s, int l, const int* li, const double* v) {
  // The hint values are doubles and so use a separate call, yet 128 is kept apart from the numbers
  // of the integer attributes.
  return lpchg_queue_var_dbl_attr(m, 128, s, l, li, v);
}
int as_iisconstrforce(SolverModel* m, int s, int l, const int* li, const int* v) {
  // 1024 is also PoolIgnore's number among the variables. The function called tells the two apart,
  // and the SOS and quadratic-constraint versions below reuse it in the same way.
  return lpchg_queue_constr_int_attr(m, 1024, s, l, li, v);
}
int as_iissosforce(SolverModel* m, int s, int l, const int* li, const int* v) {
  return lpchg_queue_sos_int_attr(m, 1024, s, l, li, v);
}
int as_iisqconstrforce(SolverModel* m, int s, int l, const int* li, const int* v) {
  return lpchg_queue_qconstr_int_attr(m, 1024, s, l, li, v);
}
int as_iisgenconstrforce(SolverModel* m, int s, int l, const int* li, const int* v) {
  return genconstrs_set_iis_force(m, s, l, li, v);
}

int ag_pwlobjcvx(SolverModel* m, int s, int l, const int* li, int* out) {
  // Only kind 1 reads as 0. Each other kind reads as 1, and so does each variable of a model
  // without a PWLKind array.
  const signed char* nc = m->Data->PWLKind;
  each(s, l, li, m->Data->NumVars, [&](int k, int j) { out[k] = nc && nc[j] == 1 ? 0 : 1; });
  return 0;
}

// Names: IgnoreNames turns every name setter into a no-op.
template <int (*F)(SolverModel*, int, int, const int*, char* const*)>
int as_name(SolverModel* m, int s, int l, const int* li, char* const* v) {
  if (mparam_ignore_names(m->Env)) return 0;
  return F(m, s, l, li, v);
}

// ---------------------------------------------------------------- general constraints

int ag_gentype(SolverModel* m, int s, int l, const int* li, int* o) { return genconstrs_get_types(m, s, l, li, o); }
int ag_genname(SolverModel* m, int s, int l, const int* li, char** o) { return genconstrs_get_names(m, s, l, li, o); }
// Option 0 is the integer one and the others are doubles, so it has a wrapper of its own; the
// typed signature lets the table check catch a row that pairs an option with the wrong type.
int ag_funcpieces(SolverModel* m, int s, int l, const int* li, int* o) {
  return genconstrs_get_func_option(m, s, l, li, o, 0);
}
template <int Option>
int ag_funcopt_dbl(SolverModel* m, int s, int l, const int* li, double* o) {
  return genconstrs_get_func_option(m, s, l, li, o, Option);
}
// The owner's setter takes an untyped pointer, so the option number alone tells it whether ints or
// doubles follow. Options 1 to 3 are doubles and belong here; option 0 goes through as_funcpieces.
template <int Option>
int as_funcopt_dbl(SolverModel* m, int s, int l, const int* li, const double* v) {
  return genconstrs_set_func_option(m, Option, s, l, li, v);
}
int as_funcpieces(SolverModel* m, int s, int l, const int* li, const int* v) {
  return genconstrs_set_func_option(m, 0, s, l, li, v);
}

// ---------------------------------------------------------------- solution, basis, analysis

// Primal and dual values, bases, sensitivity ranges, IIS membership, Farkas and
// ray vectors and presolve status come from solver records (simplex work area,
// barrier result, saved solutions, IIS result, presolved model). A model that
// holds none of them has no such values.
int ag_result_dbl(SolverModel*, int, int, const int*, double*) { return kNA; }
// Quadratic-constraint slacks rhs - activity at the barrier result's primal values.
int ag_qcslack(SolverModel* m, int start, int len, const int* list, double* out) {
  const ModelData* d = m->Data;
  const BarrierResult* r = m->Barrier;
  // A MIP solve's record, else the barrier's result.
  const SavedSolutionStore* mip = m->Saved;
  // Saved solutions come first, provided there is at least one and the status is not back at
  // loaded. The barrier point is used only while the model has no simplex record. If neither
  // applies, x is null and the slack is unavailable.
  const double* x = mip && mip->X && mip->SolCount > 0 && m->Status != kStatusLoaded ? mip->X
                    : r && r->X && !m->Simplex                                      ? r->X
                                                                                    : nullptr;
  if (!d || !x) return kNA;
  for (int k = 0; k < len; ++k) {
    const int i = list ? list[k] : start + k;
    // g collects the row's activity at x, linear part first. A row with the entries 3x and 2xy and
    // right-hand side 10, at x = 1 and y = 2, has g = 3 + 4 = 7 and slack 3.
    double g = 0;
    for (int t = d->QCLinStart[i]; t < d->QCLinStart[i + 1]; ++t) g += d->QCLinVal[t] * x[d->QCLinInd[t]];
    // Each stored quadratic entry is counted once with its own value, so a product term is not
    // doubled for its mirrored position.
    for (int t = d->QCQuadStart[i]; t < d->QCQuadStart[i + 1]; ++t)
      g += d->QCQuadVal[t] * x[d->QCQuadRow[t]] * x[d->QCQuadCol[t]];
    out[k] = d->QCRhs[i] - g;
  }
  return 0;
}

// The last argument says which side the norms are for: 0 for variables here, 1 for constraints in
// as_dualnorm_c.
int as_dualnorm_v(SolverModel* m, int s, int l, const int* li, const double* v) {
  return model_set_warm_dual_norms(m, s, l, li, v, 0);
}
int as_dualnorm_c(SolverModel* m, int s, int l, const int* li, const double* v) {
  return model_set_warm_dual_norms(m, s, l, li, v, 1);
}
int as_vbasis(SolverModel* m, int s, int l, const int* li, const int* v) {
  // A negative length means the whole vector, which goes to the call that takes both halves of a
  // basis, with null for the half not being set. Single elements and ranges use the per-element
  // call.
  if (l < 0) return model_set_warm_basis(m, v, nullptr);
  return model_set_warm_vbasis_elems(m, s, l, li, v);
}
int as_cbasis(SolverModel* m, int s, int l, const int* li, const int* v) {
  if (l < 0) return model_set_warm_basis(m, nullptr, v);
  return model_set_warm_cbasis_elems(m, s, l, li, v);
}

// ---------------------------------------------------------------- the table

template <auto F>
consteval AttrGetFn G() { return attr_getter<F>(); }
// Short spellings of the two builders, which keep a table row on one line. Both are consteval, so
// a function whose signature is not an attribute shape stops the build at the row that names it.
template <auto F>
consteval AttrSetFn S() { return attr_setter<F>(); }

// Abbreviations for the second and third arguments of attr_row, the data type and the object kind.
constexpr int C = kAttrChar, I = kAttrInt, D = kAttrDbl, T = kAttrStr;
constexpr int M = kKindModel, V = kKindVar, R = kKindConstr, Q = kKindQConstr, GC = kKindGenConstr;

// All coefficient statistics share one function that computes them. These rows have no getter or
// setter, and attr_ondemand gives them Result 1, so attributes_unbind_results clears their
// addresses along with the solver results.
consteval AttrDef stat_row(const char* name) { return attr_ondemand(name, D, coefstats_ondemand); }
// The violation amounts and their sums are doubles while the rows ending in Index are ints, so the
// type is passed in.
consteval AttrDef qual_row(const char* name, int type) { return attr_ondemand(name, type, solquality_ondemand); }

}  // namespace

// One row per attribute; the order is the attribute's number.
inline constexpr AttrDef attrinit[] = {
    attr_row("NumConstrs", I, M, 0, 0),
    attr_row("NumVars", I, M, 0, 0),
    attr_row("NumSOS", I, M, 0, 0),
    attr_row("NumQConstrs", I, M, 0, 0),
    attr_row("NumGenConstrs", I, M, 0, 0),
    attr_row("NumNZs", I, M, 0, 0, G<ag_numnzs>()),
    attr_row("DNumNZs", D, M, 0, 0, G<ag_dnumnzs>()),
    attr_row("NumQNZs", I, M, 0, 0),
    attr_row("NumQCNZs", I, M, 0, 0),
    attr_row("NumIntVars", I, M, 0, 0),
    attr_row("NumBinVars", I, M, 0, 0),
    attr_row("NumPWLObjVars", I, M, 0, 0),
    attr_row("ModelName", T, M, 1, 0, {}, S<as_modelname>()),
    attr_row("ModelSense", I, M, 1, 0, {}, S<as_modelsense>()),
    attr_row("ObjCon", D, M, 1, 0, G<ag_objcon>(), S<as_objcon>()),
    attr_row("IsMIP", I, M, 0, 0, G<ag_ismip>()),
    attr_row("IsQCP", I, M, 0, 0, G<ag_isqcp>()),
    attr_row("IsQP", I, M, 0, 0, G<ag_isqp>()),
    attr_row("IsMultiObj", I, M, 0, 0, G<ag_ismultiobj>()),
    attr_row("NumTagged", I, M, 0, 0, G<ag_numtagged>()),
    attr_row("Server", T, M, 0, 0, G<ag_nullstr>()),
    attr_row("JobID", T, M, 0, 0, G<ag_nullstr>()),
    attr_row("IISMinimal", I, M, 0, 0, G<iisresult_minimal>()),
    attr_row("InfeasVar", I, M, 0, 0, G<ag_na_int>()),
    attr_row("UnbdVar", I, M, 0, 0, G<ag_na_int>()),
    attr_row("FarkasProof", D, M, 0, 0, G<res_dbl<&AttrResultOps::farkasproof>>()),
    attr_row("LB", D, V, 1, 0, G<ag_lb>(), S<as_lb>()),
    attr_row("UB", D, V, 1, 0, G<ag_ub>(), S<as_ub>()),
    attr_row("Obj", D, V, 1, 0, G<ag_obj>(), S<lpchg_queue_obj>()),
    attr_row("VType", C, V, 1, 0, {}, S<lpchg_queue_vtype>()),
    attr_row("Start", D, V, 1, 0, G<ag_start>(), S<as_start>()),
    attr_row("PStart", D, V, 1, 0, {}, S<as_pstart>()),
    attr_row("BranchPriority", I, V, 1, 0, G<ag_input_int<&SolverModel::BranchPriority, 0, V>>(), S<as_var_int<8>>()),
    attr_row("VTag", T, V, 1, 0, G<ag_vtag>(), S<lpchg_queue_vtag>()),
    attr_row("VarName", T, V, 1, 0, {}, S<as_name<lpchg_queue_varname>>()),
    attr_row("PWLObjCvx", I, V, 0, 0, G<ag_pwlobjcvx>()),
    attr_row("VarHintVal", D, V, 1, 0, G<ag_varhintval>(), S<as_varhintval>()),
    attr_row("VarHintPri", I, V, 1, 0, G<ag_input_int<&SolverModel::VarHintPri, 0, V>>(), S<as_var_int<256>>()),
    attr_row("Partition", I, V, 1, 0, G<ag_input_int<&SolverModel::Partition, -1, V>>(), S<as_var_int<32>>()),
    attr_row("PoolIgnore", I, V, 1, 0, G<ag_input_int<&SolverModel::PoolIgnore, 0, V>>(), S<as_var_int<1024>>()),
    attr_row("NumStart", I, M, 1, 0, G<ag_numstart>(), S<as_numstart>()),
    attr_row("CTag", T, R, 1, 0, G<ag_ctag>(), S<lpchg_queue_ctag>()),
    attr_row("RHS", D, R, 1, 0, G<ag_rhs>(), S<lpchg_queue_rhs>()),
    attr_row("DStart", D, R, 1, 0, {}, S<as_dstart>()),
    attr_row("Sense", C, R, 1, 0, {}, S<lpchg_queue_sense>()),
    attr_row("ConstrName", T, R, 1, 0, {}, S<as_name<lpchg_queue_constrname>>()),
    attr_row("Lazy", I, R, 1, 0, G<ag_input_int<&SolverModel::Lazy, 0, R>>(), S<lpchg_queue_lazy>()),
    attr_row("QCTag", T, Q, 1, 0, G<ag_qctag>(), S<lpchg_queue_qctag>()),
    attr_row("QCRHS", D, Q, 1, 0, {}, S<lpchg_queue_qcrhs>()),
    attr_row("QCSense", C, Q, 1, 0, {}, S<lpchg_queue_qcsense>()),
    attr_row("QCName", T, Q, 1, 0, {}, S<as_name<lpchg_queue_qcname>>()),
    attr_row("GenConstrType", I, GC, 0, 0, G<ag_gentype>()),
    attr_row("GenConstrName", T, GC, 1, 0, G<ag_genname>(), S<as_name<genconstrs_set_names>>()),
    attr_row("FuncPieces", I, GC, 1, 0, G<ag_funcpieces>(), S<as_funcpieces>()),
    attr_row("FuncPieceError", D, GC, 1, 0, G<ag_funcopt_dbl<1>>(), S<as_funcopt_dbl<1>>()),
    attr_row("FuncPieceLength", D, GC, 1, 0, G<ag_funcopt_dbl<2>>(), S<as_funcopt_dbl<2>>()),
    attr_row("FuncPieceRatio", D, GC, 1, 0, G<ag_funcopt_dbl<3>>(), S<as_funcopt_dbl<3>>()),
    attr_row("ObjN", D, V, 1, 0, G<ag_objn>(), S<as_objn>()),
    attr_row("ObjNCon", D, M, 1, 0, G<ag_objn_entry<double, &ModelData::ObjNCon>>(), S<as_objncon>()),
    attr_row("ObjNWeight", D, M, 1, 0, G<ag_objn_entry<double, &ModelData::ObjNWeight>>(), S<as_objnweight>()),
    attr_row("ObjNPriority", I, M, 1, 0, G<ag_objn_entry<int, &ModelData::ObjNPriority>>(), S<as_objnpriority>()),
    attr_row("ObjNRelTol", D, M, 1, 0, G<ag_objn_entry<double, &ModelData::ObjNRelTol>>(), S<as_objnreltol>()),
    attr_row("ObjNAbsTol", D, M, 1, 0, G<ag_objn_entry<double, &ModelData::ObjNAbsTol>>(), S<as_objnabstol>()),
    attr_row("ObjNName", T, M, 1, 0, G<ag_objn_entry<char*, &ModelData::ObjNName>>(), S<as_objnname>()),
    attr_row("NumObj", I, M, 1, 0, G<ag_numobj>(), S<as_numobj>()),
    attr_row("ScenNLB", D, V, 1, 0, G<ag_scen_vector<kScenLB>>(), S<as_scen_arr<scenarios_set_scennlb>>()),
    attr_row("ScenNUB", D, V, 1, 0, G<ag_scen_vector<kScenUB>>(), S<as_scen_arr<scenarios_set_scennub>>()),
    attr_row("ScenNObj", D, V, 1, 0, G<ag_scen_vector<kScenObj>>(), S<as_scen_arr<scenarios_set_scennobj>>()),
    attr_row("ScenNRHS", D, R, 1, 0, G<ag_scen_vector<kScenRhs>>(), S<as_scen_arr<scenarios_set_scennrhs>>()),
    attr_row("ScenNName", T, M, 1, 0, G<ag_scennname>(), S<as_scennname>()),
    attr_row("ScenNX", D, V, 0, 0, G<ag_scennx>()),
    attr_row("ScenNObjBound", D, M, 0, 0, G<ag_scennobjbound>()),
    attr_row("ScenNObjVal", D, M, 0, 0, G<ag_scennobjval>()),
    attr_row("NumScenarios", I, M, 1, 0, G<ag_numscenarios>(), S<as_numscenarios>()),
    attr_row("Fingerprint", I, M, 0, 0, G<ag_fingerprint>()),
    // Coefficient statistics: computed on demand (coefstats).
    stat_row("MaxCoeff"), stat_row("MinCoeff"), stat_row("MaxBound"), stat_row("MinBound"),
    stat_row("MaxObjCoeff"), stat_row("MinObjCoeff"), stat_row("MaxRHS"), stat_row("MinRHS"),
    stat_row("MaxQCCoeff"), stat_row("MinQCCoeff"), stat_row("MaxQObjCoeff"), stat_row("MinQObjCoeff"),
    stat_row("MaxQCLCoeff"), stat_row("MinQCLCoeff"), stat_row("MaxQCRHS"), stat_row("MinQCRHS"),
    attr_row("Runtime", D, M, 0, 0),
    attr_row("Work", D, M, 0, 0),
    attr_row("RunVTime", D, M, 0, 0),
    attr_row("X", D, V, 0, 1, G<res_dbls<&AttrResultOps::x>>()),
    attr_row("Xn", D, V, 0, 1, G<res_dbls<&AttrResultOps::pool_values>>()),
    attr_row("BarX", D, V, 0, 1, G<ag_result_dbl>()),
    attr_row("RC", D, V, 0, 1, G<res_dbls<&AttrResultOps::rc>>()),
    attr_row("Slack", D, R, 0, 1, G<res_dbls<&AttrResultOps::slack>>()),
    attr_row("QCSlack", D, Q, 0, 1, G<ag_qcslack>()),
    attr_row("Pi", D, R, 0, 1, G<res_dbls<&AttrResultOps::pi>>()),
    attr_row("QCPi", D, Q, 0, 1, G<res_dbls<&AttrResultOps::qcpi>>()),
    attr_row("VDualNorm", D, V, 1, 1, G<res_dbls<&AttrResultOps::vdualnorm>>(), S<as_dualnorm_v>()),
    attr_row("CDualNorm", D, R, 1, 1, G<res_dbls<&AttrResultOps::cdualnorm>>(), S<as_dualnorm_c>()),
    attr_row("HasDualNorm", I, M, 0, 0, G<res_int<&AttrResultOps::hasdualnorm>>()),
    attr_row("VBasis", I, V, 1, 1, G<res_ints<&AttrResultOps::vbasis>>(), S<as_vbasis>()),
    attr_row("CBasis", I, R, 1, 1, G<res_ints<&AttrResultOps::cbasis>>(), S<as_cbasis>()),
    attr_row("Status", I, M, 0, 0, G<ag_status>()),
    attr_row("ConcurrentWinMethod", I, M, 0, 0, G<ag_concurrentwinmethod>()),
    attr_row("SolCount", I, M, 0, 0, G<res_int<&AttrResultOps::solcount>>()),
    attr_row("ObjNVal", D, M, 0, 0, G<ag_objnval>()),
    attr_row("ObjVal", D, M, 0, 1),
    attr_row("ObjBound", D, M, 0, 1, G<ag_na_dbl>()),
    attr_row("ObjBoundC", D, M, 0, 1),
    attr_row("PoolObjBound", D, M, 0, 1),
    attr_row("PoolObjVal", D, M, 0, 0, G<ag_poolobjval>()),
    attr_row("MIPGap", D, M, 0, 1),
    attr_row("IterCount", D, M, 0, 1),
    attr_row("IterCount0", D, M, 0, 1),
    attr_row("NodeCount", D, M, 0, 1),
    attr_row("OpenNodeCount", D, M, 0, 1),
    attr_row("TOpen", D, M, 0, 1),
    attr_row("BarIterCount", I, M, 0, 1),
    attr_row("ConcurrentWinner", I, M, 0, 1, G<ag_concurrentwinner>()),
    // Solution quality: computed on demand (solquality).
    qual_row("MaxVio", D), qual_row("BoundVio", D), qual_row("BoundSVio", D), qual_row("ConstrVio", D),
    qual_row("ConstrSVio", D), qual_row("ConstrResidual", D), qual_row("ConstrSResidual", D),
    qual_row("DualVio", D), qual_row("DualSVio", D), qual_row("DualResidual", D),
    qual_row("DualSResidual", D), qual_row("IntVio", D), qual_row("ComplVio", D),
    qual_row("BoundVioSum", D), qual_row("BoundSVioSum", D), qual_row("ConstrVioSum", D),
    qual_row("ConstrSVioSum", D), qual_row("ConstrResidualSum", D), qual_row("ConstrSResidualSum", D),
    qual_row("DualVioSum", D), qual_row("DualSVioSum", D), qual_row("DualResidualSum", D),
    qual_row("DualSResidualSum", D), qual_row("IntVioSum", D), qual_row("ComplVioSum", D),
    attr_row("Kappa", D, M, 0, 1, G<res_dbl<&AttrResultOps::kappa>>()),
    attr_row("KappaExact", D, M, 0, 1, G<res_dbl<&AttrResultOps::kappa_exact>>()),
    attr_row("N2Kappa", D, M, 0, 1, G<res_dbl<&AttrResultOps::n2kappa>>()),
    qual_row("BoundVioIndex", I), qual_row("BoundSVioIndex", I), qual_row("ConstrVioIndex", I),
    qual_row("ConstrSVioIndex", I), qual_row("ConstrResidualIndex", I), qual_row("ConstrSResidualIndex", I),
    qual_row("DualVioIndex", I), qual_row("DualSVioIndex", I), qual_row("DualResidualIndex", I),
    qual_row("DualSResidualIndex", I), qual_row("IntVioIndex", I), qual_row("ComplVioIndex", I),
    attr_row("FirstSolNode", D, M, 0, 0, G<ag_firstsolnode>()),
    attr_row("SAObjLow", D, V, 0, 1, G<res_sa<0>>()),
    attr_row("SAObjUp", D, V, 0, 1, G<res_sa<1>>()),
    attr_row("SALBLow", D, V, 0, 1, G<res_sa<2>>()),
    attr_row("SALBUp", D, V, 0, 1, G<res_sa<3>>()),
    attr_row("SAUBLow", D, V, 0, 1, G<res_sa<4>>()),
    attr_row("SAUBUp", D, V, 0, 1, G<res_sa<5>>()),
    attr_row("SARHSLow", D, R, 0, 1, G<res_sa<6>>()),
    attr_row("SARHSUp", D, R, 0, 1, G<res_sa<7>>()),
    attr_row("IISLB", I, V, 0, 1, G<iisresult_members<kKindVar, kIisLower>>()),
    attr_row("IISUB", I, V, 0, 1, G<iisresult_members<kKindVar, kIisUpper>>()),
    attr_row("IISConstr", I, R, 0, 1, G<iisresult_members<kKindConstr, 0>>()),
    attr_row("IISSOS", I, kKindSOS, 0, 1, G<iisresult_members<kKindSOS, 0>>()),
    attr_row("IISQConstr", I, Q, 0, 1, G<iisresult_members<kKindQConstr, 0>>()),
    attr_row("IISGenConstr", I, GC, 0, 1, G<iisresult_members<kKindGenConstr, 0>>()),
    attr_row("FarkasDual", D, R, 0, 1, G<res_dbls<&AttrResultOps::farkasdual>>()),
    attr_row("UnbdRay", D, V, 0, 1, G<res_dbls<&AttrResultOps::unbdray>>()),
    attr_row("IISLBForce", I, V, 1, 0, G<ag_input_int<&SolverModel::IISLBForce, -1, V>>(), S<as_var_int<2048>>()),
    attr_row("IISUBForce", I, V, 1, 0, G<ag_input_int<&SolverModel::IISUBForce, -1, V>>(), S<as_var_int<4096>>()),
    attr_row("IISConstrForce", I, R, 1, 0, G<ag_input_int<&SolverModel::IISConstrForce, -1, R>>(), S<as_iisconstrforce>()),
    attr_row("IISSOSForce", I, kKindSOS, 1, 0, G<ag_input_int<&SolverModel::IISSOSForce, -1, kKindSOS>>(), S<as_iissosforce>()),
    attr_row("IISQConstrForce", I, Q, 1, 0, G<ag_input_int<&SolverModel::IISQConstrForce, -1, Q>>(), S<as_iisqconstrforce>()),
    attr_row("IISGenConstrForce", I, GC, 1, 0, G<ag_input_int<&SolverModel::IISGenConstrForce, -1, GC>>(), S<as_iisgenconstrforce>()),
    attr_row("TuneResultCount", I, M, 0, 0, G<tuneresult_count>()),
    attr_row("VarPreStat", I, V, 0, 1, G<res_ints<&AttrResultOps::var_prestat>>()),
    attr_row("PreFixVal", D, V, 0, 1, G<res_dbls<&AttrResultOps::pre_fix_val>>()),
    AttrDef{"End", I, M, nullptr, nullptr, nullptr, -1, -1, {}, {}},
};

namespace {

// Evaluated by the compiler alone, through the static_assert below, so a bad row costs nothing at
// run time and cannot reach a model.
consteval bool attrinit_consistent() {
  constexpr int n = static_cast<int>(std::size(attrinit));
  // End has to stay last, because kAttrCount is the table's size less one; a row added after it
  // would not be counted.
  if (std::string_view(attrinit[n - 1].Name) != "End") return false;
  // Each name measured once, not once per pair: clang bounds the steps of a constant
  // evaluation, and a length taken per pair overruns it.
  std::array<std::string_view, n> names{};
  // The End row is left out: its Settable and Result of -1 would fail the row check.
  for (int r = 0; r < n - 1; ++r) {
    if (!attr_row_consistent(attrinit[r])) return false;
    names[r] = attrinit[r].Name;
  }
  // Compares each pair once. With a repeated name row_of would stop at the first of the two rows,
  // and the second could not be bound by name.
  for (int r = 0; r < n - 1; ++r)
    for (int s = r + 1; s < n - 1; ++s)
      if (names[r] == names[s]) return false;
  return true;
}
static_assert(attrinit_consistent(),
              "attrinit: a row disagrees with its functions, a name repeats, or no End row");

// The End row is not an attribute, so row numbers run from 0 to kAttrCount - 1.
constexpr int kAttrCount = static_cast<int>(std::size(attrinit)) - 1;

// The row of a name as the run-time index finds it (case and underscores ignored past
// the leading ones); a name the table lacks fails the build.
consteval bool same_key(std::string_view a, std::string_view b) {
  // Leading underscores are significant and are counted separately, while later ones are skipped.
  // NUM_VARS therefore matches NumVars, but _NumVars does not.
  const auto lead = [](std::string_view s) {
    std::size_t k = 0;
    while (k < s.size() && s[k] == '_') ++k;
    return k;
  };
  const std::size_t la = lead(a), lb = lead(b);
  if (la != lb) return false;
  std::size_t i = la, j = lb;
  // Both names are walked in step, and underscores are skipped on each side before a pair of
  // characters is compared.
  while (true) {
    while (i < a.size() && a[i] == '_') ++i;
    while (j < b.size() && b[j] == '_') ++j;
    // By now trailing underscores have been skipped too, so LB_ equals LB. If only one name has
    // ended they differ, as with ObjN and ObjNCon.
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    // Written out by hand because the C library's toupper cannot be used in a constant expression;
    // only ASCII letters are folded.
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[j])) return false;
    ++i;
    ++j;
  }
}
consteval int row_of(std::string_view name) {
  // A linear scan is good enough, since it runs in the compiler and leaves only the number in the
  // program.
  for (int r = 0; r < kAttrCount; ++r)
    if (same_key(attrinit[r].Name, name)) return r;
  // A throw reached in constant evaluation is a compile error, which is how a misspelt name in a
  // row_of call is caught.
  throw "attribute row not found";
}

// A fresh model's rows: the static table's fields, nothing bound. Copied whole when a
// table is made or reset.
constexpr std::array<ModelAttr, kAttrCount> make_fresh_rows() {
  std::array<ModelAttr, kAttrCount> rows{};
  // The signature records are not carried over, as they serve only the compile-time check.
  for (int r = 0; r < kAttrCount; ++r) {
    const AttrDef& def = attrinit[r];
    ModelAttr& row = rows[r];
    row.Name = def.Name;
    // Index repeats the row's position, so code that holds only a pointer to a row can still tell
    // which attribute it is.
    row.Index = r;
    row.Type = def.Type;
    row.Kind = def.Kind;
    row.Settable = def.Settable;
    row.Result = def.Result;
    row.OnDemand = def.OnDemand;
    row.Getter = def.Getter;
    row.Setter = def.Setter;
    // A null Value means unbound, which sends the readers below to the getter.
    row.Value = nullptr;
    row.Count = nullptr;
  }
  return rows;
}
// Built at compile time, so that making or resetting a table is a single memcpy. ModelAttr
// therefore has to remain trivially copyable.
constexpr std::array<ModelAttr, kAttrCount> kFreshRows = make_fresh_rows();

// The rows that attributes_unbind_results clears (Result 1), in table order.
constexpr int kResultRowCount = [] {
  // Counted in a pass of its own because the size of the array below must be a constant before it
  // can be filled.
  int k = 0;
  for (int r = 0; r < kAttrCount; ++r) k += attrinit[r].Result == 1;
  return k;
}();
// Saves attributes_unbind_results from looking at each row, as the list follows from attrinit and
// cannot drift from it.
constexpr std::array<int, kResultRowCount> kResultRows = [] {
  std::array<int, kResultRowCount> rows{};
  int k = 0;
  for (int r = 0; r < kAttrCount; ++r)
    if (attrinit[r].Result == 1) rows[k++] = r;
  return rows;
}();

// Points row r (a constant of this file, always present) at address.
inline void bind_row(SolverModel* model, int r, void* address) { model->Attrs->Rows[r].Value = address; }

// The model-data bindings of a fresh table.
void bind_model_rows(SolverModel* model) {
  // The rows point into this Data object, so they go stale if the model is given another one;
  // attributes_rebind_model then has to run.
  ModelData* d = model->Data;
  ModelAttr* rows = model->Attrs->Rows;
  // Value is the address of a field, not its content. A scalar row points at the number itself, an
  // array row at the pointer that holds the array, such as &d->VType. An array that is reallocated
  // or a count that changes is thus seen without binding again.
  const auto bind = [&](int r, void* value, const int* count) {
    rows[r].Value = value;
    rows[r].Count = count;
  };
  // row_of is worked out by the compiler, so these lines need no name lookup and do not depend on
  // the name index.
  bind(row_of("NumConstrs"), &d->NumConstrs, nullptr);
  bind(row_of("NumVars"), &d->NumVars, nullptr);
  bind(row_of("NumQNZs"), &d->NumQNZs, nullptr);
  bind(row_of("NumQCNZs"), &d->NumQCNZs, nullptr);
  bind(row_of("NumIntVars"), &d->NumIntVars, nullptr);
  bind(row_of("NumBinVars"), &d->NumBinVars, nullptr);
  bind(row_of("NumPWLObjVars"), &d->NumPWLObjVars, nullptr);
  bind(row_of("NumSOS"), &d->NumSOS, nullptr);
  bind(row_of("NumQConstrs"), &d->NumQConstrs, nullptr);
  bind(row_of("NumGenConstrs"), &d->NumGenConstrs, nullptr);
  // Array rows also get the address of their object count, so that the current length can be read
  // next to the data.
  bind(row_of("VType"), &d->VType, &d->NumVars);
  bind(row_of("Sense"), &d->Sense, &d->NumConstrs);
  bind(row_of("QCSense"), &d->QCSense, &d->NumQConstrs);
  bind(row_of("QCRHS"), &d->QCRhs, &d->NumQConstrs);
  bind(row_of("ModelName"), &d->ModelName, nullptr);
  // The stored sense is the value the caller knows, so a plain binding is enough; ObjCon needs a
  // getter because sign and shift have to be undone.
  bind(row_of("ModelSense"), &d->ObjSense, nullptr);
  bind(row_of("QCTag"), &d->QCTags, &d->NumQConstrs);
  bind(row_of("VTag"), &d->VTags, &d->NumVars);
  bind(row_of("CTag"), &d->CTags, &d->NumConstrs);
  bind(row_of("VarName"), &d->VarNames, &d->NumVars);
  bind(row_of("ConstrName"), &d->ConstrNames, &d->NumConstrs);
  bind(row_of("QCName"), &d->QCNames, &d->NumQConstrs);
  // The time and work rows have Result 0, so attributes_unbind_results leaves these three bindings
  // in place.
  bind(row_of("Runtime"), &model->Runtime, nullptr);
  bind(row_of("Work"), &model->Work, nullptr);
  bind(row_of("RunVTime"), &model->RunVTime, nullptr);
}

// The environment's name index, built on the master when missing. 0 or 10001.
int ensure_name_index(SolverEnv* env) {
  if (env->AttrIndex) return 0;
  // The start of an environment builds the index; one made without a start (an
  // internal test's) gets it here, on its master, which owns it.
  SolverEnv* master = env->Master ? env->Master : env;
  // The index is built once on the master and then shared by pointer. attributes_rebind_model
  // compares these pointers, so a second index for the same master would make it discard usable
  // tables. If env is its own master, the assignment below changes nothing.
  if (int rc = attributes_build_name_index(master); rc != 0) return rc;
  env->AttrIndex = master->AttrIndex;
  return 0;
}

}  // namespace

int attributes_count() { return kAttrCount; }
// row has to be a valid number, from 0 to attributes_count() - 1.
const AttrDef* attributes_def(int row) { return &attrinit[row]; }

int attributes_build_name_index(SolverEnv* env) {
  // An existing index is kept, which makes repeated calls harmless.
  if (env->AttrIndex) return 0;
  StrHash* h = nullptr;
  if (int rc = strhash_create(env, utility_next_prime(1000), 0, &h); rc != 0) return rc;
  char key[kNameKeySize];
  for (int r = 0; r < kAttrCount; ++r) {
    // attributes_find normalises names with the same function; a key made in any other way would
    // not be found. same_key above repeats the rule for the compiler.
    misc_normalize_name(attrinit[r].Name, key);
    if (int rc = strhash_insert(env, h, key, r); rc != 0) {
      // A partly filled index would report known attributes as unknown, so it is freed. AttrIndex
      // is set only after the last insertion, and a later call can therefore start afresh.
      strhash_free(env, &h);
      return rc;
    }
  }
  env->AttrIndex = h;
  return 0;
}

int attributes_find(SolverModel* model, const char* name) {
  // A model without a table or index gives -1, which callers treat like an unknown name.
  if (!name || !model || !model->Attrs || !model->Attrs->NameIndex) return -1;
  char key[kNameKeySize];
  misc_normalize_name(name, key);
  return strhash_lookup(model->Attrs->NameIndex, key);
}

// The pointer leads into the model's own table and is good only until that table is freed; a
// rebind rewrites the row or replaces the table.
ModelAttr* attributes_row(SolverModel* model, int row) { return &model->Attrs->Rows[row]; }

void attributes_bind_value(SolverModel* model, const char* name, void* address) {
  // An unknown name is ignored without an error. Only Value changes, so an array row keeps its
  // count, and a null address unbinds the row.
  const int r = attributes_find(model, name);
  if (r >= 0) model->Attrs->Rows[r].Value = address;
}

int attributes_bind_model(SolverModel* model) {
  // An existing table is left as it is, with all its bindings; attributes_rebind_model is the call
  // that resets one.
  if (model->Attrs) return 0;
  SolverEnv* env = model->Env;
  // The index has to exist before its pointer is copied into the table. Doing this first also
  // means that a failure here leaves nothing to free.
  if (int rc = ensure_name_index(env); rc != 0) return rc;
  auto* t = static_cast<ModelAttrTable*>(malloc_calloc(env, 1, sizeof(ModelAttrTable)));
  if (!t) return QRX_ERROR_OUT_OF_MEMORY;
  t->Rows = static_cast<ModelAttr*>(malloc_calloc(env, kAttrCount, sizeof(ModelAttr)));
  if (!t->Rows) {
    // model->Attrs has not been set yet, so freeing the table alone leaves the model as it was.
    malloc_free(env, t);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  t->NameIndex = env->AttrIndex;
  t->Count = kAttrCount;
  std::memcpy(t->Rows, kFreshRows.data(), sizeof(ModelAttr) * kAttrCount);
  // Set before bind_model_rows, which reaches the rows through the model, and only after the last
  // step that can fail, so a failed call leaves Attrs null.
  model->Attrs = t;
  bind_model_rows(model);
  return 0;
}

int attributes_rebind_model(SolverModel* model) {
  ModelAttrTable* t = model->Attrs;
  SolverEnv* env = model->Env;
  // A table with a remote cache, or of another index, is made anew as before.
  if (!t || t->Remote || t->Count != kAttrCount || !t->Rows || !env->AttrIndex || t->NameIndex != env->AttrIndex) {
    // Accepts a model that has no table yet, so a first call simply ends up in
    // attributes_bind_model.
    attributes_free_table(model);
    return attributes_bind_model(model);
  }
  // The existing memory is reused. Each row is overwritten, so addresses bound by an earlier solve
  // disappear together with the old model bindings.
  std::memcpy(t->Rows, kFreshRows.data(), sizeof(ModelAttr) * kAttrCount);
  bind_model_rows(model);
  return 0;
}

void attributes_free_table(SolverModel* model) {
  if (!model || !model->Attrs) return;
  // The rows go first because they are reached through the table. The name index belongs to the
  // environment and is not freed here.
  malloc_free(model->Env, model->Attrs->Rows);
  malloc_free(model->Env, model->Attrs);
  // With the pointer cleared, a second call does nothing and attributes_bind_model makes a new
  // table.
  model->Attrs = nullptr;
}

void attributes_unbind_results(SolverModel* model) {
  if (!model || !model->Attrs) return;
  ModelAttrTable* t = model->Attrs;
  // A table of another size does not follow attrinit's numbering, so the precomputed row numbers
  // cannot be applied to it; each row's own Result word decides instead.
  if (t->Count != kAttrCount) {
    for (int r = 0; r < t->Count; ++r) {
      ModelAttr& row = t->Rows[r];
      if (row.Result == 1) {
        row.Value = nullptr;
        row.Count = nullptr;
      }
    }
    return;
  }
  // Every table's rows carry the static table's Result words.
  for (const int r : kResultRows) {
    // Once the address is gone a read goes to the row's getter, so it cannot return a number from
    // the previous solve.
    t->Rows[r].Value = nullptr;
    t->Rows[r].Count = nullptr;
  }
}

void attributes_bind_simplex_results(SolverModel* model) {
  // Status is read further down and decides what ObjVal is bound to, so it has to be final before
  // this call; a later change of status does not move the binding.
  if (!model || !model->Attrs || !model->Stats) return;
  SolveStats* st = model->Stats;
  const auto bind = [&](int r, void* address) { bind_row(model, r, address); };
  bind(row_of("IterCount"), &st->IterCount);
  bind(row_of("BarIterCount"), &st->BarIterCount);
  // A simplex run has no search tree, so the three node counters share one cell of the model.
  bind(row_of("NodeCount"), &model->ZeroCell);
  bind(row_of("OpenNodeCount"), &model->ZeroCell);
  bind(row_of("TOpen"), &model->ZeroCell);
  // Drops any address left by an earlier solve, so that SolCount and FirstSolNode are answered by
  // their getters.
  bind(row_of("SolCount"), nullptr);
  bind(row_of("FirstSolNode"), nullptr);
  const int s = model->Status;
  const bool no_value = s == kStatusLoaded || s == kStatusInfeasible || s == kStatusInfOrUnbd ||
                        s == kStatusUnbounded;
  // ObjVal has no getter, so a null address leaves nothing to read for these statuses. The test
  // below may still bind the end point's objective for an infeasible or unbounded LP, but not for
  // the undecided status, and so it has to come after this line.
  bind(row_of("ObjVal"), no_value ? nullptr : &st->ObjVal);
  // An LP whose simplex run ended with its proof still has the run's primal point:
  // with InfUnbdInfo its objective is reported.
  if ((s == kStatusInfeasible || s == kStatusUnbounded) && mparam_inf_unbd_info(model->Env) &&
      !misc_model_is_mip(model) && !misc_model_is_quadratic(model) &&
      model->Data->NumPWLObjVars == 0 && attr_result_ops.endpoint_objval(model, &st->EndPointObjVal) == 0)
    bind(row_of("ObjVal"), &st->EndPointObjVal);
}

int attributes_get_coeff_stats(SolverModel* model, double* out) {
  // Has the statistics computed before they are read from the model; on failure out is not
  // touched.
  if (int rc = coefstats_ondemand(model, 0, -1, nullptr, nullptr); rc != 0) return rc;
  // The order callers receive, which need not be that of CoeffStats: out[0] is the largest
  // objective coefficient, out[1] the smallest, and out[15] the smallest quadratic-constraint
  // right-hand side. out needs room for kNumCoeffStats values.
  static constexpr int order[kNumCoeffStats] = {
      kMaxObjCoeff, kMinObjCoeff, kMaxQObjCoeff, kMinQObjCoeff, kMaxRHS,     kMinRHS,     kMaxBound,   kMinBound,
      kMaxCoeff,    kMinCoeff,    kMaxQCCoeff,   kMinQCCoeff,   kMaxQCLCoeff, kMinQCLCoeff, kMaxQCRHS, kMinQCRHS};
  for (int k = 0; k < kNumCoeffStats; ++k) out[k] = model->CoeffStats[order[k]];
  return 0;
}

int attributes_read_dbl_array(SolverModel* model, const char* name, int start, int len, double* out) {
  const int r = attributes_find(model, name);
  if (r < 0) return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  const ModelAttr* a = &model->Attrs->Rows[r];
  // A model-wide row's Value leads straight to a scalar, not to an array pointer, so it must not
  // reach the double dereference below.
  if (a->Kind == kKindModel) return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  // There are two nulls to test: the row may be unbound, or bound to a field whose array does not
  // exist. Both lead on to the getter.
  if (a->Value && *static_cast<double* const*>(a->Value)) {
    // Copies the stored numbers as they are: start 2 and len 3 give elements 2, 3 and 4. len is
    // used as a size here, so it has to be a real count, not the negative value that means all.
    std::memcpy(out, *static_cast<double* const*>(a->Value) + start, sizeof(double) * static_cast<std::size_t>(len));
    return 0;
  }
  if (!a->Getter) return QRX_ERROR_DATA_NOT_AVAILABLE;
  // The 0 fills a parameter that the thunks ignore, and the null list selects the range form.
  return a->Getter(model, 0, start, len, nullptr, out);
}

int attributes_read_int(SolverModel* model, const char* name, int* out) {
  const int r = attributes_find(model, name);
  if (r < 0) return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  const ModelAttr* a = &model->Attrs->Rows[r];
  // The type is checked as well as the kind, because the bound address is read as an int; a double
  // attribute such as ObjCon is reported as unknown here.
  if (a->Kind != kKindModel || a->Type != kAttrInt) return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  // A bound field wins over a getter, so the plain counts are read directly.
  if (a->Value) {
    *out = *static_cast<const int*>(a->Value);
    return 0;
  }
  if (!a->Getter) return QRX_ERROR_DATA_NOT_AVAILABLE;
  // The scalar thunks ignore start, length and list, so the values passed for them have no effect.
  return a->Getter(model, 0, 0, -1, nullptr, out);
}
