// The warm-start record of a model, its setters, and the direct setters of bounds and
// objective.
#include "model/warmstart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "model/attributes.h"
#include "model/tuneresult.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "model/workhooks.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

int num_vars(const SolverModel* m) { return m->Data->NumVars; }
int num_constrs(const SolverModel* m) { return m->Data->NumConstrs; }

void free_arrays(SolverEnv* env, WarmStart* ws) {
  marray_free(env, ws->Basis);
  marray_free(env, ws->Values);
  marray_free(env, ws->DualNorms);
}

// The record over n + m elements, checked for the UpdateMode rule; *out NULL when the
// values must be ignored.
int prepare(SolverModel* model, WarmStart** out) {
  *out = nullptr;
  if (int rc = model_resize_warm_start(model); rc != 0) return rc;
  // Returning 0 with *out still NULL makes a setter report success while storing nothing.
  if (lpchg_warm_start_blocked(model, num_vars(model), num_constrs(model))) return 0;
  *out = model->Warm;
  return 0;
}

int ensure_basis(SolverModel* model, WarmStart* ws) {
  const int n = num_vars(model), m = num_constrs(model);
  // The record may cover more elements than the model now has, and its arrays must reach |Size|.
  // With Size -12 and n + m = 10 the new array gets 12 entries, and Size then becomes 10, its
  // positive sign marking the record valid.
  if (!ws->Basis && !marray_make(model->Env, ws->Basis, std::max(std::abs(ws->Size), n + m), kWarmNoStatus))
    return kOOM;
  model->Fingerprint = 0;
  ws->Size = n + m;
  return 0;
}

