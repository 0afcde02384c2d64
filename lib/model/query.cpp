/*
 * Serves reads and writes of named model attributes for the exported C functions. Each call goes
 * through model_call, which checks the handle, and then through a core that looks the name up as a
 * table row and checks type, access form and index before any value moves. A read takes its value
 * from the progress of a running solve, the cache of a remote model, storage bound to the row, or
 * the row's callbacks. A write on an idle model goes through the row's Setter. Failures leave
 * their message on the model's environment, which is why the handle is checked before a message is
 * written.
 */
#include "model/query.h"

#include <cmath>
#include <cstring>

#include "model/asyncprog.h"
#include "model/attrhooks.h"
#include "model/client_model.h"
#include "model/clientroutines.h"
#include "model/lpchg.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/querycb.h"

namespace {

// Both tables are indexed by the attribute type code, so their order must follow the codes from
// kAttrChar to kAttrStr; a new type needs an entry in each.
const char* kTypeWord[] = {"char", "int", "double", "string"};
constexpr std::size_t kElemSize[] = {sizeof(char), sizeof(int), sizeof(double), sizeof(char*)};

// Printing a NULL pointer with %s is undefined, so messages that may be written before a name was
// found go through this.
const char* shown(const char* name) { return name ? name : ""; }

// Hands rc back unchanged, so a caller can record the message and return the code in one
// expression.
int fail_get(SolverModel* m, int rc, const char* name) {
  errors_printf(m->Env, rc, 0, "Unable to retrieve attribute '%s'", shown(name));
  return rc;
}
int fail_set(SolverModel* m, int rc, const char* name) {
  errors_printf(m->Env, rc, 0, "Unable to set attribute '%s'", shown(name));
  return rc;
}

// Runs body on a model whose record is intact, recording the result on its
// environment; a damaged or NULL handle only gets its code.
template <class Body>
int model_call(SolverModel* model, Body&& body) {
  if (!model) return QRX_ERROR_NULL_ARGUMENT;
  // The mark is tested before Env is read, because the environment pointer of a damaged record
  // cannot be relied on.
  if (model->CheckWord != kModelCheckWord) return QRX_ERROR_INVALID_ARGUMENT;
  return api_call(model->Env, body);
}

// Counts the objects already in the model data, not the queued ones. A kind without a case counts
// 0, so query_check_index refuses every index into it.
int object_count(const SolverModel* m, int kind) {
  const ModelData* d = m->Data;
  switch (kind) {
    case kKindVar: return d->NumVars;
    case kKindConstr: return d->NumConstrs;
    case kKindSOS: return d->NumSOS;
    case kKindQConstr: return d->NumQConstrs;
    case kKindGenConstr: return d->NumGenConstrs;
    default: return 0;
  }
}

// Value has two meanings: for a model attribute it points at the value itself, for an array
// attribute at the pointer to the array. That inner pointer may be NULL while no array exists, so
// it is followed only for array kinds.
bool bound_target(const ModelAttr* row) {
  if (!row->Value) return false;
  if (row->Kind == kKindModel) return true;
  return *static_cast<void* const*>(row->Value) != nullptr;
}

// Must run before query_check_index, which skips its range test for a negative length; the later
// copy would turn such a length into a huge unsigned size.
int check_length(SolverModel* m, int len, const char* name) {
  if (len >= 0) return 0;
  errors_printf(m->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative length %d for attribute '%s'",
                len, shown(name));
  return QRX_ERROR_INVALID_ARGUMENT;
}

}  // namespace

// The tests run from the handle to the name, type, form and settability, and the first failure
// decides the message. *out stays NULL unless all of them pass.
int query_attr_lookup(SolverModel* model, const char* name, int type, int form, int set,
                      ModelAttr** out) {
  *out = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  const int r = attributes_find(model, name);
  if (r < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", shown(name));
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  ModelAttr* row = attributes_row(model, r);
  // A type outside the four codes, such as -1, skips this test. No conversion is made between
  // types: asking for the double attribute ObjVal with QRXgetintattr fails with "Requested int
  // attribute 'ObjVal' is of type double".
  if (type >= kAttrChar && type <= kAttrStr && type != row->Type) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Requested %s attribute '%s' is of type %s",
                  kTypeWord[type], name, kTypeWord[row->Type]);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  // kAttrFormAny matches neither this test nor the next, so a caller that only wants the row gets
  // it for scalars and arrays alike.
  if (form == kAttrFormArray && row->Kind == kKindModel) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1,
                  "You tried to access scalar attribute '%s' as an array", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  if (form == kAttrFormScalar && row->Kind != kKindModel) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1,
                  "You tried to access array attribute '%s' as a scalar", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  if (set && !row->Settable) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Attribute '%s' may not be set", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  *out = row;
  return 0;
}

