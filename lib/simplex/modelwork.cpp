// The model store's requests on the simplex work area a model keeps between solves
// (model/workhooks.h): reading its basis, dropping it, and keeping its bounds,
// objective and statuses in step with the data an update or a direct setter changed.
#include "simplex/modelwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/rowmat.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

}  // namespace

void modelwork_release(SolverModel* model) { work_release(&model->Simplex); }

int modelwork_statuses(const SolverModel* model, int* vstat, int* cstat) {
  const SimplexWork* w = work_model_simplex(model);
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (!w || !w->VarStatus || w->Rows != m || w->Cols < n) return 0;
  const ModelData* d = scale_target(const_cast<SolverModel*>(model));
  const auto user = [](int s) {
    if (s >= 0) return s;
    if (s < -6) s += 6;   // a rejected candidate keeps its position below -6
    if (s < -3) s += 3;   // the second form of the three nonbasic positions
    return s;
  };
  for (int j = 0; j < n; ++j) {
    int s = user(w->VarStatus[j]);
    if (scale_col_negated(d, j) && (s == -1 || s == -2)) s = -3 - s;  // at stored lower = at user upper
    vstat[j] = s;
  }
  for (int i = 0; i < m; ++i) cstat[i] = user(w->VarStatus[w->Cols + i]);
  return 1;
}

void modelwork_drop_stale(SolverModel* model, int m, int n) {
  if (SimplexWork* w = work_model_simplex(model)) {
    const bool stale = ((w->Status == 3 || w->Status == 5) && sopt_factor_valid(w) != 0) || !w->VarStatus ||
                       w->Rows != m || w->Cols < n || !w->Lower || !w->Upper;
    if (stale) work_release(&model->Simplex);
  }
}

// Level 2 with bound changes: the bounds go into the data and the kept work area, and
// the moves of nonbasic bounds into the bound shift vector.
int modelwork_apply_bounds(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  SimplexWork* w = work_model_simplex(model);
  WarmStart* ws = model->Warm;
  PendingBoundBuffer* b = model->Pending->Bounds;
  const int m = d->NumConstrs;
  const double inf = mparam_inf_bound(env), zero = mparam_zero(env);
  WarmShift& sv = ws->Shift;
  if (!(sv.Value && std::abs(ws->RowCount) >= m)) {
    model_free_warm_shift(env, &sv);
    sv.Index = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max(m, 1)), sizeof(int)));
    sv.Value = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(m, 1)), sizeof(double)));
    if (!sv.Index || !sv.Value) {
      model_free_warm_shift(env, &sv);
      return kOOM;
    }
    ws->RowCount = -m;
  }
  const auto apply = [&](int j, bool lowerChange, double v) {
    const bool neg = scale_col_negated(d, j) != 0;
    const bool finite = lowerChange ? v > -inf : v < inf;
    double val = neg ? -v : v;
    if (d->ColScale && finite) val /= d->ColScale[j];
    int& st = w->VarStatus[j];
    double shift = 0.0;
    if (lowerChange == neg) {  // the stored upper bound moves
      if (st == -2 || st == -5) {
        if (val >= inf) rowmat_invalidate(w->RowMat);
        shift = val - d->Ub[j];
      } else if ((st == -3 || st == -6) && val < inf) {
        // A free column that gets an upper bound rests on it, as one that gets a lower
        // bound rests there: left at -3, the primal would still move it as a free one.
        st = -2;
        shift = val;
      }
      d->Ub[j] = val;
      w->Upper[j] = val;
    } else {
      if (st == -1 || st == -4) {
        if (val <= -inf) rowmat_invalidate(w->RowMat);
        shift = val - d->Lb[j];
      } else if ((st == -3 || st == -6) && val > -inf) {
        st = -1;
        shift = val;
      }
      d->Lb[j] = val;
      w->Lower[j] = val;
    }
    if (!neg) {
      const unsigned char bit = lowerChange ? kInfLower : kInfUpper;
      d->InfFlags[j] = static_cast<unsigned char>((d->InfFlags[j] & ~bit) | (finite ? 0 : bit));
    }
    if (st < -3 && d->Ub[j] - d->Lb[j] > 1e-10) rowmat_invalidate(w->RowMat);
    if (std::fabs(shift) > zero)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
        sv.Value[d->RowIndex[q]] += shift * d->ColValue[q];
  };
  for (int k = 0; k < b->NumLB; ++k) {
    const int j = b->LBList[k];
    if (j >= d->NumVars) continue;
    const double v = b->LB[j];
    b->LB[j] = kLbUnchanged;
    apply(j, true, v);
  }
  for (int k = 0; k < b->NumUB; ++k) {
    const int j = b->UBList[k];
    if (j >= d->NumVars) continue;
    const double v = b->UB[j];
    b->UB[j] = kUbUnchanged;
    apply(j, false, v);
  }
  model->UpdateWork += b->NumLB + b->NumUB;
  // A bound moved past its partner (lower above upper) is the simplex's to report, as
  // on a fresh work area: the kept one checks its bounds again before it starts.
  if (b->NumLB + b->NumUB > 0) w->BoundsUnchecked = 1;
  b->NumLB = b->NumUB = 0;
  sv.Count = -1;
  ws->RowCount = std::abs(ws->RowCount);
  model->Status = kStatusLoaded;
  return 0;
}

void modelwork_copy_col_bounds(SolverModel* model, int n, int j) {
  SimplexWork* w = work_model_simplex(model);
  if (!(w && w->Lower && w->Upper && w->Cols >= n)) return;
  const ModelData* d = model->Data;
  w->Lower[j] = d->Lb[j];
  w->Upper[j] = d->Ub[j];
}

void modelwork_set_obj_const(SolverModel* model, double objcon) {
  if (model->Simplex) work_model_simplex(model)->ObjConst = objcon;
}

void modelwork_copy_objective(SolverModel* model) {
  const ModelData* d = model->Data;
  if (model->Simplex && work_model_simplex(model)->Obj && work_model_simplex(model)->Cols >= d->NumVars)
    std::copy(d->Obj, d->Obj + d->NumVars, work_model_simplex(model)->Obj);
}

int modelwork_bounds_replaced(SolverModel* model, const unsigned char* flipped, int any_flip) {
  SimplexWork* w = work_model_simplex(model);
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  if (!(w && w->Cols >= n && w->Lower && w->Upper)) return 0;
  if (any_flip && w->VarStatus)
    for (int j = 0; j < n; ++j)
      if (flipped[j] && w->VarStatus[j] >= 0) return 1;
  std::copy(d->Lb, d->Lb + n, w->Lower);
  std::copy(d->Ub, d->Ub + n, w->Upper);
  if (any_flip) {
    for (int j = 0; j < n; ++j) {
      if (!flipped[j]) continue;
      if (w->Obj) w->Obj[j] = d->Obj[j];
      if (w->VarStatus) {
        int& s = w->VarStatus[j];
        if (s == -1 || s == -2) s = -3 - s;
        else if (s == -4 || s == -5) s = -9 - s;
      }
    }
    if (w->RowStart && w->RowLen && w->RowColIndex && w->RowValue)
      for (int i = 0; i < w->Rows; ++i)
        for (std::int64_t q = w->RowStart[i]; q < w->RowStart[i] + w->RowLen[i]; ++q) {
          const int j = w->RowColIndex[q];
          if (j < n && flipped[j]) w->RowValue[q] = -w->RowValue[q];
        }
  }
  rowmat_invalidate(w->RowMat);
  return 0;
}

