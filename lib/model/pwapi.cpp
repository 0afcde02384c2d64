// Piecewise-linear objective terms. Phases of a term's life:
//  - QRXsetpwlobj appends the points to the queue (PendingPwlChanges) and marks the
//    variable 0x40 (clearing 0x4: a queued Obj no longer applies);
//  - the update merges the queue into the user form (pwapi_apply_pending) and
//    converts the whole user form into the segment form (pwapi_validate_convert):
//    a first sweep validates every variable and counts its segments, a second one
//    builds them, folding one-segment terms into Obj and the constant PWLObjShift;
//  - deletions compact the user form and convert again.
// The constant is part of the stored ObjCon from one conversion to the next and is
// taken out before each new one. Points are in the user's sign; segments are in
// minimisation terms (sigma = ModelSense).
#include "model/pwapi.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "model/lpchg.h"
#include "model/lpchgcall.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/names.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
constexpr int kInvalid = QRX_ERROR_INVALID_PIECEWISE_OBJ;
// Points closer than this in x form one run: a jump of the function.
constexpr double kSameX = 1e-6;
// A point counts as inside the bounds when it lies more than this inside.
constexpr double kInside = 1e-10;
// Values at or above this are +infinity; queued values are clamped to it.
constexpr double kPwlInf = 1e30;
// Objective values at or below this (minimisation terms) are refused.
constexpr double kPwlMinValue = -1e20;
// Slopes closer than this count as tied; sorted x may fall by this much.
constexpr double kSlopeTol = 1e-10;
// Relative gap of the two values at a right end that makes a jump.
constexpr double kJumpTol = 100 * 1e-10;
// Most points the queue and the user form hold (their positions are ints).
constexpr double kMaxQueuedPoints = 2e9;

// A run of points within kSameX of its first x.
struct Run {
  int a, b;           // first and last point
  double x;           // x of the first point
  double first, last, min;
};

Run run_at(int a, int n, const double* x, const double* y) {
  Run r{a, a, x[a], y[a], y[a], y[a]};
  while (r.b + 1 < n && x[r.b + 1] < x[a] + kSameX) {
    ++r.b;
    r.min = std::min(r.min, y[r.b]);
  }
  r.last = y[r.b];
  return r;
}

// The piece from the last point of run r to the first point of run s.
void piece(const Run& r, const Run& s, const double* x, double* slope, double* icpt, double* end) {
  const double x0 = x[r.b], y0 = r.last, x1 = s.x, y1 = s.first;
  *end = x1;
  if (y1 >= kPwlInf) {
    *slope = kPwlInf;
    *icpt = y0 >= kPwlInf ? r.min : y0;
  } else if (y0 >= kPwlInf) {
    *slope = kPwlInf;
    *icpt = r.min;
  } else {
    *slope = (y1 - y0) / (x1 - x0);
    *icpt = y1 - *slope * x1;
  }
}

double value_at(double slope, double icpt, double x) { return slope >= kPwlInf ? icpt : slope * x + icpt; }

bool jumps(double v, double w) { return std::fabs(v - w) > (std::fabs(v) + 1) * kJumpTol; }

// Bounds of column j in the user's units.
void user_bounds(const ModelData* d, int j, double* lb, double* ub) {
  *lb = d->Lb[j];
  *ub = d->Ub[j];
  if (d->ColScale) {
    if (*lb > -kPwlInf) *lb *= d->ColScale[j];
    if (*ub < kPwlInf) *ub *= d->ColScale[j];
  }
}

void free_segments(SolverEnv* env, ModelData* d) {
  marray_free(env, d->PWLSegStart);
  marray_free(env, d->PWLSegCount);
  marray_free(env, d->PWLKind);
  marray_free(env, d->PWLSlope);
  marray_free(env, d->PWLIntercept);
  marray_free(env, d->PWLRightEnd);
  d->NumPWLInUse = 0;
  d->NumPWLDiscontinuous = 0;
}

void free_user_form(SolverEnv* env, ModelData* d) {
  marray_free(env, d->PWLStart);
  marray_free(env, d->PWLCount);
  marray_free(env, d->PWLX);
  marray_free(env, d->PWLY);
}

