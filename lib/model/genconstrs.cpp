// General-constraint records: types, ownership, the queue of a batch, and building
// and validating a new record before it is queued.
#include "model/genconstrs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"

namespace {

// Indexed directly by type code, so entry k must name code k: genconstrs_type_name reads it by
// position and genconstrs_type_from_name returns the position it finds.
constexpr const char* genconsnames[] = {"MAX", "MIN", "ABS", "AND",  "OR",  "NORM", "INDICATOR", "PWL", "POLY",
                                        "EXP", "EXPA", "LOG", "LOGA", "POW", "SIN",  "COS",       "TAN"};
static_assert(std::size(genconsnames) == kGenLastType + 1, "genconsnames: one name per type code");
// Only codes 6 and 16 are compared, so a swap among the other names still compiles; a new name
// must go in at the position of its code.
static_assert(std::string_view(genconsnames[kGenIndicator]) == "INDICATOR" &&
                  std::string_view(genconsnames[kGenTan]) == "TAN",
              "genconsnames: names in code order");

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
constexpr int kBad = QRX_ERROR_INVALID_ARGUMENT;

// Records the text and hands back the same code, so a check can fail in one return statement. The
// "%s" keeps a percent sign in the text from being read as a format directive.
int fail_text(SolverEnv* env, int code, const char* text) {
  errors_printf(env, code, 1, "%s", text);
  return code;
}

// Gives the record its own copy, which genconstrs_free_record later releases. An empty or null
// source leaves dst null and still succeeds, which keeps the rule that an array of count 0 is
// NULL; false means only that the allocation failed. The bytes are copied with memcpy, so T must
// be a plain type such as int or double.
template <class T>
bool copy_array(SolverEnv* env, T*& dst, const T* src, int n) {
  dst = nullptr;
  if (n <= 0 || !src) return true;
  if (!marray_make(env, dst, n, T{})) return false;
  std::memcpy(dst, src, sizeof(T) * static_cast<std::size_t>(n));
  return true;
}

// Variables a new constraint may refer to: the batch's count while one is open.
int addressable_vars(const SolverModel* model) {
  // A negative result selects the model's own count; zero is taken as a real count.
  const int n = lpchg_pending_var_count(model);
  return n >= 0 ? n : model->Data->NumVars;
}

// Gives 0 until the batch and its general-constraint part exist.
int queued_count(const SolverModel* model) {
  const PendingChanges* p = model->Pending;
  return p && p->GenConstrs ? p->GenConstrs->Count : 0;
}

// Polynomial coefficients: leading ones below 1e-13 dropped (never the constant).
int normalise_poly(SolverEnv* env, GenConstrRecord* r, int n, const double* p) {
  // With p = {0, 1e-14, 2, 1}, lead stops at 2, keep is 2 and Val becomes {2, 1}, the polynomial
  // 2x + 1. The bound n - 1 keeps one coefficient even when all are zero, so Count is at least 1.
  int lead = 0;
  while (lead < n - 1 && std::fabs(p[lead]) < 1e-13) ++lead;
  if (lead > 0)
    log_printf(env, "Warning: zero or small (< %g) coefficient for the highest term of polynomial function.\n",
               1e-13);
  const int keep = n - lead;
  // Three coefficients make a quadratic; fewer leave a line or a constant, which is accepted with
  // this warning.
  if (keep < 3) log_printf(env, "Warning: no quadratic or higher terms for polynomial function.\n");
  if (!copy_array(env, r->Val, p + lead, keep)) return kOOM;
  r->Count = keep;
  return 0;
}

// Validates the arguments and writes only Sense into r; fill_record copies the terms afterwards.
// It opens the batch itself, because the scratch array for the duplicate search belongs to the
// pending changes.
int check_indicator(SolverModel* model, GenConstrRecord* r, const GenConstrArgs& a, int n) {
  SolverEnv* env = model->Env;
  if (genconstrs_check_indices(n, 1, &a.Var1) != 0) return QRX_ERROR_INDEX_OUT_OF_RANGE;
  // Var2 is the value 0 or 1 here, not a variable, so it gets a value test instead of an index
  // check.
  if ((a.Var2 != 0 && a.Var2 != 1) || a.Count < 0) return QRX_ERROR_VALUE_OUT_OF_RANGE;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (a.Count > 0) {
    // Made on first use and kept with the batch for later indicators, so it must be all zero again
    // whenever this method is done with it.
    if (!p->VarScratch && !marray_make(env, p->VarScratch, p->VarCap, 0)) return kOOM;
    int* scratch = p->VarScratch;
    int rc = 0, k = 0;
    // Marks each variable as it is met, so a second occurrence finds its mark. On a break, k is
    // the number of marks set, as the failing entry sets none.
    for (; k < a.Count; ++k) {
      const int j = a.Ind[k];
      if (j < 0 || j >= n) {
        rc = QRX_ERROR_INDEX_OUT_OF_RANGE;
        break;
      }
      if (scratch[j]) {
        rc = QRX_ERROR_DUPLICATES;
        break;
      }
      scratch[j] = 1;
    }
    // Runs before the error return, so a rejected constraint leaves no marks that would look like
    // duplicates to the next one. For Ind = {4, 7, 4} the loop stops at k = 2 and slots 4 and 7
    // are cleared. The cost follows the number of terms, not the number of variables.
    for (int q = 0; q < k; ++q) scratch[a.Ind[q]] = 0;
    if (rc != 0) return rc;
  }
  if (int rc = lpchg_check_finite_array(env, a.Count, a.Val); rc != 0) return rc;
  const char s = lpchg_normalize_sense(a.Sense);
  // The message prints the character as the caller gave it, since s no longer holds it.
  if (s == '#') {
    errors_printf(env, kBad, 1, "Invalid constraint sense: '%c'", a.Sense);
    return kBad;
  }
  if (int rc = lpchg_check_nan_value(env, a.Scalar); rc != 0) return rc;
  r->Sense = s;
  return 0;
}

int check_pwl(SolverEnv* env, const GenConstrArgs& a, int n) {
  if (genconstrs_check_indices(n, 1, &a.Var1) != 0 || genconstrs_check_indices(n, 1, &a.Var2) != 0)
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  // Must come before the call below, which reads Val[0] and Val[Count - 1].
  if (a.Count < 1) {
    log_printf(env, "Error: no points for PWL constraint\n");
    return fail_text(env, kBad, "no points for PWL constraint");
  }
  if (int rc = lpchg_check_nan_array(env, a.Count, a.Val); rc != 0) return rc;
  if (int rc = lpchg_check_nan_array(env, a.Count, a.ValY); rc != 0) return rc;
  // The list's own first and last x are passed as the range, so problems 4 and 5 cannot arise
  // here. They depend on the bounds of x and are tested by check_against_bounds at update.
  const int code = genconstrs_check_pwl_points(a.Count, a.Val, a.ValY, a.Val[0], a.Val[a.Count - 1]);
  if (code != 0) {
    log_printf(env, "Error: %s\n", genconstrs_pwl_problem_text(code));
    return fail_text(env, kBad, genconstrs_pwl_problem_text(code));
  }
  return 0;
}

// Handles POLY to TAN. The options are checked on local copies because genconstrs_check_options
// may adjust them while the arguments are const; the adjusted values go into the record.
int check_function(SolverEnv* env, GenConstrRecord* r, std::uint32_t type, const GenConstrArgs& a, int n) {
  if (genconstrs_check_indices(n, 1, &a.Var1) != 0 || genconstrs_check_indices(n, 1, &a.Var2) != 0)
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  double pieces = a.Options[0], length = a.Options[1], error = a.Options[2];
  if (int rc = genconstrs_check_options(env, &pieces, &length, &error, a.Options[3]); rc != 0) return rc;
  // The cast is exact: the check has left a whole number from -2 to 20000000.
  r->FuncPieces = static_cast<int>(pieces);
  r->FuncPieceLength = length;
  r->FuncPieceError = error;
  r->FuncPieceRatio = a.Options[3];
  // Defaults for the types without a parameter or coefficients; the cases below overwrite them
  // where needed.
  r->Scalar = 0.0;
  r->Count = 0;
  switch (type) {
    case kGenPoly:
      if (!a.Val || a.Count <= 0) return fail_text(env, kBad, "empty polynomial function");
      if (int rc = lpchg_check_finite_array(env, a.Count, a.Val); rc != 0) return rc;
      return normalise_poly(env, r, a.Count, a.Val);
    case kGenExpA:
    case kGenLogA:
    case kGenPow:
      // A power takes any exponent that passes this check, while EXPA and LOGA also need a base
      // above zero.
      if (int rc = lpchg_check_finite_value(env, a.Scalar); rc != 0) return rc;
      if (type == kGenExpA && a.Scalar <= 0)
        return fail_text(env, kBad, "non-positive base for exponential function not supported");
      if (type == kGenLogA && a.Scalar <= 0)
        return fail_text(env, kBad, "non-positive base for log function not supported");
      r->Scalar = a.Scalar;
      return 0;
    default:
      return 0;
  }
}

// The type's checks and the record's copies of the arguments.
int fill_record(SolverModel* model, GenConstrRecord* r, std::uint32_t type, const GenConstrArgs& a) {
  SolverEnv* env = model->Env;
  const int n = addressable_vars(model);
  const auto index = [&](int j) { return genconstrs_check_indices(n, 1, &j); };
  // Writing before the checks does no harm, as genconstrs_new_record discards the whole record
  // when this method fails.
  r->Var1 = a.Var1;
  r->Var2 = a.Var2;
  switch (type) {
    case kGenMax:
    case kGenMin:
    case kGenAnd:
    case kGenOr:
    case kGenNorm:
      if (index(a.Var1) != 0) return QRX_ERROR_INDEX_OUT_OF_RANGE;
      // Has to be tested here, because genconstrs_check_indices accepts a negative count without
      // looking at anything.
      if (a.Count < 0) return QRX_ERROR_VALUE_OUT_OF_RANGE;
      if (genconstrs_check_indices(n, a.Count, a.Ind) != 0) return QRX_ERROR_INDEX_OUT_OF_RANGE;
      if ((type == kGenMax || type == kGenMin))
        if (int rc = lpchg_check_nan_value(env, a.Scalar); rc != 0) return rc;
      // These types have no second variable, so whatever the caller passed is not stored.
      r->Var2 = 0;
      r->Count = a.Count;
      r->Scalar = type == kGenAnd || type == kGenOr ? 0.0 : a.Scalar;
      return copy_array(env, r->Ind, a.Ind, a.Count) ? 0 : kOOM;
    case kGenAbs:
      if (index(a.Var1) != 0 || index(a.Var2) != 0) return QRX_ERROR_INDEX_OUT_OF_RANGE;
      return 0;
    case kGenIndicator:
      if (int rc = check_indicator(model, r, a, n); rc != 0) return rc;
      r->Count = a.Count;
      r->Scalar = a.Scalar;
      return copy_array(env, r->Ind, a.Ind, a.Count) && copy_array(env, r->Val, a.Val, a.Count) ? 0 : kOOM;
    case kGenPwl:
      if (int rc = check_pwl(env, a, n); rc != 0) return rc;
      r->Count = a.Count;
      return copy_array(env, r->Val, a.Val, a.Count) && copy_array(env, r->ValY, a.ValY, a.Count) ? 0 : kOOM;
    default:
      // Only codes 8 to 16 arrive here, since genconstrs_new_record turns away larger ones first.
      return check_function(env, r, type, a, n);
  }
}

}  // namespace

