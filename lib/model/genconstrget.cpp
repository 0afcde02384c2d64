// Reading the applied general constraints: typed reads behind the exported
// readers, attribute getters, accessors for file writers, variable-use marks,
// statistics ranges, the fingerprint contribution and the MAX/MIN violation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

// Reads general constraints that are already part of the model's data and hands their fields to
// several kinds of consumer. The exported readers fill a GenConstrOut with caller pointers and go
// through read_call and genconstrs_get_typed to genconstrs_get_fields, which checks the kind and
// copies out what was asked for. Attribute getters walk a range or list of records through each,
// and the writer accessors hand out pointers into the records instead of copies. The marks,
// statistics and hash loop over the records and interpret Var1, Var2, Count and Scalar by kind, so
// a change to a kind's layout touches all of them.
GenConstrRecord* record_at(SolverModel* model, int index) {
  const ModelData* d = model->Data;
  return d && index >= 0 && index < d->NumGenConstrs ? d->GenConstrs[index] : nullptr;
}

// Calls f with the output slot k and the record index j. Start 4 and count 3 without a list give
// (0,4), (1,5), (2,6); the list {7,2} gives (0,7), (1,2). A negative count means every record and
// ignores start and list. Indices are not checked here.
template <class F>
void each(SolverModel* model, int start, int count, const int* list, F&& f) {
  if (count < 0) {
    start = 0;
    count = model->Data->NumGenConstrs;
    list = nullptr;
  }
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

// A NULL destination means the caller does not want the array. Equal pointers are skipped because
// memcpy must not be given overlapping memory.
template <class T>
void copy_out(T* dst, const T* src, int n) {
  if (dst && src && n > 0 && dst != src) std::memcpy(dst, src, sizeof(T) * static_cast<std::size_t>(n));
}

// Order matters: from h = 1, folding 2 then 3 gives 33 and then 1026, while 3 then 2 gives 1056.
void fold_int(std::uint64_t& h, std::int64_t v) { h = h * 31u + static_cast<std::uint64_t>(v); }

// Zero contributes no bits, so 0.0 and -0.0, which compare equal but differ in their sign bit,
// hash alike. Both terms in h use its old value, the shift bringing its top 12 bits back into the
// low end.
void fold_dbl(std::uint64_t& h, double x) {
  std::uint64_t b = 0;
  if (x != 0.0) {
    const double y = x * 1.9554777523817772;
    std::memcpy(&b, &y, sizeof b);
  }
  h = h * 31u + (h >> 52) + b;
}

// Reader of the exported functions: index check, then the typed read.
int read_call(SolverModel* model, int index, std::uint32_t type, const GenConstrOut& o) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    int rc;
    // genconstrs_get_typed would refuse a bad index too, but without a message that names it.
    if (index < 0 || index >= model->Data->NumGenConstrs) {
      errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0, "Invalid index range for general constraint query: %d",
                    index);
      rc = QRX_ERROR_INDEX_OUT_OF_RANGE;
    } else {
      rc = genconstrs_get_typed(model, index, type, o);
    }
    if (rc != 0) errors_printf(env, rc, 0, "Failed to retrieve general constraint");
    return rc;
  });
}

}  // namespace

int genconstrs_get_typed(SolverModel* model, int index, std::uint32_t type, const GenConstrOut& o) {
  const GenConstrRecord* r = record_at(model, index);
  if (!r) return QRX_ERROR_INDEX_OUT_OF_RANGE;
  return genconstrs_get_fields(model, r, type, o);
}

