// The model fingerprint: one fold over the model's content in a fixed order.
#include "model/misc_fingerprint.h"

#include <cmath>
#include <cstring>

#include "model/attrget.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "runtime/arrayset.h"

namespace {

// A running 64-bit value where each step multiplies by 31 and adds the new item, so the result
// depends on the order as well as the items. Overflow wraps, as unsigned arithmetic does: from h =
// 2, folding 5 gives 67.
struct Fold {
  std::uint64_t h;
  void i(std::int64_t v) { h = h * 31u + static_cast<std::uint64_t>(v); }
  // Going through unsigned char gives the same number whether plain char is signed or not.
  void c(char ch) { i(static_cast<unsigned char>(ch)); }
  // Zero folds as b = 0 without looking at its bits, so -0.0 and 0.0 count as equal. Other values
  // fold the bit pattern of the product, so the smallest difference that survives the
  // multiplication counts.
  void d(double x) {
    std::uint64_t b = 0;
    if (x != 0.0) {
      const double y = x * 1.9554777523817772;
      std::memcpy(&b, &y, sizeof b);
    }
    // The top 12 bits are added back in at the low end, since the multiplication pushes high bits
    // out of the word.
    h = h * 31u + (h >> 52) + b;
  }
};

// The caller's value of stored entry q (row i) of column j.
double user_entry(const ModelData* d, int j, int i, double v) {
  // Undoes the steps that made the stored value. With ColScale 2 and RowScale 4, a caller's 3 in a
  // '>' row is held as -24; the division gives -3 and the sign turn gives 3 again.
  if (d->ColScale) v /= d->ColScale[j] * d->RowScale[i];
  if (d->Sense[i] == '>') v = -v;
  if (scale_col_negated(d, j)) v = -v;
  return v;
}

// The marker separates arrays with equal contents but different meaning. A NULL array adds
// nothing, not even its marker.
template <class T>
void fold_ints(Fold& f, int marker, const T* arr, int count) {
  if (!arr) return;
  f.i(marker);
  for (int k = 0; k < count; ++k) f.i(arr[k]);
}

}  // namespace