// The first conversion error of variable j, or nullptr; *warn notes a run of four
// or more points inside the function.
const char* check_points(int n, const double* x, const double* y, double sigma, double lb, double ub,
                         bool* warn, bool* infinite_step, const char** value_side) {
  if (x[n - 1] - x[0] < kSameX) return "all x values for PWL objective of variable %s differ less than 1E-6";
  for (int k = 1; k < n; ++k)
    if (x[k] < x[k - 1] - kSlopeTol) return "x values for PWL objective of variable %s aren't sorted";
  for (int a = 0; a < n;) {
    const Run r = run_at(a, n, x, y);
    if (r.b - r.a + 1 >= 4 && r.b + 1 < n) *warn = true;
    a = r.b + 1;
  }
  if (x[1] - x[0] < kSameX && lb < x[0] - kSameX)
    return "length of the first piece of PWL obj. of variable %s < 1e-6, cannot be extended to lb";
  if (x[n - 1] - x[n - 2] < kSameX && ub > x[n - 1] + kSameX)
    return "length of the last piece of PWL obj. of variable %s < 1e-6, cannot be extended to ub";
  for (int k = 0; k < n; ++k)
    if (sigma * y[k] <= kPwlMinValue) {
      *value_side = sigma > 0 ? "< -1e+20" : "> 1e+20";
      return "PWL obj. value %s for variable %s";
    }
  *infinite_step = false;
  for (int k = 0; k + 1 < n; ++k)
    if (sigma * y[k] >= kPwlInf && sigma * y[k + 1] < kPwlInf && x[k + 1] >= x[k] + kSameX) *infinite_step = true;
  return nullptr;
}

// One segment of a fixed variable: the piece that holds lb, through the
// function's value there.
void fixed_segment(double lb, int n, const double* x, const double* y, double* slope, double* icpt) {
  Run prev = run_at(0, n, x, y);
  Run next = run_at(prev.b + 1, n, x, y);
  while (next.b + 1 < n && next.x <= lb + kInside) {
    prev = next;
    next = run_at(next.b + 1, n, x, y);
  }
  double end;
  piece(prev, next, x, slope, icpt, &end);
  double v = value_at(*slope, *icpt, lb);
  for (const Run* r : {&prev, &next})
    if (r->x >= lb - kSameX && r->x < lb + kSameX) v = std::min(v, r->min);
  if (*slope >= kPwlInf) *slope = 0.0;
  *icpt = v - *slope * lb;
}

