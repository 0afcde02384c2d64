// The dual simplex driver and the dual update.
#include "simplex/duallp.h"

#include <algorithm>
#include <cmath>

#include "simplex/pwdual.h"
#include "simplex/soptlog.h"
#include "model/model.h"
#include "model/utility.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/dbbar.h"
#include "simplex/dpvtrow.h"
#include "simplex/dualini.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParQuad = param_row("Quad");
constexpr int kParSifting = param_row("Sifting");
constexpr int kParPerturbValue = param_row("PerturbValue");

std::uint64_t* rng(SimplexWork& w) { return &w.OwnerModel->Seed; }

// The random factor of a shift that is not tiny: the shifted reduced cost ends 0.111
// to 0.610 of the infeasibility beyond zero.
double shift_factor(SimplexWork& w) { return 1.0 + ((misc_rand_next(rng(w)) % 500) + 111) / 1000.0; }

// Cost shift of nonbasic j by amount (reduced cost grows by it): the shift grows at a
// lower bound and shrinks at an upper bound, with the objective shift that keeps the
// objective value unchanged.
template <class Real>
void add_shift(SimplexWork& w, int j, Real amount) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  Real* d = w.bank<Real>().RedCost;
  d[j] += amount;
  const double a = static_cast<double>(amount);
  if (w.VarStatus[j] == -2) {
    dp.CostShift[j] -= amount;
    if (w.Upper[j] < w.InfBound) w.ObjShift += w.Upper[j] * a;
  } else {
    dp.CostShift[j] += amount;
    if (w.Lower[j] > -w.InfBound) w.ObjShift -= w.Lower[j] * a;
  }
}

// Perturbation and shifts leave; the costs return to their scale.
template <class Real>
void remove_perturbation(SimplexWork& w) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  if (w.PerturbBudget <= 1) w.PrimDualSwitch = std::max(w.PrimDualSwitch, 1);
  --w.PerturbBudget;
  w.PerturbState = 0;
  w.Perturb /= 10;
  if (w.Perturb > 0 && w.Perturb < 1e-7) w.Perturb = 1e-7;
  w.ObjTracked = 0;
  w.ObjShift = 0;
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j) dp.CostShift[j] = 0;
  if (w.CostScale > 1) {
    Real* d = w.bank<Real>().RedCost;
    for (int j = 0; j < w.Cols; ++j) w.Obj[j] /= w.CostScale;
    for (int j = 0; j < nm; ++j) d[j] /= Real(w.CostScale);
    w.ObjScale /= w.CostScale;
    w.CostScale = 1;
  }
}

// Records the basis at a shift removal: true when the run removed its shifts at this
// basis before (the same basic set and the same bound of every nonbasic variable).
bool removal_repeats_basis(SimplexWork& w, double* work) {
  const int nm = w.Cols + w.Rows;
  if (work) *work += static_cast<double>(nm) * w.WorkFactor;
  std::uint64_t h = 1469598103934665603ULL;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    h = (h ^ static_cast<std::uint64_t>(s >= 0 ? 1 : 2 - s)) * 1099511628211ULL;
  }
  const int kept = std::min(w.RemovalBasisCount, kRemovalBasisRing);
  for (int k = 0; k < kept; ++k)
    if (w.RemovalBasis[k] == h) return true;
  w.RemovalBasis[w.RemovalBasisCount % kRemovalBasisRing] = h;
  ++w.RemovalBasisCount;
  return false;
}

// y = B^-T (c_B + shifts - kept reduced costs of dual superbasic variables) into the
// dense array y (m), and d = c (+ shifts) - A'y for every nonbasic variable.
template <class Real>
void compute_duals(SimplexWork& w, Real* y, double* work) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  Real* d = bank.RedCost;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const bool shifted = w.PerturbState != 0;
  auto cost = [&](int j) { return Real(j < n ? w.Obj[j] : 0.0) + (shifted ? dp.CostShift[j] : Real(0)); };
  // Kept reduced costs of the dual superbasic variables.
  const int supers = std::max(w.DualSuperCount, 0);
  double* keep = dp.BpSlope;
  for (int s = 0; s < supers; ++s) keep[s] = static_cast<double>(d[w.DualSuperList[s]]);
  SparseVector<Real>& cb = bank.WorkVecA;
  for (int i = 0; i < m; ++i) cb.Value[i] = cost(f.Header[i]);
  for (int s = 0; s < supers; ++s) {
    const int j = w.DualSuperList[s];
    if (w.VarStatus[j] >= 0) cb.Value[w.VarStatus[j]] -= Real(keep[s]);
  }
  cb.Count = -1;
  fbtran_btran(f, cb, bank.WorkVecB, work);
  sparse_vector_to_dense(bank.WorkVecB, y, m);
  for (int j = 0; j < n; ++j) {
    const int s = w.VarStatus[j];
    if (s >= 0) {
      d[j] = 0;
    } else if (s == -4 || s == -5) {
      // Fixed columns are not in the row copy: their reduced costs are formed here.
      Real v = cost(j);
#pragma GCC unroll 4
      for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) v -= Real(w.ColValue[e]) * y[w.RowIndex[e]];
      d[j] = s == -5 ? -v : v;
    } else {
      d[j] = s == -2 ? -cost(j) : cost(j);
    }
  }
  for (int i = 0; i < m; ++i) d[n + i] = shifted ? dp.CostShift[n + i] : Real(0);
  rowmat_subtract_products(w.RowMat, d, y, w.ZeroTol);
  for (int i = 0; i < m; ++i) {
    const int s = w.VarStatus[n + i];
    if (s >= 0)
      d[n + i] = 0;
    else if (s == -2 || s == -5)
      d[n + i] = -d[n + i];
  }
  for (int s = 0; s < supers; ++s) d[w.DualSuperList[s]] = Real(keep[s]);
  if (work) *work += (2.0 * static_cast<double>(w.Nonzeros) + 2.0 * nm) * w.WorkFactor;
}

