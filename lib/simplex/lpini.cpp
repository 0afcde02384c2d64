// The simplex work area of a model: building it, starts, bad bounds, snapshots and
// the change of number type.
#include "simplex/lpini.h"

#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

template <class Real>
bool alloc_vector(SolverEnv* env, SparseVector<Real>& v, int count) {
  v = SparseVector<Real>{};
  if (count <= 0) return true;
  v.Index = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(int)));
  v.Value = static_cast<Real*>(malloc_alloc(env, static_cast<std::size_t>(count) * sizeof(Real)));
  return v.Index && v.Value;
}

template <class Real>
bool alloc_values(SolverEnv* env, Real*& p, std::int64_t count, bool zero) {
  p = nullptr;
  if (count <= 0) return true;
  const std::size_t k = static_cast<std::size_t>(count);
  p = static_cast<Real*>(zero ? malloc_calloc(env, k, sizeof(Real)) : malloc_alloc(env, k * sizeof(Real)));
  return p != nullptr;
}

// The bank of type Real: five sparse vectors and five value arrays; the other bank goes.
template <class Real, class Other>
int lpini_convert(SimplexWork& w) {
  SolverEnv* env = w.Env;
  work_free_bank(env, w.bank<Other>());
  WorkBank<Real>& b = w.bank<Real>();
  work_free_bank(env, b);
  const int m = w.Rows;
  if (m < 0) return 0;
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + m;
  if (!alloc_vector(env, b.PivotRow, static_cast<int>(nm + 1)) || !alloc_vector(env, b.PivotCol, m + 1) ||
      !alloc_vector(env, b.RhoRow, m + 1) || !alloc_vector(env, b.WorkVecA, m + 1) ||
      !alloc_vector(env, b.WorkVecB, m + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (!alloc_values(env, b.BasicValue, m + 1, false) || !alloc_values(env, b.RedCost, nm, false) ||
      !alloc_values(env, b.PivotRowAccum, nm, false) || !alloc_values(env, b.DenseWork, nm, true) ||
      !alloc_values(env, b.RowWork, nm, false))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (std::int64_t k = 0; k < nm; ++k) b.PivotRowAccum[k] = Real(1e-200);  // "holds no value"
  return 0;
}

}  // namespace

int lpini_to_quad(SimplexWork& w) { return lpini_convert<Quad, double>(w); }

int lpini_to_double(SimplexWork& w) { return lpini_convert<double, Quad>(w); }

void lpini_save_snapshot(SimplexWork& w, int side) {
  const int grade = (side == 0 ? w.PrimalInfeas : w.DualInfeas) > 0 ? 1 : 2;
  if (w.RunState > 4) return;
  // Superbasic variables still pending make the basis unsettled; the dual count is -1
  // once all of them are gone.
  if ((side == 0 ? w.SuperCount != 0 : w.DualSuperCount > 0) || w.TempFixCount != 0) return;
  if (grade < w.SnapGrade) return;
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  for (std::int64_t k = 0; k < nm; ++k) w.SnapStatus[k] = w.VarStatus[k];
  w.SnapSide = side;
  w.SnapGrade = grade;
}
