// Several scenarios: writes queue into PendingScenarioChanges (opened by the first
// write of a batch), the update applies the record in one step, reads see only
// applied values. Values are in the user's sign. Also the scenario marker of an
// extended model and the reads of the per-scenario results its solve left.
#include "model/scenarios.h"

#include <algorithm>
#include <cstring>

#include "model/attrhooks.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
constexpr double kValueLimit = 1e100;
constexpr double kHugeBound = 1e20;      // bounds at or beyond are stored as +-1e30
// A bound of 5e20 is stored as 1e30 and one of -1e20 as -1e30, while 9e19 stays as it is.
constexpr double kStoredBound = 1e30;
constexpr int kCountLimit = 2000000000;
// scenarios_get_scennobjval multiplies this by ObjSense, so a model with ObjSense -1 reports
// -1e100 for a scenario without a solution.
constexpr double kNoScenarioValue = 1e100;  // objective of a scenario without a solution
constexpr int kRowScenarioNumber = param_row("ScenarioNumber");

int widened(int old_width, int need) { return 1.2 * old_width > 2e9 ? 2000000000 : need; }

// Returns the slot itself by reference, so that arrayset_create and arrayset_free can work on the
// record's pointer in place. The default case serves kScenRhs. model_set does the same for the
// applied data.
ArraySet*& pending_set(PendingScenarioChanges* q, ScenVector w) {
  switch (w) {
    case kScenLB: return q->LB;
    case kScenUB: return q->UB;
    case kScenObj: return q->Obj;
    default: return q->Rhs;
  }
}

ArraySet*& model_set(ModelData* d, ScenVector w) {
  switch (w) {
    case kScenLB: return d->ScenLB;
    case kScenUB: return d->ScenUB;
    case kScenObj: return d->ScenObj;
    default: return d->ScenRHS;
  }
}

constexpr ScenVector kAll[] = {kScenLB, kScenUB, kScenObj, kScenRhs};

// The base marker 1e101 has to pass before the limits are applied, otherwise it would turn into
// 1e30 or 1e100 and no longer mean "keep the base value". Other large values are cut down, so a
// caller's 2e101 cannot be mistaken for kScenQueuedNone.
double stored_value(ScenVector w, double v) {
  if (v == kScenBase) return v;
  if (w == kScenLB || w == kScenUB) return v >= kHugeBound ? kStoredBound : v <= -kHugeBound ? -kStoredBound : v;
  return std::clamp(v, -kValueLimit, kValueLimit);
}

// Error exit of the vector and name setters: the model's pending changes are reset before the code
// is passed on.
int fail(SolverModel* model, int rc) {
  model_reset_pending_changes(model);
  return rc;
}

// Queues values for the scenario that the environment's ScenarioNumber selects at the time of the
// call. Elements are list[i], or first + i without a list.
int set_vector(SolverModel* model, ScenVector w, int first, int count, const int* list, const double* v) {
  if (int rc = scenarios_begin_changes(model, -1); rc != 0) return fail(model, rc);
  PendingScenarioChanges* q = model->Pending->Scenarios;
  const int k = mparam_scenario_number(model->Env);
  q->Touched[k] = 1;
  ArraySet* set = pending_set(q, w);
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(model->Env, set, k, 1, &row); rc != 0) return fail(model, rc);
  const int width = w == kScenRhs ? q->RowWidth : q->ColWidth;
  // A negative count addresses every element the model holds now; v must then have NumVars (or
  // NumConstrs) values.
  if (count < 0) {
    first = 0;
    count = w == kScenRhs ? model->Data->NumConstrs : model->Data->NumVars;
    list = nullptr;
  }
  for (int i = 0; i < count; ++i) {
    const int j = list ? list[i] : first + i;
    // Indices outside the record's width are skipped without an error.
    if (j >= 0 && j < width) row[j] = stored_value(w, v[i]);
  }
  arrayset_release_row(set, &row);
  return 0;
}

// Moves the entries of survivors together in every scenario row of a set.
int compact(SolverModel* model, ArraySet* set, const int* map, int old_count, int kept) {
  if (!set) return 0;
  for (int k = 0; k < model->Data->NumScenarios; ++k) {
    double* row = nullptr;
    if (int rc = arrayset_checkout_row(model->Env, set, k, 1, &row); rc != 0) return rc;
    // Moving in place and upwards works only while map[j] <= j, so survivors must keep their
    // relative order. With map {0, -1, 1}, entry 2 moves to place 1 and the old entry 1 is
    // overwritten.
    for (int j = 0; j < old_count; ++j)
      if (map[j] >= 0) row[map[j]] = row[j];
    // The places from kept to old_count still hold moved or deleted entries; they go back to the
    // default, or elements added later would inherit them.
    arrayset_fill_default(set, k, row, kept, old_count);
    arrayset_release_row(set, &row);
  }
  model->UpdateWork += static_cast<double>(model->Data->NumScenarios) * old_count;
  return 0;
}

}  // namespace