// A NULL list means the range start to start + len - 1; otherwise the list gives the indices and
// start is ignored. The specific message is recorded first, then the general "Unable to ..." one
// for the direction of the access.
int query_check_index(SolverModel* model, const ModelAttr* row, int set, int avail, int start,
                      int len, const int* list) {
  int count = object_count(model, row->Kind);
  if (set && mparam_update_mode(model->Env) != 0) {
    // Objects added in the open batch may be addressed before the update.
    const int pending = row->Kind == kKindVar      ? lpchg_pending_var_count(model)
                        : row->Kind == kKindConstr ? lpchg_pending_constr_count(model)
                                                   : -1;
    // The pending count can only raise the limit; the -1 given for kinds without a queue count
    // leaves the count of the model data in force.
    if (pending > count) count = pending;
  }
  auto fallback = [&](int rc) { return set ? fail_set(model, rc, row->Name) : fail_get(model, rc, row->Name); };
  if (!list) {
    // The sum is formed in 64 bits because start + len can overflow an int, for example 2147483647
    // + 1. With 5 objects, start 3 and len 3 give 6 and are refused, while start 5 with len 0
    // passes.
    if (len >= 0 && (start < 0 || static_cast<long long>(start) + len > count)) {
      errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1,
                    "Index out of range for attribute '%s'", row->Name);
      return fallback(QRX_ERROR_INDEX_OUT_OF_RANGE);
    }
  } else {
    // The whole list is checked before anything is transferred, so a bad index at the end does not
    // leave a half-finished read or write.
    for (int k = 0; k < len; ++k)
      if (list[k] < 0 || list[k] >= count) {
        errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 1,
                      "Index %d out of range for attribute '%s'", list[k], row->Name);
        return fallback(QRX_ERROR_INDEX_OUT_OF_RANGE);
      }
  }
  if (avail) {
    // Without the callback for this direction, a bound array is enough to pass. Readers rely on
    // this: when bound_target is false afterwards, the row is known to have a Getter.
    const bool ok = (set ? row->Setter != nullptr : row->Getter != nullptr) || bound_target(row);
    if (!ok) return fallback(QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  return 0;
}

// Tries the sources in a fixed order: progress of an asynchronous solve, running remote call,
// remote cache, bound value, OnDemand, Getter. The first two come before the name lookup and are
// skipped inside a callback of the model, where the ordinary path is used.
int query_get_attr(SolverModel* model, const char* name, int type, void* out) {
  // When both pointers are NULL, the message names 'value'. The handle is checked only to decide
  // whether there is an environment to write the message to; the code returned is the same either
  // way.
  if (!out || !name) {
    if (misc_check_model(model) == 0)
      errors_printf(model->Env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL '%s' argument supplied",
                    out ? "attrname" : "value");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  if (async_progress_answers(model) && !querycb_model_in_callback(model))
    return async_get_attr(model, name, type, out);
  if (model->RemoteId > 0 && client_running(model) && !querycb_model_in_callback(model))
    return client_async_get_attr(model, name, type, out);
  ModelAttr* row = nullptr;
  if (int rc = query_attr_lookup(model, name, type, kAttrFormScalar, 0, &row); rc != 0) return rc;
  if (model->RemoteId > 0) {
    // The cache is asked for one element from position 0, the way a scalar is addressed there.
    if (int rc = attrcache_get(model, name, type, 0, 1, nullptr, out); rc != 0) return fail_get(model, rc, name);
    return 0;
  }
  // Copies according to the row's type, which the lookup has matched to the caller's buffer. For a
  // string only the pointer is copied, so the caller receives the model's own text and not a copy
  // of it.
  const auto copy_bound = [&]() -> int {
    switch (row->Type) {
      case kAttrChar: *static_cast<char*>(out) = *static_cast<const char*>(row->Value); return 0;
      case kAttrInt: *static_cast<int*>(out) = *static_cast<const int*>(row->Value); return 0;
      case kAttrStr: *static_cast<char**>(out) = *static_cast<char* const*>(row->Value); return 0;
      default: {
        // kNotAvailable marks a double that has no value. It is still written to the caller's
        // buffer, but the call fails with the data-not-available code.
        const double v = *static_cast<const double*>(row->Value);
        *static_cast<double*>(out) = v;
        return v == kNotAvailable ? fail_get(model, QRX_ERROR_DATA_NOT_AVAILABLE, name) : 0;
      }
    }
  };
  if (row->Value) return copy_bound();
  if (row->OnDemand) {
    // Start 0, length -1 and a NULL list are the arguments of a scalar access for the row's
    // callbacks.
    if (int rc = row->OnDemand(model, 0, -1, nullptr, out); rc != 0) return fail_get(model, rc, name);
    // OnDemand may have bound Value while it ran, so the row is looked at again; if it is still
    // unbound, the Getter gets its turn.
    if (row->Value) return copy_bound();
  }
  if (row->Getter) {
    if (int rc = row->Getter(model, 0, 0, -1, nullptr, out); rc != 0) return fail_get(model, rc, name);
    return 0;
  }
  return fail_get(model, QRX_ERROR_DATA_NOT_AVAILABLE, name);
}

int query_get_attr_array(SolverModel* model, const char* name, int type, int start, int len,
                         const int* list, void* out) {
  // An empty read succeeds before the buffer, the name or the type is looked at, so a NULL buffer
  // is accepted with length 0.
  if (len == 0) return 0;
  if (!out) {
    if (misc_check_model(model) == 0)
      errors_printf(model->Env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL 'value' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  ModelAttr* row = nullptr;
  if (int rc = query_attr_lookup(model, name, type, kAttrFormArray, 0, &row); rc != 0) return rc;
  if (int rc = check_length(model, len, name); rc != 0) return rc;
  if (model->RemoteId > 0) {
    // Availability is not asked for here, since the value comes from the cache and not from the
    // row's storage or Getter; only the indices are checked.
    if (int rc = query_check_index(model, row, 0, 0, start, len, list); rc != 0) return rc;
    // While a remote call runs, its waiting thread owns the cache (its callbacks read
    // through it): other threads are refused as for every value not in the progress.
    if (client_running(model) && !querycb_model_in_callback(model))
      return fail_get(model, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, name);
    if (int rc = attrcache_get(model, name, type, start, len, list, out); rc != 0) return fail_get(model, rc, name);
    return 0;
  }
  if (int rc = query_check_index(model, row, 0, 1, start, len, list); rc != 0) return rc;
  if (bound_target(row)) {
    // For an array row Value holds the address of the array pointer, so it is followed once more
    // here, and the current array is used even if it was reallocated since the row was bound.
    const auto* base = *static_cast<const char* const*>(row->Value);
    const std::size_t w = kElemSize[row->Type];
    auto* dst = static_cast<char*>(out);
    if (list) {
      // Entry k of the output receives element list[k]. With 8-byte doubles and the list {4, 1},
      // bytes 32 to 39 of the array go to output bytes 0 to 7, then bytes 8 to 15 go to output
      // bytes 8 to 15. The index is widened before the multiplication so that the offset cannot
      // overflow an int.
      for (int k = 0; k < len; ++k) std::memcpy(dst + k * w, base + static_cast<std::size_t>(list[k]) * w, w);
    } else if (dst != base + static_cast<std::size_t>(start) * w) {
      // Skipped when the caller passes the very place the values come from, where there is nothing
      // to move and memcpy does not allow the overlap.
      std::memcpy(dst, base + static_cast<std::size_t>(start) * w, static_cast<std::size_t>(len) * w);
    }
    return 0;
  }
  // No bound array is left at this point, so the availability check above guarantees that Getter
  // is set.
  if (int rc = row->Getter(model, 0, start, len, list, out); rc != 0) return fail_get(model, rc, name);
  return 0;
}

// Values never go straight into bound storage; they are handed to the row's Setter once all checks
// have passed. in[k] belongs to element start + k, or to list[k] when a list is given.
int query_set_attr_array(SolverModel* model, const char* name, int type, int start, int len,
                         const int* list, const void* in) {
  if (int rc = misc_check_model(model); rc != 0) return rc;
  // Tested before the empty case, so during a solve even a write of length 0 is refused.
  if (model->Optimizing) return fail_set(model, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, name);
  if (len == 0) return 0;
  if (!in) {
    errors_printf(model->Env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL 'value' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  ModelAttr* row = nullptr;
  if (int rc = query_attr_lookup(model, name, type, kAttrFormArray, 1, &row); rc != 0) return rc;
  if (int rc = check_length(model, len, name); rc != 0) return rc;
  if (int rc = query_check_index(model, row, 1, 1, start, len, list); rc != 0) return rc;
  if (row->Type == kAttrDbl && type == kAttrDbl) {  // the lookup made the two agree
    const auto* v = static_cast<const double*>(in);
    // All values are scanned before the Setter runs, so one NaN rejects the call with nothing
    // stored. k in the message is the position in the caller's array, not the index of the
    // variable or constraint.
    for (int k = 0; k < len; ++k)
      if (std::isnan(v[k])) {
        errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 0, "Element %d of a double array is Nan.", k);
        return fail_set(model, QRX_ERROR_INVALID_ARGUMENT, name);
      }
  }
  // A row with a bound array but no Setter passes the availability check and is stopped here.
  if (!row->Setter) return fail_set(model, QRX_ERROR_DATA_NOT_AVAILABLE, name);
  if (int rc = row->Setter(model, start, len, list, in); rc != 0) return fail_set(model, rc, name);
  return 0;
}

namespace {

// value points at the caller's scalar; for a string it points at a char*, not at the characters.
// The exported setters pass the address of a local, so it is never NULL.
int set_scalar(SolverModel* model, const char* name, int type, const void* value) {
  if (int rc = misc_check_model(model); rc != 0) return rc;
  if (model->Optimizing) return fail_set(model, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, name);
  ModelAttr* row = nullptr;
  if (int rc = query_attr_lookup(model, name, type, kAttrFormScalar, 1, &row); rc != 0) return rc;
  // The lookup has already matched type to the row, so reading the value as a double is valid
  // here.
  if (type == kAttrDbl && std::isnan(*static_cast<const double*>(value))) {
    errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 0, "Double value is Nan.");
    return fail_set(model, QRX_ERROR_INVALID_ARGUMENT, name);
  }
  if (!row->Setter) return fail_set(model, QRX_ERROR_DATA_NOT_AVAILABLE, name);
  if (int rc = row->Setter(model, 0, -1, nullptr, value); rc != 0) return fail_set(model, rc, name);
  return 0;
}

// A list form with a positive length needs its index list.
int null_list(SolverModel* model) {
  if (int rc = misc_check_model(model); rc != 0) return rc;
  errors_printf(model->Env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL 'ind' argument supplied");
  return QRX_ERROR_NULL_ARGUMENT;
}

}  // namespace

// ---------------------------------------------------------------- exported

#define QRX_MODEL_CALL(model, expr) \
  model_call(model, [&]() -> int { return expr; })

extern "C" {

// The exported function fixes the type code that goes with its buffer, and the lookup compares it
// with the row. That comparison is what keeps the untyped copies in the cores within the caller's
// storage.
QRX_EXPORT int QRXgetintattr(QRXmodel* model, const char* attrname, int* valueP) {
  return QRX_MODEL_CALL(model, query_get_attr(model, attrname, kAttrInt, valueP));
}
QRX_EXPORT int QRXgetdblattr(QRXmodel* model, const char* attrname, double* valueP) {
  return QRX_MODEL_CALL(model, query_get_attr(model, attrname, kAttrDbl, valueP));
}
QRX_EXPORT int QRXgetstrattr(QRXmodel* model, const char* attrname, char** valueP) {
  return QRX_MODEL_CALL(model, query_get_attr(model, attrname, kAttrStr, valueP));
}
QRX_EXPORT int QRXsetintattr(QRXmodel* model, const char* attrname, int value) {
  return QRX_MODEL_CALL(model, set_scalar(model, attrname, kAttrInt, &value));
}
QRX_EXPORT int QRXsetdblattr(QRXmodel* model, const char* attrname, double value) {
  return QRX_MODEL_CALL(model, set_scalar(model, attrname, kAttrDbl, &value));
}
QRX_EXPORT int QRXsetstrattr(QRXmodel* model, const char* attrname, const char* value) {
  // The setters take the address of a char*, the same layout as one entry of a string array, so
  // the text pointer is put into a local first. The cast only drops const to fit that layout.
  char* v = const_cast<char*>(value);
  return QRX_MODEL_CALL(model, set_scalar(model, attrname, kAttrStr, &v));
}

// The element forms are array accesses of length 1 that begin at element, so they share the range
// check and messages of the array core.
QRX_EXPORT int QRXgetintattrelement(QRXmodel* model, const char* attrname, int element, int* valueP) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrInt, element, 1, nullptr, valueP));
}
QRX_EXPORT int QRXgetcharattrelement(QRXmodel* model, const char* attrname, int element, char* valueP) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrChar, element, 1, nullptr, valueP));
}
QRX_EXPORT int QRXgetdblattrelement(QRXmodel* model, const char* attrname, int element, double* valueP) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrDbl, element, 1, nullptr, valueP));
}
QRX_EXPORT int QRXgetstrattrelement(QRXmodel* model, const char* attrname, int element, char** valueP) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrStr, element, 1, nullptr, valueP));
}
QRX_EXPORT int QRXsetintattrelement(QRXmodel* model, const char* attrname, int element, int value) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrInt, element, 1, nullptr, &value));
}
QRX_EXPORT int QRXsetcharattrelement(QRXmodel* model, const char* attrname, int element, char value) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrChar, element, 1, nullptr, &value));
}
QRX_EXPORT int QRXsetdblattrelement(QRXmodel* model, const char* attrname, int element, double value) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrDbl, element, 1, nullptr, &value));
}
QRX_EXPORT int QRXsetstrattrelement(QRXmodel* model, const char* attrname, int element, const char* value) {
  char* v = const_cast<char*>(value);
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrStr, element, 1, nullptr, &v));
}