// Largest |c_B + s - a_B'y| over the basis positions.
template <class Real>
double dual_residual(SimplexWork& w, const Real* y) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  const BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols;
  const bool shifted = w.PerturbState != 0;
  Real e = 0;
  for (int i = 0; i < w.Rows; ++i) {
    const int j = f.Header[i];
    Real v = Real(j < n ? w.Obj[j] : 0.0) + (shifted ? dp.CostShift[j] : Real(0));
    if (j >= n) {
      v -= y[j - n];
    } else {
      for (std::int64_t k = w.ColStart[j], end = k + w.ColLen[j]; k < end; ++k) v -= Real(w.ColValue[k]) * y[w.RowIndex[k]];
    }
    e = std::max(e, real_abs(v));
  }
  return static_cast<double>(e);
}

// The random perturbation of the costs of the nonbasic variables, after an optional
// scaling of the costs.
template <class Real>
void perturb(SimplexWork& w) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  Real* d = w.bank<Real>().RedCost;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const double t = w.OptTol;
  if (w.PerturbState == 3 && w.Perturb >= 0.01) {
    w.Status = -1004;
    return;
  }
  // Segment slopes enter the costs unscaled: piecewise-linear runs keep their scale.
  if (w.PerturbState < 2 && w.ObjScale >= 1 && !w.Pwl) {
    double M = 0;
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s == -3) M = std::max(M, std::fabs(static_cast<double>(d[j])));
      if (s == -1 || s == -2) M = std::max(M, -static_cast<double>(d[j]));
    }
    const double factor = t > 128 * M ? 128.0 : (M < t ? 1.0 : 64.0);
    if (factor > 1) {
      for (int j = 0; j < n; ++j) w.Obj[j] *= factor;
      for (int j = 0; j < nm; ++j) d[j] *= Real(factor);
      if (w.PerturbState != 0)
        for (int j = 0; j < nm; ++j) dp.CostShift[j] *= Real(factor);
      w.ObjShift *= factor;
      w.ObjScale *= factor;
      w.CostScale *= factor;
    }
  }
  std::uint64_t saved = 0;
  model_swap_seed(w.OwnerModel, static_cast<std::uint64_t>(w.Iters), &saved);
  const bool trouble = w.TroubleCount < 3;
  for (int j = 0; j < nm; ++j) {
    int s = w.VarStatus[j];
    if (s >= 0) continue;
    // Every nonbasic variable draws its number, so that a variable's perturbation does
    // not depend on the states of the variables before it.
    const int r = misc_rand_next(rng(w));
    if (s == -3 || s < -5) continue;
    double g;
    if (j < n) {
      const double len = w.ColLen[j];
      g = (trouble && w.VarType && w.VarType[j] != 'C') ? 1.15 * len + 1 : len + 1;
    } else {
      g = (trouble && dbbar_flagged_row(w, j - n)) ? 1.98125 : 2.0;
    }
    const double p = (w.Perturb / 500) * ((r % 250) + 1) * std::log2(g);
    if (dbbar_on_infinite_bound(w, j)) {
      const bool otherFinite = s == -1 ? w.Upper[j] < w.InfBound : w.Lower[j] > -w.InfBound;
      if (!(static_cast<double>(d[j]) < t) || !otherFinite) continue;
      dbbar_move_to_other_bound<Real>(w, j);
      dp.BoundsMoved = 1;
      s = w.VarStatus[j];
    }
    // Fixed variables rest on their lower (-4) or upper (-5) bound like the others.
    if (s == -1 || s == -4) {
      dp.CostShift[j] += Real(p);
      w.ObjShift -= p * w.Lower[j];
    } else {
      dp.CostShift[j] -= Real(p);
      w.ObjShift += p * w.Upper[j];
    }
    d[j] += Real(p);
  }
  w.OwnerModel->Seed = saved;
  w.PerturbState = 3;
  w.ObjProgressMark = -1e100;
  w.ObjTracked = 0;
  w.PerturbIter = -1;
  w.DegenMark = w.DegenCount;
  if (w.PerturbBudget <= 1) w.PrimDualSwitch = std::max(w.PrimDualSwitch, 1);
  --w.PerturbBudget;
  // The cap follows the parameter, not PerturbBase, which the primal grows and shrinks.
  const double value = w.Env ? param_dbl<kParPerturbValue>(w.Env) : w.PerturbBase;
  const double cap = value == 2e-4 ? 0.01 : 1000 * value;
  w.Perturb = std::min(3 * w.Perturb, cap);
}