int scenarios_begin_changes(SolverModel* model, int count) {
  SolverEnv* env = model->Env;
  // The outer batch must be open first, since model->Pending is read right after it.
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (count < 0) count = model->Data->NumScenarios;
  const int cols = p->VarCount, rows = p->ConstrCount;
  PendingScenarioChanges* q = p->Scenarios;
  if (!q) {
    if (!marray_make(env, q, 1, PendingScenarioChanges{})) return kOOM;
    // Attached before its parts are allocated, so that a failure below can free the partly built
    // record through the slot. The zeroed record leaves the parts not yet made as null pointers.
    p->Scenarios = q;
    // Touched and Names get at least one element even for 0 scenarios. The resize below relies on
    // this when it takes an old Cap of 0 as length 1.
    const int c = std::max(count, 1);
    bool ok = marray_make(env, q->Touched, c, 0) && marray_make(env, q->Names, c, static_cast<char*>(nullptr));
    for (ScenVector w : kAll)
      ok = ok && arrayset_create(env, &pending_set(q, w), w == kScenRhs ? rows : cols, count, kScenQueuedNone) == 0;
    if (!ok) {
      scenarios_free_pending(env, &p->Scenarios);
      return kOOM;
    }
    q->Count = q->Cap = count;
    q->ColWidth = cols;
    q->RowWidth = rows;
  } else if (q->Cap < count) {
    const int old = std::max(q->Cap, 1);
    bool ok = marray_resize(env, q->Touched, old, count, 0) &&
              marray_resize(env, q->Names, old, count, static_cast<char*>(nullptr));
    for (ScenVector w : kAll) ok = ok && arrayset_resize_rows(env, pending_set(q, w), count) == 0;
    if (!ok) return kOOM;
    q->Count = q->Cap = count;
  }
  // Comes after the growth in count, so rows just added are widened as well. Elements may have
  // been queued since the record was made, which is why the widths are compared on each call.
  if (q->Count > 0) {
    if (q->ColWidth < cols) {
      const int w = widened(q->ColWidth, cols);
      for (ScenVector v : {kScenLB, kScenUB, kScenObj})
        if (arrayset_resize_width(env, pending_set(q, v), w) != 0) return kOOM;
      q->ColWidth = w;
    }
    if (q->RowWidth < rows) {
      const int w = widened(q->RowWidth, rows);
      if (arrayset_resize_width(env, q->Rhs, w) != 0) return kOOM;
      q->RowWidth = w;
    }
  }
  return 0;
}

void scenarios_free_pending(SolverEnv* env, PendingScenarioChanges** slot) {
  if (!slot || !*slot) return;
  PendingScenarioChanges* q = *slot;
  for (ScenVector w : kAll) arrayset_free(env, &pending_set(q, w));
  marray_free(env, q->Touched);
  // Frees the pointer array only; the name strings lie in the model data's arena.
  marray_free(env, q->Names);
  marray_free(env, q);
  *slot = nullptr;
}

void scenarios_free_data(SolverEnv* env, ModelData* d) {
  for (ScenVector w : kAll) arrayset_free(env, &model_set(d, w));
  marray_free(env, d->ScenName);
  d->NumScenarios = 0;
  // ScenCap 0 is what makes the next scenarios_apply_pending create the sets again instead of
  // resizing them.
  d->ScenCap = 0;
}

// -1 means that nothing is queued, while 0 is a queued removal of all scenarios.
int scenarios_pending_count(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  return p && p->Scenarios ? p->Scenarios->Count : -1;
}

int scenarios_set_scennlb(SolverModel* model, int first, int count, const int* list, const double* v) {
  return set_vector(model, kScenLB, first, count, list, v);
}
int scenarios_set_scennub(SolverModel* model, int first, int count, const int* list, const double* v) {
  return set_vector(model, kScenUB, first, count, list, v);
}
int scenarios_set_scennobj(SolverModel* model, int first, int count, const int* list, const double* v) {
  return set_vector(model, kScenObj, first, count, list, v);
}
int scenarios_set_scennrhs(SolverModel* model, int first, int count, const int* list, const double* v) {
  return set_vector(model, kScenRhs, first, count, list, v);
}