// Grows the queue so that it holds `points` more points and `vars` variables.
int reserve_queue(SolverEnv* env, PendingPwlChanges* q, int points, int vars) {
  // Point positions are ints: a queue past that many points cannot be made.
  if (static_cast<double>(q->Used) + points > kMaxQueuedPoints) return kOOM;
  if (q->Used + points > q->PointCap) {
    const int cap = static_cast<int>(std::min(q->PointCap * 1.1 + points + 1000, kMaxQueuedPoints));
    if (!marray_resize_raw(env, q->X, cap) || !marray_resize_raw(env, q->Y, cap)) return kOOM;
    q->PointCap = cap;
  }
  if (vars > q->VarCap) {
    const int cap = static_cast<int>(vars * 1.1 + 100);
    if (!marray_resize(env, q->Start, q->VarCap, cap, 0) || !marray_resize(env, q->Count, q->VarCap, cap, 0))
      return kOOM;
    q->VarCap = cap;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- working steps

void pwapi_add_infinite_steps(double sigma, int n, const double* x, const double* y, int* out_n,
                              double* out_x, double* out_y) {
  int m = 0;
  for (int k = 0; k < n; ++k) {
    if (k > 0 && sigma * y[k - 1] >= kPwlInf && sigma * y[k] < kPwlInf && x[k] >= x[k - 1] + kSameX) {
      out_x[m] = x[k];
      out_y[m++] = kPwlInf;
    }
    out_x[m] = x[k];
    out_y[m++] = sigma * y[k];
  }
  *out_n = m;
}

void pwapi_points_to_segments(double lb, double ub, int n, const double* x, const double* y,
                              int* count, double* slope, double* intercept, double* right_end) {
  int k = 0;
  const auto emit = [&](double s, double c, double e) {
    if (slope) {
      slope[k] = s;
      intercept[k] = c;
      right_end[k] = e;
    }
    ++k;
  };
  // The run that the segments start from: the last one at or left of lb (the
  // first run when all lie right of it), never the last run.
  Run start = run_at(0, n, x, y);
  Run next = run_at(start.b + 1, n, x, y);
  while (next.b + 1 < n && next.x <= lb + kInside) {
    start = next;
    next = run_at(next.b + 1, n, x, y);
  }
  // The value at lb: the minimum of a run within kSameX to the right of lb. When the
  // function leaves that run higher up, it starts with a flat piece at lb.
  for (const Run* r : {&start, &next})
    if (r->x >= lb - kInside && r->x < lb + kSameX) {
      if (r == &start && r->last > r->min + kSameX) emit(0.0, r->min, lb);
      break;
    }
  Run cur = start;
  for (;;) {
    double s, c, e;
    piece(cur, next, x, &s, &c, &e);
    emit(s, c, e);
    const bool at_end = next.b + 1 >= n || next.x >= ub - kInside;
    if (at_end) {
      // The value at ub: the minimum of the run within kSameX to its left; a run
      // entered higher up ends the function with a flat piece at ub.
      if (next.x > ub - kSameX && next.x <= ub + kInside && next.first > next.min + kSameX)
        emit(0.0, next.min, ub);
      break;
    }
    // A jump run of three or more points dipping below both of its ends.
    const Run after = run_at(next.b + 1, n, x, y);
    if (next.b - next.a + 1 >= 3 && next.min < next.first - kSameX && next.min < next.last - kSameX &&
        !(next.last >= kPwlInf && after.first >= kPwlInf))
      emit(0.0, next.min, next.x);
    cur = next;
    next = after;
  }
  if (slope) right_end[k - 1] = ub;
  *count = k;
}

int pwapi_check_convex(int count, const double* slope, const double* intercept, const double* right_end) {
  for (int s = 0; s + 1 < count; ++s) {
    if (slope[s + 1] <= slope[s] - kSlopeTol) return 0;
    const double v = slope[s] * right_end[s] + intercept[s];
    const double w = slope[s + 1] * right_end[s] + intercept[s + 1];
    if (jumps(v, w)) return 0;
  }
  return 1;
}

int pwapi_make_convex(int count, double* slope, const double* intercept, const double* right_end) {
  for (int s = 0; s + 1 < count; ++s) {
    const double up = slope[s] > 0 ? slope[s] * (1 + DBL_EPSILON) : slope[s] < 0 ? slope[s] * (1 - DBL_EPSILON) : 0.0;
    if (slope[s + 1] > slope[s] - kSlopeTol && slope[s + 1] < up) slope[s + 1] = up;
  }
  return pwapi_check_convex(count, slope, intercept, right_end);
}

// ---------------------------------------------------------------- queue

PendingPwlChanges* pwapi_new_pending_pwl(SolverEnv* env, int points, int vars) {
  PendingPwlChanges* q = nullptr;
  if (!marray_make(env, q, 1, PendingPwlChanges{})) return nullptr;
  q->PointCap = std::max(points, 1);
  q->VarCap = std::max(vars, 1);
  if (!marray_make(env, q->X, q->PointCap, 0.0) || !marray_make(env, q->Y, q->PointCap, 0.0) ||
      !marray_make(env, q->Start, q->VarCap, 0) || !marray_make(env, q->Count, q->VarCap, 0)) {
    pwapi_free_pending_pwl(env, &q);
    return nullptr;
  }
  return q;
}

void pwapi_free_pending_pwl(SolverEnv* env, PendingPwlChanges** slot) {
  if (!slot || !*slot) return;
  PendingPwlChanges* q = *slot;
  marray_free(env, q->X);
  marray_free(env, q->Y);
  marray_free(env, q->Start);
  marray_free(env, q->Count);
  marray_free(env, q);
  *slot = nullptr;
}

extern "C" QRX_EXPORT int QRXsetpwlobj(QRXmodel* model, int var, int npoints, double* x, double* y) {
  return lpchg_change_call(model, "Setting piecewise objective", [&]() -> int {
    SolverEnv* env = model->Env;
    if (npoints <= 0) return 0;
    if (!x || !y) return QRX_ERROR_NULL_ARGUMENT;
    if (int rc = lpchg_check_nan_array(env, npoints, x); rc != 0) return rc;
    if (int rc = lpchg_check_nan_array(env, npoints, y); rc != 0) return rc;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    const int nvars = p->VarCount;
    if (var < 0 || var >= nvars) return QRX_ERROR_INDEX_OUT_OF_RANGE;
    if (int rc = lpchg_ensure_col_marks(env, p); rc != 0) return rc;
    if (!p->Pwl && !(p->Pwl = pwapi_new_pending_pwl(env, npoints + 1000, nvars))) return kOOM;
    PendingPwlChanges* q = p->Pwl;
    if (int rc = reserve_queue(env, q, npoints, nvars); rc != 0) return rc;
    q->Start[var] = q->Used;
    q->Count[var] = npoints;
    for (int k = 0; k < npoints; ++k) {
      q->X[q->Used + k] = x[k];
      q->Y[q->Used + k] = std::clamp(y[k], -kPwlInf, kPwlInf);
    }
    q->Used += npoints;
    p->VarMarks[var] = (p->VarMarks[var] & ~kVarObj) | kVarPwlObj;
    return 0;
  });
}

// ---------------------------------------------------------------- update steps

int pwapi_count_column_changes(const SolverModel* model) {
  const ModelData* d = model->Data;
  const PendingChanges* p = model->Pending;
  if (!p) return 0;
  int count = p->ModelSense != 0 && p->ModelSense != d->ObjSense ? 1 : 0;
  if (const PendingBoundBuffer* b = p->Bounds; b && d->PWLCount) {
    const int n = d->NumVars;
    for (int k = 0; k < b->NumLB; ++k) count += b->LBList[k] < n && d->PWLCount[b->LBList[k]] > 0;
    for (int k = 0; k < b->NumUB; ++k) count += b->UBList[k] < n && d->PWLCount[b->UBList[k]] > 0;
  }
  return count;
}

int pwapi_apply_pending(SolverModel* model, int changed) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  const int n = d->NumVars;
  int rc = 0;
  if (!(p->Flags & kPendColMarks)) {
    rc = pwapi_validate_convert(model);
  } else if (n == 0) {
    if (changed) pwapi_free_pwl_data(env, d);
  } else {
    const PendingPwlChanges* q = p->Pwl;
    const int lim = std::min(n, p->VarCap);
    const auto mark = [&](int j) { return j < lim ? p->VarMarks[j] : 0; };
    const auto current = [&](int j) { return d->PWLCount ? d->PWLCount[j] : 0; };
    int changes = 0;
    std::int64_t total = 0;
    for (int j = 0; j < n; ++j) {
      const int mk = mark(j);
      if ((mk & kVarPwlObj) && q) {
        ++changes;
        total += q->Count[j];
      } else if (mk & kVarObj) {
        changes += current(j) > 0;
      } else {
        total += current(j);
      }
    }
    model->UpdateWork += n;
    if (changed == 0 && changes == 0) {
      pwapi_free_pending_pwl(env, &p->Pwl);
      return 0;
    }
    if (total == 0) {
      pwapi_free_pwl_data(env, d);
    } else if (total > 2000000000) {
      rc = kOOM;
    } else {
      if ((!d->PWLStart && !marray_make(env, d->PWLStart, d->ColCap, 0)) ||
          (!d->PWLCount && !marray_make(env, d->PWLCount, d->ColCap, 0))) {
        pwapi_free_pending_pwl(env, &p->Pwl);
        return kOOM;
      }
      double* nx = nullptr;
      double* ny = nullptr;
      if (!marray_make(env, nx, total, 0.0) || !marray_make(env, ny, total, 0.0)) {
        marray_free(env, nx);
        marray_free(env, ny);
        pwapi_free_pending_pwl(env, &p->Pwl);
        return kOOM;
      }
      int pos = 0;
      for (int j = 0; j < n; ++j) {
        const int mk = mark(j);
        const double* sx = nullptr;
        const double* sy = nullptr;
        int cnt = 0;
        if ((mk & kVarPwlObj) && q) {
          sx = q->X + q->Start[j];
          sy = q->Y + q->Start[j];
          cnt = q->Count[j];
          d->Obj[j] = 0.0;
        } else if (!(mk & kVarObj) && current(j) > 0) {
          sx = d->PWLX + d->PWLStart[j];
          sy = d->PWLY + d->PWLStart[j];
          cnt = d->PWLCount[j];
        }
        d->PWLStart[j] = pos;
        d->PWLCount[j] = cnt;
        if (cnt > 0) {
          std::memcpy(nx + pos, sx, sizeof(double) * static_cast<std::size_t>(cnt));
          std::memcpy(ny + pos, sy, sizeof(double) * static_cast<std::size_t>(cnt));
          pos += cnt;
        }
      }
      marray_free(env, d->PWLX);
      marray_free(env, d->PWLY);
      d->PWLX = nx;
      d->PWLY = ny;
      model->UpdateWork += static_cast<double>(total);
      rc = pwapi_validate_convert(model);
    }
  }
  pwapi_free_pending_pwl(env, &p->Pwl);
  return rc;
}

int pwapi_validate_convert(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  d->ObjCon -= d->PWLObjShift;
  d->PWLObjShift = 0.0;
  d->NumPWLObjVars = 0;
  free_segments(env, d);
  d->PWLInvalid = 0;
  const int n = d->NumVars;
  if (!d->PWLCount || n == 0) return 0;
  if (!marray_make(env, d->PWLSegStart, d->ColCap, 0) || !marray_make(env, d->PWLSegCount, d->ColCap, 0) ||
      !marray_make(env, d->PWLKind, d->ColCap, static_cast<signed char>(0))) {
    free_segments(env, d);
    return kOOM;
  }
  const double sigma = d->ObjSense == -1 ? -1.0 : 1.0;
  int most = 0;
  for (int j = 0; j < n; ++j) most = std::max(most, d->PWLCount[j]);
  EnvBuffer<double> wx, wy;
  const std::size_t room = 2 * static_cast<std::size_t>(most) + 1;
  if (!wx.alloc_zeroed(env, room) || !wy.alloc_zeroed(env, room)) {
    free_segments(env, d);
    return kOOM;
  }
  // The working points of variable j in wx/wy; returns their number.
  const auto working = [&](int j) {
    const int np = d->PWLCount[j];
    const double* x = d->PWLX + d->PWLStart[j];
    const double* y = d->PWLY + d->PWLStart[j];
    int m = np;
    if (d->PWLKind[j]) {
      pwapi_add_infinite_steps(sigma, np, x, y, &m, wx.data(), wy.data());
    } else {
      for (int k = 0; k < np; ++k) {
        wx[static_cast<std::size_t>(k)] = x[k];
        wy[static_cast<std::size_t>(k)] = sigma * y[k];
      }
    }
    return m;
  };
  bool warn = false;
  int rc = 0;
  std::int64_t total = 0;
  for (int j = 0; j < n && rc == 0; ++j) {
    const int np = d->PWLCount[j];
    if (np <= 0) continue;
    double lb, ub;
    user_bounds(d, j, &lb, &ub);
    bool step = false;
    const char* side = nullptr;
    const char* fault = check_points(np, d->PWLX + d->PWLStart[j], d->PWLY + d->PWLStart[j], sigma, lb, ub,
                                     &warn, &step, &side);
    if (fault) {
      char name[256];
      if (names_col_name(model, j, name) != 0) std::snprintf(name, sizeof name, "x%d", j);
      char text[600];
      if (side)
        std::snprintf(text, sizeof text, fault, side, name);
      else
        std::snprintf(text, sizeof text, fault, name);
      log_printf(env, "Error: %s\n", text);
      errors_printf(env, kInvalid, 1, "%s", text);
      rc = kInvalid;
      break;
    }
    // The kind array holds the infinite-step flag until the second sweep.
    d->PWLKind[j] = step ? 1 : 0;
    int segs = 1;
    if (ub >= lb + kSlopeTol) pwapi_points_to_segments(lb, ub, working(j), wx.data(), wy.data(), &segs, nullptr, nullptr, nullptr);
    d->PWLSegCount[j] = segs;
    if (segs >= 2) total += segs;
  }
  if (rc == 0 && total > 2000000000) rc = kOOM;
  if (rc == 0 && (!marray_make(env, d->PWLSlope, total, 0.0) || !marray_make(env, d->PWLIntercept, total, 0.0) ||
                  !marray_make(env, d->PWLRightEnd, total, 0.0)))
    rc = kOOM;
  if (rc != 0) {
    if (warn) log_printf(env, "Warning: more than three points for PWL objective have (almost) the same x values\n");
    free_segments(env, d);
    if (rc == kInvalid) d->PWLInvalid = 1;
    return rc;
  }
  const int method = param_int<param_row("QUOR_PAR_PWLMETHOD")>(env);
  int pos = 0;
  double shift = 0.0;
  for (int j = 0; j < n; ++j) {
    const int np = d->PWLCount[j];
    d->PWLSegStart[j] = pos;
    if (np <= 0) {
      d->PWLSegCount[j] = 0;
      d->PWLKind[j] = 0;
      continue;
    }
    ++d->NumPWLObjVars;
    double lb, ub;
    user_bounds(d, j, &lb, &ub);
    const int m = working(j);
    const int segs = d->PWLSegCount[j];
    if (segs == 1) {
      double s, c, e;
      int k = 1;
      if (ub < lb + kSlopeTol)
        fixed_segment(lb, m, wx.data(), wy.data(), &s, &c);
      else
        pwapi_points_to_segments(lb, ub, m, wx.data(), wy.data(), &k, &s, &c, &e);
      d->Obj[j] = s;
      shift += c;
      d->PWLSegCount[j] = 0;
      d->PWLKind[j] = 0;
      continue;
    }
    int k = 0;
    pwapi_points_to_segments(lb, ub, m, wx.data(), wy.data(), &k, d->PWLSlope + pos, d->PWLIntercept + pos,
                             d->PWLRightEnd + pos);
    const int convex = method == -1 || method == 2
                           ? pwapi_make_convex(k, d->PWLSlope + pos, d->PWLIntercept + pos, d->PWLRightEnd + pos)
                           : pwapi_check_convex(k, d->PWLSlope + pos, d->PWLIntercept + pos, d->PWLRightEnd + pos);
    d->PWLKind[j] = convex ? 2 : 1;
    if (!convex) ++d->NumPWLDiscontinuous;
    ++d->NumPWLInUse;
    d->Obj[j] = 0.0;
    pos += k;
  }
  d->PWLObjShift = shift;
  d->ObjCon += shift;
  if (warn) log_printf(env, "Warning: more than three points for PWL objective have (almost) the same x values\n");
  model->UpdateWork += n + static_cast<double>(pos);
  return 0;
}

int pwapi_check_converted(SolverModel* model) {
  if (!model->Data->PWLInvalid) return 0;
  return pwapi_validate_convert(model);
}

// ---------------------------------------------------------------- other forms

int pwapi_install_pwl_objective(SolverModel* model, const int* start, const int* count, const double* slope,
                                const double* intercept, const double* right_end) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  free_segments(env, d);
  if (!start || !count || !slope || !intercept || !right_end) return 0;
  const int n = d->NumVars;
  std::int64_t total = 0;
  for (int j = 0; j < n; ++j) {
    const int c = count[j];
    if (start[j] < 0 || c == 1 || c < 0) return kInvalid;
    if (c == 0) continue;
    const int h = start[j];
    const double last = right_end[h + c - 1];
    if (std::fabs(last - d->Ub[j]) > (std::fabs(last) + 1) * kSlopeTol) return kInvalid;
    double prev = d->Lb[j];
    for (int s = h; s < h + c; ++s) {
      if (right_end[s] < prev) return kInvalid;
      prev = right_end[s];
    }
    total = std::max<std::int64_t>(total, static_cast<std::int64_t>(h) + c);
  }
  if (!marray_make(env, d->PWLSegStart, d->ColCap, 0) || !marray_make(env, d->PWLSegCount, d->ColCap, 0) ||
      !marray_make(env, d->PWLKind, d->ColCap, static_cast<signed char>(0)) ||
      !marray_make(env, d->PWLSlope, total, 0.0) || !marray_make(env, d->PWLIntercept, total, 0.0) ||
      !marray_make(env, d->PWLRightEnd, total, 0.0)) {
    free_segments(env, d);
    return kOOM;
  }
  const auto bytes = [](std::int64_t k) { return sizeof(double) * static_cast<std::size_t>(k); };
  std::memcpy(d->PWLSlope, slope, bytes(total));
  std::memcpy(d->PWLIntercept, intercept, bytes(total));
  std::memcpy(d->PWLRightEnd, right_end, bytes(total));
  const int method = param_int<param_row("QUOR_PAR_PWLMETHOD")>(env);
  for (int j = 0; j < n; ++j) {
    const int c = count[j], h = start[j];
    d->PWLSegStart[j] = h;
    d->PWLSegCount[j] = c;
    if (c == 0) continue;
    d->Ub[j] = right_end[h + c - 1];
    const int convex = method == -1 || method == 2
                           ? pwapi_make_convex(c, d->PWLSlope + h, d->PWLIntercept + h, d->PWLRightEnd + h)
                           : pwapi_check_convex(c, d->PWLSlope + h, d->PWLIntercept + h, d->PWLRightEnd + h);
    d->PWLKind[j] = convex ? 2 : 1;
    if (!convex) ++d->NumPWLDiscontinuous;
    ++d->NumPWLInUse;
  }
  return 0;
}

