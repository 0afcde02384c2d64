// Several objectives: writes queue into PendingObjChanges (opened by the first
// write of a batch), the update applies the record in one step, reads see only
// applied values. Objective 0 and the model's objective are one objective: the
// update keeps row 0 / constant 0 (user's sign) and Obj / ObjCon (minimisation
// terms, ObjCon with the piecewise-linear constant) equal.
#include "model/multiobj.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/savedsols.h"
#include "model/attrhooks.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/querycb.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
// Written values are clamped to this bound, and the update takes a scalar only if it is <= the
// bound. The unchanged marker must therefore stay outside the range.
constexpr double kValueLimit = 1e100;
// Plays the same part for priorities and also caps NumObj. It fits in a 32-bit int and leaves room
// above it for the unchanged marker.
constexpr int kPriorityLimit = 2000000000;

// Defaults of a new objective.
constexpr double kDefWeight = 1.0;
constexpr double kDefRelTol = 0.0;
constexpr double kDefAbsTol = 1e-6;

// The width a set grows to for `need` columns.
int widened(int old_width, int need) { return 1.2 * old_width > 2e9 ? 2000000000 : need; }

// T is deduced from both arr and fill, so the two must agree exactly. That is why callers cast
// nullptr to char* for the name arrays.
template <class T>
bool grow(SolverEnv* env, T*& arr, int old_n, int n, T fill) {
  return marray_resize(env, arr, old_n, n, fill);
}

// The stored objective constant in the user's sign, without the piecewise-linear part.
double user_objcon(const ModelData* d) { return d->ObjSense * (d->ObjCon - d->PWLObjShift); }

// Writes values at positions (list, or first + i; count < 0: all n columns) of a dense row.
void write_values(double* row, int width, int first, int count, const int* list, const double* v, int n) {
  if (count < 0) {
    first = 0;
    count = n;
    list = nullptr;
  }
  for (int i = 0; i < count; ++i) {
    const int j = list ? list[i] : first + i;
    // Positions outside the row are skipped without an error, and large values are cut to the
    // limit, so 1e150 is stored as 1e100.
    if (j >= 0 && j < width) row[j] = std::clamp(v[i], -kValueLimit, kValueLimit);
  }
}

// Failed attribute writes leave through here: the model's pending changes are reset before the
// code is returned, so the batch does not go on after a half-made write.
int fail(SolverModel* model, int rc) {
  model_reset_pending_changes(model);
  return rc;
}

// Sets the scalars to the unchanged markers on the first write to objective k in a batch. Later
// calls return at once, which keeps values written earlier in the batch. The reset also matters
// after a shrink, since multiobj_set_numobj leaves old numbers in dropped slots. Names are not
// reset here.
void touch(PendingObjChanges* q, int k) {
  if (q->Touched[k]) return;
  q->Con[k] = q->Weight[k] = q->RelTol[k] = q->AbsTol[k] = kObjNUnchanged;
  q->Priority[k] = kObjNPriorityUnchanged;
  q->Touched[k] = 1;
}

// Opens the record and touches objective ObjNumber; its index in *k.
int open_current(SolverModel* model, int* k) {
  if (int rc = multiobj_begin_changes(model, -1); rc != 0) return rc;
  *k = mparam_obj_number(model->Env);
  // Objs is read only after the begin call, which may have just allocated the record or moved its
  // arrays.
  touch(model->Pending->Objs, *k);
  return 0;
}

// The member pointer chooses which per-objective array receives the value, so the scalar setters
// share one open, touch and store sequence.
template <class T>
int set_field(SolverModel* model, T* PendingObjChanges::*field, T value) {
  int k = 0;
  if (int rc = open_current(model, &k); rc != 0) return fail(model, rc);
  (model->Pending->Objs->*field)[k] = value;
  return 0;
}

