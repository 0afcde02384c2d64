// Changes to existing general constraints (deletion, names, function options, IIS
// force values) queued beside the new ones, the update step that applies them,
// and the renumbering of variables inside general constraints.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/attrhooks.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

// Opens the batch and gives the change record with its zeroed flag array.
int changes_with_flags(SolverModel* model, GenConstrChanges** out) {
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (!p->GenConstrs)
    if (int rc = genconstrs_new_changes(env, &p->GenConstrs); rc != 0) return rc;
  GenConstrChanges* c = p->GenConstrs;
  // FlagLen is fixed when the flags are first made, and the other per-constraint arrays take the
  // same length. Indices in this batch therefore refer to the constraints as they stood then, not
  // to queued ones.
  if (!c->Flags) {
    c->FlagLen = model->Data->NumGenConstrs;
    if (!marray_make(env, c->Flags, c->FlagLen, 0)) return kOOM;
  }
  *out = c;
  return 0;
}

// Makes the array on first use and leaves an existing one alone, so values queued earlier in the
// batch survive. False means out of memory.
template <class T>
bool value_array(SolverEnv* env, T*& arr, int n, T fill) {
  return arr || marray_make(env, arr, n, fill);
}

// Records the message and returns the code, so the callbacks can fail in one statement.
int index_error(SolverModel* model, int j) {
  errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1, "Index %d out of range for general constraint", j);
  return QRX_ERROR_INDEX_OUT_OF_RANGE;
}

// Calls f(k, j), where k is the position in the caller's value array and j the constraint index. A
// negative count covers all constraints and ignores start and list, so the value array needs one
// entry per constraint. It stops at the first failure; entries handled before it stay queued
// unless the caller resets the batch.
template <class F>
int each(SolverModel* model, int start, int count, const int* list, F&& f) {
  if (count < 0) {
    start = 0;
    count = model->Data->NumGenConstrs;
    list = nullptr;
  }
  for (int k = 0; k < count; ++k)
    if (int rc = f(k, list ? list[k] : start + k); rc != 0) return rc;
  return 0;
}

// The x variable's bounds in the caller's terms.
void user_bounds(const ModelData* d, int j, double* lb, double* ub) {
  double l = d->Lb[j], u = d->Ub[j];
  // A negated column swaps its bounds as well as their signs: stored bounds -3 and infinity become
  // minus infinity and 3. The old lower bound must be saved first, because l is overwritten before
  // u is computed.
  if (d->NegatedCols == 1 && d->InfFlags && d->InfFlags[j] == kInfLower) {
    const double t = l;
    l = -u;
    u = -t;
  }
  // Scaling comes after the swap, so both results are in the caller's units; a scale of 2 turns
  // the upper bound 3 into 6.
  if (d->ColScale) {
    l *= d->ColScale[j];
    u *= d->ColScale[j];
  }
  *lb = l;
  *ub = u;
}

// Checks a new record against the model it joins: PWL ends against the x bounds,
// logarithms and powers against a negative x.
int check_against_bounds(SolverModel* model, const GenConstrRecord* r) {
  // Reads bounds from the model's data by Var1, so variables added in the same batch must already
  // be in place there when the update reaches this point.
  SolverEnv* env = model->Env;
  if (r->Type == kGenPwl) {
    double lb, ub;
    user_bounds(model->Data, r->Var1, &lb, &ub);
    const int code = genconstrs_check_pwl_points(r->Count, r->Val, r->ValY, lb, ub);
    if (code == 0) return 0;
    // The remaining problems do not depend on the bounds and were already refused by check_pwl
    // when the record was built, which leaves 4 and 5 to report.
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "%s", genconstrs_pwl_problem_text(code == 4 ? 4 : 5));
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (r->Type == kGenLog || r->Type == kGenLogA || r->Type == kGenPow) {
    double lb, ub;
    user_bounds(model->Data, r->Var1, &lb, &ub);
    // The tolerance accepts a lower bound that is below zero only by rounding. The argument x is
    // Var1 for these types.
    if (lb < -1e-10) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "lower bound of x variable is less than zero for %s function",
                    genconstrs_type_name(r->Type));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  return 0;
}