// k counts positions in the caller's values, and the second argument names the element: start 5
// and count 3 send values 0, 1, 2 to elements 5, 6, 7. A negative count visits nothing, so the
// setters replace it by a full length first.
template <class F>
void for_elems(int start, int count, const int* list, F&& f) {
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

int set_basis_elems(SolverModel* model, int offset, int start, int count, const int* list, const int* v) {
  WarmStart* ws = nullptr;
  if (int rc = prepare(model, &ws); rc != 0 || !ws) return rc;
  if (int rc = ensure_basis(model, ws); rc != 0) return rc;
  const int n = num_vars(model), m = num_constrs(model);
  // The first write after another kind starts from an empty basis, and further writes add to it.
  // Once an update has validated the basis, its kind is no longer kWarmBasisUser, so the next
  // partial write wipes every earlier status.
  if (ws->BasisKind != kWarmBasisUser) {
    // The norms belong to the statuses being replaced.
    marray_free(model->Env, ws->DualNorms);
    ws->BasisKind = kWarmBasisUser;
    std::fill(ws->Basis, ws->Basis + n + m, kWarmNoStatus);
  }
  if (count < 0) count = offset == 0 ? n : m, start = 0, list = nullptr;
  for_elems(start, count, list, [&](int k, int e) { ws->Basis[offset + e] = v[k]; });
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- the record

ModelWorkOps model_work_ops{};

void model_free_warm_shift(SolverEnv* env, WarmShift* v) {
  malloc_free(env, v->Index);
  malloc_free(env, v->Value);
  *v = WarmShift{};
}

int model_warm_start_kind(const SolverModel* model) {
  const WarmStart* ws = model ? model->Warm : nullptr;
  if (!ws || !ws->Values || ws->Size <= 0) return kWarmStartNone;
  return ws->StartKind;
}

void model_free_warm_start(SolverEnv* env, WarmStart** slot) {
  if (!slot || !*slot) return;
  WarmStart* ws = *slot;
  free_arrays(env, ws);
  model_free_warm_shift(env, &ws->Shift);
  malloc_free(env, ws);
  *slot = nullptr;
}

int model_resize_warm_start(SolverModel* model) {
  SolverEnv* env = model->Env;
  const int n = num_vars(model), m = num_constrs(model);
  WarmStart* ws = model->Warm;
  if (!ws) {
    void* p = malloc_calloc(env, 1, sizeof(WarmStart));
    if (!p) return kOOM;
    // Built in place in memory from malloc_calloc, hence released with malloc_free, not delete.
    // The sizes stay negative until there is content: 3 variables and 2 constraints give Size -5
    // and RowCount -2.
    ws = ::new (p) WarmStart{};
    ws->Size = -(n + m);
    ws->RowCount = -m;
    model->Warm = ws;
    return 0;
  }
  // A record that is large enough keeps its content, so a model that shrank causes no new
  // allocation.
  if (std::abs(ws->Size) >= n + m) return 0;
  free_arrays(env, ws);
  ws->StartKind = kWarmStartNone;
  ws->BasisKind = kWarmBasisNone;
  ws->Size = -(n + m);
  // The shift arrays survive when they still cover m rows; the negative RowCount below marks their
  // content as invalid.
  if (m > std::abs(ws->RowCount)) model_free_warm_shift(env, &ws->Shift);
  ws->RowCount = -m;
  return 0;
}

void model_invalidate_warm_start(SolverEnv* env, WarmStart* ws) {
  if (!ws) return;
  ws->Adjusted = 0;
  ws->BasisKind = kWarmBasisNone;
  ws->StartKind = kWarmStartNone;
  marray_free(env, ws->Values);
  // Norms outliving their basis would be read against another one (or another row
  // layout) once a basis is set again.
  marray_free(env, ws->DualNorms);
  // Only the sign changes: the magnitude is still the reach of Basis, which is not freed here, and
  // model_resize_warm_start compares against it.
  if (ws->Size > 0) ws->Size = -ws->Size;
  if (ws->RowCount > 0) ws->RowCount = -ws->RowCount;
}

int model_has_warm_basis(const SolverModel* model) {
  const WarmStart* ws = model->Warm;
  // A basis of kind kWarmBasisUser does not count until model_validate_user_warm_start has raised
  // its kind.
  return ws && ws->Basis && ws->Size > 0 &&
                 (ws->BasisKind == kWarmBasisValid || ws->BasisKind == kWarmBasisCarried)
             ? 1
             : 0;
}

int model_validate_dual_norms(SolverModel* model) {
  WarmStart* ws = model->Warm;
  if (!model_has_warm_basis(model) || !ws->DualNorms) return 0;
  const int nm = num_vars(model) + num_constrs(model);
  // Only basic elements, those with status 0 or above, need a norm. The negated test also rejects
  // NaN.
  for (int k = 0; k < nm; ++k)
    if (ws->Basis[k] >= 0 && !(ws->DualNorms[k] > 0)) {
      marray_free(model->Env, ws->DualNorms);
      return 0;
    }
  return 1;
}

void model_drop_dual_norms(SolverModel* model) {
  if (model->Warm) marray_free(model->Env, model->Warm->DualNorms);
}

// ---------------------------------------------------------------- setters

int model_set_warm_basis(SolverModel* model, const int* vbasis, const int* cbasis) {
  // Two NULL vectors drop the basis by its kind alone: the Basis array stays for reuse, and the
  // start values remain.
  if (!vbasis && !cbasis) {
    if (model->Warm) model->Warm->BasisKind = kWarmBasisNone;
    model_drop_dual_norms(model);
    return 0;
  }
  WarmStart* ws = nullptr;
  if (int rc = prepare(model, &ws); rc != 0 || !ws) return rc;
  if (int rc = ensure_basis(model, ws); rc != 0) return rc;
  const int n = num_vars(model), m = num_constrs(model);
  if (ws->BasisKind != kWarmBasisUser) {
    // The norms belong to the statuses being replaced.
    marray_free(model->Env, ws->DualNorms);
    ws->BasisKind = kWarmBasisUser;
    // Only the half not given is blanked, since the other is overwritten below. With the kind
    // already kWarmBasisUser nothing is blanked, so variable and constraint statuses may arrive in
    // separate calls.
    if (!vbasis) std::fill(ws->Basis, ws->Basis + n, kWarmNoStatus);
    if (!cbasis) std::fill(ws->Basis + n, ws->Basis + n + m, kWarmNoStatus);
  }
  if (vbasis) std::copy(vbasis, vbasis + n, ws->Basis);
  if (cbasis) std::copy(cbasis, cbasis + m, ws->Basis + n);
  return 0;
}

int model_set_warm_vbasis_elems(SolverModel* model, int start, int count, const int* list, const int* v) {
  return set_basis_elems(model, 0, start, count, list, v);
}

int model_set_warm_cbasis_elems(SolverModel* model, int start, int count, const int* list, const int* v) {
  // Constraint statuses follow those of the variables: with 3 variables, constraint 1 is Basis[4].
  return set_basis_elems(model, num_vars(model), start, count, list, v);
}

int model_set_warm_starts(SolverModel* model, int kind, int start, int count, const int* list, const double* v) {
  if (count < 0 && !v) {
    if (model->Warm) model->Warm->StartKind = kWarmStartNone;
    return 0;
  }
  WarmStart* ws = nullptr;
  if (int rc = prepare(model, &ws); rc != 0 || !ws) return rc;
  const int n = num_vars(model), m = num_constrs(model);
  if (!ws->Values && !marray_make(model->Env, ws->Values, std::max(std::abs(ws->Size), n + m), kSolverInfinity))
    return kOOM;
  model->Fingerprint = 0;
  ws->Size = n + m;
  // As with the basis, values of a validated start are wiped by the next write, while writes
  // before validation add up. kSolverInfinity marks the elements not given.
  if (ws->StartKind != kWarmStartUser) {
    ws->StartKind = kWarmStartUser;
    std::fill(ws->Values, ws->Values + n + m, kSolverInfinity);
  }
  const int offset = kind == 2 ? n : 0;
  if (count < 0) count = kind == 2 ? m : n, start = 0, list = nullptr;
  for_elems(start, count, list, [&](int k, int e) { ws->Values[offset + e] = v[k]; });
  return 0;
}

int model_set_warm_dual_norms(SolverModel* model, int start, int count, const int* list, const double* v,
                              int forConstraints) {
  WarmStart* ws = model->Warm;
  const int n = num_vars(model), m = num_constrs(model);
  // Norms without a basis to go with them: the attribute layer records its own text.
  if (!ws || !ws->Basis || std::abs(ws->Size) < n + m) return QRX_ERROR_INVALID_ARGUMENT;
  if (lpchg_warm_start_blocked(model, n, m)) return 0;
  // New entries are 0, which model_validate_dual_norms refuses for a basic element, so the norms
  // of all basic elements must be given before the array counts as usable.
  if (!ws->DualNorms && !marray_make(model->Env, ws->DualNorms, std::abs(ws->Size), 0.0)) return kOOM;
  const int offset = forConstraints ? n : 0;
  if (count < 0) count = forConstraints ? m : n, start = 0, list = nullptr;
  for_elems(start, count, list, [&](int k, int e) { ws->DualNorms[offset + e] = v[k]; });
  return 0;
}

// ---------------------------------------------------------------- use and validation

int model_lp_warm_start_mode(const SolverEnv* env, const SolverModel* model) {
  const int use = param_int<param_row("LPWarmStart")>(env);
  if (use == 0) return 0;
  const int method = param_int<param_row("Method")>(env);
  const int startUse = param_int<param_row("QUOR_PAR_SPXSTARTUSE")>(env);
  const ModelData* d = model->Data;
  const bool nonlinearObj = d->NumQNZs > 0 || d->NumPWLObjVars > 0;
  int basis = 0;
  // A live simplex work area counts as a basis too. With method 2 a basis is taken only if use is
  // 2 and nonlinearObj is false.
  if (model_has_warm_basis(model) || model->Simplex)
    basis = method == 2 ? (use == 2 && !nonlinearObj ? 1 : 0) : 1;
  if (nonlinearObj) return basis;
  const int kind = model->Warm ? model->Warm->StartKind : 0;
  bool starts = model_has_primal_dual_start(model) != 0;
  // A start with both halves qualifies without regard to startUse. A single half needs startUse
  // above 0 and the one method that matches it: 1 for dual, 0 for primal.
  if (!starts && model_has_lp_start(model) && startUse > 0)
    starts = (method == 1 && kind == kWarmStartDual) || (method == 0 && kind == kWarmStartPrimal);
  if (!starts) return basis;
  if (!basis) return 2;
  // From here both are at hand. With use 2 the vectors win; otherwise startUse 2 returns 3 for
  // both, and any other value returns 1 for the basis alone.
  if (use == 2) return 2;
  return startUse == 2 ? 3 : 1;
}

void model_validate_user_warm_start(SolverModel* model) {
  WarmStart* ws = model->Warm;
  if (!ws || ws->Size <= 0) return;
  SolverEnv* env = model->Env;
  const int n = num_vars(model), m = num_constrs(model);
  if (ws->Values && ws->StartKind == kWarmStartUser) {
    // The primal values are stored first, so a first gap at n or beyond means that they are
    // complete. With n = 2 and m = 1, the values 5, 6, none make a primal start and 5, none, 7 a
    // dual one, while 5, none, none stays kWarmStartUser, which model_has_lp_start does not
    // accept.
    int first = -1;
    for (int k = 0; k < n + m && first < 0; ++k)
      if (ws->Values[k] >= kSolverInfinity) first = k;
    bool dualGap = false;
    for (int i = 0; i < m && !dualGap; ++i) dualGap = ws->Values[n + i] >= kSolverInfinity;
    if (first < 0)
      ws->StartKind = kWarmStartBoth;
    else if (first >= n)
      ws->StartKind = kWarmStartPrimal;
    else if (m == 0 || !dualGap)
      ws->StartKind = kWarmStartDual;
    else
      log_printf(env, "Warning, invalid warm-start solution discarded\n");
    if (ws->StartKind != kWarmStartUser) model->Fingerprint = 0;
  }
  if (ws->Basis && ws->BasisKind == kWarmBasisUser) {
    int basic = 0;
    bool missing = false;
    for (int k = 0; k < n + m && !missing; ++k) {
      if (ws->Basis[k] == kWarmNoStatus) missing = true;
      else if (ws->Basis[k] >= 0) ++basic;
    }
    // The basis needs exactly m basic elements: with n = 3 and m = 2, statuses 0, -1, -2, 0, -1
    // pass. The count is waived when NumQNZs is above 0, but each element must still have a
    // status.
    if (!missing && (basic == m || model->Data->NumQNZs > 0)) {
      ws->BasisKind = kWarmBasisValid;
      model->Fingerprint = 0;
    } else {
      log_printf(env, "Warning, invalid warm-start basis discarded\n");
    }
  }
}

// ---------------------------------------------------------------- the work area's basis

int model_work_statuses(const SolverModel* model, int* vstat, int* cstat) {
  return model->Simplex ? model_work_ops.statuses(model, vstat, cstat) : 0;
}

int model_carry_work_basis(SolverModel* model) {
  SolverEnv* env = model->Env;
  const int n = num_vars(model), m = num_constrs(model);
  EnvBuffer<int> stat;
  if (!stat.alloc_zeroed(env, static_cast<std::size_t>(n) + m + 1)) return kOOM;
  const bool have = model_work_statuses(model, stat.data(), stat.data() + n) != 0;
  // The statuses are read before the release, which ends the work area. It goes even if it had
  // none to give, and then the existing warm start stays as it was.
  if (model->Simplex) model_work_ops.release(model);
  if (!have) return 0;
  if (int rc = model_resize_warm_start(model); rc != 0) return rc;
  WarmStart* ws = model->Warm;
  model_invalidate_warm_start(env, ws);
  if (!ws->Basis && !marray_make(env, ws->Basis, std::max(std::abs(ws->Size), n + m), kWarmNoStatus)) return kOOM;
  marray_free(env, ws->DualNorms);
  std::copy(stat.data(), stat.data() + n + m, ws->Basis);
  ws->BasisKind = kWarmBasisCarried;
  ws->Size = n + m;
  model->Fingerprint = 0;
  return 0;
}

// ---------------------------------------------------------------- direct setters

namespace {

// What any change of the stored problem outside the queue drops.
void drop_results(SolverModel* model) {
  // The simplex work area is left to the callers, which refresh it or carry its basis over
  // afterwards.
  SolverEnv* env = model->Env;
  model_free(&model->Presolved);
  model_free(&model->ScenarioModel);
  model_free_data(env, &model->Scaled);
  model_clear_solve_stats(env, model->Stats);
  model_free_solution_record(model);
  model_free_mip_state(model);
  model_free_iis_result(model);
  tune_free_result_record(model);
  attributes_unbind_results(model);
  marray_free(env, model->CoeffStats);
  misc_free_row_matrix(model);
  model->Fingerprint = 0;
  model->Status = kStatusLoaded;
}

}  // namespace

int model_set_bounds_direct_cols(SolverModel* model, const double* lb, const double* ub, int count,
                                 const int* cols) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int n = d->NumVars;
  const double inf = mparam_inf_bound(env);
  EnvBuffer<unsigned char> flipped;
  bool changed = false, anyFlip = false;
  // With cols NULL, count is ignored and all columns are taken. lb and ub are indexed by column,
  // not by position in cols, so they are full arrays in either case.
  const int total = cols ? count : n;
  for (int k = 0; k < total; ++k) {
    const int j = cols ? cols[k] : k;
    const double c = d->ColScale ? d->ColScale[j] : 1.0;
    // A stored bound is the caller's divided by the column scale, so 8 with scale 4 becomes 2.
    // Infinite bounds are set directly, so scaling cannot alter them.
    double lo = lb[j] <= -inf ? -inf : lb[j] / c;
    double up = ub[j] >= inf ? inf : ub[j] / c;
    const unsigned char flag = static_cast<unsigned char>((lb[j] <= -inf ? kInfLower : 0) | (ub[j] >= inf ? kInfUpper : 0));
    const bool wasNeg = scale_col_negated(d, j) != 0;
    // Where negated columns are in use, a column bounded only from above is stored with its sign
    // turned: bounds -inf and 5 become -5 and inf.
    const bool neg = d->NegatedCols != 0 && flag == kInfLower;
    if (neg != wasNeg) {
      if (!flipped.data() && !flipped.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return kOOM;
      if (int rc = scale_toggle_column(model, d, j); rc != 0) return rc;
      d->NegatedCols = 1;
      flipped[static_cast<std::size_t>(j)] = 1;
      anyFlip = changed = true;
    }
    if (neg) {
      const double t = lo;
      lo = -up;
      up = -t;
    }
    if (d->Lb[j] != lo || d->Ub[j] != up) changed = true;
    d->Lb[j] = lo;
    d->Ub[j] = up;
    // The flags keep the caller's orientation even when the stored bounds were swapped.
    d->InfFlags[j] = flag;
  }
  if (!changed) return 0;
  drop_results(model);
  if (model->Aux) {
    const int na = std::min(n, model->Aux->NumVars);
    std::copy(d->Lb, d->Lb + na, model->Aux->Lb);
    std::copy(d->Ub, d->Ub + na, model->Aux->Ub);
  }
  // A basic column that changed its sign leaves the factor stale: the basis goes to
  // the warm start and the work area is rebuilt by the next solve.
  if (model->Simplex && model_work_ops.bounds_replaced(model, flipped.data(), anyFlip ? 1 : 0))
    return model_carry_work_basis(model);
  return 0;
}

int model_set_bounds_direct(SolverModel* model, const double* lb, const double* ub) {
  return model_set_bounds_direct_cols(model, lb, ub, 0, nullptr);
}

int model_set_objective_direct(SolverModel* model, const double* obj) {
  ModelData* d = model->Data;
  drop_results(model);
  // The objective scale applies as well, so that the stored form stays s c_j obj_j.
  for (int j = 0; j < d->NumVars; ++j) {
    // With obj 3, column scale 4 and ObjScale 0.5 the stored value is 6, or -6 for a negated
    // column.
    double v = d->ColScale ? obj[j] * d->ColScale[j] * d->ObjScale : obj[j];
    if (d->NegatedCols != 0 && scale_col_negated(d, j)) v = -v;
    d->Obj[j] = v;
  }
  if (model->Simplex) model_work_ops.copy_objective(model);
  return 0;
}

int model_has_lp_start(const SolverModel* model) {
  const int k = model_warm_start_kind(model);
  // Relies on both, primal and dual being the consecutive kinds 2, 3 and 4; none and the
  // unvalidated user kind lie below.
  return k >= kWarmStartBoth && k <= kWarmStartDual ? 1 : 0;
}

int model_has_primal_dual_start(const SolverModel* model) { return model_warm_start_kind(model) == kWarmStartBoth ? 1 : 0; }

int model_get_lp_starts(SolverModel* model, const double** primal, const double** dual) {
  *primal = nullptr;
  *dual = nullptr;
  if (!model_has_lp_start(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const WarmStart* ws = model->Warm;
  // The pointers lead into the record's own array, so they hold only until the start values are
  // freed or replaced.
  if (ws->StartKind == kWarmStartBoth || ws->StartKind == kWarmStartPrimal) *primal = ws->Values;
  if (ws->StartKind == kWarmStartBoth || ws->StartKind == kWarmStartDual) *dual = ws->Values + model->Data->NumVars;
  return 0;
}