// Arrays of the model data for `cap` objectives; entries from `from` on get the defaults.
bool grow_data(SolverEnv* env, ModelData* d, int from, int cap) {
  // The current length is ObjNCap, not NumObj, because arrays keep their size when objectives are
  // removed. Callers raise ObjNCap only after this function succeeds.
  const int old = d->ObjNCap;
  return grow(env, d->ObjNCon, old, cap, 0.0) && grow(env, d->ObjNWeight, old, cap, kDefWeight) &&
         grow(env, d->ObjNPriority, old, cap, 0) && grow(env, d->ObjNRelTol, old, cap, kDefRelTol) &&
         grow(env, d->ObjNAbsTol, old, cap, kDefAbsTol) &&
         grow(env, d->ObjNName, old, cap, static_cast<char*>(nullptr)) && from >= 0;
}

// Growth fills only new memory, so slots reused within the capacity need this too. Going from 3
// objectives to 1 and back to 3 allocates nothing, and slots 1 and 2 would otherwise keep their
// old weights and tolerances.
void set_defaults(ModelData* d, int from, int to) {
  for (int k = from; k < to; ++k) {
    d->ObjNCon[k] = 0.0;
    d->ObjNWeight[k] = kDefWeight;
    d->ObjNPriority[k] = 0;
    d->ObjNRelTol[k] = kDefRelTol;
    d->ObjNAbsTol[k] = kDefAbsTol;
    d->ObjNName[k] = nullptr;
  }
}

// Row 0 := sense * Obj over the variables.
int row0_from_obj(SolverModel* model) {
  ModelData* d = model->Data;
  double* row = nullptr;
  // The fourth argument is 1 where this file writes to the row and 0 where it only reads it; each
  // checkout is paired with a release.
  if (int rc = arrayset_checkout_row(model->Env, d->ObjN, 0, 1, &row); rc != 0) return rc;
  for (int j = 0; j < d->NumVars; ++j) row[j] = d->ObjSense * d->Obj[j];
  arrayset_release_row(d->ObjN, &row);
  model->UpdateWork += d->NumVars;
  return 0;
}

}  // namespace

// Makes sure a pending record exists with room for count objectives and for the pending number of
// variables; a negative count means the applied NumObj. It never lowers the count of an open
// record, which is left to multiobj_set_numobj.
int multiobj_begin_changes(SolverModel* model, int count) {
  SolverEnv* env = model->Env;
  // Has to come first, because model->Pending and its VarCount are read right after it.
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (count < 0) count = model->Data->NumObj;
  const int width = p->VarCount;
  PendingObjChanges* q = p->Objs;
  if (!q) {
    if (!marray_make(env, q, 1, PendingObjChanges{})) return kOOM;
    p->Objs = q;
    // At least one slot is allocated even for zero objectives, while Cap is still set to 0. The
    // growth branch therefore takes max(Cap, 1) as the real old length.
    const int c = std::max(count, 1);
    if (arrayset_create(env, &q->Rows, width, count, kObjNUnchanged) != 0 || !marray_make(env, q->Touched, c, 0) ||
        !marray_make(env, q->Con, c, kObjNUnchanged) || !marray_make(env, q->Weight, c, kObjNUnchanged) ||
        !marray_make(env, q->Priority, c, kObjNPriorityUnchanged) ||
        !marray_make(env, q->RelTol, c, kObjNUnchanged) || !marray_make(env, q->AbsTol, c, kObjNUnchanged) ||
        !marray_make(env, q->Names, c, static_cast<char*>(nullptr))) {
      // The record was hung on p->Objs before its arrays were made, so this one call undoes a
      // partial allocation and clears the pointer.
      multiobj_free_pending(env, &p->Objs);
      return kOOM;
    }
    q->Count = q->Cap = count;
    q->Width = width;
  } else if (q->Cap < count) {
    const int old = std::max(q->Cap, 1);
    if (arrayset_resize_rows(env, q->Rows, count) != 0 || !grow(env, q->Touched, old, count, 0) ||
        !grow(env, q->Con, old, count, kObjNUnchanged) || !grow(env, q->Weight, old, count, kObjNUnchanged) ||
        !grow(env, q->Priority, old, count, kObjNPriorityUnchanged) ||
        !grow(env, q->RelTol, old, count, kObjNUnchanged) || !grow(env, q->AbsTol, old, count, kObjNUnchanged) ||
        !grow(env, q->Names, old, count, static_cast<char*>(nullptr)))
      return kOOM;
    // Entries between the old count and the old capacity were cleared when the count fell.
    q->Count = q->Cap = count;
  }
  // Variables added after the record was opened raise VarCount, so the rows must widen before a
  // write can reach the new positions. Width changes only once the resize has succeeded.
  if (q->Count > 0 && q->Width < width) {
    const int w = widened(q->Width, width);
    if (arrayset_resize_width(env, q->Rows, w) != 0) return kOOM;
    q->Width = w;
  }
  return 0;
}