// A NULL list selects the range form of the core, with start and len taken as given.
QRX_EXPORT int QRXgetintattrarray(QRXmodel* model, const char* attrname, int start, int len, int* values) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrInt, start, len, nullptr, values));
}
QRX_EXPORT int QRXgetcharattrarray(QRXmodel* model, const char* attrname, int start, int len, char* values) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrChar, start, len, nullptr, values));
}
QRX_EXPORT int QRXgetdblattrarray(QRXmodel* model, const char* attrname, int start, int len, double* values) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrDbl, start, len, nullptr, values));
}
QRX_EXPORT int QRXgetstrattrarray(QRXmodel* model, const char* attrname, int start, int len, char** values) {
  return QRX_MODEL_CALL(model, query_get_attr_array(model, attrname, kAttrStr, start, len, nullptr, values));
}
QRX_EXPORT int QRXsetintattrarray(QRXmodel* model, const char* attrname, int start, int len, int* values) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrInt, start, len, nullptr, values));
}
QRX_EXPORT int QRXsetcharattrarray(QRXmodel* model, const char* attrname, int start, int len, char* values) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrChar, start, len, nullptr, values));
}
QRX_EXPORT int QRXsetdblattrarray(QRXmodel* model, const char* attrname, int start, int len, double* values) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrDbl, start, len, nullptr, values));
}
QRX_EXPORT int QRXsetstrattrarray(QRXmodel* model, const char* attrname, int start, int len, char** values) {
  return QRX_MODEL_CALL(model, query_set_attr_array(model, attrname, kAttrStr, start, len, nullptr, values));
}

