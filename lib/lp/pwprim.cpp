// Pricing across breakpoints for the piecewise-linear solve road. The multipliers are
// computed afresh from the basic columns' current costs (one BTRAN), so that a move
// never rests on reduced costs a driver kept only partly up to date.
#include "lp/pwprim.h"

#include "lp/lpterms.h"
#include "lp/pwsopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/fbtran.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

bool all_logical(const SimplexWork& w) {
  return w.Precision == 1 ? (w.FactorQ && w.FactorQ->SlackBasis == 1) : (w.Factor && w.Factor->SlackBasis == 1);
}

// y = B^-T c_B by row into y (m entries). 0 or 10001.
template <class Real>
int multipliers(SimplexWork& w, double* y) {
  const int m = w.Rows;
  if (m == 0) return 0;
  if (all_logical(w)) {
    for (int i = 0; i < m; ++i) y[i] = 0.0;  // logicals cost nothing
    return 0;
  }
  const std::size_t cap = static_cast<std::size_t>(m) + 1;
  EnvBuffer<int> inIdx, outIdx;
  EnvBuffer<Real> inVal, outVal;
  if (!inIdx.alloc_zeroed(w.Env, cap) || !outIdx.alloc_zeroed(w.Env, cap) || !inVal.alloc_zeroed(w.Env, cap) ||
      !outVal.alloc_zeroed(w.Env, cap))
    return QRX_ERROR_OUT_OF_MEMORY;
  const int* header = sopt_basis_header(&w);
  for (int p = 0; p < m; ++p) inVal.data()[p] = Real(w.Obj[header[p]]);
  SparseVector<Real> in{-1, inIdx.data(), inVal.data()};
  SparseVector<Real> out{0, outIdx.data(), outVal.data()};
  double work = 0;
  fbtran_btran(*w.factor<Real>(), in, out, &work);
  if (out.Count < 0) {
    for (int i = 0; i < m; ++i) y[i] = static_cast<double>(out.Value[i]);
  } else {
    for (int i = 0; i < m; ++i) y[i] = 0.0;
    for (int t = 0; t < out.Count; ++t) y[out.Index[t]] = static_cast<double>(out.Value[t]);
  }
  return 0;
}

}  // namespace

int pwprim_breakpoint_moves(SolverModel* model, int* moved) {
  *moved = 0;
  SimplexWork& w = *model->Simplex;
  PwlObjective* p = w.Pwl;
  const int n = w.Cols;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(model->Env, static_cast<std::size_t>(w.Rows) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  if (int e = lpterms_dispatch(w, [&]<class Real>() { return multipliers<Real>(w, y.data()); }); e != 0) return e;
  const double tol = w.OptTol;
  for (int j = 0; j < n; ++j) {
    if (!p->SegCount || p->SegCount[j] <= 0) continue;
    const int s = w.VarStatus[j];
    if (s != -1 && s != -2) continue;
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    const int k = p->CurSeg[j];
    const double* slope = p->SegSlope + p->SegStart[j];
    double d = w.Obj[j];
    const std::int64_t e = w.ColStart[j] + w.ColLen[j];
    for (std::int64_t q = w.ColStart[j]; q < e; ++q) d -= w.ColValue[q] * y.data()[w.RowIndex[q]];
    if (s == -1 && k > first && d - slope[k] + slope[k - 1] > tol) {
      pwsopt_shift_segment(p, j, k, -1);
      w.VarStatus[j] = -2;
      ++*moved;
    } else if (s == -2 && k < last && d - slope[k] + slope[k + 1] < -tol) {
      pwsopt_shift_segment(p, j, k, 1);
      w.VarStatus[j] = -1;
      ++*moved;
    }
  }
  return 0;
}