// ---------------------------------------------------------------- types

int genconstrs_type_from_name(const char* text) {
  // The match is case-sensitive: "MAX" gives 0, "max" gives -1.
  if (!text) return -1;
  for (std::uint32_t c = 0; c <= kGenLastType; ++c)
    if (std::strcmp(text, genconsnames[c]) == 0) return static_cast<int>(c);
  return -1;
}

const char* genconstrs_type_name(std::uint32_t code) {
  return code <= kGenLastType ? genconsnames[code] : nullptr;
}

int genconstrs_is_function_type(std::uint32_t code) {
  // Relies on the function types being the last codes in one unbroken run.
  return code >= kGenPoly && code <= kGenLastType ? 1 : 0;
}

// ---------------------------------------------------------------- records and the queue

void genconstrs_free_record(SolverEnv* env, GenConstrRecord** slot) {
  if (!slot || !*slot) return;
  // Name is not freed, because it is either StoredName itself or null. The slot is nulled at the
  // end, so a second call on it does nothing.
  GenConstrRecord* r = *slot;
  marray_free(env, r->Ind);
  marray_free(env, r->Val);
  marray_free(env, r->ValY);
  marray_free(env, r->StoredName);
  marray_free(env, r);
  *slot = nullptr;
}

// Leaves the model with no constraints and no capacity; genconstrs_apply_changes also calls it
// when an update ends with none.
void genconstrs_free_all(SolverEnv* env, ModelData* data) {
  if (!data) return;
  for (int k = 0; k < data->NumGenConstrs; ++k) genconstrs_free_record(env, &data->GenConstrs[k]);
  marray_free(env, data->GenConstrs);
  data->NumGenConstrs = 0;
  data->GenConstrCap = 0;
}

