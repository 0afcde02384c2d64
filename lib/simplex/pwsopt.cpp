// The piecewise-linear objective record of the simplex work area (PwlObjective).
//
// Invariants once State is kPwlConsistent, for a column j with c(j) >= 1 and
// k = CurSeg(j): 0 <= k < c(j), Lower(j) = L(j,k), Upper(j) = R(j,k), Cost(j) = slope of
// segment k, and ObjOffset is the sum of the current segments' constants. A linear
// column keeps the model data's bounds and cost. Logical i: Lower 0, Cost 0, Upper 0
// for an equality row, InfBound otherwise.
#include "simplex/pwsopt.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/duallp.h"
#include "simplex/lpini.h"
#include "simplex/rowmat.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

double seg_left(const PwlObjective* p, int j, int k) {
  return k == 0 ? p->BaseLower[j] : p->SegEnd[p->SegStart[j] + k - 1];
}
double seg_right(const PwlObjective* p, int j, int k) { return p->SegEnd[p->SegStart[j] + k]; }

// Writes segment k of column j into the bounds and cost (not the offset).
void write_segment(PwlObjective* p, int j, int k) {
  p->CurSeg[j] = k;
  p->Lower[j] = seg_left(p, j, k);
  p->Upper[j] = seg_right(p, j, k);
  p->Cost[j] = p->SegSlope[p->SegStart[j] + k];
}

void write_linear(PwlObjective* p, int j) {
  if (p->CurSeg) p->CurSeg[j] = -1;
  p->Lower[j] = p->BaseLower[j];
  p->Upper[j] = p->BaseUpper[j];
  p->Cost[j] = p->BaseCost[j];
}

bool has_segments(const PwlObjective* p, int j) { return p->SegCount && p->SegCount[j] > 0; }

double segment_const(const PwlObjective* p, int j, int k) { return p->SegConst[p->SegStart[j] + k]; }

}  // namespace

