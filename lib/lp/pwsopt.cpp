// The piecewise-linear objective record of the simplex work area (PwlObjective) and the
// solve road for such models.
//
// Invariants once State is kPwlConsistent, for a column j with c(j) >= 1 and
// k = CurSeg(j): 0 <= k < c(j), Lower(j) = L(j,k), Upper(j) = R(j,k), Cost(j) = slope of
// segment k, and ObjOffset is the sum of the current segments' constants. A linear
// column keeps the model data's bounds and cost. Logical i: Lower 0, Cost 0, Upper 0
// for an equality row, InfBound otherwise.
//
// The solve road works in two stages on the ordinary simplex drivers:
//   feasible  every column with segments spans its finite pieces and every cost is 0;
//             the run finds a point of the feasible set (or proves there is none);
//   optimise  each column with segments goes to the segment holding its value, so the
//             basis is primal feasible on the segments; the primal then optimises and,
//             at each optimum, nonbasic columns on a breakpoint whose reduced cost on the
//             neighbouring segment improves move there (their value unchanged), until
//             no column moves. For convex terms this optimum is the model's.
#include "lp/pwsopt.h"

#include <cmath>
#include <cstring>

#include "lp/lpsol.h"
#include "lp/pwdual.h"
#include "lp/pwprim.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "simplex/duallp.h"
#include "simplex/lpini.h"
#include "simplex/putility.h"
#include "simplex/rowmat.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr int kStatusNumeric = 12;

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

