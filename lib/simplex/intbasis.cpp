// Integer-basis tracking on the relaxation of a model with integer variables: the
// count of basic integer variables at fractional values, the integral primal points
// the run passes through, the basis with the fewest fractional ones, and the stop of a
// run that has stopped improving.
#include "simplex/intbasis.h"

#include <algorithm>
#include <cmath>

#include "simplex/lpterms.h"
#include "simplex/simplexops.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// One stored point, in one block with its values; the list runs newest first.
struct IntPoint {
  IntPoint* Next;
  int Count;  // values held
  double* X;  // behind the record
};

IntPoint* points_of(const SimplexWork& w) { return static_cast<IntPoint*>(w.IntPoints); }

// Value of basic variable j at position pos in user scale, undoing the primal side's
// measurement from a finite lower bound.
template <class Real>
double basic_value(SimplexWork& w, int j, int pos) {
  double v = static_cast<double>(w.bank<Real>().BasicValue[pos]);
  if (w.Side != 1 && w.Lower[j] > -w.InfBound) v += w.Lower[j];
  return v * lpterms_col_scale(w, j);
}

// A structural integer variable whose value lies at least 1e-5 above the integer at or
// below it (values within 1e-5 below an integer count as that integer).
template <class Real>
bool fractional(SimplexWork& w, int j, int pos) {
  if (j < 0 || j >= w.Cols || w.VarType[j] == 'C') return false;
  const double v = basic_value<Real>(w, j, pos);
  return v - std::floor(v + 1e-5) >= 1e-5;
}

// The fractional basic integer variables at the positions of the entering column
// (PivotCol), the pivot row excluded; a dense column counts only entries above ZeroTol.
template <class Real>
int column_count(SimplexWork& w) {
  const SparseVector<Real>& col = w.bank<Real>().PivotCol;
  const int* header = w.factor<Real>()->Header;
  int count = 0;
  if (col.Count < 0) {
    const Real tol = Real(w.ZeroTol);
    for (int i = 0; i < w.Rows; ++i)
      if (i != w.LeaveRow && real_abs(col.Value[i]) > tol && fractional<Real>(w, header[i], i)) ++count;
  } else {
    for (int k = 0; k < col.Count; ++k) {
      const int i = col.Index[k];
      if (i != w.LeaveRow && fractional<Real>(w, header[i], i)) ++count;
    }
  }
  return count;
}

template <class Real>
int full_count(SimplexWork& w) {
  const int* header = w.factor<Real>()->Header;
  int count = 0;
  for (int p = 0; p < w.Rows; ++p)
    if (fractional<Real>(w, header[p], p)) ++count;
  return count;
}

bool tracking(const SimplexWork& w) { return w.IntBasis >= 2 && w.VarType != nullptr; }

// Prepends the current primal point (user units) to the list.
int store_point(SimplexWork& w) {
  const int n = w.Cols;
  void* block = malloc_alloc(w.Env, sizeof(IntPoint) + sizeof(double) * static_cast<std::size_t>(std::max(n, 1)));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  IntPoint* p = static_cast<IntPoint*>(block);
  p->Next = nullptr;
  p->Count = n;
  p->X = reinterpret_cast<double*>(p + 1);
  if (int rc = simplex_lp_ops.get_x_slack(w.OwnerModel, p->X, nullptr); rc != 0) {
    malloc_free(w.Env, block);
    return rc;
  }
  p->Next = points_of(w);
  w.IntPoints = p;
  return 0;
}

// Records a new count: the point when it is integral, the best basis (IntBasis >= 3),
// and the stop of a run that no longer improves (IntBasis 4) after `allowance`
// iterations past the best.
int record(SimplexWork& w, int count, int allowance) {
  if (count == 0)
    if (int rc = store_point(w); rc != 0) return rc;
  w.IntBasisCount = count;
  if (w.IntBasis < 3) return 0;
  const int iters = static_cast<int>(w.Iters);
  if (count < w.IntBasisN) {
    w.IntBasisN = count;
    w.IntBasisIter = iters;
    if (w.IntBasisMark)
      if (int rc = simplex_lp_ops.get_basis(w.OwnerModel, w.IntBasisMark, w.IntBasisMark + w.Cols); rc != 0) return rc;
  }
  if (w.IntBasis == 4) {
    const bool goOn = w.TroubleCount == 0 && count > 0 &&
                      (count == w.IntBasisN || static_cast<double>(w.IntBasisIter) + allowance >= w.Iters);
    if (!goOn) w.Status = -1001;
  }
  return 0;
}

}  // namespace

int intbasis_track_full(SimplexWork& w) {
  if (!tracking(w)) return 0;
  const int count = lpterms_dispatch(w, [&]<class Real>() { return full_count<Real>(w); });
  return record(w, count, 5 * w.RowsPow + 10);
}

int intbasis_count_before_pivot(SimplexWork& w) {
  if (!tracking(w)) return 0;
  return lpterms_dispatch(w, [&]<class Real>() {
    int count = column_count<Real>(w);
    if (w.LeaveRow >= 0 && fractional<Real>(w, w.LeaveVar, w.LeaveRow)) ++count;
    return count;
  });
}

int intbasis_track_update(SimplexWork& w, int before) {
  if (!tracking(w)) return 0;
  if (w.IntBasisCount < 0) return intbasis_track_full(w);
  const int after = lpterms_dispatch(w, [&]<class Real>() {
    int count = column_count<Real>(w);
    if (w.LeaveRow >= 0 && fractional<Real>(w, w.factor<Real>()->Header[w.LeaveRow], w.LeaveRow)) ++count;
    return count;
  });
  const int count = w.IntBasisCount - before + after;
  // A count below zero means the before-count was not taken on this column: recount.
  if (count < 0) return intbasis_track_full(w);
  return record(w, count, w.Rows / 5 + 10);
}

int intbasis_copy_best_basis(SolverModel* model, int* best, int* vbasis, int* cbasis) {
  const SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!w || !w->IntBasisMark || w->IntBasisN > w->Cols) return 1;
  if (best) *best = w->IntBasisN;
  if (vbasis) std::copy(w->IntBasisMark, w->IntBasisMark + w->Cols, vbasis);
  if (cbasis) std::copy(w->IntBasisMark + w->Cols, w->IntBasisMark + w->Cols + w->Rows, cbasis);
  return 0;
}

int intbasis_point_count(SolverModel* model) {
  const SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!w) return 0;
  int count = 0;
  for (const IntPoint* p = points_of(*w); p; p = p->Next) ++count;
  return count;
}

int intbasis_copy_point(SolverModel* model, int k, double* x) {
  const SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!w || k < 0) return 1;
  const IntPoint* p = points_of(*w);
  for (; p && k > 0; --k) p = p->Next;
  if (!p) return 1;
  if (x) std::copy(p->X, p->X + p->Count, x);
  return 0;
}

void intbasis_free(SimplexWork& w) {
  for (IntPoint* p = points_of(w); p;) {
    IntPoint* next = p->Next;
    malloc_free(w.Env, p);
    p = next;
  }
  w.IntPoints = nullptr;
  malloc_free(w.Env, w.IntBasisMark);
  w.IntBasisMark = nullptr;
}
