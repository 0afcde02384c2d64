// Reading the model structure back: coefficients, columns, rows, SOS, the quadratic
// objective, quadratic constraints and piecewise-linear objectives, all in the
// caller's terms (the stored form negates '>' rows, a maximisation's objective and,
// while scaled, some columns; scaled values are divided back).
#include <cstdint>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

// The model is checked before its Env is read, so a bad handle returns its code without anything
// being reported. After that, each nonzero code from body is recorded on the model's environment
// with the failure text and passed on unchanged. The text goes through "%s", so a percent sign in
// it would print literally.
template <class Body>
int get_call(SolverModel* model, const char* failure, Body&& body) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    const int rc = body();
    if (rc != 0) errors_printf(env, rc, 0, "%s", failure);
    return rc;
  });
}

// Tests for equality, not for the bit: a column counts as negated only if its lower bound is
// infinite and its upper bound is finite. A free column carries both flags and keeps its sign.
bool col_negated(const ModelData* d, int j) {
  return d->NegatedCols == 1 && d->InfFlags && d->InfFlags[j] == kInfLower;
}

// The caller's value of a stored entry of row i in column j.
double user_value(const ModelData* d, int i, int j, double v) {
  // Scaling multiplied the entry by the column factor and, where present, the row factor, so one
  // division undoes both. With ColScale 2, RowScale 4 and a stored 24 the result is 24 / 8 = 3; a
  // '>' row makes it -3, and a negated column turns it back to 3. The sign flips are independent,
  // so both may apply to one entry.
  if (d->ColScale) v /= d->ColScale[j] * (d->RowScale ? d->RowScale[i] : 1.0);
  if (d->Sense[i] == '>') v = -v;
  if (col_negated(d, j)) v = -v;
  return v;
}

int range_error(SolverEnv* env, const char* what, int start, int len) {
  errors_printf(env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0, "Invalid index range for %s query: [%d, %d]", what,
                start, start + len);
  return QRX_ERROR_INDEX_OUT_OF_RANGE;
}

// Works in two modes. If beg, ind or val is null, only the count is written; otherwise the arrays
// are filled too. There is no capacity argument, so a caller first asks for the count and sizes
// ind and val by it, while beg needs len entries.
int get_vars(SolverModel* model, std::int64_t* numnz, std::int64_t* beg, int* ind, double* val,
             int start, int len) {
  if (!numnz) return QRX_ERROR_NULL_ARGUMENT;
  const ModelData* d = model->Data;
  if (!d) return QRX_ERROR_INVALID_ARGUMENT;
  // The sum is formed in 64 bits so that a large start plus len cannot wrap around and pass the
  // test. An empty range is an error here, unlike in the 32-bit calls.
  if (start < 0 || len <= 0 || static_cast<std::int64_t>(start) + len > d->NumVars)
    return range_error(model->Env, "variable", start, len);
  std::int64_t total = 0;
  for (int k = 0; k < len; ++k) total += d->ColLen[start + k];
  *numnz = total;
  if (!beg || !ind || !val) return 0;
  std::int64_t pos = 0;
  for (int k = 0; k < len; ++k) {
    const int j = start + k;
    // beg gets no closing entry. Columns of length 2, 0 and 3 give beg 0, 2, 2, and the last one
    // ends at *numnz, which is 5.
    beg[k] = pos;
    // The end comes from ColLen rather than from the next column's start, so the loop stays right
    // even if columns are not packed against each other.
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q, ++pos) {
      ind[pos] = d->RowIndex[q];
      val[pos] = user_value(d, d->RowIndex[q], j, d->ColValue[q]);
    }
  }
  return 0;
}