// Takes over the queued string and nulls its slot, so clearing the changes later does not free a
// name the record now uses. Hidden names stay hidden: Name is set only if it was set before.
void replace_name(SolverEnv* env, GenConstrRecord* r, char*& queued) {
  const bool shown = r->Name != nullptr;
  marray_free(env, r->StoredName);
  r->StoredName = queued;
  queued = nullptr;
  r->Name = shown ? r->StoredName : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- queuing

int genconstrs_mark_deletions(SolverModel* model, int count, const int* ind) {
  // Only -1 asks for all constraints; 0 and other negative counts do nothing and do not open the
  // batch.
  if (count == 0 || count < -1) return 0;
  GenConstrChanges* c = nullptr;
  if (int rc = changes_with_flags(model, &c); rc != 0) return rc;
  const int n = std::min(model->Data->NumGenConstrs, c->FlagLen);
  if (count == -1) {
    // Assignment, not a bitwise or, so earlier changes to these constraints are dropped.
    for (int k = 0; k < n; ++k) c->Flags[k] = kGenDelete;
    return 0;
  }
  for (int k = 0; k < count; ++k) {
    // The deletion call records its own failure text for an index outside.
    if (ind[k] < 0 || ind[k] >= n) return QRX_ERROR_INDEX_OUT_OF_RANGE;
    // A deleted constraint keeps no other change.
    c->Flags[ind[k]] = kGenDelete;
  }
  return 0;
}

int genconstrs_set_names(SolverModel* model, int start, int count, const int* list, char* const* names) {
  SolverEnv* env = model->Env;
  // Tested before the batch is opened, so ignored names leave no pending changes behind.
  if (mparam_ignore_names(env) || count == 0) return 0;
  GenConstrChanges* c = nullptr;
  int rc = changes_with_flags(model, &c);
  if (rc == 0 && !value_array(env, c->Names, c->FlagLen, static_cast<char*>(nullptr))) rc = kOOM;
  if (rc == 0)
    rc = each(model, start, count, list, [&](int k, int j) -> int {
      if (j < 0 || j >= c->FlagLen) return index_error(model, j);
      char made[32];
      const char* name = names[k];
      // A null or empty entry restores the default name of that position, such as GC4 for
      // constraint 4.
      if (!name || !*name) {
        std::snprintf(made, sizeof made, "GC%d", j);
        name = made;
      }
      const std::size_t len = std::strlen(name);
      if (len > 255) {
        errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Name too long (maximum name length is %d characters)", 255);
        return QRX_ERROR_INVALID_ARGUMENT;
      }
      char* copy = nullptr;
      // The new copy is complete before the old one is freed, so running out of memory never
      // leaves a freed pointer in Names. Naming the same constraint twice in a batch keeps the
      // last name.
      if (!marray_make(env, copy, static_cast<std::int64_t>(len) + 1, '\0')) return kOOM;
      std::memcpy(copy, name, len + 1);
      marray_free(env, c->Names[j]);
      c->Names[j] = copy;
      c->Flags[j] |= kGenName;
      return 0;
    });
  // A failure partway resets the model's pending changes, so the names queued before the bad entry
  // are not applied alone.
  if (rc != 0) model_reset_pending_changes(model);
  return rc;
}

int genconstrs_set_func_option(SolverModel* model, int option, int start, int count, const int* list,
                               const void* v) {
  SolverEnv* env = model->Env;
  if (count == 0) return 0;
  GenConstrChanges* c = nullptr;
  if (int rc = changes_with_flags(model, &c); rc != 0) return rc;
  const int n = c->FlagLen;
  // Each value array is made when the first value of its kind is queued.
  const auto queue = [&](int opt, int j, double value) -> bool {
    // Stores the value before setting its bit. Only entries with their bit set are read later, so
    // the zeros that fill the rest of the array never reach a record.
    switch (opt) {
      case kOptFuncPieces:
        if (!value_array(env, c->FuncPieces, n, 0)) return false;
        c->FuncPieces[j] = static_cast<int>(value);
        c->Flags[j] |= kGenFuncPieces;
        return true;
      case kOptFuncPieceError:
        if (!value_array(env, c->FuncPieceError, n, 0.0)) return false;
        c->FuncPieceError[j] = value;
        c->Flags[j] |= kGenFuncPieceError;
        return true;
      case kOptFuncPieceLength:
        if (!value_array(env, c->FuncPieceLength, n, 0.0)) return false;
        c->FuncPieceLength[j] = value;
        c->Flags[j] |= kGenFuncPieceLength;
        return true;
      default:
        if (!value_array(env, c->FuncPieceRatio, n, 0.0)) return false;
        c->FuncPieceRatio[j] = value;
        c->Flags[j] |= kGenFuncPieceRatio;
        return true;
    }
  };
  // Each entry is merged with the constraint's current and queued options, checked, then queued.
  // Later entries and later calls see what earlier ones queued, so the order of calls matters: a
  // non-positive FuncPieceLength is refused once FuncPieces is 1 is queued, but not while it is 0.
  return each(model, start, count, list, [&](int k, int j) -> int {
    if (j < 0 || j >= n) return index_error(model, j);
    const GenConstrRecord* r = model->Data->GenConstrs[j];
    if (!genconstrs_is_function_type(r->Type)) {
      errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "Not a general function constraint");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    // The options the constraint would have after this batch, with the new value;
    // they must pass the checks of an added constraint.
    const int f = c->Flags[j];
    // A queued value takes precedence over the one in the record, which changes only at update.
    double pieces = f & kGenFuncPieces ? c->FuncPieces[j] : r->FuncPieces;
    double length = f & kGenFuncPieceLength ? c->FuncPieceLength[j] : r->FuncPieceLength;
    double error = f & kGenFuncPieceError ? c->FuncPieceError[j] : r->FuncPieceError;
    double ratio = f & kGenFuncPieceRatio ? c->FuncPieceRatio[j] : r->FuncPieceRatio;
    const double before_length = length, before_error = error;
    // The caller's array holds int for FuncPieces and double for the other three options.
    switch (option) {
      case kOptFuncPieces: pieces = static_cast<const int*>(v)[k]; break;
      case kOptFuncPieceError: error = static_cast<const double*>(v)[k]; break;
      case kOptFuncPieceLength: length = static_cast<const double*>(v)[k]; break;
      default: ratio = static_cast<const double*>(v)[k]; break;
    }
    const double given_length = length, given_error = error;
    if (int rc = genconstrs_check_options(env, &pieces, &length, &error, ratio); rc != 0) return rc;
    // Queues the checked value, not the given one: FuncPieces 25000000 is stored as 20000000.
    const double set = option == kOptFuncPieces ? pieces
                       : option == kOptFuncPieceError ? error
                       : option == kOptFuncPieceLength ? length
                                                        : ratio;
    if (!queue(option, j, set)) return kOOM;
    // A companion option raised by the checks is queued too.
    if (option != kOptFuncPieceLength && length != given_length && given_length == before_length)
      if (!queue(kOptFuncPieceLength, j, length)) return kOOM;
    // Setting FuncPieces to -1 on a constraint with FuncPieceError 1e-8 makes the checks raise the
    // error to 1e-6. Without this call the record would keep 1e-8 beside the new FuncPieces.
    if (option != kOptFuncPieceError && error != given_error && given_error == before_error)
      if (!queue(kOptFuncPieceError, j, error)) return kOOM;
    return 0;
  });
}

int genconstrs_set_iis_force_sel(SolverModel* model, int selector, int start, int count, const int* list,
                                 const int* values) {
  SolverEnv* env = model->Env;
  // 1024 equals the change bit kGenIISForce; any other selector is refused and the pending changes
  // are reset.
  if (selector != 1024) {
    model_reset_pending_changes(model);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (count == 0) return 0;
  GenConstrChanges* c = nullptr;
  int rc = changes_with_flags(model, &c);
  if (rc == 0 && !value_array(env, c->IISForce, c->FlagLen, -1)) rc = kOOM;
  if (rc == 0)
    rc = each(model, start, count, list, [&](int k, int j) -> int {
      if (j < 0 || j >= c->FlagLen) return index_error(model, j);
      // The bit marks which entries were really set, so genconstrs_apply_changes copies just those
      // and leaves the other constraints' force values as they are.
      c->Flags[j] |= kGenIISForce;
      c->IISForce[j] = values[k];
      return 0;
    });
  if (rc != 0) model_reset_pending_changes(model);
  return rc;
}

int genconstrs_set_iis_force(SolverModel* model, int start, int count, const int* list, const int* v) {
  return genconstrs_set_iis_force_sel(model, 1024, start, count, list, v);
}

// ---------------------------------------------------------------- update

void genconstrs_scan_changes(const GenConstrChanges* c, int* structural, int* names) {
  *structural = 0;
  *names = 0;
  // With no general-constraint changes both answers stay 0.
  if (!c) return;
  if (c->Count > 0) *structural = 1;
  for (int k = 0; c->Flags && k < c->FlagLen; ++k) {
    // Any bit besides the name bit counts as structural: flags 0x8 report names only, while 0x48
    // reports both.
    if (c->Flags[k] & ~kGenName) *structural = 1;
    if (c->Flags[k] & kGenName) *names = 1;
  }
}

void genconstrs_apply_name_changes(SolverModel* model, GenConstrChanges* c) {
  ModelData* d = model->Data;
  const int n = std::min(d->NumGenConstrs, c->FlagLen);
  bool left = false;
  for (int k = 0; k < n; ++k) {
    // Clearing the bit after the move keeps genconstrs_apply_changes from handling the same name
    // again, when its string has already left the queue.
    if ((c->Flags[k] & kGenName) && c->Names) {
      replace_name(model->Env, d->GenConstrs[k], c->Names[k]);
      c->Flags[k] &= ~kGenName;
    }
    left = left || c->Flags[k] != 0;
  }
  // Clears the part only if nothing else is waiting; a remaining flag or a new record keeps all of
  // it for the full update.
  if (!left && c->Count == 0) genconstrs_clear_changes(model->Env, c);
}

int genconstrs_apply_changes(SolverModel* model, GenConstrChanges* c) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int old = d->NumGenConstrs;
  bool deleted = false;
  if (c->Flags) {
    // Constraints at or beyond FlagLen have no flags and are kept unchanged.
    const int lim = std::min(old, c->FlagLen);
    int w = 0;
    for (int i = 0; i < old; ++i) {
      GenConstrRecord* r = d->GenConstrs[i];
      const int f = i < lim ? c->Flags[i] : 0;
      // Deletion is looked at first, so other bits set on the same constraint have no effect.
      if (f & kGenDelete) {
        genconstrs_free_record(env, &d->GenConstrs[i]);
        deleted = true;
        continue;
      }
      if ((f & kGenName) && c->Names) replace_name(env, r, c->Names[i]);
      if (f & kGenFuncPieces) r->FuncPieces = c->FuncPieces[i];
      if (f & kGenFuncPieceError) r->FuncPieceError = c->FuncPieceError[i];
      if (f & kGenFuncPieceLength) r->FuncPieceLength = c->FuncPieceLength[i];
      if (f & kGenFuncPieceRatio) r->FuncPieceRatio = c->FuncPieceRatio[i];
      // Compacts in place, with w never ahead of i. The old slot must be nulled before the store,
      // since for w == i both lines write the same slot. Deleting constraint 1 of 4 leaves 0, 2, 3
      // in the first three slots and null in the last.
      d->GenConstrs[i] = nullptr;
      d->GenConstrs[w++] = r;
    }
    model->UpdateWork += old;
    d->NumGenConstrs = w;
    if (deleted) {
      // Force values are held by position, and the positions have just shifted.
      marray_free(env, model->IISGenConstrForce);
    } else {
      bool force = false;
      // Without a deletion w equals the old count, so flag i still belongs to constraint i. This
      // search avoids making the model's array when no force value was queued.
      for (int i = 0; i < std::min(w, c->FlagLen) && !force; ++i) force = (c->Flags[i] & kGenIISForce) != 0;
      if (force && c->IISForce) {
        // The -1 fill is the value of constraints for which no force was set.
        if (!model->IISGenConstrForce && !marray_make(env, model->IISGenConstrForce, std::max(w, 1), -1)) return kOOM;
        for (int i = 0; i < std::min(w, c->FlagLen); ++i)
          if (c->Flags[i] & kGenIISForce) model->IISGenConstrForce[i] = c->IISForce[i];
        model->UpdateWork += w;
      }
    }
  }
  if (c->Count > 0) {
    const int have = d->NumGenConstrs, total = have + c->Count;
    if (total > d->GenConstrCap || !d->GenConstrs) {
      if (!marray_resize(env, d->GenConstrs, d->GenConstrCap, total, static_cast<GenConstrRecord*>(nullptr)))
        return kOOM;
      d->GenConstrCap = total;
    }
    // Keeps the array as long as the constraint list, with -1 for the new constraints.
    if (model->IISGenConstrForce && !marray_resize(env, model->IISGenConstrForce, have, total, -1)) return kOOM;
    for (int q = 0; q < c->Count; ++q) {
      GenConstrRecord* r = c->Records[q];
      if (r->StoredName && !*r->StoredName) {
        char made[32];
        // An empty name gets the record's final position, which is known only now that deletions
        // are done. At position 7 the text is GC7, and the resize asks for 4 bytes. Name is set
        // again because the resize may move the string.
        const int len = std::snprintf(made, sizeof made, "GC%d", d->NumGenConstrs);
        const bool shown = r->Name != nullptr;
        if (!marray_resize_raw(env, r->StoredName, len + 1)) return kOOM;
        std::memcpy(r->StoredName, made, static_cast<std::size_t>(len) + 1);
        r->Name = shown ? r->StoredName : nullptr;
      }
      // Done at update because only now are the bounds of x those the constraint will be used
      // with.
      if (int rc = check_against_bounds(model, r); rc != 0) return rc;
      d->GenConstrs[d->NumGenConstrs++] = r;
      // Each record has one owner at any moment: once in the model its queue slot is null. If a
      // later record fails, clearing the queue frees only those that did not move.
      c->Records[q] = nullptr;
    }
  }
  // Releases the array as well, so a model without general constraints holds no storage for them.
  if (d->NumGenConstrs == 0) genconstrs_free_all(env, d);
  genconstrs_clear_changes(env, c);
  return 0;
}

// ---------------------------------------------------------------- renumbering

void genconstrs_remap_list(const int* map, int* count, int* ind, double* values) {
  // Closes the gaps in place and keeps the order. With map = {0, -1, 1}, the list {2, 1, 0}
  // becomes {1, 0} and count 2. The values, if given, move with their indices so each term keeps
  // its coefficient.
  int w = 0;
  for (int k = 0; k < *count; ++k) {
    const int j = ind[k] >= 0 ? map[ind[k]] : -1;
    if (j < 0) continue;
    ind[w] = j;
    if (values) values[w] = values[k];
    ++w;
  }
  *count = w;
}

int genconstrs_remap_vars(SolverModel* model, const int* map) {
  ModelData* d = model->Data;
  int first_bad = -1;
  const auto remap = [&](int j) { return j >= 0 ? map[j] : -1; };
  for (int k = 0; k < d->NumGenConstrs; ++k) {
    GenConstrRecord* r = d->GenConstrs[k];
    bool bad = false;
    switch (r->Type) {
      case kGenMax: case kGenMin: case kGenAnd: case kGenOr: case kGenNorm:
        r->Var1 = remap(r->Var1);
        bad = r->Var1 < 0;
        // Losing operands only shortens the list; the constraint becomes invalid only when its
        // resultant is gone.
        genconstrs_remap_list(map, &r->Count, r->Ind, nullptr);
        break;
      case kGenIndicator:
        // Var2 is the binary value 0 or 1 here and must not go through the map.
        r->Var1 = remap(r->Var1);
        bad = r->Var1 < 0;
        genconstrs_remap_list(map, &r->Count, r->Ind, r->Val);
        break;
      default:
        // For ABS, PWL and the function types both fields are variables, and the constraint needs
        // both.
        r->Var1 = remap(r->Var1);
        r->Var2 = remap(r->Var2);
        bad = r->Var1 < 0 || r->Var2 < 0;
        break;
    }
    // Restores the rule that an array of count 0 is NULL. PWL and function types are left out
    // because their arrays hold points or coefficients, which do not shrink when variables go.
    if (r->Count == 0 && r->Type != kGenPwl && !genconstrs_is_function_type(r->Type)) {
      marray_free(model->Env, r->Ind);
      marray_free(model->Env, r->Val);
    }
    // The loop goes on after a bad constraint, so all records get their new numbers and the
    // message names the first one that failed.
    if (bad && first_bad < 0) first_bad = k;
  }
  if (first_bad < 0) return 0;
  errors_printf(model->Env, QRX_ERROR_MODEL_MODIFICATION, 0,
                "General constraint %d became invalid after removal of variable", first_bad);
  return QRX_ERROR_MODEL_MODIFICATION;
}
