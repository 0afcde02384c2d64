/*
 * Validates arguments for the change calls and manages the record in which a model's changes are
 * queued until an update. A batch is opened on the model's Pending record, filled through buffers
 * and per-element arrays made on demand, asked whether it holds a change, and then emptied for
 * reuse or freed. The record's flags say whether it is open and whether its mark arrays can be
 * trusted, while its capacities give the length of every per-element array. Indices may address
 * elements up to the record's counts, so counts and arrays must be extended before larger indices
 * are marked. Allocation failures come back as a NULL buffer or an out-of-memory code.
 */
#include "model/lpchg.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "model/multiobj.h"
#include "model/pwapi.h"
#include "model/scenarios.h"

// ---------------------------------------------------------------- value checks

int lpchg_check_nan_array(SolverEnv* env, std::int64_t n, const double* values) {
  if (!values) return 0;
  // Stops at the first bad element, so the message names the lowest offending index. Infinities
  // pass here, unlike in the finite check below.
  for (std::int64_t k = 0; k < n; ++k)
    if (std::isnan(values[k])) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Element %lld of a double array is Nan.",
                    static_cast<long long>(k));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  return 0;
}

int lpchg_check_finite_array(SolverEnv* env, std::int64_t n, const double* values) {
  if (!values) return 0;
  for (std::int64_t k = 0; k < n; ++k)
    if (!std::isfinite(values[k])) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0,
                    "Element %lld of a double array is Nan or Inf.", static_cast<long long>(k));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  return 0;
}

int lpchg_check_finite_value(SolverEnv* env, double value) {
  if (std::isfinite(value)) return 0;
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Double value is Nan or Inf.");
  return QRX_ERROR_INVALID_ARGUMENT;
}

int lpchg_check_nan_value(SolverEnv* env, double value) {
  if (!std::isnan(value)) return 0;
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Double value is Nan.");
  return QRX_ERROR_INVALID_ARGUMENT;
}