int scenarios_set_scennname(SolverModel* model, const char* name) {
  ModelData* d = model->Data;
  // Without a name arena the name is dropped and the call still succeeds.
  if (!d->NameArena) return 0;
  // Checked before the batch is opened, so a rejected name leaves earlier queued changes alone.
  if (int rc = lpchg_check_name_length(model->Env, name); rc != 0) return rc;
  if (int rc = scenarios_begin_changes(model, -1); rc != 0) return fail(model, rc);
  PendingScenarioChanges* q = model->Pending->Scenarios;
  const int k = mparam_scenario_number(model->Env);
  char* copy = lpchg_arena_copy_name(model->Env, d->NameArena, name);
  if (!copy) return fail(model, kOOM);
  q->Touched[k] = 1;
  q->Names[k] = copy;
  return 0;
}

int scenarios_set_numscenarios(SolverModel* model, int n) {
  if (n < 0) {
    log_printf(model->Env, "Warning: Setting attribute NumScenarios to a negative number, ignored\n");
    return 0;
  }
  if (n > kCountLimit) {
    log_printf(model->Env, "Warning: Setting attribute NumScenarios to a too big number %d, ignore\n", n);
    return 0;
  }
  if (int rc = scenarios_begin_changes(model, n); rc != 0) return rc;
  PendingScenarioChanges* q = model->Pending->Scenarios;
  // A record just made or enlarged for n already has this count.
  if (q->Count == n) return 0;
  for (ScenVector w : kAll)
    if (arrayset_resize_rows(model->Env, pending_set(q, w), n) != 0) return kOOM;
  // Cap keeps its size, so the slots of dropped scenarios must be cleared. Otherwise going from 5
  // to 2 and then to 4 within one batch would bring back the queued names of scenarios 2 and 3.
  for (int k = n; k < q->Count; ++k) {
    q->Touched[k] = 0;
    q->Names[k] = nullptr;
  }
  q->Count = n;
  return 0;
}

int scenarios_apply_pending(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  PendingScenarioChanges* q = p->Scenarios;
  if (!q) return 0;
  // Every exit from here on frees the record, failures included, so a queued change is applied at
  // most once.
  const auto done = [&](int code) {
    scenarios_free_pending(env, &p->Scenarios);
    return code;
  };
  const int c = q->Count, c0 = d->NumScenarios;
  // A queued count of 0 removes all scenario data, and values queued earlier in the batch go with
  // it.
  if (c == 0) {
    scenarios_free_data(env, d);
    return done(0);
  }
  if (d->ScenCap == 0) {
    bool ok = marray_make(env, d->ScenName, c, static_cast<char*>(nullptr));
    for (ScenVector w : kAll)
      ok = ok && arrayset_create(env, &model_set(d, w), w == kScenRhs ? d->RowCap : d->ColCap, c, kScenBase) == 0;
    if (!ok) {
      scenarios_free_data(env, d);
      return done(kOOM);
    }
    d->ScenCap = c;
  } else if (c != c0) {
    for (ScenVector w : kAll)
      if (arrayset_resize_rows(env, model_set(d, w), c) != 0) return done(kOOM);
    // The name array only grows; ScenCap is its length and may exceed NumScenarios.
    if (d->ScenCap < c) {
      if (!marray_resize(env, d->ScenName, d->ScenCap, c, static_cast<char*>(nullptr))) return done(kOOM);
      d->ScenCap = c;
    }
    // Without this, shrinking from 5 to 3 and later growing to 4 would show the old name of
    // scenario 3 again.
    for (int k = c; k < c0; ++k) d->ScenName[k] = nullptr;
  }
  d->NumScenarios = c;
  for (int k = 0; k < c; ++k) {
    if (!q->Touched[k]) continue;
    for (ScenVector w : kAll) {
      int len = 0;
      int* ind = nullptr;
      double* val = nullptr;
      // The row arrives as len index and value pairs. Each value is written as it stands, so a
      // queued 1e101 puts its element back to the base value.
      if (int rc = arrayset_get_row(env, pending_set(q, w), k, &len, &ind, &val); rc != 0) return done(rc);
      if (len == 0) continue;
      ArraySet* set = model_set(d, w);
      double* row = nullptr;
      if (int rc = arrayset_checkout_row(env, set, k, 1, &row); rc != 0) return done(rc);
      // The record can be wider than the model's vectors; indices past the set's width are left
      // out.
      for (int t = 0; t < len; ++t)
        if (ind[t] < set->width) row[ind[t]] = val[t];
      arrayset_release_row(set, &row);
      model->UpdateWork += len;
    }
    if (q->Names[k]) d->ScenName[k] = q->Names[k];
  }
  return done(0);
}