// Clears the caller's pointer as well, so a second call on the same slot does nothing.
void multiobj_free_pending(SolverEnv* env, PendingObjChanges** slot) {
  if (!slot || !*slot) return;
  PendingObjChanges* q = *slot;
  arrayset_free(env, &q->Rows);
  marray_free(env, q->Touched);
  marray_free(env, q->Con);
  marray_free(env, q->Weight);
  marray_free(env, q->Priority);
  marray_free(env, q->RelTol);
  marray_free(env, q->AbsTol);
  marray_free(env, q->Names);   // the strings belong to the name arena
  marray_free(env, q);
  *slot = nullptr;
}

void multiobj_free_data(SolverEnv* env, ModelData* d) {
  arrayset_free(env, &d->ObjN);
  marray_free(env, d->ObjNCon);
  marray_free(env, d->ObjNWeight);
  marray_free(env, d->ObjNPriority);
  marray_free(env, d->ObjNRelTol);
  marray_free(env, d->ObjNAbsTol);
  marray_free(env, d->ObjNName);
  d->NumObj = 0;
  // A zero capacity is what makes the next multiobj_apply_pending create the arrays afresh instead
  // of resizing them.
  d->ObjNCap = 0;
}

int multiobj_is_multiobj(const SolverModel* model) { return model->Data->MultiObj ? 1 : 0; }

// Returns -1 when no record is open, which differs from 0, a pending request to remove all
// objectives.
int multiobj_pending_count(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  return p && p->Objs ? p->Objs->Count : -1;
}

// ---------------------------------------------------------------- writes

int multiobj_set_objn(SolverModel* model, int first, int count, const int* list, const double* v) {
  int k = 0;
  if (int rc = open_current(model, &k); rc != 0) return fail(model, rc);
  PendingObjChanges* q = model->Pending->Objs;
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(model->Env, q->Rows, k, 1, &row); rc != 0) return fail(model, rc);
  // Positions not written keep the unchanged marker, so the update merges this row into the
  // applied one. A negative count covers the applied variables only, while explicit positions may
  // go up to Width - 1: with 4 applied variables and width 6, a list can also reach 4 and 5.
  write_values(row, q->Width, first, count, list, v, model->Data->NumVars);
  arrayset_release_row(q->Rows, &row);
  return 0;
}

int multiobj_set_objncon(SolverModel* model, double v) {
  return set_field(model, &PendingObjChanges::Con, std::clamp(v, -kValueLimit, kValueLimit));
}
int multiobj_set_objnweight(SolverModel* model, double v) {
  return set_field(model, &PendingObjChanges::Weight, std::clamp(v, -kValueLimit, kValueLimit));
}
int multiobj_set_objnreltol(SolverModel* model, double v) {
  return set_field(model, &PendingObjChanges::RelTol, std::clamp(v, -kValueLimit, kValueLimit));
}
int multiobj_set_objnabstol(SolverModel* model, double v) {
  return set_field(model, &PendingObjChanges::AbsTol, std::clamp(v, -kValueLimit, kValueLimit));
}
int multiobj_set_objnpriority(SolverModel* model, int v) {
  return set_field(model, &PendingObjChanges::Priority, std::clamp(v, -kPriorityLimit, kPriorityLimit));
}