int lpchg_check_vtypes(SolverEnv* env, int n, const char* vtype) {
  if (!vtype) return 0;
  for (int j = 0; j < n; ++j) {
    // The cast to unsigned char matters because toupper is undefined for negative char values. The
    // array itself is not changed, so a lower-case 'b' passes and stays lower case for the caller
    // to deal with.
    const int c = std::toupper(static_cast<unsigned char>(vtype[j]));
    if (c != 'B' && c != 'C' && c != 'I' && c != 'N' && c != 'S') {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid variable type '%c'", vtype[j]);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  return 0;
}

int lpchg_check_name_length(SolverEnv* env, const char* name) {
  // The limit excludes the terminator: 255 characters pass and 256 fail. A NULL name counts as
  // valid.
  if (!name || std::strlen(name) < 256) return 0;
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                "Name too long (maximum name length is %d characters)", 255);
  return QRX_ERROR_INVALID_ARGUMENT;
}

// '#' is the marker for an invalid sense, which lpchg_check_sense turns into an error. A '#'
// passed in is therefore rejected like any other unknown character.
char lpchg_normalize_sense(char c) {
  switch (c) {
    case '<': case 'l': case 'L': return '<';
    case '>': case 'g': case 'G': return '>';
    case '=': case 'e': case 'E': return '=';
    default: return '#';
  }
}

int lpchg_check_sense(SolverEnv* env, char* sense) {
  // The result goes to a local first, so a rejected character is still in *sense for the message
  // and the caller's value stays untouched on failure.
  const char c = lpchg_normalize_sense(*sense);
  if (c == '#') {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", *sense);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  *sense = c;
  return 0;
}

// ---------------------------------------------------------------- buffers

namespace {

// Takes the pointer by reference because lpchg_new_row_buffer returns that same pointer after a
// failed allocation and must then hand back NULL. Names is released as an array of pointers; the
// strings it points to are not freed here.
void free_row_buffer(SolverEnv* env, PendingRowBuffer*& b) {
  if (!b) return;
  marray_free(env, b->Start);
  marray_free(env, b->Ind);
  marray_free(env, b->Val);
  marray_free(env, b->Sense);
  marray_free(env, b->Rhs);
  marray_free(env, b->RangeLo);
  marray_free(env, b->Names);
  marray_free(env, b);
}

// The column counterpart of free_row_buffer, with the same rules: a NULL buffer is accepted, a
// partly built one can be released, and the strings behind Names are left alone.
void free_col_buffer(SolverEnv* env, PendingColBuffer*& b) {
  if (!b) return;
  marray_free(env, b->Start);
  marray_free(env, b->Ind);
  marray_free(env, b->Val);
  marray_free(env, b->VType);
  marray_free(env, b->Lb);
  marray_free(env, b->Ub);
  marray_free(env, b->Obj);
  marray_free(env, b->Names);
  marray_free(env, b);
}

void free_triplets(SolverEnv* env, TripletBuffer*& b) {
  if (!b) return;
  marray_free(env, b->First);
  marray_free(env, b->Second);
  marray_free(env, b->Val);
  marray_free(env, b);
}

void free_bounds(SolverEnv* env, PendingBoundBuffer*& b) {
  if (!b) return;
  marray_free(env, b->LBList);
  marray_free(env, b->UBList);
  marray_free(env, b->LB);
  marray_free(env, b->UB);
  marray_free(env, b);
}

void free_qconstrs(SolverEnv* env, PendingQConstrBuffer*& b) {
  // The arrays have different element types, so their slots are listed as void** and released in
  // one loop. An array added to the buffer must be added to this list too, or it leaks.
  if (!b) return;
  for (void** p : {reinterpret_cast<void**>(&b->LinStart), reinterpret_cast<void**>(&b->LinInd),
                   reinterpret_cast<void**>(&b->LinVal), reinterpret_cast<void**>(&b->QuadStart),
                   reinterpret_cast<void**>(&b->QuadRow), reinterpret_cast<void**>(&b->QuadCol),
                   reinterpret_cast<void**>(&b->QuadVal), reinterpret_cast<void**>(&b->Sense),
                   reinterpret_cast<void**>(&b->Rhs), reinterpret_cast<void**>(&b->Names),
                   reinterpret_cast<void**>(&b->Marks), reinterpret_cast<void**>(&b->QCSense),
                   reinterpret_cast<void**>(&b->QCRhs), reinterpret_cast<void**>(&b->QCName),
                   reinterpret_cast<void**>(&b->QCTag), reinterpret_cast<void**>(&b->IISForce)})
    marray_free(env, *p);
  marray_free(env, b);
}

void free_sos(SolverEnv* env, PendingSOSBuffer*& b) {
  if (!b) return;
  for (void** p : {reinterpret_cast<void**>(&b->Type), reinterpret_cast<void**>(&b->Start),
                   reinterpret_cast<void**>(&b->Member), reinterpret_cast<void**>(&b->Weight),
                   reinterpret_cast<void**>(&b->DelMarks), reinterpret_cast<void**>(&b->AttrMarks),
                   reinterpret_cast<void**>(&b->IISForce)})
    marray_free(env, *p);
  marray_free(env, b);
}

// Rows and columns grow by half again beyond what is needed, with slack.
bool grow_sizes(std::int64_t held_n, std::int64_t add_n, std::int64_t cap_n, std::int64_t held_nz,
                std::int64_t add_nz, std::int64_t cap_nz, std::int64_t* new_cap_n,
                std::int64_t* new_cap_nz) {
  // The limits are tested in double before any integer sum is formed, so the sums below cannot
  // overflow. The count limit exists because RowCap and ColCap are int: about 1.43 billion rows or
  // columns, held and new together, is the most accepted. The test applies even when the present
  // capacity would be enough.
  if ((static_cast<double>(add_nz) + 1000.0 + static_cast<double>(held_nz)) * 1.5 >= 9.2e18 ||
      (static_cast<double>(held_n) + 50.0 + static_cast<double>(add_n)) * 1.5 > 2147483647.0)
    return false;
  *new_cap_n = cap_n;
  *new_cap_nz = cap_nz;
  // Nonzeros and counts grow independently. With 900 entries held, 200 added and room for 1000,
  // the new capacity is (1100 + 1000) * 1.5 = 3150; had there been room for 1100, it would have
  // stayed.
  if (held_nz + add_nz > cap_nz)
    *new_cap_nz = static_cast<std::int64_t>((static_cast<double>(held_nz + add_nz) + 1000.0) * 1.5);
  // With 50 rows held, 10 added and room for 50, the new capacity is (60 + 50) * 1.5 = 165.
  if (held_n + add_n > cap_n)
    *new_cap_n = static_cast<std::int64_t>((static_cast<double>(held_n + add_n) + 50.0) * 1.5);
  return true;
}

}  // namespace

// The counts are the expected sizes of the first addition, and slack is put on top: 10 rows with
// 200 nonzeros give room for 60 rows and 1200 entries. The buffer starts without rows.
PendingRowBuffer* lpchg_new_row_buffer(SolverEnv* env, int rows, std::int64_t nonzeros) {
  PendingRowBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingRowBuffer{})) return nullptr;
  b->RowCap = rows + 50;
  b->NzCap = nonzeros + 1000;
  // Start gets one element more than there are rows, so that the end of the last row has a place
  // too. The && chain stops at the first failure, and the arrays made so far are then released
  // with the buffer.
  const bool ok = marray_make(env, b->Start, b->RowCap + 1, std::int64_t{0}) &&
                  marray_make(env, b->Ind, b->NzCap, 0) && marray_make(env, b->Val, b->NzCap, 0.0) &&
                  marray_make(env, b->Sense, b->RowCap, '<') &&
                  marray_make(env, b->Rhs, b->RowCap, 0.0) &&
                  marray_make(env, b->RangeLo, b->RowCap, -kSolverInfinity) &&
                  marray_make(env, b->Names, b->RowCap, static_cast<char*>(nullptr));
  if (!ok) free_row_buffer(env, b);
  return b;
}