// Reference framework reset for the automatic change of the pricing scheme.
template <class Real>
void auto_pricing(SimplexWork& w) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  const int m = w.Rows, n = w.Cols;
  const double I = w.Iters;
  const int scheme = w.PricingScheme;
  if (scheme == 1 && I > m + 1000 && n < 100.0 * m) {
    dbbar_reset_reference<Real>(w);
    dp.RowWorkSum = dp.NormWorkSum = 0;
    w.PricingScheme = 3;
    return;
  }
  if (scheme == 1 || scheme == 3) {
    double S;
    if (w.VarType) {
      S = m < 5000 ? 1e100 : 3;
    } else if (m < 15000) {
      S = 1e100;
    } else {
      S = 3;
      if (scheme == 1 && I < m / 3.0) S = I < m / 4.0 ? 1e100 : 4;
    }
    if (w.PerturbState == 3) S += 1;
    if (dp.RowWorkSum >= m / 10 + 10 && I <= 3.0 * m && n <= 3 * m && dp.NormWorkSum > S * dp.RowWorkSum) {
      dbbar_reset_reference<Real>(w);
      w.PricingScheme = 2;
      return;
    }
    if (!w.VarType && w.FactorWord != 1) {
      const Real cap = Real(scheme == 1 ? 1e30 : 1e20);
      bool bad = false;
      for (int i = 0; i < m && !bad; ++i) {
        const Real v = dp.Weights[i];
        bad = v != v || v > cap;
      }
      if (bad) {
        dp.RowWorkSum = dp.NormWorkSum = 0;
        dbbar_reset_reference<Real>(w);
        w.PricingScheme = 3;
      }
    }
    return;
  }
  if (scheme == 2 && ((w.PrimDualSwitch > 2 && w.TroubleCount > 0) || I > 3.0 * m)) {
    dbbar_reset_reference<Real>(w);
    w.PricingScheme = 3;
    w.Pricing = -2;
  }
}

// The superbasic check once the last dual superbasic variable has gone: primal start
// values strictly inside their bounds hand the run to the primal simplex. 0 or 10001.
int superbasic_check(SimplexWork& w) {
  w.DualSuperCount = 0;
  int count = w.SuperCount;
  if (w.StartX) {
    const int n = w.Cols, nm = n + w.Rows;
    int* list = w.SuperMark;
    int c = 0;
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      const double x = w.StartX[j];
      if ((j < n && s == -1 && x > w.Lower[j] + 1e-9) || (j < n && s == -2 && x < w.Upper[j] - 1e-9) ||
          (j >= n && s == -1 && x > 1e-9))
        list[c++] = j;
    }
    if (c > 0) {
      auto* idx = static_cast<int*>(malloc_alloc(w.Env, static_cast<std::size_t>(c) * sizeof(int)));
      auto* val = static_cast<double*>(malloc_alloc(w.Env, static_cast<std::size_t>(c) * sizeof(double)));
      if (!idx || !val) {
        malloc_free(w.Env, idx);
        malloc_free(w.Env, val);
        for (int t = 0; t < c; ++t) list[t] = 0;
        return 10001;
      }
      malloc_free(w.Env, w.SuperIndex);
      malloc_free(w.Env, w.SuperValue);
      w.SuperIndex = idx;
      w.SuperValue = val;
      for (int t = 0; t < c; ++t) {
        const int j = list[t];
        idx[t] = j;
        val[t] = w.StartX[j];
        list[t] = 0;
        if (j < n) rowmat_remove_column(w.RowMat, w, j);
        w.VarStatus[j] = -3;
        if (j < n) rowmat_add_column(w.RowMat, w, j, 1.0);
      }
      w.SuperCount = c;
    }
    count = w.SuperCount;
  }
  if (count > 0) {
    w.PricingScheme = 0;
    w.Status = -1004;
  } else {
    w.FactorWord = 10;
  }
  return 0;
}