int multiobj_set_objnname(SolverModel* model, const char* name) {
  ModelData* d = model->Data;
  if (!d->NameArena) return 0;
  // Checked before the record is opened, so a rejected name returns directly and leaves the
  // pending batch as it was.
  if (int rc = lpchg_check_name_length(model->Env, name); rc != 0) return rc;
  int k = 0;
  if (int rc = open_current(model, &k); rc != 0) return fail(model, rc);
  char* copy = lpchg_arena_copy_name(model->Env, d->NameArena, name);
  if (!copy) return fail(model, kOOM);
  model->Pending->Objs->Names[k] = copy;
  return 0;
}

int multiobj_set_numobj(SolverModel* model, int n) {
  if (n < 0) {
    log_printf(model->Env, "Setting attribute NumObj to a negative number, ignored\n");
    return 0;
  }
  if (n > kPriorityLimit) {
    log_printf(model->Env, "Setting attribute NumObj to a too big number %d, ignore\n", n);
    return 0;
  }
  if (int rc = multiobj_begin_changes(model, n); rc != 0) return rc;
  PendingObjChanges* q = model->Pending->Objs;
  // A record just created or enlarged by the call above already has this count; only an open
  // record with enough capacity and another count goes on.
  if (q->Count == n) return 0;
  if (arrayset_resize_rows(model->Env, q->Rows, n) != 0) return kOOM;
  // Dropped slots must lose their mark and name here, since touch() later resets the numbers but
  // not the name. Going from 5 to 2 clears slots 2, 3 and 4, and Cap stays 5.
  for (int k = n; k < q->Count; ++k) {
    q->Touched[k] = 0;
    q->Names[k] = nullptr;
  }
  q->Count = n;
  return 0;
}

// ---------------------------------------------------------------- update

int multiobj_sync_first(SolverModel* model, bool obj_changed, bool con_changed) {
  ModelData* d = model->Data;
  if (d->NumObj < 1 || !d->ObjN) return 0;
  // Runs opposite to the end of multiobj_apply_pending, copying the model's constant into
  // objective 0. With sense -1, ObjCon 7 and PWLObjShift 2, the user's constant is -1 * (7 - 2) =
  // -5.
  if (con_changed) d->ObjNCon[0] = user_objcon(d);
  return obj_changed ? row0_from_obj(model) : 0;
}