// Works like lpchg_new_row_buffer, with the same slack of 50 columns and 1000 entries and the same
// clean-up when one of the arrays cannot be made.
PendingColBuffer* lpchg_new_col_buffer(SolverEnv* env, int cols, std::int64_t nonzeros) {
  PendingColBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingColBuffer{})) return nullptr;
  b->ColCap = cols + 50;
  b->NzCap = nonzeros + 1000;
  const bool ok = marray_make(env, b->Start, b->ColCap + 1, std::int64_t{0}) &&
                  marray_make(env, b->Ind, b->NzCap, 0) && marray_make(env, b->Val, b->NzCap, 0.0) &&
                  marray_make(env, b->VType, b->ColCap, 'C') &&
                  marray_make(env, b->Lb, b->ColCap, 0.0) && marray_make(env, b->Ub, b->ColCap, 0.0) &&
                  marray_make(env, b->Obj, b->ColCap, 0.0) &&
                  marray_make(env, b->Names, b->ColCap, static_cast<char*>(nullptr));
  if (!ok) free_col_buffer(env, b);
  return b;
}

// Sizes come from grow_sizes; an array pair or group is touched only when its own capacity must
// rise. A request beyond the size limits is reported as out of memory too.
int lpchg_grow_row_buffer(SolverEnv* env, PendingRowBuffer* b, int rows, std::int64_t nonzeros) {
  std::int64_t cap_n = 0, cap_nz = 0;
  if (!grow_sizes(b->NumRows, rows, b->RowCap, b->NumNZ, nonzeros, b->NzCap, &cap_n, &cap_nz))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (cap_nz > b->NzCap) {
    if (!marray_resize_raw(env, b->Ind, cap_nz) || !marray_resize_raw(env, b->Val, cap_nz))
      return QRX_ERROR_OUT_OF_MEMORY;
    // The capacity is raised only after both arrays have grown. If the second resize fails, Ind is
    // merely longer than recorded, and NzCap still holds for both.
    b->NzCap = cap_nz;
  }
  if (cap_n > b->RowCap) {
    // The raw resize is given no fill value, so entries beyond the old capacity cannot be assumed
    // to hold the maker's defaults, such as -kSolverInfinity in RangeLo. Whoever appends a row has
    // to write each of its fields.
    if (!marray_resize_raw(env, b->Start, cap_n + 1) || !marray_resize_raw(env, b->Sense, cap_n) ||
        !marray_resize_raw(env, b->Rhs, cap_n) || !marray_resize_raw(env, b->RangeLo, cap_n) ||
        !marray_resize_raw(env, b->Names, cap_n))
      return QRX_ERROR_OUT_OF_MEMORY;
    b->RowCap = static_cast<int>(cap_n);
  }
  return 0;
}