// The closing checks that decide the status the run ends with.
template <class Real>
void close_run(SimplexWork& w) {
  const int n = w.Cols, nm = n + w.Rows;
  w.Recheck = 0;
  double objSum = 0;
  if (w.Status == 2) {
    const Real* x = w.bank<Real>().BasicValue;
    for (int j = 0; j < n; ++j) {
      const int s = w.VarStatus[j];
      if (s < 0 && dbbar_on_infinite_bound(w, j)) {
        w.Status = -1004;
        break;
      }
      const double v = s >= 0 ? static_cast<double>(x[s]) : dbbar_nonbasic_value(w, j);
      objSum += w.Obj[j] * v;
    }
  }
  if (w.Status == -1004 && sopt_factor_state(&w) != 2) {
    w.PerturbState = 0;
    for (int j = 0; j < nm; ++j) {
      if (!dbbar_on_infinite_bound(w, j)) continue;
      const bool otherFinite = w.VarStatus[j] == -1 ? w.Upper[j] < w.InfBound : w.Lower[j] > -w.InfBound;
      if (otherFinite) {
        dbbar_move_to_other_bound<Real>(w, j);
      } else if (j < n) {
        rowmat_remove_column(w.RowMat, w, j);
        w.VarStatus[j] = -3;
        rowmat_add_column(w.RowMat, w, j, 1.0);
        ++w.FreeNonbasicCount;
      }
    }
  }
  if ((w.Status == 2 || w.Status == 5) && w.PerturbState != 0) {
    DualPricing<Real>& dp = *w.dual_pricing<Real>();
    bool tiny = w.PrimDualSwitch > 10 && w.PerturbState == 1;
    const Real limit = Real(w.PrimDualSwitch > 20 ? 1e-9 : 1e-10);
    for (int j = 0; j < nm && tiny; ++j) tiny = real_abs(dp.CostShift[j]) <= limit;
    if (tiny) {
      for (int j = 0; j < nm; ++j) dp.CostShift[j] = 0;
      w.ObjShift = 0;
      w.PerturbState = 0;
    } else {
      w.PerturbState = 0;
      w.Status = -1004;
    }
  }
  if (w.Status == -1004) {
    ++w.PrimDualSwitch;
    if (sopt_factor_state(&w) == 2) w.Status = -1000;
  }
  if (w.Status == 2 && pwdual_active(w)) objSum += w.Pwl->ObjOffset;
  if (w.Status == 2) w.ObjValue = objSum / w.ObjScale + w.ObjConst;
}

// Always at the end of a run: no rejected rows, the costs back to their scale.
template <class Real>
void finish_run(SimplexWork& w) {
  if (w.RejectCount != 0) dpvtrow_release_rejected<Real>(w, 0);
  if (w.CostScale > 1) {
    Real* d = w.bank<Real>().RedCost;
    const int nm = w.Cols + w.Rows;
    for (int j = 0; j < w.Cols; ++j) w.Obj[j] /= w.CostScale;
    for (int j = 0; j < nm; ++j) d[j] /= Real(w.CostScale);
    if (DualPricing<Real>* dp = w.dual_pricing<Real>())
      for (int j = 0; j < nm; ++j) dp->CostShift[j] /= Real(w.CostScale);
    w.ObjShift /= w.CostScale;
    w.ObjScale /= w.CostScale;
    w.CostScale = 1;
  }
}

}  // namespace

// ---- the dual update -------------------------------------------------------------------

// The hand-over to sifting from a dual feasible point (Status -1003), unless the
// automatic choice finds the model unfit for it after all.
template <class Real>
void sift_handover(SimplexWork& w) {
  const int n = w.Cols, m = w.Rows;
  if (w.SiftChoice == 2) {
    // Sifting when threads are spare: only early, and only from a perturbed run.
    if (w.Iters + w.PriorIters > m / 5) {
      w.SiftChoice = -2;
      return;
    }
    if (w.PerturbState <= 2) return;
  }
  if (param_int<kParSifting>(w.Env) == -1) {
    const Real* d = w.bank<Real>().RedCost;
    int k = 0;
    for (int j = 0; j < n; ++j) k += w.VarStatus[j] >= -2 && static_cast<double>(d[j]) < 1e-4;
    if (n < 4.5 * k) {
      w.SiftChoice = 0;
      return;
    }
    if (w.Iters + w.PriorIters > m / 2) {
      int costly = 0, full = 0;
      for (int j = 0; j < n; ++j)
        if (w.Obj[j] != 0) {
          ++costly;
          full += w.ColLen[j] == m;
        }
      if (costly == 1 && full == 1) {
        w.SiftChoice = 0;
        return;
      }
    }
  }
  w.Status = -1003;
}