int pwsopt_find_segment(const PwlObjective* p, int j, double v) {
  const int c = p->SegCount[j];
  const double* e = p->SegEnd + p->SegStart[j];
  // Bisection for the first right end at or above v.
  int lo = 0, hi = c - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (v <= e[mid]) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Pieces with a finite slope, [first, last] of column j (the function is +infinity on the
// others, so they are never current).
void pwsopt_finite_range(const PwlObjective* p, int j, int* first, int* last) {
  const int c = p->SegCount[j];
  const double* s = p->SegSlope + p->SegStart[j];
  int a = 0, b = c - 1;
  while (a < c - 1 && s[a] >= kPwlInfSlope) ++a;
  while (b > a && s[b] >= kPwlInfSlope) --b;
  *first = a;
  *last = b;
}

// A value beyond the pieces with a finite slope is infeasible on the nearest finite
// piece, never on a piece where the function is +infinity.
int pwsopt_find_finite_segment(const PwlObjective* p, int j, double v) {
  int first, last;
  pwsopt_finite_range(p, j, &first, &last);
  const int k = pwsopt_find_segment(p, j, v);
  return k < first ? first : (k > last ? last : k);
}

int pwsopt_alloc_pwl(SolverModel* model) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const ModelData* d = lpini_active_data(model);
  auto* p = static_cast<PwlObjective*>(malloc_calloc(env, 1, sizeof(PwlObjective)));
  if (!p) return QRX_ERROR_OUT_OF_MEMORY;
  w.Pwl = p;
  const int n = w.Cols, m = w.Rows;
  p->PwlCount = d->NumPWLInUse;
  p->EnterBreak = -2;
  p->SegStart = d->PWLSegStart;
  p->SegCount = d->PWLSegCount;
  p->SegSlope = d->PWLSlope;
  p->SegConst = d->PWLIntercept;
  p->SegEnd = d->PWLRightEnd;
  p->BaseLower = d->Lb;
  p->BaseUpper = d->Ub;
  p->BaseCost = d->Obj;
  p->Lower = w.Lower;
  p->Upper = w.Upper;
  p->Cost = w.Obj;
  if (p->PwlCount > 0 && n > 0) {
    p->CurSeg = static_cast<std::int32_t*>(malloc_alloc(env, sizeof(std::int32_t) * n));
    if (!p->CurSeg) return QRX_ERROR_OUT_OF_MEMORY;
    p->SnapSeg = static_cast<std::int32_t*>(malloc_alloc(env, sizeof(std::int32_t) * n));
    if (!p->SnapSeg) return QRX_ERROR_OUT_OF_MEMORY;
    for (int j = 0; j < n; ++j) p->CurSeg[j] = p->SnapSeg[j] = -1;
  }
  for (int i = 0; i < m; ++i) {
    p->Lower[n + i] = 0.0;
    p->Cost[n + i] = 0.0;
    p->Upper[n + i] = w.RowSense[i] == '=' ? 0.0 : w.InfBound;
  }
  p->State = kPwlFresh;
  return 0;
}

void pwsopt_free(SimplexWork* w) {
  if (!w || !w->Pwl) return;
  malloc_free(w->Env, w->Pwl->CurSeg);
  malloc_free(w->Env, w->Pwl->SnapSeg);
  malloc_free(w->Env, w->Pwl);
  w->Pwl = nullptr;
}

int pwsopt_apply_segments(SolverModel* model) {
  SimplexWork& w = *work_model_simplex(model);
  PwlObjective* p = w.Pwl;
  const int n = w.Cols;
  if (p->State == kPwlConsistent) return p->State;
  if (p->State == kPwlFresh) {
    for (int j = 0; j < n; ++j) write_linear(p, j);
    p->ObjOffset = 0.0;
    p->State = kPwlToDerive;
    return p->State;
  }
  double offset = 0.0;
  for (int j = 0; j < n; ++j) {
    if (!has_segments(p, j)) {
      write_linear(p, j);
      continue;
    }
    const int c = p->SegCount[j];
    int k = p->CurSeg[j];
    if (k > c - 1) k = c - 1;
    if (k < 0) k = 0;
    write_segment(p, j, k);
    offset += segment_const(p, j, k);
  }
  p->ObjOffset = offset;
  p->State = kPwlConsistent;
  return p->State;
}

double pwsopt_shift_segment(PwlObjective* p, int j, int k, int d) {
  write_segment(p, j, k + d);
  p->ObjOffset += segment_const(p, j, k + d) - segment_const(p, j, k);
  return p->ObjOffset;
}

void pwsopt_enter_segment(SimplexWork& w, int j, int k) {
  PwlObjective* p = w.Pwl;
  const int old = p->CurSeg[j];
  write_segment(p, j, k);
  p->ObjOffset += segment_const(p, j, k) - (old >= 0 ? segment_const(p, j, old) : 0.0);
}

int pwsopt_load_start(SolverModel* model, const int* colStatus, const int* rowStatus, const double* x,
                      const double* y) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  const int n = w.Cols, m = w.Rows;
  // The start replaces the all-logical basis the factor may still hold.
  if (w.Factor) w.Factor->SlackBasis = 0;
  else if (w.FactorQ) w.FactorQ->SlackBasis = 0;
  if (colStatus)
    for (int j = 0; j < n; ++j) {
      int s = colStatus[j];
      if (s == -3) s = w.Lower[j] > -w.InfBound ? -1 : (w.Upper[j] < w.InfBound ? -2 : -3);
      w.VarStatus[j] = s;
    }
  if (rowStatus)
    for (int i = 0; i < m; ++i) w.VarStatus[n + i] = rowStatus[i];
  rowmat_invalidate(w.RowMat);
  if (!x) return 0;

  EnvBuffer<double> xs, ys;
  if (w.ColScale) {
    if (!xs.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int j = 0; j < n; ++j) xs.data()[j] = x[j] / w.ColScale[j];
    x = xs.data();
    if (y) {
      if (!ys.alloc_zeroed(env, static_cast<std::size_t>(m))) return QRX_ERROR_OUT_OF_MEMORY;
      for (int i = 0; i < m; ++i) {
        double v = w.ObjScale * y[i] / w.RowScale[i];
        if (w.RowSense[i] == '>') v = -v;
        ys.data()[i] = v;
      }
      y = ys.data();
    }
  }
  if (!w.Pwl)
    if (int rc = pwsopt_alloc_pwl(model); rc != 0) return rc;
  PwlObjective* p = w.Pwl;
  for (int j = 0; j < n; ++j) {
    if (!has_segments(p, j)) {
      if (p->CurSeg) p->CurSeg[j] = -1;
      continue;
    }
    const int c = p->SegCount[j];
    const double v = x[j];
    int wb;  // nearest breakpoint
    if (v > seg_right(p, j, c - 1)) {
      wb = c;
    } else {
      const int k = pwsopt_find_segment(p, j, v);
      wb = 2.0 * v > seg_left(p, j, k) + seg_right(p, j, k) ? k + 1 : k;
    }
    int& s = w.VarStatus[j];
    int& cur = p->CurSeg[j];
    if (wb == 0) {
      cur = 0;
      if (s < 0) s = -1;
    } else if (wb == c) {
      cur = c - 1;
      if (s < 0) s = -2;
    } else if (s < 0) {
      cur = s == -2 ? wb - 1 : wb;
    } else {
      const double b = seg_right(p, j, wb - 1);
      if (v < b - w.FeasTol) {
        cur = wb - 1;
      } else if (v > b + w.FeasTol) {
        cur = wb;
      } else if (y) {
        // On the breakpoint: the side whose reduced cost is nearer zero.
        double r = 0.0;
        const std::int64_t e = w.ColStart[j] + w.ColLen[j];
        for (std::int64_t q = w.ColStart[j]; q < e; ++q) r += w.ColValue[q] * y[w.RowIndex[q]];
        const double left = std::fabs(r + p->SegSlope[p->SegStart[j] + wb - 1]);
        const double right = std::fabs(r + p->SegSlope[p->SegStart[j] + wb]);
        cur = left < right ? wb - 1 : wb;
      } else if (cur < 0) {
        // No segment yet: the one to the left of the breakpoint, which holds the value.
        cur = wb - 1;
      }
    }
  }
  p->State = kPwlToDerive;
  pwsopt_apply_segments(model);
  return 0;
}