// Works on a record and not an index, so genconstrs_decode_get can use it for a record that
// belongs to no model. A wrong kind is refused before any output is written.
int genconstrs_get_fields(SolverModel* model, const GenConstrRecord* r, std::uint32_t type, const GenConstrOut& o) {
  if (type > kGenLastType) return QRX_ERROR_INVALID_ARGUMENT;
  if (r->Type != type) {
    errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 0,
                  "General constraint has type %d, but called get method for type %d", static_cast<int>(r->Type),
                  static_cast<int>(type));
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // NULL outputs are skipped, so a caller can ask for the count alone, size its arrays, and call
  // again for the contents.
  const auto put = [](auto* dst, auto v) {
    if (dst) *dst = v;
  };
  switch (type) {
    case kGenMax: case kGenMin: case kGenNorm: case kGenAnd: case kGenOr:
      put(o.Var1, r->Var1);
      put(o.Count, r->Count);
      copy_out(o.Ind, r->Ind, r->Count);
      if (type != kGenAnd && type != kGenOr) put(o.Scalar, r->Scalar);
      return 0;
    case kGenAbs:
      put(o.Var1, r->Var1);
      put(o.Var2, r->Var2);
      return 0;
    case kGenIndicator:
      put(o.Var1, r->Var1);
      put(o.Var2, r->Var2);
      put(o.Count, r->Count);
      copy_out(o.Ind, r->Ind, r->Count);
      copy_out(o.Val, r->Val, r->Count);
      put(o.Sense, r->Sense);
      put(o.Scalar, r->Scalar);
      return 0;
    case kGenPwl:
      put(o.Var1, r->Var1);
      put(o.Var2, r->Var2);
      put(o.Count, r->Count);
      copy_out(o.Val, r->Val, r->Count);
      copy_out(o.ValY, r->ValY, r->Count);
      return 0;
    // The function kinds share this branch. Their readers leave unused outputs unset, which
    // requires the pointers of a fresh GenConstrOut to be null.
    default:
      put(o.Var1, r->Var1);
      put(o.Var2, r->Var2);
      put(o.Scalar, r->Scalar);
      put(o.Count, r->Count);
      copy_out(o.Val, r->Val, r->Count);
      return 0;
  }
}

// ---------------------------------------------------------------- attribute getters

int genconstrs_get_types(SolverModel* model, int start, int count, const int* list, int* out) {
  // Results are packed by position in the request, not by constraint index.
  each(model, start, count, list,
       [&](int k, int j) { out[k] = static_cast<int>(model->Data->GenConstrs[j]->Type); });
  return 0;
}

// Hands out the records' own Name pointers, not copies; an entry is NULL for an unnamed record,
// and for all of them while names are hidden.
int genconstrs_get_names(SolverModel* model, int start, int count, const int* list, char** out) {
  each(model, start, count, list, [&](int k, int j) { out[k] = model->Data->GenConstrs[j]->Name; });
  return 0;
}

// The type behind out depends on the option: an int array for the pieces, a double array for the
// other three.
int genconstrs_get_func_option(SolverModel* model, int start, int count, const int* list, void* out,
                               int option) {
  int rc = 0;
  each(model, start, count, list, [&](int k, int j) {
    // The walk in each cannot be stopped, so after a failure the remaining calls do nothing. For a
    // function, a MAX and a function, out[0] is written and out[1] and out[2] stay untouched.
    if (rc != 0) return;
    const GenConstrRecord* r = model->Data->GenConstrs[j];
    if (!genconstrs_is_function_type(r->Type)) {
      errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "Not a general function constraint");
      rc = QRX_ERROR_DATA_NOT_AVAILABLE;
      return;
    }
    switch (option) {
      case kOptFuncPieces: static_cast<int*>(out)[k] = r->FuncPieces; break;
      case kOptFuncPieceError: static_cast<double*>(out)[k] = r->FuncPieceError; break;
      case kOptFuncPieceLength: static_cast<double*>(out)[k] = r->FuncPieceLength; break;
      default: static_cast<double*>(out)[k] = r->FuncPieceRatio; break;
    }
  });
  return rc;
}

// Without a force array each requested entry reads -1.
int genconstrs_get_iis_force(SolverModel* model, int start, int count, const int* list, int* out) {
  if (count == 0) return 0;
  each(model, start, count, list,
       [&](int k, int j) { out[k] = model->IISGenConstrForce ? model->IISGenConstrForce[j] : -1; });
  return 0;
}

// ---------------------------------------------------------------- writer accessors

int genconstrs_name(SolverModel* model, int index, char* buf) {
  const GenConstrRecord* r = record_at(model, index);
  // The buffer is assumed to hold 256 bytes, as both branches below write up to 255 characters and
  // a terminator.
  if (!buf || !r) {
    const int rc = !buf ? QRX_ERROR_NULL_ARGUMENT : QRX_ERROR_INDEX_OUT_OF_RANGE;
    errors_printf(model->Env, rc, 0, "Failed to retrieve name for general constraint %d", index);
    return rc;
  }
  if (!r->Name) {
    std::snprintf(buf, 256, "gen%d", index);
    return 0;
  }
  std::size_t k = 0;
  // Colons and spaces become underscores, so "my con:1" is written as "my_con_1". Different names
  // can meet this way: "a b" and "a:b" both give "a_b".
  for (; r->Name[k] && k < 255; ++k) buf[k] = r->Name[k] == ':' || r->Name[k] == ' ' ? '_' : r->Name[k];
  buf[k] = '\0';
  return 0;
}