// On failure nothing stays allocated and *slot is not written. The record starts zeroed, so
// FlagLen is 0 and Flags null until a change to an existing constraint is queued.
int genconstrs_new_changes(SolverEnv* env, GenConstrChanges** slot) {
  GenConstrChanges* c = nullptr;
  if (!marray_make(env, c, 1, GenConstrChanges{})) return kOOM;
  if (!marray_make(env, c->Records, 128, static_cast<GenConstrRecord*>(nullptr))) {
    marray_free(env, c);
    return kOOM;
  }
  c->Capacity = 128;
  *slot = c;
  return 0;
}

// Ownership moves only at the very end; on an earlier return *rec is untouched and the caller must
// still free it.
int genconstrs_queue_record(SolverModel* model, GenConstrRecord** rec) {
  SolverEnv* env = model->Env;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  if (!p->GenConstrs)
    if (int rc = genconstrs_new_changes(env, &p->GenConstrs); rc != 0) return rc;
  GenConstrChanges* c = p->GenConstrs;
  if (static_cast<std::uint32_t>(c->Count) >= c->Capacity) {
    // Grows by a fifth plus one: 128 records give 154.6, so 154 slots. The added one guarantees
    // progress for small counts, and computing in double lets the limit be tested before the
    // conversion.
    const double want = 1.2 * c->Count + 1.0;
    if (want > 2147483647.0) return kOOM;
    const auto cap = static_cast<std::uint32_t>(want);
    if (!marray_resize(env, c->Records, c->Capacity, cap, static_cast<GenConstrRecord*>(nullptr))) return kOOM;
    c->Capacity = cap;
  }
  c->Records[c->Count++] = *rec;
  *rec = nullptr;
  return 0;
}

