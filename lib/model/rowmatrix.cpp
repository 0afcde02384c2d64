/*
 * Turns data stored by column, by constraint or by group into lookups by row or by variable, using
 * counting sorts: count, sum the counts into starts, then fill. misc_build_row_matrix drops the
 * old lookups, then builds the row copy, the SOS membership and the term occurrences in that
 * order, storing each in ModelData and dropping them all if a stage fails. Occurrence lists travel
 * as a VarOccurrences record of plain pointers, so exactly one holder may free them. The builders
 * below it take bare arrays, and the triplet normaliser at the end needs no model at all.
 */
#include "model/rowmatrix.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "model/marray.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/sort.h"

namespace {

// Copies pointers only and frees nothing: the arrays now belong to d, and whatever d held before
// must already be freed or recorded elsewhere. An empty record clears the fields.
void keep_occurrences(ModelData* d, const VarOccurrences& o) {
  d->QOccStart = o.Start;
  d->QOccConstr = o.Constr;
  d->QOccPartner = o.Partner;
  d->QOccCoef = o.Coef;
  d->SPOccStart = o.SPStart;
  d->SPOccConstr = o.SPConstr;
  d->SPOccPartner = o.SPPartner;
  d->SPOccCoef = o.SPCoef;
}

}  // namespace

void misc_free_row_matrix(SolverModel* model) {
  ModelData* d = model->Data;
  if (!d) return;
  SolverEnv* env = model->Env;
  marray_free(env, d->RowStart);
  marray_free(env, d->RowEnd);
  marray_free(env, d->RowAux);
  marray_free(env, d->RowColIndex);
  marray_free(env, d->RowValue);
  marray_free(env, d->SOSAux1);
  marray_free(env, d->SOSAux2);
  VarOccurrences occ = misc_model_occurrences(d);
  misc_free_occurrences(env, &occ);
  // The occurrence arrays were freed through a local record, so d still holds their old addresses
  // until this overwrites them; without it the next call would free them again.
  keep_occurrences(d, VarOccurrences{});
}

VarOccurrences misc_model_occurrences(const ModelData* d) {
  return VarOccurrences{d->QOccStart,  d->QOccConstr,  d->QOccPartner,  d->QOccCoef,
                        d->SPOccStart, d->SPOccConstr, d->SPOccPartner, d->SPOccCoef};
}

void misc_free_occurrences(SolverEnv* env, VarOccurrences* occ) {
  marray_free(env, occ->Start);
  marray_free(env, occ->Constr);
  marray_free(env, occ->Partner);
  marray_free(env, occ->Coef);
  marray_free(env, occ->SPStart);
  marray_free(env, occ->SPConstr);
  marray_free(env, occ->SPPartner);
  marray_free(env, occ->SPCoef);
}