void pwsopt_resegment_basics(SimplexWork& w, const double* basicValue) {
  PwlObjective* p = w.Pwl;
  const int* header = sopt_basis_header(&w);
  const bool consistent = p->State == kPwlConsistent;
  const double tol = 0.1 * w.FeasTol;
  for (int r = 0; r < w.Rows; ++r) {
    const int j = header[r];
    if (j >= w.Cols || !has_segments(p, j)) continue;
    const double v = basicValue[r];
    if (consistent && v > p->Lower[j] - tol && v < p->Upper[j] + tol) continue;
    const int k = pwsopt_find_finite_segment(p, j, v);
    const int old = p->CurSeg[j];
    write_segment(p, j, k);
    p->ObjOffset += segment_const(p, j, k);
    if (consistent && old >= 0) p->ObjOffset -= segment_const(p, j, old);
  }
  if (p->State == kPwlBasicsPending)
    for (int r = 0; r < w.Rows; ++r) {
      const int j = header[r];
      if (j < w.Cols && has_segments(p, j) && w.BasicBoundCode[r] == 'F') w.BasicBoundCode[r] = 'N';
    }
  p->State = kPwlConsistent;
}

void pwsopt_resegment_list(SimplexWork& w, int count, const int* positions, const double* basicValue) {
  PwlObjective* p = w.Pwl;
  const int* header = w.Factor ? w.Factor->Header : sopt_basis_header(&w);
  for (int t = 0; t < count; ++t) {
    const int r = positions[t];
    const int j = header[r];
    if (j >= w.Cols || !has_segments(p, j)) continue;
    pwsopt_enter_segment(w, j, pwsopt_find_finite_segment(p, j, basicValue[r]));
  }
}

double pwsopt_column_value(SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  if (s == -1 || s == -4) return w.Lower[j];
  if (s == -2 || s == -5) return w.Upper[j];
  if (s >= 0) {
    double v = w.Precision == 1 ? static_cast<double>(w.bank<Quad>().BasicValue[s])
                                : w.bank<double>().BasicValue[s];
    // The primal keeps basic values as the distance from a finite lower bound.
    if (w.Side != 1 && w.Lower[j] > -w.InfBound) v += w.Lower[j];
    return v;
  }
  for (int k = 0; k < w.SuperCount; ++k)
    if (w.SuperIndex[k] == j) return w.SuperValue[k];
  return 0.0;
}

void pwsopt_snapshot(SimplexWork& w) {
  PwlObjective* p = w.Pwl;
  if (!p || !p->CurSeg) return;
  std::memcpy(p->SnapSeg, p->CurSeg, sizeof(std::int32_t) * w.Cols);
}

void pwsopt_restore_snapshot(SimplexWork& w) {
  PwlObjective* p = w.Pwl;
  // Segments are restored only onto segments: never into the feasible stage's ranges.
  if (!p || !p->CurSeg || p->State != kPwlConsistent) return;
  for (int j = 0; j < w.Cols; ++j)
    if (has_segments(p, j) && p->SnapSeg[j] >= 0 && p->CurSeg[j] != p->SnapSeg[j])
      pwsopt_enter_segment(w, j, p->SnapSeg[j]);
}

void pwsopt_begin_run(SimplexWork& w) {
  if (!w.Pwl) return;
  w.Pwl->ErrorCode = 0;
  w.Pwl->ShiftSteps = 0;
  w.Pwl->BadShiftSteps = 0;
}