// Drops only the Name pointers; StoredName keeps the text for genconstrs_restore_names. In
// between, genconstrs_name writes gen0, gen1 and so on, so the two calls belong together, also
// when writing fails.
void genconstrs_hide_names(SolverModel* model) {
  for (int k = 0; k < model->Data->NumGenConstrs; ++k) model->Data->GenConstrs[k]->Name = nullptr;
}

void genconstrs_restore_names(SolverModel* model) {
  for (int k = 0; k < model->Data->NumGenConstrs; ++k) {
    GenConstrRecord* r = model->Data->GenConstrs[k];
    r->Name = r->StoredName;
  }
}

// xs and ys point into the record and must not be freed or used after it is gone. The output
// pointers themselves must not be NULL, unlike those of the exported readers.
int genconstrs_get_pwl(SolverModel* model, int index, int* x, int* y, int* n, const double** xs,
                       const double** ys) {
  const GenConstrRecord* r = record_at(model, index);
  if (!r || r->Type != kGenPwl) return QRX_ERROR_DATA_NOT_AVAILABLE;
  *x = r->Var1;
  *y = r->Var2;
  *n = r->Count;
  *xs = r->Val;
  *ys = r->ValY;
  return 0;
}

// Same contract as genconstrs_get_pwl: required outputs, a borrowed coefficient array, and no
// message on a wrong kind or index.
int genconstrs_get_function(SolverModel* model, int index, int* x, int* y, double* a, int* n, const double** p,
                            int* pieces, double* length, double* error, double* ratio) {
  const GenConstrRecord* r = record_at(model, index);
  if (!r || !genconstrs_is_function_type(r->Type)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  *x = r->Var1;
  *y = r->Var2;
  *a = r->Scalar;
  *n = r->Count;
  *p = r->Val;
  *pieces = r->FuncPieces;
  *length = r->FuncPieceLength;
  *error = r->FuncPieceError;
  *ratio = r->FuncPieceRatio;
  return 0;
}

// ---------------------------------------------------------------- variable-use marks

void genconstrs_mark_var_list(int* flags, int count, const int* ind) {
  // Bit 0x100 means the variable was seen and 0x200 that it was seen again: the list {4,4} leaves
  // 0x300 set in flags[4]. Other bits are kept, and negative indices are skipped.
  for (int k = 0; k < count; ++k) {
    const int j = ind[k];
    if (j < 0) continue;
    if (flags[j] & 0x100) flags[j] |= 0x200;
    flags[j] |= 0x100;
  }
}

// The result variable is marked along with the operands, so one that also appears in its own list
// gets the repeat bit. For an indicator Var2 is a value and must stay out, or an unrelated
// variable would be marked.
void genconstrs_mark_record_vars(const GenConstrRecord* r, int* flags) {
  switch (r->Type) {
    case kGenMax: case kGenMin: case kGenAnd: case kGenOr: case kGenNorm: case kGenIndicator:
      genconstrs_mark_var_list(flags, 1, &r->Var1);
      genconstrs_mark_var_list(flags, r->Count, r->Ind);
      return;
    default: {
      const int two[] = {r->Var1, r->Var2};
      genconstrs_mark_var_list(flags, 2, two);
    }
  }
}

// A NULL selection takes all constraints. Flags are not cleared first, so marks add up with those
// already there.
void genconstrs_mark_vars(SolverModel* model, const int* selection, int* flags) {
  for (int k = 0; k < model->Data->NumGenConstrs; ++k)
    if (!selection || selection[k]) genconstrs_mark_record_vars(model->Data->GenConstrs[k], flags);
}

// ---------------------------------------------------------------- reports

void genconstrs_coef_stats(SolverModel* model, double out[12]) {
  // Six pairs of largest and smallest magnitude: PWL x, PWL y, MAX constant, MIN constant,
  // indicator coefficients, indicator right-hand side. A pair without data stays at 0 and 1e100,
  // so its maximum is below its minimum.
  for (int k = 0; k < 12; k += 2) {
    out[k] = 0.0;
    out[k + 1] = 1e100;
  }
  const auto note = [&](int slot, double v) {
    v = std::fabs(v);
    out[slot] = std::max(out[slot], v);
    out[slot + 1] = std::min(out[slot + 1], v);
  };
  for (int k = 0; k < model->Data->NumGenConstrs; ++k) {
    const GenConstrRecord* r = model->Data->GenConstrs[k];
    if (!r) continue;
    switch (r->Type) {
      case kGenPwl:
        // The first and last points are left out: four points contribute indices 1 and 2, two
        // points nothing. Zeros do count here, unlike in the other pairs.
        for (int i = 1; i + 1 < r->Count; ++i) {
          note(0, r->Val[i]);
          note(2, r->ValY[i]);
        }
        break;
      case kGenMax:
        // A constant at or below -1e30 is left out, since its magnitude would otherwise swamp the
        // range; MIN does the same from 1e30 up.
        if (r->Scalar > -1e30 && r->Scalar != 0.0) note(4, r->Scalar);
        break;
      case kGenMin:
        if (r->Scalar < 1e30 && r->Scalar != 0.0) note(6, r->Scalar);
        break;
      case kGenIndicator:
        for (int i = 0; i < r->Count; ++i)
          if (r->Val[i] != 0.0) note(8, r->Val[i]);
        if (r->Scalar != 0.0) note(10, r->Scalar);
        break;
      default:
        break;
    }
  }
}

// Continues from the incoming value, so the result depends on what was folded before and on the
// order of the records. Names are not folded, so renaming a constraint leaves the hash unchanged.
void genconstrs_hash(SolverModel* model, std::uint64_t* hash) {
  std::uint64_t h = *hash;
  for (int k = 0; k < model->Data->NumGenConstrs; ++k) {
    const GenConstrRecord* r = model->Data->GenConstrs[k];
    fold_int(h, r->Type);
    switch (r->Type) {
      case kGenMax: case kGenMin: case kGenNorm:
        fold_int(h, r->Var1);
        for (int i = 0; i < r->Count; ++i) fold_int(h, r->Ind[i]);
        if (r->Scalar != 1e101) fold_dbl(h, r->Scalar);
        break;
      case kGenAnd: case kGenOr:
        fold_int(h, r->Var1);
        for (int i = 0; i < r->Count; ++i) fold_int(h, r->Ind[i]);
        break;
      case kGenAbs:
        fold_int(h, r->Var1);
        fold_int(h, r->Var2);
        break;
      case kGenIndicator:
        fold_int(h, r->Var1);
        fold_int(h, r->Var2);
        for (int i = 0; i < r->Count; ++i) {
          fold_dbl(h, r->Val[i]);
          fold_int(h, r->Ind[i]);
        }
        // The cast gives the same number whether plain char is signed or not.
        fold_int(h, static_cast<unsigned char>(r->Sense));
        fold_dbl(h, r->Scalar);
        break;
      case kGenPwl:
        fold_int(h, r->Var1);
        fold_int(h, r->Var2);
        fold_int(h, r->Count);
        for (int i = 0; i < r->Count; ++i) {
          fold_dbl(h, r->Val[i]);
          fold_dbl(h, r->ValY[i]);
        }
        break;
      default:
        fold_int(h, r->Var1);
        fold_int(h, r->Var2);
        fold_dbl(h, r->Scalar);
        fold_int(h, r->Count);
        for (int i = 0; r->Val && i < r->Count; ++i) fold_dbl(h, r->Val[i]);
        fold_int(h, r->FuncPieces);
        fold_dbl(h, r->FuncPieceLength);
        fold_dbl(h, r->FuncPieceError);
        fold_dbl(h, r->FuncPieceRatio);
        break;
    }
  }
  *hash = h;
}

// A MIN is handled as the MAX of the negated values. With sign -1, operands 3 and 5, constant 4
// and a result of 3.5, best goes from -4 to -3 and the violation is |-3.5 + 3| = 0.5. NULL factors
// count as 1, and with no operands the result is compared with the constant alone.
double genconstrs_maxmin_violation(const double* x, int res, int count, const int* ind, const double* factors,
                                   double constant, int sign) {
  const double s = sign >= 0 ? 1.0 : -1.0;
  double best = s * constant;
  for (int i = 0; i < count; ++i) best = std::max(best, (factors ? factors[i] : 1.0) * s * x[ind[i]]);
  return std::fabs(s * x[res] - best);
}

// ---------------------------------------------------------------- exported readers

extern "C" {

// Pointers may be NULL for fields the caller does not need; the other readers below work the same
// way.
QRX_EXPORT int QRXgetgenconstrMax(QRXmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                                  double* constantP) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Count = nvarsP;
  o.Ind = vars;
  o.Scalar = constantP;
  return read_call(model, id, kGenMax, o);
}

QRX_EXPORT int QRXgetgenconstrMin(QRXmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                                  double* constantP) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Count = nvarsP;
  o.Ind = vars;
  o.Scalar = constantP;
  return read_call(model, id, kGenMin, o);
}