namespace {

// The product terms of bilinear rows and of quadratic constraints with exactly one
// quadratic term, out of the quadratic occurrences, each variable's list by partner.
int build_single_products(SolverEnv* env, const ModelData* d, VarOccurrences* o) {
  const int n = d->NumVars, nq = d->NumQConstrs;
  // Indices from nq up are bilinear rows, which qualify by having one product. With nq = 3 and
  // QCQuadStart = {0, 1, 4, 4}, constraint 0 qualifies, 1 (three terms) and 2 (none) do not, and 3
  // onwards do.
  const auto single = [&](int c) { return c >= nq || d->QCQuadStart[c + 1] - d->QCQuadStart[c] == 1; };
  int total = 0;
  // Linear terms carry partner -1 and are skipped. A product of two different variables is counted
  // twice, once in each variable's list.
  for (int p = 0; p < o->Start[n]; ++p)
    if (o->Partner[p] >= 0 && single(o->Constr[p])) ++total;
  if (total == 0) return 0;
  // Arrays made before a failure stay in the record; the caller, misc_build_model_occurrences,
  // frees the whole record.
  if (!marray_make(env, o->SPStart, std::int64_t{n} + 1, 0) || !marray_make(env, o->SPConstr, total, 0) ||
      !marray_make(env, o->SPPartner, total, 0) || !marray_make(env, o->SPCoef, total, 0.0))
    return QRX_ERROR_OUT_OF_MEMORY;
  int w = 0;
  for (int j = 0; j < n; ++j) {
    o->SPStart[j] = w;
    for (int p = o->Start[j]; p < o->Start[j + 1]; ++p)
      if (o->Partner[p] >= 0 && single(o->Constr[p])) {
        o->SPConstr[w] = o->Constr[p];
        o->SPPartner[w] = o->Partner[p];
        o->SPCoef[w] = o->Coef[p];
        ++w;
      }
    const int b = o->SPStart[j];
    // The source list is in constraint order, so the segment just written must be sorted by
    // partner; constraint and coefficient move along with it.
    sort_int_asc_int_dbl(w - b, o->SPPartner + b, o->SPConstr + b, o->SPCoef + b);
  }
  o->SPStart[n] = w;
  return 0;
}

int build_row_copy(SolverModel* model) {
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int m = d->NumConstrs, n = d->NumVars;
  std::int64_t nnz = 0;
  // Columns are addressed by start and length and may have gaps between them, so the total comes
  // from the lengths, not from the starts.
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  if (!marray_make(env, d->RowStart, m, std::int64_t{0}) || !marray_make(env, d->RowEnd, m, std::int64_t{0}) ||
      !marray_make(env, d->RowAux, m, std::int64_t{0}))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Without columns the zeroed row arrays already describe empty rows, and no index or value array
  // is made.
  if (n == 0) return 0;
  if (!marray_make(env, d->RowColIndex, nnz, 0) || !marray_make(env, d->RowValue, nnz, 0.0))
    return QRX_ERROR_OUT_OF_MEMORY;
  // Counting sort by row; walking the columns in order keeps each row's columns sorted.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++d->RowEnd[d->RowIndex[q]];
  // RowEnd holds the entry counts here and becomes the write cursor of each row. Counts 2, 0, 3
  // give starts 0, 2, 2, and the fill then moves the cursors to 2, 2, 5.
  std::int64_t pos = 0;
  for (int i = 0; i < m; ++i) {
    d->RowStart[i] = pos;
    pos += d->RowEnd[i];
    d->RowEnd[i] = d->RowStart[i];
  }
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      // Each write advances the cursor, so after the last column RowEnd[i] is one past the row's
      // final entry and needs no further pass.
      const std::int64_t at = d->RowEnd[d->RowIndex[q]]++;
      d->RowColIndex[at] = j;
      d->RowValue[at] = d->ColValue[q];
    }
  // Must follow the fill, because RowEnd has its final values only then.
  for (int i = 0; i < m; ++i) d->RowAux[i] = d->RowEnd[i];
  return 0;
}

}  // namespace

int misc_build_row_matrix(SolverModel* model) {
  misc_free_row_matrix(model);
  ModelData* d = model->Data;
  // Without linear constraints the row arrays stay dropped, but the SOS and occurrence lists below
  // are still built.
  int rc = d->NumConstrs > 0 ? build_row_copy(model) : 0;
  // Per variable, the SOS that hold it (every SOS type is positive).
  if (rc == 0 && d->NumSOS > 0)
    rc = misc_transpose_selected(model->Env, d->NumVars, d->NumSOS, d->SOSType, d->SOSStart, nullptr, d->SOSMember,
                                 &d->SOSAux1, &d->SOSAux2);
  // Per variable, its terms in the quadratic constraints and bilinear rows.
  if (rc == 0) {
    VarOccurrences occ{};
    rc = misc_build_model_occurrences(model->Env, d, &occ);
    keep_occurrences(d, occ);
  }
  // A late failure also discards the stages that succeeded, so callers find either everything or
  // nothing.
  if (rc != 0) misc_free_row_matrix(model);
  return rc;
}

int misc_build_model_occurrences(SolverEnv* env, const ModelData* d, VarOccurrences* occ) {
  *occ = VarOccurrences{};
  if (d->NumQConstrs == 0 && d->NumBilinear == 0) return 0;
  // The null end arrays say that the model's constraints are packed, each ending where the next
  // one starts.
  int rc = misc_build_var_occurrences(env, d->NumVars, d->NumQConstrs, d->QCLinStart, nullptr, d->QCLinInd,
                                      d->QCLinVal, d->QCQuadStart, nullptr, d->QCQuadRow, d->QCQuadCol, d->QCQuadVal,
                                      d->NumBilinear, d->BLStart, nullptr, d->BLInd, d->BLVal, d->BLVar1, d->BLVar2,
                                      d->BLCoef, &occ->Start, &occ->Constr, &occ->Partner, &occ->Coef);
  if (rc == 0) rc = build_single_products(env, d, occ);
  // Also releases the four full lists when only the single-product stage failed.
  if (rc != 0) misc_free_occurrences(env, occ);
  return rc;
}