// Same two modes and output layout as get_vars, but read from the row-wise copy of the matrix.
// Values pass through the same user_value, so that copy has to hold entries in the stored form,
// with the same signs and scaling as the column arrays.
int get_constrs(SolverModel* model, std::int64_t* numnz, std::int64_t* beg, int* ind, double* val,
                int start, int len) {
  if (!numnz) return QRX_ERROR_NULL_ARGUMENT;
  const ModelData* d = model->Data;
  if (!d) return QRX_ERROR_INVALID_ARGUMENT;
  if (start < 0 || len <= 0 || static_cast<std::int64_t>(start) + len > d->NumConstrs)
    return range_error(model->Env, "constraint", start, len);
  // The row-wise copy is made on first use, so even a query for the count alone may allocate and
  // fail. The loops below go on reading through d, so the build must fill this same data record.
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  std::int64_t total = 0;
  for (int k = 0; k < len; ++k) total += d->RowEnd[start + k] - d->RowStart[start + k];
  *numnz = total;
  if (!beg || !ind || !val) return 0;
  std::int64_t pos = 0;
  for (int k = 0; k < len; ++k) {
    const int i = start + k;
    beg[k] = pos;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q, ++pos) {
      ind[pos] = d->RowColIndex[q];
      val[pos] = user_value(d, i, d->RowColIndex[q], d->RowValue[q]);
    }
  }
  return 0;
}

// The 32-bit twins: counts above 2000000000 do not fit (10025).
template <class Get>
int narrow(SolverModel* model, Get get, int* numnz, int* beg, int* ind, double* val, int start,
           int len) {
  // The check is made here although get repeats it, because Env is needed before get runs.
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  if (!numnz) return errors_set_error(env, QRX_ERROR_NULL_ARGUMENT);
  // An empty or negative len succeeds with a count of zero, before start is looked at. The 64-bit
  // calls reject the same len as an invalid range.
  if (len < 1) {
    *numnz = 0;
    return 0;
  }
  return api_call(env, [&]() -> int {
    EnvBuffer<std::int64_t> wide;
    // The 64-bit starts need a buffer only when all three arrays are given. Otherwise a null start
    // pointer is handed on, which makes get stop after counting.
    const bool arrays = beg && ind && val;
    if (arrays && !wide.alloc_zeroed(env, static_cast<std::size_t>(len))) return QRX_ERROR_OUT_OF_MEMORY;
    std::int64_t total = 0;
    // get is the exported 64-bit call, so it has already recorded the failure text when it returns
    // an error, and the code is only passed on.
    if (int rc = get(model, &total, arrays ? wide.data() : nullptr, ind, val, start, len); rc != 0) return rc;
    // The test comes before the count and the starts are cast to int. No start exceeds total, so
    // this one comparison covers them all.
    if (total > 2000000000) return QRX_ERROR_EXCEED_2B_NONZEROS;
    *numnz = static_cast<int>(total);
    if (arrays)
      for (int k = 0; k < len; ++k) beg[k] = static_cast<int>(wide[static_cast<std::size_t>(k)]);
    return 0;
  });
}

}  // namespace