namespace {

// At the optimum on the artificial bounds: whether a variable that asks for an infinite
// bound (resting on one with a reduced cost of at least OptTol, or at its finite bound
// with one below -OptTol) is free or moves along a ray on its own: no basic variable
// with a finite bound in its way has an entry of B^-1 a_j above PivotTol.
template <class Real>
bool artificial_bound_hand_over(SimplexWork& w, double* work) {
  WorkBank<Real>& bank = w.bank<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  const Real* d = bank.RedCost;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const double t = w.OptTol;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    if (s != -1 && s != -2) continue;
    const bool lowerInf = w.Lower[j] <= -w.InfBound, upperInf = w.Upper[j] >= w.InfBound;
    const double dj = static_cast<double>(d[j]);
    const bool onInf = dbbar_on_infinite_bound(w, j);
    if (onInf ? !(dj >= t || (lowerInf && upperInf)) : !(dj < -t && (s == -1 ? upperInf : lowerInf))) continue;
    if (lowerInf && upperInf) return true;
    // Direction of the move: up from the lower side, down from the upper side (the side
    // after the move to the infinite bound, where the reduced cost asks to go on).
    const bool up = onInf ? s == -2 : s == -1;
    SparseVector<Real>& col = bank.WorkVecA;
    if (j >= n) {
      col.Count = 1;
      col.Index[0] = j - n;
      col.Value[0] = Real(1);
    } else {
      const std::int64_t b = w.ColStart[j];
      for (int k = 0; k < w.ColLen[j]; ++k) {
        col.Index[k] = w.RowIndex[b + k];
        col.Value[k] = Real(w.ColValue[b + k]);
      }
      col.Count = w.ColLen[j];
    }
    SparseVector<Real>& alpha = bank.WorkVecB;
    fbtran_ftran(f, col, alpha, 0, work);
    // x_B moves by -alpha per unit of x_j going up.
    bool blocked = false;
    const int cnt = alpha.Count < 0 ? m : alpha.Count;
    for (int p = 0; p < cnt && !blocked; ++p) {
      const int i = alpha.Count < 0 ? p : alpha.Index[p];
      const double a = static_cast<double>(alpha.Value[p]) * (up ? 1.0 : -1.0);
      if (std::fabs(a) <= w.PivotTol) continue;
      const int k = f.Header[i];
      blocked = a > 0 ? w.Lower[k] > -w.InfBound : w.Upper[k] < w.InfBound;
    }
    if (!blocked) return true;
  }
  return false;
}

}  // namespace