// Two passes over the same terms: the first sizes each variable's range, the second fills it. Any
// change to which terms are counted must be made in both, or the ranges overlap. The outputs are
// written only after the last allocation has succeeded.
int misc_build_var_occurrences(SolverEnv* env, int n, int nq, const int* qlstart, const int* qlend, const int* qlind,
                               const double* qlval, const int* qqstart, const int* qqend, const int* qqrow,
                               const int* qqcol, const double* qqval, int nb, const int* blstart, const int* blend,
                               const int* blind, const double* blval, const int* blvar1, const int* blvar2,
                               const double* blcoef, int** ostart, int** oconstr, int** opartner, double** ocoef) {
  const auto ql_end = [&](int k) { return qlend ? qlend[k] : qlstart[k + 1]; };
  const auto qq_end = [&](int k) { return qqend ? qqend[k] : qqstart[k + 1]; };
  const auto bl_end = [&](int k) { return blend ? blend[k] : blstart[k + 1]; };
  int* start = nullptr;
  int* constr = nullptr;
  int* partner = nullptr;
  double* coef = nullptr;
  const auto fail = [&] {
    marray_free(env, start);
    marray_free(env, constr);
    marray_free(env, partner);
    marray_free(env, coef);
    return QRX_ERROR_OUT_OF_MEMORY;
  };
  // The count of variable j is kept at start[j + 1], which lets the summing below turn counts into
  // starts in place.
  if (!marray_make(env, start, std::int64_t{n} + 1, 0)) return fail();
  // A product counts once for each of its variables, a square once.
  const auto count_product = [&](int i, int j) {
    ++start[i + 1];
    if (j != i) ++start[j + 1];
  };
  for (int k = 0; k < nq; ++k) {
    for (int p = qlstart[k]; p < ql_end(k); ++p) ++start[qlind[p] + 1];
    for (int p = qqstart[k]; p < qq_end(k); ++p) count_product(qqrow[p], qqcol[p]);
  }
  for (int k = 0; k < nb; ++k) {
    for (int p = blstart[k]; p < bl_end(k); ++p) ++start[blind[p] + 1];
    count_product(blvar1[k], blvar2[k]);
  }
  // Counts 2, 0, 1 stand as {0, 2, 0, 1} and become {0, 2, 2, 3}; the last entry is the total.
  for (int j = 0; j < n; ++j) start[j + 1] += start[j];
  const int total = start[n];
  if (!marray_make(env, constr, total, 0) || !marray_make(env, partner, total, 0) ||
      !marray_make(env, coef, total, 0.0))
    return fail();
  // Filled backwards from the end of each range, so that every list reads forwards in
  // constraint order with the linear terms before the products.
  EnvBuffer<int> next;
  if (!next.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return fail();
  // Each cursor begins one past the end of its range, since put() steps back before it writes.
  for (int j = 0; j < n; ++j) next[static_cast<std::size_t>(j)] = start[j + 1];
  const auto put = [&](int j, int c, int with, double v) {
    const int at = --next[static_cast<std::size_t>(j)];
    constr[at] = c;
    partner[at] = with;
    coef[at] = v;
  };
  // Mirrors count_product: a square takes one slot with itself as partner, other products one slot
  // in each variable's list.
  const auto put_product = [&](int c, int i, int j, double v) {
    if (i == j) {
      put(i, c, i, v);
    } else {
      put(j, c, i, v);
      put(i, c, j, v);
    }
  };
  // Everything runs in reverse of the final order: bilinear rows before quadratic constraints, the
  // highest index first, and products before linear terms.
  for (int k = nb - 1; k >= 0; --k) {
    put_product(nq + k, blvar1[k], blvar2[k], blcoef[k]);
    for (int p = bl_end(k) - 1; p >= blstart[k]; --p) put(blind[p], nq + k, -1, blval[p]);
  }
  for (int k = nq - 1; k >= 0; --k) {
    for (int p = qq_end(k) - 1; p >= qqstart[k]; --p) put_product(k, qqrow[p], qqcol[p], qqval[p]);
    for (int p = ql_end(k) - 1; p >= qlstart[k]; --p) put(qlind[p], k, -1, qlval[p]);
  }
  // Passes an array to the caller and clears the local pointer, or frees the array when the caller
  // did not ask for it.
  const auto hand_out = [&](auto** out, auto*& array) {
    if (out) {
      *out = array;
      array = nullptr;
    } else {
      marray_free(env, array);
    }
  };
  hand_out(ostart, start);
  hand_out(oconstr, constr);
  hand_out(opartner, partner);
  hand_out(ocoef, coef);
  return 0;
}

int misc_transpose_selected(SolverEnv* env, int items, int groups, const int* select, const int* gstart,
                            const int* gend, const int* member, int** ostart, int** olist) {
  *ostart = nullptr;
  *olist = nullptr;
  const auto end_of = [&](int g) { return gend ? gend[g] : gstart[g + 1]; };
  auto* start = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(items) + 1, sizeof(int)));
  if (!start) return QRX_ERROR_OUT_OF_MEMORY;
  // Groups with a selection of zero or less are skipped; the fill below repeats this test and has
  // to match it.
  for (int g = 0; g < groups; ++g)
    if (select[g] > 0)
      for (int p = gstart[g]; p < end_of(g); ++p) ++start[member[p] + 1];
  for (int i = 0; i < items; ++i) start[i + 1] += start[i];
  // The extra element keeps the request above zero bytes when no selected group has members.
  auto* list = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(start[items]) + 1)));
  if (!list) {
    malloc_free(env, start);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Fill with start[i] as the next free slot of item i, then shift back.
  for (int g = 0; g < groups; ++g)
    if (select[g] > 0)
      for (int p = gstart[g]; p < end_of(g); ++p) list[start[member[p]]++] = g;
  // After the fill start[i] has reached the start of item i + 1. Starts {0, 2, 2, 3} have become
  // {2, 2, 3, 3}; moving each value up one slot, from the top so none is overwritten early,
  // restores them.
  for (int i = items; i > 0; --i) start[i] = start[i - 1];
  start[0] = 0;
  *ostart = start;
  *olist = list;
  return 0;
}