int misc_model_fingerprint(SolverModel* model, std::uint32_t* out) {
  *out = 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const int numObj = d->NumObj > 0 ? d->NumObj : 0;
  Fold f{static_cast<std::uint64_t>(static_cast<std::int64_t>(numObj))};
  const double s = d->ColScale ? d->ObjScale : 1.0;

  // Order and item type are part of the result: moving a line, or folding a count as a double
  // instead of an integer, changes the fingerprint of existing models.
  f.d(d->ObjCon);
  f.i(d->ObjSense);
  f.d(d->PWLObjShift);
  f.i(d->NumPWLObjVars);
  f.i(d->NumQNZs);
  f.i(n);
  f.i(m);
  f.d(static_cast<double>(d->NumNZs));
  f.i(d->NumQConstrs);
  f.i(d->NumQCNZs);
  f.i(d->NumCones);
  f.i(d->NumSOS);
  f.i(d->NumGenConstrs);
  f.i(d->NumScenarios);

  // Values in the caller's terms, one element at a time.
  const auto one = [&](int (*get)(SolverModel*, int, int, const int*, double*), int k) {
    double v = 0.0;
    get(model, k, 1, nullptr, &v);
    return v;
  };
  if (numObj < 1) {
    for (int j = 0; j < n; ++j) f.d(one(attrget_obj, j));
    if (d->NumPWLObjVars > 0 && n > 0)
      for (int j = 0; j < n; ++j) {
        // The index is folded even for a column without points; otherwise the same points on a
        // neighbouring column would give the same sequence.
        f.i(j);
        // The breakpoints stay in the user's units while the data is scaled.
        const int np = d->PWLCount ? d->PWLCount[j] : 0;
        for (int k = 0; k < np; ++k) {
          const int q = d->PWLStart[j] + k;
          f.d(d->PWLX[q]);
          f.d(d->PWLY[q]);
        }
      }
    if (d->NumQNZs > 0)
      for (int k = 0; k < d->NumQNZs; ++k) {
        const int r = d->QRow[k], c = d->QCol[k];
        // Stored terms carry both column factors and the objective factor. With column factors 2
        // and 4 and s = 0.5, a stored 12 folds as 12 / 4 = 3.
        f.d(d->ColScale ? d->QVal[k] / (d->ColScale[r] * d->ColScale[c] * s) : d->QVal[k]);
        f.i(r);
        f.i(c);
      }
  } else {
    for (int o = 0; o < numObj; ++o) {
      f.d(d->ObjNCon ? d->ObjNCon[o] : 0.0);
      f.d(d->ObjNWeight ? d->ObjNWeight[o] : 0.0);
      f.i(d->ObjNPriority ? d->ObjNPriority[o] : 0);
      f.d(d->ObjNRelTol ? d->ObjNRelTol[o] : 0.0);
      f.d(d->ObjNAbsTol ? d->ObjNAbsTol[o] : 0.0);
      if (d->ObjN)
        if (int rc = arrayset_hash_row(env, d->ObjN, o, &f.h); rc != 0) return rc;
    }
  }

  for (int j = 0; j < n; ++j) {
    if (d->ColLen[j] == 0) {
      // An empty column still leaves one item, so its position among the columns counts.
      f.i(0);
      continue;
    }
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      f.d(user_entry(d, j, i, d->ColValue[q]));
      f.i(i);
    }
  }
  for (int i = 0; i < m; ++i) {
    f.c(d->Sense[i]);
    f.d(one(attrget_rhs, i));
  }
  for (int j = 0; j < n; ++j) {
    f.d(one(attrget_lb, j));
    f.d(one(attrget_ub, j));
    f.c(d->VType[j]);
  }
  for (int k = 0; k < d->NumSOS; ++k) {
    f.i(d->SOSType[k]);
    for (int q = d->SOSStart[k]; q < d->SOSStart[k + 1]; ++q) {
      f.d(d->SOSWeight[q]);
      f.i(d->SOSMember[q]);
    }
  }
  for (int k = 0; k < d->NumQConstrs; ++k) {
    for (int q = d->QCLinStart[k]; q < d->QCLinStart[k + 1]; ++q) {
      f.d(d->QCLinVal[q]);
      f.i(d->QCLinInd[q]);
    }
    for (int q = d->QCQuadStart[k]; q < d->QCQuadStart[k + 1]; ++q) {
      f.d(d->QCQuadVal[q]);
      f.i(d->QCQuadRow[q]);
      f.i(d->QCQuadCol[q]);
    }
    f.c(d->QCSense[k]);
    f.d(d->QCRhs[k]);
  }
  for (int k = 0; k < d->NumCones; ++k) {
    f.i(k);
    for (int q = d->ConeStart[k]; q < d->ConeStart[k + 1]; ++q) f.i(d->ConeMember[q]);
  }
  if (d->NumGenConstrs > 0) genconstrs_hash(model, &f.h);
  for (int sc = 0; sc < d->NumScenarios; ++sc)
    for (ArraySet* set : {d->ScenLB, d->ScenUB, d->ScenObj, d->ScenRHS})
      if (set)
        if (int rc = arrayset_hash_row(env, set, sc, &f.h); rc != 0) return rc;

  // An array holding only zeros is treated like one never set, as 0 is the default.
  if (model->Lazy && m > 0) {
    bool any = false;
    for (int i = 0; i < m && !any; ++i) any = model->Lazy[i] != 0;
    if (any) fold_ints(f, 1, model->Lazy, m);
  }
  for (int k = 0; k < model->NumStart; ++k) {
    f.i(2);
    // A missing vector folds like one in which no variable has a value.
    const double* x = model->Starts ? model->Starts[k] : nullptr;
    for (int j = 0; j < n; ++j) f.d(x ? x[j] : kNotAvailable);
  }
  fold_ints(f, 3, model->BranchPriority, n);
  if (model->VarHintVal || model->VarHintPri) {
    f.i(4);
    for (int j = 0; j < n; ++j) {
      f.d(model->VarHintVal ? model->VarHintVal[j] : kNotAvailable);
      if (model->VarHintPri) f.i(model->VarHintPri[j]);
    }
  }
  fold_ints(f, 5, model->Partition, n);
  fold_ints(f, 6, model->PoolIgnore, n);
  fold_ints(f, 7, model->IISLBForce, n);
  fold_ints(f, 8, model->IISUBForce, n);
  fold_ints(f, 9, model->IISConstrForce, m);
  fold_ints(f, 10, model->IISSOSForce, d->NumSOS);
  fold_ints(f, 11, model->IISQConstrForce, d->NumQConstrs);
  fold_ints(f, 12, model->IISGenConstrForce, d->NumGenConstrs);

  if (const WarmStart* ws = model->Warm; ws && ws->Size > 0) {
    if (ws->Values) {
      // Values holds columns first, then rows. With n = 3 and m = 2, a dual start folds entries 3
      // and 4, a primal start 0 to 2, both 0 to 4; another kind gives an empty range.
      const int from = ws->StartKind == kWarmStartDual ? n : 0;
      const int to = ws->StartKind == kWarmStartBoth ? n + m
                     : ws->StartKind == kWarmStartPrimal ? n
                     : ws->StartKind == kWarmStartDual  ? n + m
                                                        : 0;
      for (int k = from; k < to; ++k) f.d(ws->Values[k]);
    }
    if (ws->Basis && ws->BasisKind == kWarmBasisValid) {
      for (int k = 0; k < n + m; ++k) f.i(ws->Basis[k]);
      if (model_validate_dual_norms(model))
        for (int k = 0; k < n + m; ++k)
          if (ws->Basis[k] >= 0) f.d(ws->DualNorms[k]);
    }
  }

  // Adds the two halves and keeps the low 32 bits. For h = 0x00000001ffffffff the sum is
  // 0x100000000, which truncates to 0 and is returned as 1, because 0 in the model's Fingerprint
  // field means recompute.
  std::uint32_t r = static_cast<std::uint32_t>((f.h >> 32) + (f.h & 0xffffffffu));
  *out = r == 0 ? 1u : r;
  return 0;
}