template <class Real>
void duallp_update_duals(SimplexWork& w, double* work) {
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  Real* d = bank.RedCost;
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const double t = w.OptTol;
  const bool P = w.PerturbState == 0 && w.Iters + w.PriorIters == w.PerturbIter;

  // 2. Incremental update along the pivot row.
  if (w.factor<Real>()->UpdatesSinceFactor > 0 && w.Recheck != 1 && !P) {
    const int q = w.EnterVar;
    if (q < 0) return;
    const SparseVector<Real>& row = bank.PivotRow;
    const Real theta = -d[q] / Real(w.MaxVal);
    if (theta != Real(0))
      for (int p = 0; p < row.Count; ++p) d[row.Index[p]] += theta * row.Value[p];
    d[q] = 0;
    const int k = w.LeaveVar;
    if (k >= 0 && (w.VarStatus[k] == -2 || w.VarStatus[k] == -5)) d[k] = -d[k];
    if (work) *work += 2.0 * row.Count * w.WorkFactor;
    return;
  }

  // 3. Recomputation; a recheck or the confirmation of optimality removes the
  // perturbation first. Shifts removed once more at a basis where they were removed
  // before: the dual infeasibilities they leave are cured by moves that lead back to
  // the same basis, so the shifts stay and the primal removes what is left.
  const bool confirming = w.FactorWord == 4 && w.PerturbState != 0 && w.PrimDualSwitch == 0;
  if ((w.Recheck == 1 || confirming) && w.PerturbState != 0 && w.PrimDualSwitch == 0 && removal_repeats_basis(w, work))
    w.PrimDualSwitch = 1;
  else if (w.Recheck == 1 || confirming)
    remove_perturbation<Real>(w);
  // 4.
  Real* y = bank.RowWork;
  compute_duals<Real>(w, y, work);
  // 5. Dual residual.
  if ((w.RefactorCount % 5 == 4 || w.FactorWord == 4) && w.DualSuperCount == 0) {
    const double e = dual_residual<Real>(w, y);
    w.DropTol = e;
    if (e > t && ++w.DualResTrouble > 5) {
      if (w.OptTol < 0.001) {
        w.OptTol *= 10;
        w.DualResTrouble = 0;
      } else if (w.Precision == 0 && param_int<kParQuad>(w.Env) == -1) {
        w.Status = -1002;
      }
    }
  }
  // 6-8. Dual feasibility; a move to the other bound changes the basic values.
  int count = 0, shifted = 0;
  auto move = [&](int j) {
    dbbar_move_to_other_bound<Real>(w, j);
    dp.BoundsMoved = 1;
  };
  int shiftedOffArt = 0;
  auto shift_to_zero = [&](int j) {
    add_shift<Real>(w, j, -d[j]);
    d[j] = 0;
    w.PerturbState = std::max(w.PerturbState, 2);
    ++shiftedOffArt;
  };
  const int previousArt = w.ArtBoundCount;
  auto other_infinite = [&](int j) {
    return w.VarStatus[j] == -1 ? w.Upper[j] >= w.InfBound : w.Lower[j] <= -w.InfBound;
  };
  if (pwdual_active(w)) {
    // Columns with segments move to the breakpoint where their reduced cost changes sign.
    const bool strict = w.ArtBoundCount > 0 && (w.Recheck || w.FactorWord == 4);
    pwdual_update_breakpoints<Real>(w, strict ? 1 : 0, &count);
    if (strict && count > 0) w.Status = -1004;
    w.SnapRestored = 0;
  } else if (w.ArtBoundCount > 0 && (w.Recheck || w.FactorWord == 4)) {
    // The optimum on the artificial bounds. A variable whose reduced cost still asks for
    // an infinite bound hands the run to the primal when it is free or shows a ray on its
    // own. Otherwise some finite bound stops it short of the artificial one, and handing
    // over would start the primal from a point set by the artificial bound values, far
    // from feasible: it rests on its finite bound instead, with a cost shift that makes
    // it dual feasible, and the dual goes on without artificial bounds.
    const bool handOver = artificial_bound_hand_over<Real>(w, work);
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s != -1 && s != -2) continue;
      if (dbbar_on_infinite_bound(w, j)) {
        const bool wants = static_cast<double>(d[j]) >= t;
        if (other_infinite(j) || (wants && handOver)) {
          ++count;
        } else {
          move(j);
          if (wants) shift_to_zero(j);
        }
      } else if (static_cast<double>(d[j]) < -t) {
        if (!other_infinite(j)) {
          move(j);
        } else if (handOver) {
          move(j);
          ++count;
        } else {
          shift_to_zero(j);
        }
      }
    }
    if (count > 0) w.Status = -1004;
  } else if (w.FactorWord == 1 && w.SnapRestored) {
    // 7. Shifts at a restored start.
    w.SnapRestored = 0;
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s != -1 && s != -2) continue;
      const double dj = static_cast<double>(d[j]);
      if (!(dj < -t)) continue;
      const double range = w.Upper[j] - w.Lower[j];
      double shift;
      if (-dj < 5e-4 * t || (-dj < 0.05 * t && range * -dj < 0.1 * t)) {
        shift = (1 + misc_rand_double(rng(w))) * -dj;
        w.PerturbState = std::max(w.PerturbState, 1);
      } else {
        shift = shift_factor(w) * -dj;
        w.PerturbState = std::max(w.PerturbState, 2);
      }
      add_shift<Real>(w, j, Real(shift));
    }
    count = 0;
  } else if (w.FactorWord != 1 && w.Recheck == 0 && (w.FactorWord != 4 || w.PrimDualSwitch != 0)) {
    // 8. Shifting.
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s != -1 && s != -2) continue;
      if (static_cast<double>(d[j]) < -t) {
        add_shift<Real>(w, j, -d[j]);
        d[j] = 0;
        w.PerturbState = std::max(w.PerturbState, 2);
        ++shifted;
      }
      if (dbbar_on_infinite_bound(w, j)) ++count;
    }
  } else {
    bool toPrimal = false;
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s != -1 && s != -2) continue;
      const bool infHere = dbbar_on_infinite_bound(w, j);
      if (static_cast<double>(d[j]) < -t) {
        const bool toInf = other_infinite(j);
        if (toInf && !infHere && w.ArtBoundsShifted) {
          // Back onto an artificial bound would lose the feasible point reached since
          // they were dropped: the primal removes this infeasibility instead.
          toPrimal = true;
          continue;
        }
        if (!(infHere && toInf)) {
          move(j);
          if (toInf) ++count;
          continue;
        }
      }
      if (infHere) ++count;
    }
    if (toPrimal) w.Status = -1004;
  }
  if (shiftedOffArt > 0) w.ArtBoundsShifted = 1;
  if (w.Status != 1) return;
  if (work) *work += 2.0 * nm * w.WorkFactor;

  // 9, 10. Perturbation when the run stalls.
  const int period = w.PrimDualSwitch <= 2 ? (w.PerturbState < 3 ? 2 : 5) : (w.PerturbState < 3 ? 5 : 10000);
  if (P || (w.Recheck == 0 && w.DualSuperCount == 0 && w.RefactorCount % period == 1)) {
    const double X = std::min(std::fabs(w.ObjValue), 1e10) + 1;
    bool doPerturb = P;
    if (!doPerturb && w.Perturb > 0 && count >= previousArt) {
      const double rate = w.ObjMinAbs < 1e-6 ? 0.97 : 0.9;
      // A mark beyond the iteration count is stale: a continuation or a change of
      // precision restarted the count, and no iteration of this window was seen yet.
      doPerturb = (w.Iters >= w.PerturbCheckIter && w.DegenCount - w.DegenMark > (w.Iters - w.PerturbCheckIter) * rate) ||
                  (w.ObjTracked && w.ObjValue < w.ObjProgressMark + X * w.ZeroTol);
    }
    if (doPerturb) {
      perturb<Real>(w);
      if (w.Status != 1) return;
    } else if (w.ObjTracked) {
      w.ObjProgressMark = std::max(w.ObjProgressMark, w.ObjValue);
    }
    w.DegenMark = w.DegenCount;
    w.PerturbCheckIter = w.Iters;
  }
  // 11.
  if (shifted > 10 && w.Iters != 0 && w.FactorWord != 4 && w.Recheck == 0 && w.MarkowitzTol < 0.125)
    w.MarkowitzTol *= 2;
  if (previousArt > 0 && count == 0) {
    // The artificial bounds are gone and with them the widened primal tolerance.
    w.ObjShift = 0;
    dp.BoundsMoved = 1;
  }
  w.ArtBoundCount = count;
  if (w.NonDegenFlip == 0 && (w.PerturbState > 2 || 3 * w.Iters > m || w.TroubleCount > 0)) w.NonDegenFlip = -1;
  if (w.SiftChoice > 0 && w.DualSuperCount == 0 && w.ArtBoundCount == 0 && (w.FactorWord < 4 || w.FactorWord > 7))
    sift_handover<Real>(w);
}