QRX_EXPORT int QRXgetgenconstrAbs(QRXmodel* model, int id, int* resvarP, int* argvarP) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Var2 = argvarP;
  return read_call(model, id, kGenAbs, o);
}

QRX_EXPORT int QRXgetgenconstrAnd(QRXmodel* model, int id, int* resvarP, int* nvarsP, int* vars) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Count = nvarsP;
  o.Ind = vars;
  return read_call(model, id, kGenAnd, o);
}

QRX_EXPORT int QRXgetgenconstrOr(QRXmodel* model, int id, int* resvarP, int* nvarsP, int* vars) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Count = nvarsP;
  o.Ind = vars;
  return read_call(model, id, kGenOr, o);
}

QRX_EXPORT int QRXgetgenconstrNorm(QRXmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                                   double* whichP) {
  GenConstrOut o;
  o.Var1 = resvarP;
  o.Count = nvarsP;
  o.Ind = vars;
  o.Scalar = whichP;
  return read_call(model, id, kGenNorm, o);
}

QRX_EXPORT int QRXgetgenconstrIndicator(QRXmodel* model, int id, int* binvarP, int* binvalP, int* nvarsP,
                                        int* ind, double* val, char* senseP, double* rhsP) {
  GenConstrOut o;
  o.Var1 = binvarP;
  o.Var2 = binvalP;
  o.Count = nvarsP;
  o.Ind = ind;
  o.Val = val;
  o.Sense = senseP;
  o.Scalar = rhsP;
  return read_call(model, id, kGenIndicator, o);
}