// Same scheme as lpchg_grow_row_buffer: each capacity is recorded only once every array it
// describes has grown, and new entries of the column arrays have no default value.
int lpchg_grow_col_buffer(SolverEnv* env, PendingColBuffer* b, int cols, std::int64_t nonzeros) {
  std::int64_t cap_n = 0, cap_nz = 0;
  if (!grow_sizes(b->NumCols, cols, b->ColCap, b->NumNZ, nonzeros, b->NzCap, &cap_n, &cap_nz))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (cap_nz > b->NzCap) {
    if (!marray_resize_raw(env, b->Ind, cap_nz) || !marray_resize_raw(env, b->Val, cap_nz))
      return QRX_ERROR_OUT_OF_MEMORY;
    b->NzCap = cap_nz;
  }
  if (cap_n > b->ColCap) {
    if (!marray_resize_raw(env, b->Start, cap_n + 1) || !marray_resize_raw(env, b->VType, cap_n) ||
        !marray_resize_raw(env, b->Lb, cap_n) || !marray_resize_raw(env, b->Ub, cap_n) ||
        !marray_resize_raw(env, b->Obj, cap_n) || !marray_resize_raw(env, b->Names, cap_n))
      return QRX_ERROR_OUT_OF_MEMORY;
    b->ColCap = static_cast<int>(cap_n);
  }
  return 0;
}

// The capacity is taken exactly as given, without the slack that row and column buffers get.
TripletBuffer* lpchg_new_triplet_buffer(SolverEnv* env, std::int64_t capacity) {
  TripletBuffer* b = nullptr;
  if (!marray_make(env, b, 1, TripletBuffer{})) return nullptr;
  b->Cap = capacity;
  if (!marray_make(env, b->First, capacity, 0) || !marray_make(env, b->Second, capacity, 0) ||
      !marray_make(env, b->Val, capacity, 0.0))
    free_triplets(env, b);
  return b;
}

// Combines two dense arrays, indexed by variable, with two lists of the variables that were
// changed. The unchanged markers are needed because 0 is a legitimate bound. The lists let
// model_reset_pending_changes restore just the touched entries instead of sweeping all variables.
PendingBoundBuffer* lpchg_new_bound_buffer(SolverEnv* env, int variables, int list_capacity) {
  PendingBoundBuffer* b = nullptr;
  if (!marray_make(env, b, 1, PendingBoundBuffer{})) return nullptr;
  b->ListCap = list_capacity;
  if (!marray_make(env, b->LBList, list_capacity, 0) ||
      !marray_make(env, b->UBList, list_capacity, 0) ||
      !marray_make(env, b->LB, variables, kLbUnchanged) ||
      !marray_make(env, b->UB, variables, kUbUnchanged))
    free_bounds(env, b);
  return b;
}