int pwapi_rebuild_user_pwl(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int n = d->NumVars;
  if (!d->PWLSegCount || !d->PWLSegStart) return 0;
  // Points of variable j: first and last, one per inner end, two at a jump.
  const auto points = [&](int j, double* x, double* y) {
    const int c = d->PWLSegCount[j], h = d->PWLSegStart[j];
    const double* sl = d->PWLSlope;
    const double* ic = d->PWLIntercept;
    const double* re = d->PWLRightEnd;
    int m = 0;
    const auto put = [&](double px, double py) {
      if (x) {
        x[m] = px;
        y[m] = py;
      }
      ++m;
    };
    const double lb = d->Lb[j];
    const double x0 = lb <= -kPwlInf || lb >= re[h] ? re[h] - 1 : lb;
    put(x0, sl[h] >= kPwlInf ? ic[h] : sl[h] * x0 + ic[h]);
    for (int s = h; s < h + c - 1; ++s) {
      const double e = re[s];
      const double v = sl[s] >= kPwlInf ? 1e100 : sl[s] * e + ic[s];
      const double w = sl[s + 1] >= kPwlInf ? ic[s + 1] : sl[s + 1] * e + ic[s + 1];
      put(e, v);
      if (jumps(v, w)) put(e, w);
    }
    const int t = h + c - 1;
    const double xl = re[t] >= kPwlInf ? (c > 1 ? re[t - 1] : x0) + 1 : re[t];
    put(xl, sl[t] >= kPwlInf ? 1e100 : sl[t] * xl + ic[t]);
    return m;
  };
  std::int64_t total = 0;
  for (int j = 0; j < n; ++j)
    if (d->PWLSegCount[j] > 0) total += points(j, nullptr, nullptr);
  int *start = nullptr, *count = nullptr;
  double *x = nullptr, *y = nullptr;
  if (!marray_make(env, start, d->ColCap, 0) || !marray_make(env, count, d->ColCap, 0) ||
      !marray_make(env, x, total, 0.0) || !marray_make(env, y, total, 0.0)) {
    marray_free(env, start);
    marray_free(env, count);
    marray_free(env, x);
    marray_free(env, y);
    return kOOM;
  }
  int pos = 0, vars = 0;
  for (int j = 0; j < n; ++j) {
    start[j] = pos;
    if (d->PWLSegCount[j] <= 0) continue;
    count[j] = points(j, x + pos, y + pos);
    pos += count[j];
    ++vars;
  }
  free_user_form(env, d);
  d->PWLStart = start;
  d->PWLCount = count;
  d->PWLX = x;
  d->PWLY = y;
  d->NumPWLObjVars = vars;
  return 0;
}