// ---- one iteration ------------------------------------------------------------------------

template <class Real>
int duallp_pivot_check(SimplexWork& w) {
  const double c = std::fabs(w.PivotByCol), r = std::fabs(w.MaxVal);
  const double f = std::fabs(r - c) / (1 + c);
  if (c >= w.ZeroTol && f <= w.BigTol) return 0;
  if (w.factor<Real>()->UpdatesSinceFactor == 0 && w.MarkowitzTol >= 0.5 && simplex_fresh_trouble_final(w)) {
    if (w.Precision == 1) return 1;
    if (w.Env && param_int<kParQuad>(w.Env) == -1) {
      w.Status = -1002;
      return 0;
    }
    return 1;
  }
  ++w.TroubleCount;
  w.EnterVar = -1;
  w.FactorWord = 6;
  updbas_lower_update_limit(w);
  if (w.MarkowitzTol < 0.5) w.MarkowitzTol = 0.5;
  return 0;
}

template <class Real>
int duallp_dual_iteration(SimplexWork& w, double* work) {
  if (pwdual_active(w)) return pwdual_dual_iteration<Real>(w, work);
  int result = 0;
  int rc;
  do {
    rc = dpvtrow_dual_ratio_test<Real>(w, work);
  } while (rc != 1 && w.LeaveRow < 0 && w.FactorWord == 0 && w.Status == 1 && w.Recheck == 0);
  if (rc == 1) {
    result = 12;
  } else if (w.Recheck == 0 && w.FactorWord == 0 && w.Status == 1 && w.LeaveRow >= 0 && w.EnterVar >= 0) {
    simplex_ftran_entering_dual<Real>(w, work);
    if (duallp_pivot_check<Real>(w) == 0) {
      w.Iters += 1;
      w.TotalIters += 1;
    } else {
      result = 12;
    }
  }
  if (w.RejectCount != 0) dpvtrow_release_rejected<Real>(w, 0);
  return result;
}

void duallp_log_iteration(SimplexWork& w, double*, const WorkTimer* timer) {
  w.IterLogLast = w.TotalIters;
  // With dual superbasics left, a primal infeasibility below the tolerance is shown as
  // the tolerance times their count: the point is not yet a vertex.
  double pinf = w.PrimalInfeas;
  if (w.DualSuperCount > 0 && pinf < w.FeasTol) pinf = w.FeasTol * (w.DualSuperCount + 1);
  sopt_log_iteration(&w, kLogIteration, 0, timer, w.DataSense * w.ObjValue, pinf, w.DualInfeas);
  w.Recheck = 0;
  lpini_save_snapshot(w, 1);
}

// ---- the driver ---------------------------------------------------------------------------