QRX_EXPORT int QRXgetgenconstrPWL(QRXmodel* model, int id, int* xvarP, int* yvarP, int* nptsP, double* xpts,
                                  double* ypts) {
  GenConstrOut o;
  o.Var1 = xvarP;
  o.Var2 = yvarP;
  o.Count = nptsP;
  o.Val = xpts;
  o.ValY = ypts;
  return read_call(model, id, kGenPwl, o);
}

QRX_EXPORT int QRXgetgenconstrPoly(QRXmodel* model, int id, int* xvarP, int* yvarP, int* plenP, double* p) {
  GenConstrOut o;
  o.Var1 = xvarP;
  o.Var2 = yvarP;
  o.Count = plenP;
  o.Val = p;
  return read_call(model, id, kGenPoly, o);
}

QRX_EXPORT int QRXgetgenconstrExpA(QRXmodel* model, int id, int* xvarP, int* yvarP, double* aP) {
  GenConstrOut o;
  o.Var1 = xvarP;
  o.Var2 = yvarP;
  o.Scalar = aP;
  return read_call(model, id, kGenExpA, o);
}

QRX_EXPORT int QRXgetgenconstrLogA(QRXmodel* model, int id, int* xvarP, int* yvarP, double* aP) {
  GenConstrOut o;
  o.Var1 = xvarP;
  o.Var2 = yvarP;
  o.Scalar = aP;
  return read_call(model, id, kGenLogA, o);
}

QRX_EXPORT int QRXgetgenconstrPow(QRXmodel* model, int id, int* xvarP, int* yvarP, double* aP) {
  GenConstrOut o;
  o.Var1 = xvarP;
  o.Var2 = yvarP;
  o.Scalar = aP;
  return read_call(model, id, kGenPow, o);
}

// For function kinds whose only data to report are the two variables; a kind with a parameter
// needs a reader of its own, like the one for POW.
#define QRX_GENCONSTR_XY_READER(Name, Type)                               \
  QRX_EXPORT int Name(QRXmodel* model, int id, int* xvarP, int* yvarP) { \
    GenConstrOut o;                                                       \
    o.Var1 = xvarP;                                                       \
    o.Var2 = yvarP;                                                       \
    return read_call(model, id, Type, o);                                 \
  }
QRX_GENCONSTR_XY_READER(QRXgetgenconstrExp, kGenExp)
QRX_GENCONSTR_XY_READER(QRXgetgenconstrLog, kGenLog)
QRX_GENCONSTR_XY_READER(QRXgetgenconstrSin, kGenSin)
QRX_GENCONSTR_XY_READER(QRXgetgenconstrCos, kGenCos)
QRX_GENCONSTR_XY_READER(QRXgetgenconstrTan, kGenTan)
#undef QRX_GENCONSTR_XY_READER

}  // extern "C"