int lpchg_extend_start_vectors(SolverEnv* env, PendingStartStore* s, int count, int old_len,
                               int new_len) {
  for (int k = 0; k < count; ++k) {
    // Vectors that were never made stay NULL. Existing ones are padded with kStartNoValue rather
    // than 0, since 0 would look like a start value given for the new variables.
    if (!s->Vec[k]) continue;
    if (!marray_resize(env, s->Vec[k], old_len, new_len, kStartNoValue))
      return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Length changes only when all vectors were extended; after a failure it still states a length
  // that each existing vector covers.
  s->Length = new_len;
  return 0;
}

void lpchg_free_start_store(SolverEnv* env, PendingStartStore** slot) {
  if (!slot || !*slot) return;
  PendingStartStore* s = *slot;
  // The vectors go first, because both their pointers and their count are read from the store that
  // is freed afterwards.
  for (int k = 0; k < s->Count; ++k) marray_free(env, s->Vec[k]);
  marray_free(env, s->Vec);
  marray_free(env, s);
  *slot = nullptr;
}

// ---------------------------------------------------------------- the record

namespace {

// Every per-variable (per-constraint) array of the record with the fill of its new
// entries; `zero_new` marks the arrays whose new entries must be zero.
template <class F>
void each_var_array(PendingChanges* p, F&& f) {
  // Growth and release both walk this list. A per-variable array missing from it would stay too
  // short after lpchg_extend_col_marks and would leak in model_free_pending_changes. The bound
  // arrays are not here because they belong to their own buffer and need other fills.
  f(p->VarMarks, 0);
  f(p->VarScratch, 0);
  f(p->Obj, 0.0);
  f(p->VType, 'C');
  f(p->BranchPriority, 0);
  f(p->VarHintVal, 0.0);
  f(p->VarHintPri, 0);
  f(p->Partition, 0);
  f(p->PoolIgnore, 0);
  f(p->IISLBForce, 0);
  f(p->IISUBForce, 0);
  f(p->VarName, static_cast<char*>(nullptr));
  f(p->VTag, static_cast<char*>(nullptr));
}
template <class F>
void each_con_array(PendingChanges* p, F&& f) {
  // The same contract for constraints: lpchg_extend_row_marks and the final release reach only the
  // arrays named here.
  f(p->ConMarks, 0);
  f(p->ConScratch, 0);
  f(p->Rhs, 0.0);
  f(p->Sense, '<');
  f(p->Lazy, 0);
  f(p->IISConstrForce, 0);
  f(p->ConstrName, static_cast<char*>(nullptr));
  f(p->CTag, static_cast<char*>(nullptr));
}

// Grows by a fifth plus 10 so that repeated small additions do not resize each time, but never
// returns less than needed. Capacity 100 becomes 130 when 101 are needed, and 500 when 500 are
// needed. Computing in double and stopping at 2000000000 keeps the conversion to int in range.
int new_capacity(int cap, int needed) {
  const double grown = 1.2 * cap + 10.0;
  int c = grown >= 2e9 ? 2000000000 : static_cast<int>(grown);
  return c < needed ? needed : c;
}

// Stores the new record in model->Pending without looking at the old pointer, so the caller must
// have freed the previous record. Capacities equal the model's present size, and no mark or value
// array is allocated yet. On failure model->Pending is not written.
int new_record(SolverModel* model) {
  SolverEnv* env = model->Env;
  PendingChanges* p = nullptr;
  if (!marray_make(env, p, 1, PendingChanges{})) return QRX_ERROR_OUT_OF_MEMORY;
  p->ObjCon = kObjConUnchanged;
  p->ConstrCount = p->ConstrCap = model->Data->NumConstrs;
  p->VarCount = p->VarCap = model->Data->NumVars;
  p->Flags = kPendOpen;
  p->UpdateMode = mparam_update_mode(env);
  model->Pending = p;
  return 0;
}

}  // namespace

int lpchg_begin_changes(SolverModel* model) {
  PendingChanges* p = model->Pending;
  // An open batch is left as it is, including the UpdateMode it was opened with; a change of that
  // parameter takes effect with the next batch.
  if (p && (p->Flags & kPendOpen)) return 0;
  const ModelData* d = model->Data;
  // A closed record is reused only if both capacities cover the model. One with room for 10
  // constraints and 20 variables serves a model of 8 by 20, but 11 constraints make it be
  // replaced. The capacities are left alone, as they still describe the lengths of the kept
  // arrays.
  if (p && p->ConstrCap >= d->NumConstrs && p->VarCap >= d->NumVars) {
    p->ConstrCount = d->NumConstrs;
    p->VarCount = d->NumVars;
    p->Flags |= kPendOpen;
    p->UpdateMode = mparam_update_mode(model->Env);
    return 0;
  }
  model_free_pending_changes(model->Env, &model->Pending);
  return new_record(model);
}

int lpchg_busy_check(const SolverModel* model) {
  return model->Optimizing ? QRX_ERROR_OPTIMIZATION_IN_PROGRESS : 0;
}

int lpchg_ensure_row_marks(SolverEnv* env, PendingChanges* p) {
  // The flag, not the pointer, says whether the marks are valid. After a reset the array survives
  // with the marks of the previous batch, and it is cleared here on first use.
  if (p->Flags & kPendRowMarks) return 0;
  if (!p->ConMarks) {
    if (!marray_make(env, p->ConMarks, p->ConstrCap, 0)) return QRX_ERROR_OUT_OF_MEMORY;
  } else {
    // The whole capacity is cleared, not just ConstrCount entries: lpchg_extend_row_marks can
    // later raise the count within the capacity without touching the array, and those entries must
    // already be zero.
    std::memset(p->ConMarks, 0, sizeof(int) * static_cast<std::size_t>(std::max(p->ConstrCap, 1)));
  }
  p->Flags |= kPendRowMarks;
  return 0;
}

// Column version of lpchg_ensure_row_marks; here too the clearing must reach VarCap, since
// lpchg_extend_col_marks returns early while the capacity suffices.
int lpchg_ensure_col_marks(SolverEnv* env, PendingChanges* p) {
  if (p->Flags & kPendColMarks) return 0;
  if (!p->VarMarks) {
    if (!marray_make(env, p->VarMarks, p->VarCap, 0)) return QRX_ERROR_OUT_OF_MEMORY;
  } else {
    std::memset(p->VarMarks, 0, sizeof(int) * static_cast<std::size_t>(std::max(p->VarCap, 1)));
  }
  p->Flags |= kPendColMarks;
  return 0;
}

int lpchg_extend_col_marks(SolverEnv* env, PendingChanges* p, int needed) {
  // The count is set before any allocation, so it keeps the new value even when growing fails.
  p->VarCount = needed;
  if (needed <= p->VarCap) return 0;
  const int cap = new_capacity(p->VarCap, needed);
  bool ok = true;
  each_var_array(p, [&](auto*& arr, auto fill) {
    using T = std::remove_reference_t<decltype(*arr)>;
    // Arrays not yet made are skipped; they are allocated at the current capacity when first
    // needed. After the first failure ok stays false and the remaining arrays are passed over.
    if (ok && arr) ok = marray_resize(env, arr, p->VarCap, cap, static_cast<T>(fill));
  });
  // The old length passed is VarCap, so a bound buffer must have been made for exactly that many
  // variables. New entries get the unchanged markers, as a zero would read as a real bound.
  if (ok && p->Bounds)
    ok = marray_resize(env, p->Bounds->LB, p->VarCap, cap, kLbUnchanged) &&
         marray_resize(env, p->Bounds->UB, p->VarCap, cap, kUbUnchanged);
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;
  // Written last, so that after a failure VarCap is still a length that every array has, even if
  // some have already grown.
  p->VarCap = cap;
  return 0;
}

// Follows lpchg_extend_col_marks step by step for the constraint arrays: count first, capacity
// last, and missing arrays skipped.
int lpchg_extend_row_marks(SolverEnv* env, PendingChanges* p, int needed) {
  p->ConstrCount = needed;
  if (needed <= p->ConstrCap) return 0;
  const int cap = new_capacity(p->ConstrCap, needed);
  bool ok = true;
  each_con_array(p, [&](auto*& arr, auto fill) {
    using T = std::remove_reference_t<decltype(*arr)>;
    if (ok && arr) ok = marray_resize(env, arr, p->ConstrCap, cap, static_cast<T>(fill));
  });
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;
  p->ConstrCap = cap;
  return 0;
}

// Lengthens only the mark arrays, and only valid ones, so they can be indexed up to the new
// counts, with no marks on the added elements. For example, with VarCap 20 and 23 variables,
// VarMarks gets 23 entries while VarCap stays 20, and lpchg_begin_changes later finds 20 < 23 and
// replaces the record.
int lpchg_extend_marks_to_counts(SolverEnv* env, PendingChanges* p, int numconstrs, int numvars) {
  // The capacities stay: the next batch then opens on a fresh record.
  if ((p->Flags & kPendColMarks) && numvars > p->VarCap &&
      !marray_resize(env, p->VarMarks, p->VarCap, numvars, 0))
    return QRX_ERROR_OUT_OF_MEMORY;
  if ((p->Flags & kPendRowMarks) && numconstrs > p->ConstrCap &&
      !marray_resize(env, p->ConMarks, p->ConstrCap, numconstrs, 0))
    return QRX_ERROR_OUT_OF_MEMORY;
  return 0;
}

int lpchg_pending_var_count(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  return p && (p->Flags & kPendOpen) ? p->VarCount : -1;
}

int lpchg_pending_constr_count(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  return p && (p->Flags & kPendOpen) ? p->ConstrCount : -1;
}

int lpchg_warm_start_blocked(SolverModel* model, int n, int m) {
  const PendingChanges* p = model->Pending;
  if (mparam_update_mode(model->Env) == 0 || !p || !(p->Flags & kPendOpen)) return 0;
  // The start must cover the queued additions as well. If 2 variables are queued on a model of 5,
  // VarCount is 7 and a start with n = 5 is blocked, whereas n = 7 with enough constraints is
  // accepted.
  if (n >= p->VarCount && m >= p->ConstrCount) return 0;
  // Only the log text is limited by this flag; the call keeps returning 1 for each blocked start.
  if (!model->WarnedUpdateMode) {
    model->WarnedUpdateMode = 1;
    log_printf(model->Env, "Warning on update mode = 1 after new variables or constraints added:\n");
    log_printf(model->Env, "Setting LP warm start basis or start ignored\n");
  }
  return 1;
}

bool lpchg_has_pending_changes(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  const ModelData* d = model->Data;
  if (!p || !(p->Flags & kPendOpen)) return false;
  // Marks are read only when their flag is set, as they may otherwise be left over from an earlier
  // batch. The loop covers elements already in the model; queued new rows are found through Rows
  // below. An element whose only mark is 0x40 does not count as changed.
  if (p->Flags & kPendRowMarks)
    for (int i = 0; i < d->NumConstrs && i < p->ConstrCap; ++i)
      if (p->ConMarks[i] & 0x43F) return true;
  // The mask again leaves out 0x40, while it includes the attribute bits listed in the header,
  // such as 0x8 and 0x1000.
  if (p->Flags & kPendColMarks)
    for (int j = 0; j < d->NumVars && j < p->VarCap; ++j)
      if (p->VarMarks[j] & 0x1FBF) return true;
  if (p->Pwl) return true;
  if (p->Rows && (p->Rows->NumRows > 0 || p->Rows->NumRanges > 0)) return true;
  if (p->Cols && p->Cols->NumCols > 0) return true;
  if ((p->Coeffs && p->Coeffs->Count > 0) || (p->QTerms && p->QTerms->Count > 0)) return true;
  if (p->Bounds && (p->Bounds->NumLB > 0 || p->Bounds->NumUB > 0)) return true;
  // For SOS, quadratic constraints and cones, the mere presence of a mark array counts as a
  // change; its contents are not inspected.
  if (p->SOS && (p->SOS->NumSOS > 0 || p->SOS->DelMarks || p->SOS->AttrMarks)) return true;
  if (p->QConstrs && (p->QConstrs->NumQC > 0 || p->QConstrs->Marks)) return true;
  if (p->Bilinear && p->Bilinear->Count > 0) return true;
  if (p->Cones && (p->Cones->NumCones > 0 || p->Cones->ConeMarks)) return true;
  int gc_structural = 0, gc_names = 0;
  genconstrs_scan_changes(p->GenConstrs, &gc_structural, &gc_names);
  if (gc_structural || gc_names || p->Objs) return true;
  // A ModelSense of 0 means nothing was queued, and queuing the sense the model already has is no
  // change.
  if (p->ModelSense != 0 && p->ModelSense != d->ObjSense) return true;
  // The model's constant is converted before comparing: the piecewise-linear shift is taken out
  // and the sense's sign applied. With ObjSense -1, ObjCon -7 and PWLObjShift -2 this gives -1 *
  // (-7 + 2) = 5, so a queued 5 is no change. kObjConUnchanged lies above every value treated as
  // queued.
  if (p->ObjCon < kObjConUnchanged && p->ObjCon != d->ObjSense * (d->ObjCon - d->PWLObjShift))
    return true;
  return p->DeleteQ && d->NumQNZs > 0;
}

void model_reset_pending_changes(SolverModel* model) {
  PendingChanges* p = model->Pending;
  if (!p) return;
  SolverEnv* env = model->Env;
  // Clearing all flags closes the batch and also invalidates both mark arrays, so they need no
  // clearing here; the ensure calls zero them when next used. Value arrays such as Obj and Rhs
  // keep their old contents.
  p->Flags = 0;
  p->ModelSense = 0;
  p->ObjCon = kObjConUnchanged;
  p->DeleteQ = 0;
  marray_free(env, p->ModelName);
  // Row, column and triplet buffers are emptied by their counts alone, so a following batch can
  // fill the same storage without allocating.
  if (p->Rows) {
    p->Rows->NumRows = p->Rows->NumRanges = 0;
    p->Rows->NumNZ = 0;
    p->Rows->Start[0] = 0;
  }
  if (p->Cols) {
    p->Cols->NumCols = 0;
    p->Cols->NumNZ = 0;
    p->Cols->Start[0] = 0;
  }
  if (p->Coeffs) p->Coeffs->Count = 0;
  if (p->QTerms) p->QTerms->Count = 0;
  if (PendingBoundBuffer* b = p->Bounds) {
    // Only listed entries left the unchanged markers.
    for (int k = 0; k < b->NumLB; ++k) b->LB[b->LBList[k]] = kLbUnchanged;
    for (int k = 0; k < b->NumUB; ++k) b->UB[b->UBList[k]] = kUbUnchanged;
    // The counts are reset after the loops because those use them to find the entries to restore.
    b->NumLB = b->NumUB = 0;
  }
  // Parts whose changes are made only by later modules are dropped whole.
  free_sos(env, p->SOS);
  free_qconstrs(env, p->QConstrs);
  lpchg_free_bilinear_buffer(env, &p->Bilinear);
  lpchg_free_cone_buffer(env, &p->Cones);
  genconstrs_free_changes(env, &p->GenConstrs);
  lpchg_free_start_store(env, &p->Starts);
  pwapi_free_pending_pwl(env, &p->Pwl);
  multiobj_free_pending(env, &p->Objs);
  scenarios_free_pending(env, &p->Scenarios);
  // Scratch arrays are zero outside a call; a failed call may have left marks.
  if (p->VarScratch) std::memset(p->VarScratch, 0, sizeof(int) * static_cast<std::size_t>(std::max(p->VarCap, 1)));
  if (p->ConScratch) std::memset(p->ConScratch, 0, sizeof(int) * static_cast<std::size_t>(std::max(p->ConstrCap, 1)));
}

// Unlike the reset, this gives up the storage too. It works on a record in any state, open or
// closed, with buffers that were never made.
void model_free_pending_changes(SolverEnv* env, PendingChanges** slot) {
  if (!slot || !*slot) return;
  PendingChanges* p = *slot;
  marray_free(env, p->ModelName);
  free_row_buffer(env, p->Rows);
  free_col_buffer(env, p->Cols);
  free_triplets(env, p->Coeffs);
  free_triplets(env, p->QTerms);
  free_sos(env, p->SOS);
  free_qconstrs(env, p->QConstrs);
  free_bounds(env, p->Bounds);
  lpchg_free_start_store(env, &p->Starts);
  lpchg_free_bilinear_buffer(env, &p->Bilinear);
  lpchg_free_cone_buffer(env, &p->Cones);
  genconstrs_free_changes(env, &p->GenConstrs);
  pwapi_free_pending_pwl(env, &p->Pwl);
  multiobj_free_pending(env, &p->Objs);
  scenarios_free_pending(env, &p->Scenarios);
  // Reuses the lists that drive growth and ignores the fill value. For names and tags this
  // releases the pointer arrays, not the strings. It has to come before the record itself is
  // freed, since the array pointers are stored there.
  each_var_array(p, [&](auto*& arr, auto) { marray_free(env, arr); });
  each_con_array(p, [&](auto*& arr, auto) { marray_free(env, arr); });
  marray_free(env, p);
  *slot = nullptr;
}