// Fits the stored arrays to the pending count, seeds objective 0 if there were none before, merges
// touched entries, then copies objective 0 back to Obj and ObjCon. Once a record is found, each
// exit goes through done(), which frees it even on failure.
int multiobj_apply_pending(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  PendingObjChanges* q = p->Objs;
  if (!q) return 0;
  const int c = q->Count, c0 = d->NumObj, n = d->NumVars;
  const double s = d->ObjSense;
  int rc = 0;
  const auto done = [&](int code) {
    multiobj_free_pending(env, &p->Objs);
    return code;
  };
  if (c == 0) {
    // No objectives left: the model keeps a zero objective.
    multiobj_free_data(env, d);
    for (int j = 0; j < n; ++j) d->Obj[j] = 0.0;
    // Leaving just the piecewise-linear part makes the constant seen by the user 0.
    d->ObjCon = d->PWLObjShift;
    d->MultiObj = 0;
    model->UpdateWork += n;
    return done(0);
  }
  if (d->ObjNCap == 0) {
    if (arrayset_create(env, &d->ObjN, d->ColCap, c, 0.0) != 0 || !grow_data(env, d, 0, c)) {
      multiobj_free_data(env, d);
      return done(kOOM);
    }
    d->ObjNCap = c;
    set_defaults(d, 0, c);
  } else if (c0 < c) {
    if (arrayset_resize_rows(env, d->ObjN, c) != 0) return done(kOOM);
    if (d->ObjNCap < c) {
      if (!grow_data(env, d, c0, c)) return done(kOOM);
      d->ObjNCap = c;
    }
    set_defaults(d, c0, c);
  } else if (c < c0) {
    if (arrayset_resize_rows(env, d->ObjN, c) != 0) return done(kOOM);
    for (int k = c; k < c0; ++k) d->ObjNName[k] = nullptr;
  }
  d->NumObj = c;
  // Seeding must come before the merge, so that a partial write to objective 0 keeps the model's
  // other coefficients. With Obj {1, 2}, sense 1 and a pending 5 at position 1, row 0 ends as {1,
  // 5}.
  if (c0 == 0) {
    // Objective 0 takes the model's objective, in the user's sign.
    if ((rc = row0_from_obj(model)) != 0) return done(rc);
    d->ObjNCon[0] = user_objcon(d);
  }
  for (int k = 0; k < c; ++k) {
    if (!q->Touched[k]) continue;
    int len = 0;
    int* ind = nullptr;
    double* val = nullptr;
    if ((rc = arrayset_get_row(env, q->Rows, k, &len, &ind, &val)) != 0) return done(rc);
    if (len > 0) {
      double* row = nullptr;
      if ((rc = arrayset_checkout_row(env, d->ObjN, k, 1, &row)) != 0) return done(rc);
      // Skips entries still holding the unchanged marker and positions at or beyond ColCap, the
      // width the applied rows were created with.
      for (int t = 0; t < len; ++t)
        if (val[t] != kObjNUnchanged && ind[t] < d->ColCap) row[ind[t]] = val[t];
      arrayset_release_row(d->ObjN, &row);
    }
    if (q->Names[k]) d->ObjNName[k] = q->Names[k];
    // An unwritten scalar holds a marker above the limit, fails the test and leaves the applied
    // value alone; the same holds for the tests below.
    if (q->Weight[k] <= kValueLimit) d->ObjNWeight[k] = q->Weight[k];
    if (q->RelTol[k] <= kValueLimit) d->ObjNRelTol[k] = q->RelTol[k];
    if (q->AbsTol[k] <= kValueLimit) d->ObjNAbsTol[k] = q->AbsTol[k];
    if (q->Con[k] <= kValueLimit) d->ObjNCon[k] = q->Con[k];
    if (q->Priority[k] <= kPriorityLimit) d->ObjNPriority[k] = q->Priority[k];
  }
  if (q->Touched[0]) {
    // The model's objective follows objective 0; a piecewise-linear term keeps the
    // place of its variable's coefficient.
    double* row = nullptr;
    if ((rc = arrayset_checkout_row(env, d->ObjN, 0, 0, &row)) != 0) return done(rc);
    for (int j = 0; j < n; ++j)
      if (!d->PWLCount || d->PWLCount[j] == 0) d->Obj[j] = s * row[j];
    arrayset_release_row(d->ObjN, &row);
    // Inverse of user_objcon: with sense -1, constant -5 and shift 2 this gives 5 + 2 = 7.
    d->ObjCon = s * d->ObjNCon[0] + d->PWLObjShift;
  }
  d->MultiObj = 1;
  model->UpdateWork += (c + 1.0) * n + 30;
  return done(0);
}

// Here map gives each old column its new index, or a negative value if it is deleted. Rows are
// packed in place from low to high, so kept columns must hold their order and never move up.
// NumVars must already be the reduced count: with map {0, -1, 1}, {5, 6, 7} becomes {5, 7, 7}, and
// the tail from 2 to 3 goes back to the default.
int multiobj_compact_columns(SolverModel* model, const int* map, int old_count) {
  ModelData* d = model->Data;
  if (!d->ObjN) return 0;
  for (int k = 0; k < d->NumObj; ++k) {
    double* row = nullptr;
    if (int rc = arrayset_checkout_row(model->Env, d->ObjN, k, 1, &row); rc != 0) return rc;
    for (int j = 0; j < old_count; ++j)
      if (map[j] >= 0) row[map[j]] = row[j];
    arrayset_fill_default(d->ObjN, k, row, d->NumVars, old_count);
    arrayset_release_row(d->ObjN, &row);
  }
  model->UpdateWork += static_cast<double>(d->NumObj) * old_count;
  return 0;
}

