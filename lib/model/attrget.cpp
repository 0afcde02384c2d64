/*
 * Undoes, on the way out, the transformations the model data is stored under: column, row and
 * objective scaling, the sign of '>' rows, the objective sense and negated columns. Each array
 * getter passes a small function to for_each_elem, which settles which objects are meant, while
 * col_negated and col_scale answer the per-column questions. The single-entry and single-bound
 * functions apply the same rules without the range handling. Everything here reads the model and
 * writes only to the caller's buffers.
 */
#include "model/attrget.h"

#include "model/model.h"
#include "model/modelparam.h"

namespace {

// Calls f(k, j) for each requested element k and its object j; returns the count.
template <class F>
int for_each_elem(int start, int count, const int* list, int all, F&& f) {
  // A negative count drops start and list as well, so a leftover list is not indexed over the
  // whole kind.
  if (count < 0) {
    start = 0;
    count = all;
    list = nullptr;
  }
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
  return count;
}

// A negated column holds the mirror image of the caller's variable, so its stored lower bound
// supplies the caller's upper bound with the sign changed.
bool col_negated(const ModelData* d, int j) {
  return d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
}

double col_scale(const ModelData* d, int j) { return d->ColScale ? d->ColScale[j] : 1.0; }

// Without a tag array each requested element still gets a null, so out is filled either way.
int tags(SolverModel* model, char** const ModelData::*arr, int all, int start, int count,
         const int* list, char** out) {
  char** t = model->Data->*arr;
  return for_each_elem(start, count, list, all, [&](int k, int i) { out[k] = t ? t[i] : nullptr; });
}

}  // namespace

int attrget_lb(SolverModel* model, int start, int count, const int* list, double* out) {
  const ModelData* d = model->Data;
  const double inf = mparam_inf_bound(model->Env);
  return for_each_elem(start, count, list, d->NumVars, [&](int k, int j) {
    if (col_negated(d, j) || d->Lb[j] <= -inf)
      out[k] = -kSolverInfinity;
    else
      out[k] = d->Lb[j] * col_scale(d, j);
  });
}

int attrget_ub(SolverModel* model, int start, int count, const int* list, double* out) {
  const ModelData* d = model->Data;
  const double inf = mparam_inf_bound(model->Env);
  return for_each_elem(start, count, list, d->NumVars, [&](int k, int j) {
    // A stored lower bound of -5 with column scale 2 reads as an upper bound of 10.
    if (col_negated(d, j))
      out[k] = -d->Lb[j] * col_scale(d, j);
    else if (d->Ub[j] >= inf)
      out[k] = kSolverInfinity;
    else
      out[k] = d->Ub[j] * col_scale(d, j);
  });
}

int attrget_obj(SolverModel* model, int start, int count, const int* list, double* out) {
  const ModelData* d = model->Data;
  return for_each_elem(start, count, list, d->NumVars, [&](int k, int j) {
    double v = d->ObjSense * d->Obj[j];
    if (col_negated(d, j)) v = -v;
    // Bounds are multiplied by the column scale but costs are divided by it, which leaves cost
    // times value unchanged apart from ObjScale.
    if (d->ColScale) v /= d->ObjScale * d->ColScale[j];
    out[k] = v;
  });
}

int attrget_rhs(SolverModel* model, int start, int count, const int* list, double* out) {
  const ModelData* d = model->Data;
  // Scaling multiplies every right-hand side, the infinite ones too, so every one is
  // divided back.
  return for_each_elem(start, count, list, d->NumConstrs, [&](int k, int i) {
    double v = d->Rhs[i];
    if (d->Sense[i] == '>') v = -v;
    if (d->RowScale) v /= d->RowScale[i];
    out[k] = v;
  });
}

int attrget_vtag(SolverModel* model, int start, int count, const int* list, char** out) {
  return tags(model, &ModelData::VTags, model->Data->NumVars, start, count, list, out);
}
int attrget_ctag(SolverModel* model, int start, int count, const int* list, char** out) {
  return tags(model, &ModelData::CTags, model->Data->NumConstrs, start, count, list, out);
}
int attrget_qctag(SolverModel* model, int start, int count, const int* list, char** out) {
  return tags(model, &ModelData::QCTags, model->Data->NumQConstrs, start, count, list, out);
}

double attrget_coef(const ModelData* d, int j, std::int64_t e) {
  const int i = d->RowIndex[e];
  // A stored 12 with column scale 2 and row scale 3 gives 2; a '>' row turns that into -2.
  double v = d->ColScale ? d->ColValue[e] / (d->ColScale[j] * d->RowScale[i]) : d->ColValue[e];
  if (d->Sense[i] == '>') v = -v;
  return col_negated(d, j) ? -v : v;
}

void attrget_columns(const ModelData* d, std::int64_t* beg, int* len, int* ind, double* val) {
  // k runs on across columns, so the output is packed even if the stored columns have gaps:
  // lengths 2 and 3 give beg 0 and 2.
  std::int64_t k = 0;
  for (int j = 0; j < d->NumVars; ++j) {
    beg[j] = k;
    len[j] = d->ColLen[j];
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e, ++k) {
      ind[k] = d->RowIndex[e];
      val[k] = attrget_coef(d, j, e);
    }
  }
}

double lpsol_unscaled_lb(SolverModel* model, int j) {
  const ModelData* d = model->Data;
  const double inf = mparam_inf_bound(model->Env);
  if (col_negated(d, j) || d->Lb[j] <= -inf) return -inf;
  return d->Lb[j] * col_scale(d, j);
}

double lpsol_unscaled_ub(SolverModel* model, int j) {
  const ModelData* d = model->Data;
  const double inf = mparam_inf_bound(model->Env);
  if (col_negated(d, j)) return -d->Lb[j] * col_scale(d, j);
  // The test is made on the stored bound before scaling, so an infinite one is returned unscaled.
  if (d->Ub[j] < inf) return d->Ub[j] * col_scale(d, j);
  return d->Ub[j];
}