void pwapi_free_pwl_data(SolverEnv* env, ModelData* d) {
  free_user_form(env, d);
  free_segments(env, d);
  d->ObjCon -= d->PWLObjShift;
  d->PWLObjShift = 0.0;
  d->NumPWLObjVars = 0;
  d->PWLInvalid = 0;
}

int pwapi_compact_columns(SolverModel* model, const int* map, int old_count) {
  ModelData* d = model->Data;
  if (!d->PWLCount || !d->PWLStart) return 0;
  int pos = 0;
  for (int j = 0; j < old_count; ++j) {
    const int to = map[j];
    const int c = d->PWLCount[j], b = d->PWLStart[j];
    if (to < 0) continue;
    if (c > 0 && b != pos) {
      std::memmove(d->PWLX + pos, d->PWLX + b, sizeof(double) * static_cast<std::size_t>(c));
      std::memmove(d->PWLY + pos, d->PWLY + b, sizeof(double) * static_cast<std::size_t>(c));
    }
    d->PWLStart[to] = pos;
    d->PWLCount[to] = std::max(c, 0);
    pos += std::max(c, 0);
  }
  for (int j = d->NumVars; j < old_count; ++j) d->PWLCount[j] = 0;
  if (pos == 0) {
    pwapi_free_pwl_data(model->Env, d);
    return 0;
  }
  // After a failed conversion in this update the next optimize converts again.
  if (d->PWLInvalid) {
    free_segments(model->Env, d);
    return 0;
  }
  return pwapi_validate_convert(model);
}