extern "C" {

// Scans the column from its first entry, so the cost grows with the column's length. A pair
// without a stored entry is no error and yields 0.0; after an error *valP is left as it was.
QRX_EXPORT int QRXgetcoeff(QRXmodel* model, int constr, int var, double* valP) {
  return get_call(model, "Failed to retrieve coefficient", [&]() -> int {
    if (!valP) return QRX_ERROR_NULL_ARGUMENT;
    const ModelData* d = model->Data;
    if (!d) return QRX_ERROR_INVALID_ARGUMENT;
    if (constr < 0 || constr >= d->NumConstrs) {
      errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0,
                    "Row index %d out of range in coefficient query", constr);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
    if (var < 0 || var >= d->NumVars) {
      errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0,
                    "Column index %d out of range in coefficient query", var);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
    *valP = 0.0;
    for (std::int64_t q = d->ColStart[var]; q < d->ColStart[var] + d->ColLen[var]; ++q)
      if (d->RowIndex[q] == constr) {
        *valP = user_value(d, constr, var, d->ColValue[q]);
        // The first match is enough, since the load calls refuse a column that names the same row
        // twice.
        break;
      }
    return 0;
  });
}

QRX_EXPORT int QRXXgetvars(QRXmodel* model, size_t* numnzP, size_t* vbeg, int* vind, double* vval,
                           int start, int len) {
  return get_call(model, "Failed to retrieve variables", [&] {
    // The casts treat size_t as a 64-bit integer, so this interface relies on a platform where the
    // two have the same width.
    return get_vars(model, reinterpret_cast<std::int64_t*>(numnzP), reinterpret_cast<std::int64_t*>(vbeg),
                    vind, vval, start, len);
  });
}

QRX_EXPORT int QRXgetvars(QRXmodel* model, int* numnzP, int* vbeg, int* vind, double* vval, int start,
                          int len) {
  // The lambda only adapts the pointer types, so that narrow can treat the variable and constraint
  // queries alike.
  return narrow(
      model,
      [](SolverModel* m, std::int64_t* n, std::int64_t* b, int* i, double* v, int s, int l) {
        return QRXXgetvars(m, reinterpret_cast<size_t*>(n), reinterpret_cast<size_t*>(b), i, v, s, l);
      },
      numnzP, vbeg, vind, vval, start, len);
}

QRX_EXPORT int QRXXgetconstrs(QRXmodel* model, size_t* numnzP, size_t* cbeg, int* cind,
                              double* cval, int start, int len) {
  return get_call(model, "Failed to retrieve constraints", [&] {
    return get_constrs(model, reinterpret_cast<std::int64_t*>(numnzP),
                       reinterpret_cast<std::int64_t*>(cbeg), cind, cval, start, len);
  });
}

QRX_EXPORT int QRXgetconstrs(QRXmodel* model, int* numnzP, int* cbeg, int* cind, double* cval,
                             int start, int len) {
  return narrow(
      model,
      [](SolverModel* m, std::int64_t* n, std::int64_t* b, int* i, double* v, int s, int l) {
        return QRXXgetconstrs(m, reinterpret_cast<size_t*>(n), reinterpret_cast<size_t*>(b), i, v, s, l);
      },
      numnzP, cbeg, cind, cval, start, len);
}

QRX_EXPORT int QRXgetsos(QRXmodel* model, int* nummembersP, int* sostype, int* beg, int* ind,
                         double* weight, int start, int len) {
  return get_call(model, "Failed to retrieve SOS constraints", [&]() -> int {
    if (!nummembersP) return QRX_ERROR_NULL_ARGUMENT;
    const ModelData* d = model->Data;
    if (!d) return QRX_ERROR_INVALID_ARGUMENT;
    // SOSStart holds one more entry than there are sets. That is why start + len may equal NumSOS
    // and still be used as an index just below.
    if (start < 0 || len <= 0 || static_cast<std::int64_t>(start) + len > d->NumSOS)
      return range_error(model->Env, "SOS", start, len);
    *nummembersP = d->SOSStart[start + len] - d->SOSStart[start];
    // As with the matrix queries, one missing array is enough to reduce the call to the count.
    if (!sostype || !beg || !ind || !weight) return 0;
    int pos = 0;
    for (int k = 0; k < len; ++k) {
      const int s = start + k;
      sostype[k] = d->SOSType[s];
      // Starts are relative to the returned block, not to the stored one. With SOSStart 0, 3, 5
      // and a query for set 1 alone, two members come back and beg[0] is 0.
      beg[k] = pos;
      for (int q = d->SOSStart[s]; q < d->SOSStart[s + 1]; ++q, ++pos) {
        ind[pos] = d->SOSMember[q];
        weight[pos] = d->SOSWeight[q];
      }
    }
    return 0;
  });
}

QRX_EXPORT int QRXgetq(QRXmodel* model, int* numqnzP, int* qrow, int* qcol, double* qval) {
  return get_call(model, "Failed to retrieve Q matrix", [&]() -> int {
    if (!numqnzP) return QRX_ERROR_NULL_ARGUMENT;
    const ModelData* d = model->Data;
    if (!d) return QRX_ERROR_INVALID_ARGUMENT;
    *numqnzP = d->NumQNZs;
    if (!qrow || !qcol || !qval) return 0;
    // The stored value is twice the returned one, and a maximisation is stored negated as well. A
    // returned 3 is therefore held as 6 when minimising and as -6 when maximising, and -6 * -0.5
    // gives 3 again.
    const double f = d->ObjSense == 1 ? 0.5 : -0.5;
    for (int k = 0; k < d->NumQNZs; ++k) {
      qrow[k] = d->QRow[k];
      qcol[k] = d->QCol[k];
      double v = d->QVal[k] * f;
      // A product term carries the factors of both its columns and no row factor, as the objective
      // is not a row. Factors 2 and 4 divide the value by 8.
      if (d->ColScale) v /= d->ColScale[d->QRow[k]] * d->ColScale[d->QCol[k]];
      qval[k] = v;
    }
    return 0;
  });
}

// Both counts are required and are written on success, while each of the five arrays is optional
// by itself. A caller can thus ask for the linear part alone, or for the sizes by passing no
// arrays.
QRX_EXPORT int QRXgetqconstr(QRXmodel* model, int qconstr, int* numlnzP, int* lind, double* lval,
                             int* numqnzP, int* qrow, int* qcol, double* qval) {
  return get_call(model, "Failed to retrieve constraints", [&]() -> int {
    if (!numlnzP || !numqnzP) return QRX_ERROR_NULL_ARGUMENT;
    const ModelData* d = model->Data;
    if (!d) return QRX_ERROR_INVALID_ARGUMENT;
    if (qconstr < 0 || qconstr >= d->NumQConstrs) {
      errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0,
                    "Invalid index (%d) for quadratic constraint query", qconstr);
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
    // The start arrays have an entry past the last constraint, so the ends can be read at qconstr
    // + 1 for the last one too.
    const int lb = d->QCLinStart[qconstr], le = d->QCLinStart[qconstr + 1];
    const int qb = d->QCQuadStart[qconstr], qe = d->QCQuadStart[qconstr + 1];
    *numlnzP = le - lb;
    *numqnzP = qe - qb;
    for (int k = lb; k < le; ++k) {
      if (lind) lind[k - lb] = d->QCLinInd[k];
      if (lval) lval[k - lb] = d->QCLinVal[k];
    }
    for (int k = qb; k < qe; ++k) {
      if (qrow) qrow[k - qb] = d->QCQuadRow[k];
      if (qcol) qcol[k - qb] = d->QCQuadCol[k];
      if (qval) qval[k - qb] = d->QCQuadVal[k];
    }
    return 0;
  });
}

QRX_EXPORT int QRXgetpwlobj(QRXmodel* model, int var, int* npointsP, double* x, double* y) {
  return get_call(model, "Failed to retrieve piecewise-linear objective", [&]() -> int {
    if (!npointsP) return QRX_ERROR_NULL_ARGUMENT;
    const ModelData* d = model->Data;
    if (var < 0 || var >= d->NumVars) {
      errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0, "Invalid variable index for getpwobj query");
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
    }
    *npointsP = 0;
    // A model without piecewise-linear data has no such arrays at all, and a variable without
    // points has a count of zero. Both are valid and report 0 points.
    if (!d->PWLCount || !d->PWLStart || d->PWLCount[var] <= 0) return 0;
    const int b = d->PWLStart[var], n = d->PWLCount[var];
    *npointsP = n;
    // The points of a variable lie together from PWLStart on: start 4 and count 3 copy elements 4,
    // 5 and 6 to positions 0, 1 and 2. x and y may be left out separately.
    for (int k = 0; k < n; ++k) {
      if (x) x[k] = d->PWLX[b + k];
      if (y) y[k] = d->PWLY[b + k];
    }
    return 0;
  });
}

}  // extern "C"