void genconstrs_clear_changes(SolverEnv* env, GenConstrChanges* c) {
  if (!c) return;
  // Slots whose record has moved into the model are null and are skipped.
  for (int k = 0; k < c->Count; ++k) genconstrs_free_record(env, &c->Records[k]);
  if (c->Names)
    for (int k = 0; k < c->FlagLen; ++k) marray_free(env, c->Names[k]);
  marray_free(env, c->Names);
  marray_free(env, c->Flags);
  marray_free(env, c->FuncPieces);
  marray_free(env, c->FuncPieceError);
  marray_free(env, c->FuncPieceLength);
  marray_free(env, c->FuncPieceRatio);
  marray_free(env, c->IISForce);
  // The Records array and its Capacity stay, so the emptied queue can be filled again. FlagLen
  // must drop to 0 with the arrays it measures.
  c->Count = 0;
  c->FlagLen = 0;
}

void genconstrs_free_changes(SolverEnv* env, GenConstrChanges** slot) {
  if (!slot || !*slot) return;
  // The contents go first, since they are reached through the Records array freed next.
  genconstrs_clear_changes(env, *slot);
  marray_free(env, (*slot)->Records);
  marray_free(env, *slot);
  *slot = nullptr;
}

// ---------------------------------------------------------------- checks

int genconstrs_check_indices(int n, int count, const int* ind) {
  // For n = 5 the valid indices are 0 to 4.
  for (int k = 0; k < count; ++k)
    if (ind[k] < 0 || ind[k] >= n) return QRX_ERROR_INDEX_OUT_OF_RANGE;
  return 0;
}

int genconstrs_check_pwl_points(int n, const double* x, const double* y, double lb, double ub) {
  // A single point always ends here, its span being 0. Past this line there are at least two
  // points, which the reads of x[1] and x[n - 2] below need.
  if (n < 1 || x[n - 1] - x[0] < 1e-6) return 2;
  double run_first = x[0];
  int run = 1;
  for (int i = 1; i < n; ++i) {
    // A step back of up to 1e-10 counts as sorted.
    if (x[i] < x[i - 1] - 1e-10) return 1;
    // Points within 1e-6 of the first of their run count as the same x, and a run may hold three.
    // For x = 0, 0, 0, 0, 1 the fourth point raises run to 4 and gives code 6. Measuring from the
    // run's first point keeps many tiny steps from passing as one run.
    if (x[i] < run_first + 1e-6) {
      if (++run > 3) return 6;
    } else {
      run_first = x[i];
      run = 1;
    }
  }
  // An end piece this short has no usable slope, so it is refused only when the range reaches more
  // than 1e-6 beyond it and the piece would have to be extended.
  if (x[1] - x[0] < 1e-6 && lb < x[0] - 1e-6) return 4;
  if (x[n - 1] - x[n - 2] < 1e-6 && x[n - 1] + 1e-6 < ub) return 5;
  if (x[0] <= -1e30 || x[n - 1] >= 1e30) return 3;
  for (int i = 0; i < n; ++i)
    if (std::fabs(y[i]) >= 1e30) return 3;
  return 0;
}