int pwsopt_alloc_pwl(SolverModel* model) {
  SimplexWork& w = *model->Simplex;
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
  SimplexWork& w = *model->Simplex;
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
  SimplexWork& w = *model->Simplex;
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
    const int k = pwsopt_find_segment(p, j, v);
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
    pwsopt_enter_segment(w, j, pwsopt_find_segment(p, j, basicValue[r]));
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

// ---------------------------------------------------------------- the solve road

namespace {

// Statuses outside the ordinary simplex's own business: the run loop handles them
// (switches, precision, fixings) and calls again.
bool terminal(int status) { return status >= 2; }

int run_side(SolverModel* model, int side, WorkTimer* timer) {
  return side == 1 ? sopt_dispatch_dual(model, timer) : sopt_dispatch_primal(model, timer);
}

// A nonbasic status resting on an infinite bound is moved to the finite one (or free).
void fit_status(SimplexWork& w, int j) {
  int& s = w.VarStatus[j];
  const bool lo = w.Lower[j] > -w.InfBound, up = w.Upper[j] < w.InfBound;
  if ((s == -1 || s == -4) && !lo) s = up ? -2 : -3;
  else if ((s == -2 || s == -5) && !up) s = lo ? -1 : -3;
  else if (s == -3 && (lo || up)) s = lo ? -1 : -2;
}

// The feasible stage's data: columns with segments span their finite pieces, no costs.
void install_feasible_stage(SimplexWork& w) {
  PwlObjective* p = w.Pwl;
  for (int j = 0; j < w.Cols; ++j) {
    if (has_segments(p, j)) {
      int a, b;
      pwsopt_finite_range(p, j, &a, &b);
      p->Lower[j] = seg_left(p, j, a);
      p->Upper[j] = seg_right(p, j, b);
      p->CurSeg[j] = -1;
      p->SnapSeg[j] = -1;  // a snapshot from the segments no longer applies
      if (w.VarStatus[j] < 0) fit_status(w, j);
    } else {
      p->Lower[j] = p->BaseLower[j];
      p->Upper[j] = p->BaseUpper[j];
    }
    p->Cost[j] = 0.0;
  }
  p->ObjOffset = 0.0;
  p->State = kPwlToDerive;
}

// From the feasible point to segments: every column with segments on the (finite)
// segment holding its value, nonbasic ones at the end they rest on.
void install_segments_from_point(SimplexWork& w) {
  PwlObjective* p = w.Pwl;
  double offset = 0.0;
  for (int j = 0; j < w.Cols; ++j) {
    if (!has_segments(p, j)) {
      p->Cost[j] = p->BaseCost[j];
      continue;
    }
    int a, b;
    pwsopt_finite_range(p, j, &a, &b);
    const double v = pwsopt_column_value(w, j);
    int k = pwsopt_find_segment(p, j, v);
    if (k < a) k = a;
    if (k > b) k = b;
    int& s = w.VarStatus[j];
    if (s < 0) {
      // A nonbasic column sits on a segment end: the left one when its value is there,
      // else the right one (the segment on the breakpoint's left holds it).
      const double lo = seg_left(p, j, k), up = seg_right(p, j, k);
      if (v == lo) {
        s = -1;
      } else if (v == up) {
        s = -2;
        // On an interior breakpoint a column rests at the lower end of the right segment.
        if (k < b) {
          ++k;
          s = -1;
        }
      } else {
        // A free column left at zero inside a segment goes to the nearer finite end.
        s = (lo > -w.InfBound && (std::fabs(v - lo) <= std::fabs(up - v) || up >= w.InfBound)) ? -1 : -2;
        if (s == -2 && up >= w.InfBound) s = -3;
      }
    }
    write_segment(p, j, k);
    offset += segment_const(p, j, k);
  }
  p->ObjOffset = offset;
  p->State = kPwlConsistent;
}

// The objective of the current point with the segments' constants.
void add_offset(SimplexWork& w) {
  if (w.Status == 2) w.ObjValue += w.Pwl->ObjOffset / (w.ObjScale != 0 ? w.ObjScale : 1.0);
}

// A limit on breakpoint rounds; every round lowers the objective or keeps it with a
// pivot, so the limit is met only by cycling.
constexpr int kMaxBreakpointRounds = 100000;

}  // namespace

int sopt_dispatch_pwl_primal(SolverModel* model, int side, WorkTimer* timer) {
  SimplexWork* w = model->Simplex;
  // The dual side runs the dual simplex across breakpoints; it hands back here (-1004).
  if (side == 1) return pwdual_solve(model, timer);
  if (!w->Pwl) {
    if (int rc = pwsopt_alloc_pwl(model); rc != 0) return rc;
    w->Pwl->Stage = kPwlStageFeasible;
  }
  PwlObjective* p = w->Pwl;
  for (;;) {
    if (p->Stage == kPwlStageFeasible) {
      install_feasible_stage(*w);
      rowmat_invalidate(w->RowMat);
      const int rc = run_side(model, side, timer);
      w = model->Simplex;
      p = w->Pwl;
      if (rc > 1 || w->Status != 2) {
        // Infeasible here is infeasible for the model; other outcomes go to the run loop.
        if (w->Status == 3 || (rc == 0 && terminal(w->Status))) install_segments_from_point(*w);
        return rc;
      }
      install_segments_from_point(*w);
      p->Stage = kPwlStageOptimise;
      p->Rounds = 0;
      w->Status = 1;
      w->FactorWord = 1;
      rowmat_invalidate(w->RowMat);
      side = 0;  // the basis is primal feasible on the segments
    }
    const int rc = run_side(model, side, timer);
    w = model->Simplex;
    p = w->Pwl;
    if (rc <= 1 && w->Status == 3) {
      // Current segments may cut the feasible set (segments kept from an earlier run, or
      // a free column moved onto a breakpoint): the feasible stage decides, once a run.
      if (!p->Retried) {
        p->Retried = 1;
        p->Stage = kPwlStageFeasible;
        w->Status = 1;
        w->FactorWord = 1;
        continue;
      }
      // The feasible stage found a point this run: infeasible segments contradict it.
      log_printf(model->Env, "Piecewise-linear segments lost the feasible point\n");
      w->Status = kStatusNumeric;
      return rc;
    }
    if (rc > 1 || w->Status != 2) return rc;
    int moved = 0;
    if (int e = pwprim_breakpoint_moves(model, &moved); e != 0) return e;
    if (moved == 0) {
      add_offset(*w);
      return rc;
    }
    if (++p->Rounds > kMaxBreakpointRounds) {
      w->Status = kStatusNumeric;
      return rc;
    }
    w->Status = 1;
    w->FactorWord = 1;
    rowmat_invalidate(w->RowMat);
    side = 0;
  }
}

void pwsopt_begin_run(SimplexWork& w) {
  if (w.Pwl) w.Pwl->Retried = 0;
}