template <class Real>
int duallp_dual_simplex(SolverModel* model, WorkTimer* timer) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  double localWork = 0;
  double* work = timer ? &timer->work : &localWork;
  int result = 0;

  // 3. Set-up from the work area's basis, or from the slack basis.
  if (pwdual_active(w)) pwdual_init_segments(model);
  const int* basis = sopt_factor_valid(&w) == 1 ? nullptr : w.VarStatus;
  result = dualini_load_lp<Real>(model, basis, work);
  if (result != 0 || w.Status != 1) {
    if (w.dual_pricing<Real>()) finish_run<Real>(w);
    return result;
  }
  // 4.
  rowmat_set_sign_mode(w.RowMat, w, 1);
  if (pwdual_active(w)) pwdual_fix_segment_status(model);
  const int m = w.Rows;
  bool pivotPending = false;

  while (w.Status == 1) {
    // 1. Factor update or refactorization.
    if (pivotPending || w.FactorWord != 0) {
      pivotPending = false;
      int u;
      do u = updbas_update_factor<Real>(w, work);
      while (u == 1);
      // 10014: the factorization needed a second try but succeeded.
      if (u > 1 && u != 10014) {
        result = u;
        break;
      }
      if (w.Status < -999 || w.Status != 1) break;
    }
    // 2. Automatic change of the pricing scheme.
    if (w.FactorWord != 0 && w.Pricing == -1 && w.RefactorCount % 3 == 0 && w.ExactNorm != 1) auto_pricing<Real>(w);
    // 3. Dual update.
    duallp_update_duals<Real>(w, work);
    if (w.Status != 1) break;
    // 4. Pricing.
    dbbar_price_step<Real>(w, work);
    // 5. Iteration log.
    if (!w.Recheck) {
      const bool due = w.IterLogInterval == 0
                           ? (w.factor<Real>()->UpdatesSinceFactor == 0 && w.TotalIters - w.IterLogLast >= 100)
                           : w.TotalIters - w.IterLogLast >= w.IterLogInterval;
      if (due) duallp_log_iteration(w, work, timer);
    }
    // 6. User callback.
    if (env->UserCallback) {
      DualPricing<Real>* dp = w.dual_pricing<Real>();
      CbSimplexProgress progress = simplex_progress(w, w.ObjValue);
      progress.perturb_state = w.PerturbState;
      progress.perturb_held = dp && dp->CostShift ? 1 : 0;
      result = querycb_simplex(model, progress, work);
      if (result != 0) break;
    }
    // 7. Limits.
    if (const int lim = misc_check_limits(env, timer); lim != 0 && w.Status == 1) w.Status = lim;
    // 8. Iteration limit.
    if (w.Status == 1 && w.Iters + w.PriorIters >= w.IterLimit) {
      w.Status = 7;
      w.EnterVar = -1;
      w.bank<Real>().PivotCol.Count = 0;
      break;
    }
    // 9.
    if (w.Status != 1) break;
    w.EnterVar = -1;
    w.bank<Real>().PivotCol.Count = 0;
    if (w.Recheck || w.FactorWord) continue;
    // 10. Iteration.
    result = duallp_dual_iteration<Real>(w, work);
    if (result != 0) break;
    pivotPending = w.EnterVar >= 0 && w.LeaveRow >= 0;
    // 11. Cycling watch, or the superbasic check.
    if (!w.Recheck && !w.FactorWord && w.Status == 1 && w.DualSuperCount == 0) {
      if (w.WatchVar == -2) {
        w.WatchVar = w.EnterVar;
        w.WatchIter = w.Iters;
        w.WatchPeriod = 0;
      } else if (w.EnterVar >= 0 && w.EnterVar == w.WatchVar) {
        const int dist = static_cast<int>(w.Iters - w.WatchIter);
        if (w.WatchPeriod == 0)
          w.WatchPeriod = dist;
        else if (dist % w.WatchPeriod == 0)
          ++w.WatchRepeats;
      }
    } else {
      if (w.DualSuperCount == -1) {
        if ((result = superbasic_check(w)) != 0) break;
        if (w.Status != 1) break;
      }
      if (w.Recheck || w.FactorWord) continue;
    }
    if (w.Status != 1) break;
    // 12. Refactorization test.
    const BasisFactor<Real>& f = *w.factor<Real>();
    updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz, w.RowsPow,
                        w, work);
  }
  if (result == 0) close_run<Real>(w);
  finish_run<Real>(w);
  return result;
}

int sopt_dispatch_dual(SolverModel* model, WorkTimer* timer) {
  return work_model_simplex(model)->Precision == 1 ? duallp_dual_simplex<Quad>(model, timer)
                                        : duallp_dual_simplex<double>(model, timer);
}

#define DUALLP_INSTANTIATE(R)                                        \
  template int duallp_dual_simplex<R>(SolverModel*, WorkTimer*);     \
  template int duallp_dual_iteration<R>(SimplexWork&, double*);      \
  template void duallp_update_duals<R>(SimplexWork&, double*);       \
  template int duallp_pivot_check<R>(SimplexWork&);
DUALLP_INSTANTIATE(double)
DUALLP_INSTANTIATE(Quad)
#undef DUALLP_INSTANTIATE