const char* genconstrs_pwl_problem_text(int code) {
  switch (code) {
    case 1: return "x values for PWL constraint aren't sorted";
    case 2: return "all x values for PWL constraint differ less than 1E-6";
    case 3: return "some x or y values are too big (>= 1e+30)";
    case 4: return "the first piece of PWL constraint has length < 1e-6, cannot be extended to x's lb";
    case 5: return "the last piece of PWL constraint has length < 1e-6, cannot be extended to x's ub";
    case 6: return "more than three points for PWL constraint have (almost) the same x values";
    default: return "";
  }
}

int genconstrs_check_options(SolverEnv* env, double* pieces, double* length, double* error, double ratio) {
  // NaN fails every test below, so it never reaches the translation.
  const double fp = std::trunc(*pieces);
  // Truncation comes first, so 5.9 counts as 5.
  if (!(fp >= -2.0)) return fail_text(env, kBad, "FuncPieces < -2 for function constraint");
  if (fp > 20000000.0) {
    log_printf(env, "Warning: FuncPieces too large, set to %d\n", 20000000);
    *pieces = 20000000.0;
  } else {
    *pieces = fp;
  }
  // Only the companion that this FuncPieces value uses is checked: the length for 1, the error for
  // -1 and -2. For other values both pass through unchanged.
  if (*pieces == 1.0) {
    if (!(*length > 0.0)) return fail_text(env, kBad, "non-positive FuncPieceLen for function constraint");
    if (*length < 1e-5) {
      log_printf(env, "Warning: FuncPieceLength too small, set to 1E-5\n");
      *length = 1e-5;
    }
  } else if (*pieces == -1.0 || *pieces == -2.0) {
    if (!(*error > 0.0)) return fail_text(env, kBad, "non-postive FuncPieceError for function constraint");
    if (*error < 1e-6) {
      log_printf(env, "Warning: FuncPieceError too small, set to 1E-6\n");
      *error = 1e-6;
    }
  }
  if (!(ratio == -2.0 || ratio == -1.0 || (ratio >= 0.0 && ratio <= 1.0)))
    return fail_text(env, kBad, "FuncPieceRatio either = -2, -1 or in [0, 1]");
  return 0;
}

// ---------------------------------------------------------------- building

int genconstrs_new_record(SolverModel* model, GenConstrRecord** out, const char* name, std::uint32_t type,
                          const GenConstrArgs& args) {
  SolverEnv* env = model->Env;
  *out = nullptr;
  GenConstrRecord* r = nullptr;
  // Zeroed fields let genconstrs_free_record clean up after a failure at any later step.
  if (!marray_make(env, r, 1, GenConstrRecord{})) return kOOM;
  r->Type = type;
  char made[32];
  if (!name) {
    // Numbers from the position the record would take: with 3 constraints in the model and 2
    // queued, the name is GC5.
    std::snprintf(made, sizeof made, "GC%d", model->Data->NumGenConstrs + queued_count(model));
    name = made;
  }
  int rc = 0;
  const std::size_t len = std::strlen(name);
  if (len > 255) {
    errors_printf(env, kBad, 1, "Name too long (maximum name length is %d characters)", 255);
    rc = kBad;
  } else if (!marray_make(env, r->StoredName, static_cast<std::int64_t>(len) + 1, '\0')) {
    rc = kOOM;
  } else {
    // The extra byte copies the terminator. An empty name is stored as it is and gets its number
    // in genconstrs_apply_changes.
    std::memcpy(r->StoredName, name, len + 1);
    r->Name = r->StoredName;
  }
  // Must precede fill_record, whose default case treats any other code as a function constraint.
  if (rc == 0 && type > kGenLastType) rc = kBad;
  if (rc == 0) rc = fill_record(model, r, type, args);
  if (rc != 0) {
    genconstrs_free_record(env, &r);
    return rc;
  }
  *out = r;
  return 0;
}

int genconstrs_add(SolverModel* model, const char* name, std::uint32_t type, const GenConstrArgs& args) {
  // A null name makes genconstrs_new_record generate a default one.
  if (mparam_ignore_names(model->Env)) name = nullptr;
  GenConstrRecord* r = nullptr;
  int rc = genconstrs_new_record(model, &r, name, type, args);
  if (rc == 0) rc = genconstrs_queue_record(model, &r);
  // After successful queuing r is null and this does nothing; otherwise it frees the record that
  // was built but not queued.
  genconstrs_free_record(model->Env, &r);
  return rc;
}