int misc_q_triplets_canonicalize(SolverEnv* env, std::int64_t* count, int* row, int* col, double* val) {
  const int n = static_cast<int>(*count);
  if (n <= 0) return 0;
  int largest = 0;
  for (int k = 0; k < n; ++k) {
    // x[i]*x[j] equals x[j]*x[i], so both orders fold into the upper triangle and can merge.
    if (row[k] > col[k]) std::swap(row[k], col[k]);
    // After the swap the column is the larger index, so this maximum bounds the lookup table.
    largest = std::max(largest, col[k]);
  }
  auto* first = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(largest) + 1)));
  if (!first) return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(first, first + largest + 1, -1);
  // Brings equal rows together; the loop below treats one row at a time.
  sort_int_asc_int_dbl(n, row, col, val);
  for (int b = 0; b < n;) {
    int e = b;
    while (e < n && row[e] == row[b]) ++e;
    for (int k = b; k < e; ++k) {
      // first[c] is the position where column c was first seen in the current row, or -1. Triplets
      // (2, 1, 3.0) and (1, 2, 4.0) both become (1, 2): the first ends with 7.0 and the second
      // with 0.
      if (first[col[k]] < 0) {
        first[col[k]] = k;
      } else {
        val[first[col[k]]] += val[k];
        val[k] = 0.0;
      }
    }
    // Clears only the entries this row touched, so the work follows the number of triplets and not
    // rows times columns.
    for (int k = b; k < e; ++k) first[col[k]] = -1;
    b = e;
  }
  malloc_free(env, first);
  int w = 0;
  // Removes the emptied duplicates, and with them stored zeros and pairs whose sum cancelled. w
  // never passes k, so no unread triplet is overwritten.
  for (int k = 0; k < n; ++k)
    if (val[k] != 0.0) {
      row[w] = row[k];
      col[w] = col[k];
      val[w] = val[k];
      ++w;
    }
  *count = w;
  return 0;
}