// NumVars is taken as the number of survivors, so it must already be the count after the deletion.
int scenarios_compact_columns(SolverModel* model, const int* map, int old_count) {
  ModelData* d = model->Data;
  for (ArraySet* set : {d->ScenLB, d->ScenUB, d->ScenObj})
    if (int rc = compact(model, set, map, old_count, d->NumVars); rc != 0) return rc;
  return 0;
}

int scenarios_compact_rows(SolverModel* model, const int* map, int old_count) {
  return compact(model, model->Data->ScenRHS, map, old_count, model->Data->NumConstrs);
}

int scenarios_get_vector(SolverModel* model, ScenVector which, int start, int count, const int* list,
                         double* out) {
  ModelData* d = model->Data;
  if (count < 0) {
    start = 0;
    count = which == kScenRhs ? d->NumConstrs : d->NumVars;
    list = nullptr;
  }
  ArraySet* set = model_set(d, which);
  // No scenario data was ever applied or it was freed: each element reads as the base marker
  // 1e101.
  if (!set) {
    for (int i = 0; i < count; ++i) out[i] = kScenBase;
    return 0;
  }
  double* row = nullptr;
  // The fourth argument is 0 for this read, where the writers above pass 1.
  if (int rc = arrayset_checkout_row(model->Env, set, mparam_scenario_number(model->Env), 0, &row); rc != 0)
    return rc;
  // Indices are not checked here, unlike in set_vector; the caller must pass valid ones.
  for (int i = 0; i < count; ++i) out[i] = row[list ? list[i] : start + i];
  arrayset_release_row(set, &row);
  return 0;
}

int scenarios_set_marker(SolverModel* model, int first, int count) {
  // The old pair goes first, so a failed allocation leaves a null pointer, which scenarios_marker
  // reads as no marker.
  malloc_free(model->Env, model->ExtraInts);
  model->ExtraInts = static_cast<int*>(malloc_alloc(model->Env, 2 * sizeof(int)));
  if (!model->ExtraInts) return QRX_ERROR_OUT_OF_MEMORY;
  model->ExtraInts[0] = first;
  model->ExtraInts[1] = count;
  return 0;
}

int scenarios_marker(const SolverModel* model, int* first) {
  const int* mark = model->ExtraInts;
  if (first) *first = mark ? mark[0] : -1;
  return mark ? mark[1] : 0;
}

SolverModel* scenarios_result_model(SolverModel* model) {
  if (model->ScenarioModel) return model->ScenarioModel;
  if (scenarios_marker(model, nullptr) > 0) return model;
  return nullptr;
}

int scenarios_check_result(SolverModel* model) {
  const SolverModel* r = scenarios_result_model(model);
  if (!r) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const int k = param_int<kRowScenarioNumber>(model->Env);
  // The range comes from the marker of the result model, not from this model's NumScenarios.
  if (k < 0 || k >= scenarios_marker(r, nullptr)) return QRX_ERROR_INVALID_ARGUMENT;
  return 0;
}

int scenarios_get_scennx(SolverModel* model, int first, int count, const int* list, double* out) {
  if (int rc = scenarios_check_result(model); rc != 0) return rc;
  const int k = param_int<kRowScenarioNumber>(model->Env);
  const SavedSolutionStore* st = model->Saved;
  // The vectors are kept in this model's own store, even when the marker belongs to the extended
  // model. A scenario can pass the check above and still have no solution.
  if (!st || k >= st->ScenCount || !st->ScenVectors[k]) return QRX_ERROR_DATA_NOT_AVAILABLE;
  if (count < 0) {
    first = 0;
    count = model->Data->NumVars;
    list = nullptr;
  }
  for (int i = 0; i < count; ++i) out[i] = st->ScenVectors[k][list ? list[i] : first + i];
  return 0;
}

int scenarios_get_scennobjval(SolverModel* model, double* value) {
  *value = kNotAvailable;
  if (int rc = scenarios_check_result(model); rc != 0) return rc;
  const int k = param_int<kRowScenarioNumber>(model->Env);
  const SavedSolutionStore* st = model->Saved;
  // A missing solution is no error here, unlike in scenarios_get_scennx: the objective reads as
  // 1e100 times the sense.
  const double v = st && k < st->ScenCount ? st->ScenObjs[k] : kNoScenarioValue;
  *value = model->Data->ObjSense * v;
  return 0;
}
