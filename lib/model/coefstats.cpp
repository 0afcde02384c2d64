// Coefficient statistics of a model, computed on demand.
#include "model/coefstats.h"

#include <algorithm>
#include <cmath>

#include "model/attrget.h"
#include "model/attributes.h"
#include "model/marray.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"

namespace {

// Largest and smallest magnitude of the values admitted.
struct Range {
  // Until a value is admitted, any stays false and store writes 0 for both results, so the 1e100
  // start of min does not leak out.
  double max = 0.0, min = 1e100;
  bool any = false;
  void add(double v) {
    const double a = std::fabs(v);
    max = std::max(max, a);
    min = std::min(min, a);
    any = true;
  }
  void add_nonzero(double v) {
    if (v != 0.0) add(v);
  }
  // Writes two neighbouring slots, largest first, so compute relies on each kMin position directly
  // following its kMax position in CoeffStat.
  void store(double* out) const {
    out[0] = any ? max : 0.0;
    out[1] = any ? (max <= min ? max : min) : 0.0;
  }
};

// Every stored entry of each row of an array set.
int add_set(SolverEnv* env, ArraySet* set, int rows, Range& r) {
  // A null set adds nothing and is no error.
  if (!set) return 0;
  for (int k = 0; k < rows; ++k) {
    int len = 0;
    double* val = nullptr;
    if (int rc = arrayset_get_row(env, set, k, &len, nullptr, &val); rc != 0) return rc;
    for (int q = 0; q < len; ++q) r.add_nonzero(val[q]);
  }
  return 0;
}

int compute(SolverModel* model, double* out) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  Range obj, qobj, bound, rhs, coef, qc, qcl, qcrhs;
  double v = 0.0;
  // With two or more objectives the coefficients come from the ObjN rows instead, so one range
  // spans all the objectives.
  if (d->NumObj < 2) {
    for (int j = 0; j < n; ++j) {
      attrget_obj(model, j, 1, nullptr, &v);
      obj.add_nonzero(v);
    }
  } else if (int rc = add_set(env, d->ObjN, d->NumObj, obj); rc != 0) {
    return rc;
  }
  if (int rc = add_set(env, d->ScenObj, d->NumScenarios, obj); rc != 0) return rc;
  const double s = d->ColScale ? d->ObjScale : 1.0;
  for (int k = 0; k < d->NumQNZs; ++k) {
    // The caller's coefficient of the term: half the stored value, scaling undone.
    double q = 0.5 * d->QVal[k];
    // For example, a stored 12 gives 6 after halving; with column scales 2 and 3 and objective
    // scale 1 the result is 6 / (2 * 3 * 1) = 1.
    if (d->ColScale) q /= d->ColScale[d->QRow[k]] * d->ColScale[d->QCol[k]] * s;
    qobj.add_nonzero(q);
  }
  for (int i = 0; i < m; ++i) {
    attrget_rhs(model, i, 1, nullptr, &v);
    // Only a magnitude of exactly 1e100 is left out here, whereas the bounds below are left out
    // from 1e30 upwards.
    if (v != 0.0 && std::fabs(v) != 1e100) rhs.add(v);
  }
  if (int rc = add_set(env, d->ScenRHS, d->NumScenarios, rhs); rc != 0) return rc;
  for (auto get : {attrget_lb, attrget_ub})
    for (int j = 0; j < n; ++j) {
      get(model, j, 1, nullptr, &v);
      if (v != 0.0 && std::fabs(v) < 1e30) bound.add(v);
    }
  if (int rc = add_set(env, d->ScenLB, d->NumScenarios, bound); rc != 0) return rc;
  if (int rc = add_set(env, d->ScenUB, d->NumScenarios, bound); rc != 0) return rc;
  // A column ends at its start plus its length, not at the next column's start, so unused space
  // between columns is not read. A stored 12 with column scale 2 and row scale 3 counts as 2.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      coef.add(d->ColScale ? d->ColValue[q] / (d->ColScale[j] * d->RowScale[d->RowIndex[q]]) : d->ColValue[q]);
  for (int k = 0; k < d->NumQConstrs; ++k) {
    for (int q = d->QCLinStart[k]; q < d->QCLinStart[k + 1]; ++q) qcl.add(d->QCLinVal[q]);
    for (int q = d->QCQuadStart[k]; q < d->QCQuadStart[k + 1]; ++q) qc.add(d->QCQuadVal[q]);
    if (d->QCRhs[k] != 0.0 && std::fabs(d->QCRhs[k]) != 1e100) qcrhs.add(d->QCRhs[k]);
  }
  obj.store(out + kMaxObjCoeff);
  qobj.store(out + kMaxQObjCoeff);
  bound.store(out + kMaxBound);
  rhs.store(out + kMaxRHS);
  coef.store(out + kMaxCoeff);
  qc.store(out + kMaxQCCoeff);
  qcl.store(out + kMaxQCLCoeff);
  qcrhs.store(out + kMaxQCRHS);
  return 0;
}

// The order must match CoeffStat, because coefstats_ondemand binds name k to slot k of the record.
constexpr const char* kRowNames[kNumCoeffStats] = {
    "MaxObjCoeff", "MinObjCoeff", "MaxQObjCoeff", "MinQObjCoeff", "MaxBound",   "MinBound",
    "MaxRHS",      "MinRHS",      "MaxCoeff",     "MinCoeff",     "MaxQCCoeff", "MinQCCoeff",
    "MaxQCLCoeff", "MinQCLCoeff", "MaxQCRHS",     "MinQCRHS"};

}  // namespace

int coefstats_ondemand(SolverModel* model, int, int, const int*, const void*) {
  if (!model->CoeffStats) {
    double* rec = nullptr;
    if (!marray_make(model->Env, rec, kNumCoeffStats, 0.0)) return QRX_ERROR_OUT_OF_MEMORY;
    // On failure the record is freed and CoeffStats stays null, so the next request computes
    // afresh instead of finding a half-filled record.
    if (int rc = compute(model, rec); rc != 0) {
      marray_free(model->Env, rec);
      return rc;
    }
    model->CoeffStats = rec;
  }
  // Every row is bound on each call, whichever one was asked for and even when the record already
  // existed.
  for (int k = 0; k < kNumCoeffStats; ++k) attributes_bind_value(model, kRowNames[k], &model->CoeffStats[k]);
  return 0;
}
