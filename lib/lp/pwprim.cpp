// Pricing across breakpoints for the piecewise-linear solve road. The reduced costs
// are the ones the result getters give (minimisation form, user units); they are taken
// back into the work area's scaled space, where the slopes and OptTol live.
#include "lp/pwprim.h"

#include "lp/lpsol.h"
#include "lp/pwsopt.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/work.h"

int pwprim_breakpoint_moves(SolverModel* model, int* moved) {
  *moved = 0;
  SimplexWork& w = *model->Simplex;
  PwlObjective* p = w.Pwl;
  const int n = w.Cols;
  EnvBuffer<double> rc;
  if (!rc.alloc_zeroed(model->Env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  if (int e = lpsol_export_rc_pi(model, rc.data(), nullptr); e != 0) return e;
  const double tol = w.OptTol;
  for (int j = 0; j < n; ++j) {
    if (!p->SegCount || p->SegCount[j] <= 0) continue;
    const int s = w.VarStatus[j];
    if (s != -1 && s != -2) continue;
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    const int k = p->CurSeg[j];
    const double* slope = p->SegSlope + p->SegStart[j];
    const double d = rc.data()[j] * (w.ColScale ? w.ObjScale * w.ColScale[j] : 1.0);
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