// The core reads a NULL list as a range, so a missing ind with len 3 would return elements 0, 1
// and 2 as if they had been asked for. It is refused here instead; with length 0 a NULL ind is
// harmless and goes through to the core.
QRX_EXPORT int QRXgetintattrlist(QRXmodel* model, const char* attrname, int len, int* ind, int* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_get_attr_array(model, attrname, kAttrInt, 0, len, ind, values));
}
QRX_EXPORT int QRXgetcharattrlist(QRXmodel* model, const char* attrname, int len, int* ind, char* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_get_attr_array(model, attrname, kAttrChar, 0, len, ind, values));
}
QRX_EXPORT int QRXgetdblattrlist(QRXmodel* model, const char* attrname, int len, int* ind, double* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_get_attr_array(model, attrname, kAttrDbl, 0, len, ind, values));
}
QRX_EXPORT int QRXgetstrattrlist(QRXmodel* model, const char* attrname, int len, int* ind, char** values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_get_attr_array(model, attrname, kAttrStr, 0, len, ind, values));
}
QRX_EXPORT int QRXsetintattrlist(QRXmodel* model, const char* attrname, int len, int* ind, int* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_set_attr_array(model, attrname, kAttrInt, 0, len, ind, values));
}
QRX_EXPORT int QRXsetcharattrlist(QRXmodel* model, const char* attrname, int len, int* ind, char* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_set_attr_array(model, attrname, kAttrChar, 0, len, ind, values));
}
QRX_EXPORT int QRXsetdblattrlist(QRXmodel* model, const char* attrname, int len, int* ind, double* values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_set_attr_array(model, attrname, kAttrDbl, 0, len, ind, values));
}
QRX_EXPORT int QRXsetstrattrlist(QRXmodel* model, const char* attrname, int len, int* ind, char** values) {
  return QRX_MODEL_CALL(model, len > 0 && !ind ? null_list(model) : query_set_attr_array(model, attrname, kAttrStr, 0, len, ind, values));
}