// ---------------------------------------------------------------- reads

int multiobj_get_objn(SolverModel* model, int start, int count, const int* list, double* out) {
  ModelData* d = model->Data;
  const int k = mparam_obj_number(model->Env);
  if (count < 0) {
    start = 0;
    count = d->NumVars;
    list = nullptr;
  }
  // Before the first update that creates objectives there is no matrix, so the answer is zeros and
  // not the model's own coefficients.
  if (!d->ObjN) {
    for (int i = 0; i < count; ++i) out[i] = 0.0;
    return 0;
  }
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(model->Env, d->ObjN, k, 0, &row); rc != 0) return rc;
  for (int i = 0; i < count; ++i) out[i] = row[list ? list[i] : start + i];
  arrayset_release_row(d->ObjN, &row);
  return 0;
}

namespace {

// Records the message on the environment and returns the matching code, so callers can report and
// leave in one statement.
int no_solution(SolverModel* model, const char* text) {
  errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "%s", text);
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

// Solution SolutionNumber of the model's solution record: its list, else (number 0)
// its vector or the primal vector an LP solve kept.
int pool_values(SolverModel* model, const double** x) {
  const int number = param_int<param_row("SolutionNumber")>(model->Env);
  const SavedSolutionStore* st = model->Saved;
  // The pointer handed back refers to the model's own storage, so callers only read it and do not
  // free it.
  if (st && number >= 0 && number < st->Count && st->Vectors[number]) {
    *x = st->Vectors[number];
    return 0;
  }
  if (number == 0 && st && st->X) {
    *x = st->X;
    return 0;
  }
  if (number != 0 || !model->Stats || !model->Stats->X) return no_solution(model, "No solution available");
  *x = model->Stats->X;
  return 0;
}

}  // namespace

// The output is set to the unchanged marker first and keeps it on every error return.
int multiobj_objn_val(SolverModel* model, double* value) {
  *value = kObjNUnchanged;
  ModelData* d = model->Data;
  if (!model->Saved) return no_solution(model, "No solution available");
  const int k = mparam_obj_number(model->Env);
  if (k >= d->NumObj) return no_solution(model, "Out of range for parameter value of ObjNumber");
  const double* x = nullptr;
  if (int rc = pool_values(model, &x); rc != 0) return rc;
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(model->Env, d->ObjN, k, 0, &row); rc != 0) return rc;
  double v = d->ObjNCon[k];
  // Starts from the constant and adds each product with a single rounding. Row values are already
  // in the user's sign, so no sense factor follows: constant 1, x {2, 3} and row {4, 5} give 24.
  for (int j = 0; j < d->NumVars; ++j) v = std::fma(x[j], row[j], v);
  arrayset_release_row(d->ObjN, &row);
  *value = v;
  return 0;
}

int multiobj_pool_obj_val(SolverModel* model, double* value) {
  *value = kObjNUnchanged;
  ModelData* d = model->Data;
  if (!model->Saved) return no_solution(model, "No solution available");
  if (const SavedSolutionStore* st = model->Saved; st->Count > 0) {
    // The saved list keeps objectives in minimisation form.
    const int k = param_int<param_row("SolutionNumber")>(model->Env);
    if (k < 0 || k >= st->Count) return no_solution(model, "No solution available");
    *value = d->ObjSense * st->Objs[k];
    return 0;
  }
  // The saved list is empty at this point, so only SolutionNumber 0 can yield a vector.
  const double* x = nullptr;
  if (int rc = pool_values(model, &x); rc != 0) return rc;
  // Sums in minimisation form, with ObjCon bringing the piecewise-linear constant, and turns the
  // sign at the end. Sense -1, ObjCon 7, Obj {-2} and x {3} give 1, reported as -1.
  double v = d->ObjCon;
  for (int j = 0; j < d->NumVars; ++j) v += d->Obj[j] * x[j];
  *value = d->ObjSense * v;
  return 0;
}