QRX_EXPORT int QRXgetattrinfo(QRXmodel* model, const char* attrname, int* datatypeP, int* attrtypeP,
                              int* settableP) {
  // The parentheses around the lambda keep it a single macro argument whatever commas its body
  // contains.
  return QRX_MODEL_CALL(model, ([&]() -> int {
    if (int rc = QRXcheckmodel(model); rc != 0) return rc;
    // Set before the lookup, so an unknown name leaves -1 in each output the caller asked for. Any
    // of the three pointers may be NULL.
    for (int* p : {datatypeP, attrtypeP, settableP})
      if (p) *p = -1;
    ModelAttr* row = nullptr;
    if (int rc = query_attr_lookup(model, attrname, -1, kAttrFormAny, 0, &row); rc != 0) return rc;
    if (datatypeP) *datatypeP = row->Type;
    if (attrtypeP) *attrtypeP = row->Kind;
    if (settableP) *settableP = row->Settable;
    return 0;
  })());
}

// Returns 1 or 0 and not an error code: a bad handle or an unknown name also gives 0. For a local
// model the answer may come from really running the row's callback, so a probe can cost as much as
// a read.
QRX_EXPORT int QRXisattravailable(QRXmodel* model, const char* attrname) {
  if (QRXcheckmodel(model) != 0) return 0;
  if (model->RemoteId > 0) return client_is_attr_available(model, attrname);
  ModelAttr* row = nullptr;
  if (query_attr_lookup(model, attrname, -1, kAttrFormAny, 0, &row) != 0) {
    errors_clear(model->Env);
    return 0;
  }
  // One buffer that fits an element of each of the four types, since a callback writes through an
  // untyped pointer.
  union {
    char c;
    int i;
    double d;
    char* s;
  } buf{};
  int answer;
  if (row->Kind != kKindModel) {
    if (bound_target(row) || !row->Getter) {
      answer = 1;
    } else if ((row->Kind == kKindVar && model->Data->NumVars == 0) ||
               (row->Kind == kKindConstr && model->Data->NumConstrs == 0)) {
      // Without variables or constraints there is no element 0 to probe, so the Getter is not
      // called and the attribute counts as available.
      answer = 1;
    } else {
      // Fetches element 0 alone and takes its success as the answer for the whole array.
      answer = row->Getter(model, 0, 0, 1, nullptr, &buf) == 0 ? 1 : 0;
    }
  } else if (row->Value) {
    answer = 1;
  } else if (row->OnDemand) {
    // Success of the callback is not enough; it must also have left Value bound.
    answer = row->OnDemand(model, 0, -1, nullptr, &buf) == 0 && row->Value ? 1 : 0;
  } else if (!row->Getter) {
    answer = 0;
  } else {
    answer = row->Getter(model, 0, 0, -1, nullptr, &buf) == 0 ? 1 : 0;
  }
  errors_clear(model->Env);   // a probe leaves no message behind
  return answer;
}

QRX_EXPORT int QRXgetnumattributes(QRXmodel* model) {
  // -1 marks a bad handle, since 0 could be read as a count.
  if (misc_check_model(model) != 0) return -1;
  // A model without its own table yet is answered from the shared definitions.
  return model->Attrs ? model->Attrs->Count : attributes_count();
}

QRX_EXPORT int QRXgetattrname(QRXmodel* model, int attrnum, const char** attrnameP) {
  if (!attrnameP) {
    if (misc_check_model(model) == 0) errors_null_argument(model->Env, "attrnameP");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  *attrnameP = nullptr;
  // The output was cleared just before, so the caller finds NULL after a bad handle or a number
  // outside 0 to attributes_count() - 1.
  return QRX_MODEL_CALL(model, ([&]() -> int {
    if (int rc = QRXcheckmodel(model); rc != 0) return rc;
    if (attrnum < 0 || attrnum >= attributes_count()) return QRX_ERROR_INVALID_ARGUMENT;
    *attrnameP = attributes_def(attrnum)->Name;
    return 0;
  })());
}

}  // extern "C"
