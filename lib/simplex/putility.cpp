// The primal simplex driver.
#include "simplex/putility.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "solve/querycb.h"

namespace {

constexpr int kParSimplexCrash = param_row("QUOR_PAR_SIMPLEXCRASH");

// Devex weights beyond this restart the reference framework.
constexpr double kWeightReset = 1e6;
// Once phase two is optimal within the optimality tolerance, it continues with this
// fraction of it: reduced costs just inside the tolerance, multiplied by long steps of
// the variables, would leave the objective visibly short of the optimum.
constexpr double kPolishFactor = 1e-3;

template <class Real>
PrimalPricing<Real>*& pricing_slot(SimplexWork& w) {
  if constexpr (std::is_same_v<Real, double>)
    return w.PrimalPricingD;
  else
    return w.PrimalPricingQ;
}

// a_j' y for a structural, y_i for the logical of row i.
template <class Real>
Real column_dot(const SimplexWork& w, int j, const Real* y) {
  if (j >= w.Cols) return y[j - w.Cols];
  Real v = 0;
  for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) v += Real(w.ColValue[e]) * y[w.RowIndex[e]];
  return v;
}

// Copies a solve's result (sparse or dense) into the dense array out (m).
template <class Real>
void to_dense(const SparseVector<Real>& v, Real* out, int m) {
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i) out[i] = v.Value[i];
  } else {
    for (int i = 0; i < m; ++i) out[i] = 0;
    for (int k = 0; k < v.Count; ++k) out[v.Index[k]] = v.Value[k];
  }
}

// The status a nonbasic variable takes on bounds that may be infinite, and its value.
template <class Real>
void settle_nonbasic(SimplexWork& w, PrimalPricing<Real>& pp, int j, int s) {
  const double l = w.Lower[j], u = w.Upper[j];
  const bool lf = l > -w.InfBound, uf = u < w.InfBound;
  if (s < -6) s += 6;
  if (s == -6) s = -3;
  if (lf && uf && u - l < w.ZeroTol && s != -5) s = -4;
  if ((s == -1 || s == -4) && !lf) s = uf ? -2 : -3;
  if ((s == -2 || s == -5) && !uf) s = lf ? -1 : -3;
  if (s == -3 && (lf || uf) && pp.NbValue[j] == Real(0)) {
    // A superbasic variable keeps a value inside its bounds; without one it rests on a bound.
    const double v = static_cast<double>(pp.NbValue[j]);
    if (v < l || v > u) s = lf ? -1 : -2;
  }
  w.VarStatus[j] = s;
  if (s == -1 || s == -4)
    pp.NbValue[j] = Real(l);
  else if (s == -2 || s == -5)
    pp.NbValue[j] = Real(u);
}

// Triangular crash on the slack basis: structural columns replace the logicals of
// equality rows, first column singletons, then short columns taken so that each covers
// all its still uncovered rows, which keeps the basis triangular. Returns the count.
template <class Real>
int triangular_crash(SimplexWork& w, PrimalPricing<Real>& pp) {
  const int n = w.Cols, m = w.Rows;
  int* count = pp.CrashCount;       // n: uncovered equality rows a column meets
  int* covered = pp.CrashCount + n;  // m: row covered (1) or open
  auto open_eq = [&](int i) { return !covered[i] && w.Upper[n + i] - w.Lower[n + i] < w.ZeroTol; };
  auto usable = [&](int j) {
    const int s = w.VarStatus[j];
    return (s == -1 || s == -2 || s == -3) && !(w.Upper[j] - w.Lower[j] < w.ZeroTol);
  };
  for (int i = 0; i < m; ++i) covered[i] = 0;
  // Residuals at the slack basis decide the sign preference of singletons.
  Real* r = w.bank<Real>().RowWork;
  for (int i = 0; i < m; ++i) r[i] = Real(w.Rhs[i]);
  for (int j = 0; j < n; ++j) {
    const Real v = pp.NbValue[j];
    if (v == Real(0)) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= v * Real(w.ColValue[e]);
  }
  int made = 0;
  auto make_basic = [&](int j, int row) {
    w.VarStatus[j] = 0;
    w.VarStatus[n + row] = -4;
    pp.NbValue[j] = 0;
    pp.NbValue[n + row] = Real(w.Lower[n + row]);
    ++made;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
      const int i = w.RowIndex[e];
      if (covered[i]) continue;
      covered[i] = 1;
      if (w.Upper[n + i] - w.Lower[n + i] < w.ZeroTol)
        for (std::int64_t k = w.RowStart[i], kend = k + w.RowLen[i]; k < kend; ++k) --count[w.RowColIndex[k]];
    }
  };
  for (int j = 0; j < n; ++j) {
    count[j] = 0;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
      count[j] += w.Upper[n + w.RowIndex[e]] - w.Lower[n + w.RowIndex[e]] < w.ZeroTol;
  }
  // Column singletons without an upper bound in equality rows: preferred ones first.
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < n; ++j) {
      if (w.ColLen[j] != 1 || !usable(j) || w.Upper[j] < w.InfBound || w.ColValue[w.ColStart[j]] == 0) continue;
      const int i = w.RowIndex[w.ColStart[j]];
      if (!open_eq(i)) continue;
      const bool preferred = w.Lower[j] <= -w.InfBound || (w.ColValue[w.ColStart[j]] > 0) == (r[i] > Real(0));
      if (pass == 0 && !preferred) continue;
      make_basic(j, i);
    }
  // Short columns by length classes, shortest first.
  for (int len = 1; len <= 9; ++len)
    for (int k = 0; k < len; ++k)
      for (int j = 0; j < n; ++j) {
        if (w.ColLen[j] != len || !usable(j) || count[j] < 1 || count[j] > k + 1) continue;
        int best = -1;
        double bestA = 0;
        for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) {
          const int i = w.RowIndex[e];
          const double a = std::fabs(w.ColValue[e]);
          if (open_eq(i) && a > bestA) {
            best = i;
            bestA = a;
          }
        }
        if (best >= 0) make_basic(j, best);
      }
  for (int j = 0; j < n + m; ++j) pp.CrashCount[j] = 0;
  return made;
}

// Installs the start basis (the status array, or the slack basis when it does not hold
// m basic variables or the factor asks for it) and factors it. 0 or an error code.
template <class Real>
int install_start(SimplexWork& w, PrimalPricing<Real>& pp, bool allowCrash, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols, m = w.Rows, nm = n + m;
  int basic = 0;
  for (int j = 0; j < nm; ++j) basic += w.VarStatus[j] >= 0;
  const bool slack = f.SlackBasis == 1 || basic != m;
  for (int j = 0; j < nm; ++j) pp.NbValue[j] = 0;
  for (int k = 0; k < w.SuperCount && w.SuperIndex && w.SuperValue; ++k) {
    const int j = w.SuperIndex[k];
    if (j >= 0 && j < nm && w.VarStatus[j] == -3) pp.NbValue[j] = Real(w.SuperValue[k]);
  }
  if (slack) {
    for (int j = 0; j < n; ++j) w.VarStatus[j] = -1;
    for (int i = 0; i < m; ++i) w.VarStatus[n + i] = 0;
    for (int j = 0; j < n; ++j) settle_nonbasic(w, pp, j, -1);
    const int crash = w.Env ? param_int<kParSimplexCrash>(w.Env) : -1;
    if (allowCrash && (crash == -1 || crash == 1 || crash == 2) && triangular_crash<Real>(w, pp) > 0) w.StartKind = 1;
  }
  int p = 0;
  for (int j = 0; j < nm; ++j) {
    if (w.VarStatus[j] >= 0) {
      w.VarStatus[j] = p;
      f.Header[p++] = j;
    } else {
      settle_nonbasic(w, pp, j, w.VarStatus[j]);
    }
  }
  w.FactorWord = 1;
  w.LeaveRow = -1;
  int rc;
  do rc = updbas_update_factor<Real>(w, work);
  while (rc == 1);
  return rc == 10014 ? 0 : rc;
}

// x_B = B^-1 (b - N x_N) into BasicValue; returns the count of infeasible positions.
template <class Real>
int recompute_values(SimplexWork& w, PrimalPricing<Real>& pp, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int n = w.Cols, m = w.Rows;
  SparseVector<Real>& rhs = bank.WorkVecA;
  Real* r = rhs.Value;
  for (int i = 0; i < m; ++i) r[i] = Real(w.Rhs[i]);
  if (w.PerturbState != 0)
    for (int i = 0; i < m; ++i) r[i] += pp.RhsShift[i];
  for (int j = 0; j < n; ++j) {
    if (w.VarStatus[j] >= 0) continue;
    const Real v = pp.NbValue[j];
    if (v == Real(0)) continue;
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= v * Real(w.ColValue[e]);
  }
  for (int i = 0; i < m; ++i)
    if (w.VarStatus[n + i] < 0) r[i] -= pp.NbValue[n + i];
  rhs.Count = -1;
  fbtran_ftran(f, rhs, bank.WorkVecB, 0, work);
  to_dense(bank.WorkVecB, bank.BasicValue, m);
  if (work) *work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
  int infeasible = 0;
  double sum = 0;
  for (int i = 0; i < m; ++i) {
    const int j = f.Header[i];
    const double x = static_cast<double>(bank.BasicValue[i]);
    if (!std::isfinite(x)) return -1;
    const double below = w.Lower[j] - x, above = x - w.Upper[j];
    if (below > w.FeasTol) sum += below;
    if (above > w.FeasTol) sum += above;
    infeasible += below > w.FeasTol || above > w.FeasTol;
  }
  w.PrimalInfeas = sum;
  return infeasible;
}

// Multipliers for the phase's costs and the reduced costs of all nonbasic variables.
template <class Real>
void price_all(SimplexWork& w, PrimalPricing<Real>& pp, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int n = w.Cols, m = w.Rows, nm = n + m;
  const Real* x = bank.BasicValue;
  SparseVector<Real>& cb = bank.WorkVecA;
  for (int i = 0; i < m; ++i) {
    const int j = f.Header[i];
    if (pp.Phase == 1) {
      const double v = static_cast<double>(x[i]);
      cb.Value[i] = v < w.Lower[j] - w.FeasTol ? Real(-1) : (v > w.Upper[j] + w.FeasTol ? Real(1) : Real(0));
      if (pp.Focus >= 0 && j != pp.Focus) cb.Value[i] = 0;
    } else {
      cb.Value[i] = Real(j < n ? w.Obj[j] : 0.0);
    }
  }
  cb.Count = -1;
  fbtran_btran(f, cb, bank.WorkVecB, work);
  to_dense(bank.WorkVecB, pp.Multipliers, m);
  Real* d = bank.RedCost;
  for (int j = 0; j < nm; ++j) {
    if (w.VarStatus[j] >= 0) {
      d[j] = 0;
      continue;
    }
    const Real c = Real(pp.Phase == 2 && j < n ? w.Obj[j] : 0.0);
    d[j] = c - column_dot(w, j, pp.Multipliers);
  }
  if (work) *work += (2.0 * static_cast<double>(w.Nonzeros) + 2.0 * nm) * w.WorkFactor;
}

// The entering variable: a superbasic variable (status -3 with a value off zero) at
// once, so that the run ends at a basic solution; else the devex choice among the
// attractive ones (rejected candidates, below -6, and parked ones are skipped); -1
// when none. Sets EnterDown.
template <class Real>
int choose_entering(SimplexWork& w, PrimalPricing<Real>& pp) {
  const int nm = w.Cols + w.Rows;
  const Real* d = w.bank<Real>().RedCost;
  const double tol = pp.Polish ? w.OptTol * kPolishFactor : w.OptTol;
  for (int j = 0; j < nm; ++j) {
    if (w.VarStatus[j] != -3 || pp.NbValue[j] == Real(0)) continue;
    const double dj = static_cast<double>(d[j]);
    if (std::fabs(dj) > tol) {
      w.EnterDown = dj > 0 ? 1 : 0;
    } else {
      // No gain either way: towards the nearer finite bound.
      const double v = static_cast<double>(pp.NbValue[j]), l = w.Lower[j], u = w.Upper[j];
      if (l > -w.InfBound && (u >= w.InfBound || v - l <= u - v))
        w.EnterDown = 1;
      else if (u < w.InfBound)
        w.EnterDown = 0;
      else
        w.EnterDown = dj > 0 ? 1 : 0;
    }
    return j;
  }
  int best = -1;
  double bestScore = 0;
  int bestDown = 0;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    const double dj = static_cast<double>(d[j]);
    int down;
    if (s == -1 && dj < -tol)
      down = 0;
    else if (s == -2 && dj > tol)
      down = 1;
    else if (s == -3 && std::fabs(dj) > tol)
      down = dj > 0 ? 1 : 0;
    else
      continue;
    const double score = dj * dj / static_cast<double>(pp.RefWeights[j]);
    if (score > bestScore) {
      bestScore = score;
      best = j;
      bestDown = down;
    }
  }
  w.EnterDown = bestDown;
  return best;
}

// Distance the entering variable may travel before reaching its other bound.
template <class Real>
double own_range(const SimplexWork& w, const PrimalPricing<Real>& pp, int q) {
  const double l = w.Lower[q], u = w.Upper[q];
  if (l <= -w.InfBound || u >= w.InfBound) {
    const double v = static_cast<double>(pp.NbValue[q]);
    if (w.EnterDown) return l <= -w.InfBound ? w.InfBound : v - l;
    return u >= w.InfBound ? w.InfBound : u - v;
  }
  const double v = static_cast<double>(pp.NbValue[q]);
  return w.EnterDown ? v - l : u - v;
}

// The bound a basic variable with value x moving down (dir > 0) or up (dir < 0) stops
// at: an infeasible one at the bound where it becomes feasible, a feasible one at the
// bound ahead; false when none lies ahead.
bool blocking_bound(double x, double l, double u, double alpha, double tol, double inf, double* target) {
  if (alpha > 0) {
    if (x > u + tol) {
      *target = u;
      return true;
    }
    if (x >= l - tol && l > -inf) {
      *target = l;
      return true;
    }
    return false;
  }
  if (x < l - tol) {
    *target = l;
    return true;
  }
  if (x <= u + tol && u < inf) {
    *target = u;
    return true;
  }
  return false;
}

// Harris two-pass ratio test over PivotCol (x_B moves by -theta alpha). Returns the
// leaving position (-1 none) with the step, its bound and |alpha|.
template <class Real>
int ratio_test(SimplexWork& w, double* theta, double* target, double* pivot) {
  const BasisFactor<Real>& f = *w.factor<Real>();
  const WorkBank<Real>& bank = w.bank<Real>();
  const SparseVector<Real>& pc = bank.PivotCol;
  const Real* x = bank.BasicValue;
  const int m = w.Rows;
  const double tol = w.FeasTol, piv = std::min(w.PivotTol, 1e-7);
  const bool dense = pc.Count < 0;
  const int count = dense ? m : pc.Count;
  auto entry = [&](int k, int* pos) {
    *pos = dense ? k : pc.Index[k];
    return static_cast<double>(dense ? pc.Value[k] : pc.Value[k]);
  };
  double bound = w.InfBound;
  for (int k = 0; k < count; ++k) {
    int i;
    const double a = entry(k, &i);
    if (std::fabs(a) <= piv) continue;
    const int j = f.Header[i];
    double t;
    if (!blocking_bound(static_cast<double>(x[i]), w.Lower[j], w.Upper[j], a, tol, w.InfBound, &t)) continue;
    const double dist = a > 0 ? static_cast<double>(x[i]) - t : t - static_cast<double>(x[i]);
    bound = std::min(bound, (std::max(dist, 0.0) + tol) / std::fabs(a));
  }
  if (bound >= w.InfBound) return -1;
  int best = -1;
  double bestAbs = 0, bestDist = 0, bestTarget = 0;
  for (int k = 0; k < count; ++k) {
    int i;
    const double a = entry(k, &i);
    if (std::fabs(a) <= piv) continue;
    const int j = f.Header[i];
    double t;
    if (!blocking_bound(static_cast<double>(x[i]), w.Lower[j], w.Upper[j], a, tol, w.InfBound, &t)) continue;
    const double dist = a > 0 ? static_cast<double>(x[i]) - t : t - static_cast<double>(x[i]);
    if (std::max(dist, 0.0) / std::fabs(a) <= bound && std::fabs(a) > bestAbs) {
      best = i;
      bestAbs = std::fabs(a);
      bestDist = dist;
      bestTarget = t;
    }
  }
  *theta = std::max(bestDist, 0.0) / bestAbs;
  *target = bestTarget;
  *pivot = bestAbs;
  return best;
}

// x_B -= step * PivotCol.
template <class Real>
void move_basics(SimplexWork& w, double step) {
  WorkBank<Real>& bank = w.bank<Real>();
  const SparseVector<Real>& pc = bank.PivotCol;
  Real* x = bank.BasicValue;
  const Real s = Real(step);
  if (step == 0) return;
  if (pc.Count < 0) {
    for (int i = 0; i < w.Rows; ++i) x[i] -= s * pc.Value[i];
  } else {
    for (int k = 0; k < pc.Count; ++k) x[pc.Index[k]] -= s * pc.Value[k];
  }
}

// Devex update after a basis change at row r (entering q with the unsigned pivot
// alpha_rq): the pivot row over the nonbasic variables from rho = B^-T e_r.
// Returns the pivot as the row computes it, for the agreement check.
template <class Real>
double update_weights(SimplexWork& w, PrimalPricing<Real>& pp, int r, int q, double alphaRq, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int nm = w.Cols + w.Rows, m = w.Rows;
  SparseVector<Real>& e = bank.WorkVecA;
  e.Count = 1;
  e.Index[0] = r;
  e.Value[0] = Real(1);
  fbtran_btran(f, e, bank.WorkVecB, work);
  // The pivot row rho'[A I] by the rows that rho touches.
  const int n = w.Cols;
  Real* row = pp.PivotRowVal;
  for (int j = 0; j < nm; ++j) row[j] = 0;
  const SparseVector<Real>& rv = bank.WorkVecB;
  double visited = 0;
  auto add_row = [&](int i, Real ri) {
    if (ri == Real(0)) return;
    row[n + i] += ri;
    const std::int64_t b0 = w.RowStart[i], b1 = b0 + w.RowLen[i];
    for (std::int64_t k = b0; k < b1; ++k) row[w.RowColIndex[k]] += ri * Real(w.RowValue[k]);
    visited += static_cast<double>(b1 - b0) + 1;
  };
  if (rv.Count < 0) {
    for (int i = 0; i < m; ++i) add_row(i, rv.Value[i]);
  } else {
    for (int k = 0; k < rv.Count; ++k) add_row(rv.Index[k], rv.Value[k]);
  }
  const double rowPivot = static_cast<double>(row[q]);
  const double wq = static_cast<double>(pp.RefWeights[q]);
  bool reset = false;
  for (int j = 0; j < nm; ++j) {
    const double a = static_cast<double>(row[j]);
    if (w.VarStatus[j] >= 0 || j == q || std::fabs(a) <= w.ZeroTol) {
      row[j] = 0;
      continue;
    }
    const double ratio = a / alphaRq;
    const double nw = std::max(static_cast<double>(pp.RefWeights[j]), ratio * ratio * wq);
    pp.RefWeights[j] = Real(nw);
    reset = reset || nw > kWeightReset;
  }
  const int p = f.Header[r];
  pp.RefWeights[p] = Real(std::max(wq / (alphaRq * alphaRq), 1.0));
  if (reset || static_cast<double>(pp.RefWeights[p]) > kWeightReset)
    for (int j = 0; j < nm; ++j) pp.RefWeights[j] = 1;
  if (work) *work += (2.0 * visited + nm) * w.WorkFactor;
  return rowPivot;
}

// Phase two's reduced costs after the basis change (q entered at the pivot alpha_rq,
// p left): d_j -= (d_q / alpha_rq) alpha_rj along the pivot row kept by the weight
// update.
template <class Real>
void update_reduced_costs(SimplexWork& w, PrimalPricing<Real>& pp, int q, int p, double alphaRq) {
  Real* d = w.bank<Real>().RedCost;
  const Real* row = pp.PivotRowVal;
  const int nm = w.Cols + w.Rows;
  const Real step = d[q] / Real(alphaRq);
  for (int j = 0; j < nm; ++j)
    if (row[j] != Real(0)) d[j] -= step * row[j];
  d[q] = 0;
  d[p] = -step;
}

// Moves the basic variables that sit on a bound a small random distance into their
// range, booked as right-hand-side shifts, so that a long run of degenerate steps can
// make progress; the shifts are removed before optimality is declared.
template <class Real>
void perturb_degenerate(SimplexWork& w, PrimalPricing<Real>& pp) {
  const BasisFactor<Real>& f = *w.factor<Real>();
  Real* x = w.bank<Real>().BasicValue;
  const int n = w.Cols, m = w.Rows;
  const double tol = w.FeasTol;
  w.PerturbState = 2;
  pp.Perturbed = 1;
  for (int i = 0; i < m; ++i) {
    const int j = f.Header[i];
    const double v = static_cast<double>(x[i]), l = w.Lower[j], u = w.Upper[j];
    pp.RandState = pp.RandState * 6364136223846793005ULL + 1442695040888963407ULL;
    const double c = 50 * tol * (1 + static_cast<double>(pp.RandState >> 40) / 16777216.0) * (1 + std::fabs(v));
    double nv = v;
    if (l > -w.InfBound && std::fabs(v - l) < tol && l + c <= u - c)
      nv = l + c;
    else if (u < w.InfBound && std::fabs(v - u) < tol && u - c >= l + c)
      nv = u - c;
    if (nv == v) continue;
    const Real dv = Real(nv - v);
    x[i] = Real(nv);
    if (j >= n) {
      pp.RhsShift[j - n] += dv;
    } else {
      for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
        pp.RhsShift[w.RowIndex[e]] += dv * Real(w.ColValue[e]);
    }
  }
}

// Rejected candidates (status below -6) return to their codes.
void restore_rejected(SimplexWork& w) {
  if (w.RejectCount == 0) return;
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j)
    if (w.VarStatus[j] < -6) w.VarStatus[j] += 6;
  w.RejectCount = 0;
}

// The objective of the current point over the structural variables.
template <class Real>
double objective(const SimplexWork& w, const PrimalPricing<Real>& pp) {
  SimplexWork& ww = const_cast<SimplexWork&>(w);
  const Real* x = ww.bank<Real>().BasicValue;
  double sum = 0;
  for (int j = 0; j < w.Cols; ++j) {
    const int s = w.VarStatus[j];
    sum += w.Obj[j] * (s >= 0 ? static_cast<double>(x[s]) : static_cast<double>(pp.NbValue[j]));
  }
  return sum / (w.ObjScale != 0 ? w.ObjScale : 1.0) + w.ObjConst;
}

// The superbasic list after a run: the -3 variables that still hold a nonzero value.
template <class Real>
void store_superbasics(SimplexWork& w, const PrimalPricing<Real>& pp) {
  const int nm = w.Cols + w.Rows;
  int c = 0;
  for (int j = 0; j < nm && w.SuperIndex && w.SuperValue; ++j)
    if (w.VarStatus[j] == -3 && pp.NbValue[j] != Real(0) && c < w.SuperCount) {
      w.SuperIndex[c] = j;
      w.SuperValue[c] = static_cast<double>(pp.NbValue[j]);
      ++c;
    }
  w.SuperCount = c;
}

}  // namespace

template <class Real>
int primal_simplex(SolverModel* model, WorkTimer* timer) {
  SimplexWork& w = *model->Simplex;
  SolverEnv* env = model->Env;
  double localWork = 0;
  double* work = timer ? &timer->work : &localWork;
  if (!w.factor<Real>())
    if (int rc = sopt_dispatch_factor_alloc(w); rc != 0) return rc;
  if (int rc = sopt_alloc_primal_pricing<Real>(w); rc != 0) return rc;
  // Bad bounds decide the run before it starts.
  if (w.BoundsUnchecked && lpini_check_bounds(w) != 0) {
    sopt_free_primal_pricing(w.Env, pricing_slot<Real>(w));
    return 0;
  }
  PrimalPricing<Real>& pp = *pricing_slot<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols, m = w.Rows, nm = n + m;
  WorkBank<Real>& bank = w.bank<Real>();

  int result = install_start<Real>(w, pp, true, work);
  if (result != 0 || w.Status < -999) {
    sopt_free_primal_pricing(w.Env, pricing_slot<Real>(w));
    return result;
  }
  for (int j = 0; j < nm; ++j) pp.RefWeights[j] = 1;
  w.RejectCount = 0;
  w.EnterVar = -1;
  w.LeaveRow = -3;
  pp.Polish = 0;
  pp.Focus = -1;
  pp.FocusTurns = 0;
  pp.Perturbed = 0;
  pp.RandState = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(w.TotalIters);
  for (int i = 0; i < m; ++i) pp.RhsShift[i] = 0;
  w.PerturbState = 0;
  w.ParkedCount = 0;
  w.ObjShift = 0;
  w.WatchVar = -1;
  bool fresh = true;       // the values must be computed from the factor
  bool dualsKept = false;  // the reduced costs were updated after the last basis change
  double stallIters = -1;
  int stallTurns = 0;

  while (w.Status == 1) {
    // Factor step.
    if (w.FactorWord != 0) {
      int u;
      do u = updbas_update_factor<Real>(w, work);
      while (u == 1);
      if (u > 1 && u != 10014) {
        result = u;
        break;
      }
      if (w.Status != 1) break;
      w.FactorWord = 0;
      fresh = true;
    }
    if (fresh) {
      dualsKept = false;
      const int infeasible = recompute_values<Real>(w, pp, work);
      if (infeasible < 0) {
        w.Status = w.Iters > 0 ? 12 : w.Status;
        if (w.Status == 1) {
          // Absurd values from the start basis: begin again from the slack basis.
          f.SlackBasis = 1;
          if ((result = install_start<Real>(w, pp, false, work)) != 0) break;
          continue;
        }
        break;
      }
      pp.Phase = infeasible > 0 ? 1 : 2;
      w.InfeasCount = infeasible;
      // Model data that only asks for a feasible point drops its objective once the
      // basis is feasible.
      if (infeasible == 0 && w.KindTwo)
        for (int j = 0; j < n; ++j) w.Obj[j] = 0;
      pp.ItersSinceFactor = 0;
      fresh = false;
      // Offer the basis to the snapshot keeper on the log's schedule.
      const bool due = w.IterLogInterval == 0 ? w.TotalIters - w.IterLogLast >= 100
                                              : w.TotalIters - w.IterLogLast >= w.IterLogInterval;
      if (due && w.PerturbState == 0) {
        w.IterLogLast = w.TotalIters;
        lpini_save_snapshot(w, 0);
      }
    }
    // Pricing: phase two updates its reduced costs after a basis change; phase one's
    // costs follow the infeasibilities and are priced afresh.
    if (!dualsKept || pp.Phase == 1) price_all<Real>(w, pp, work);
    dualsKept = false;
    const int q = choose_entering<Real>(w, pp);
    if (q < 0) {
      restore_rejected(w);
      if (pp.ItersSinceFactor > 0 || f.UpdatesSinceFactor > 0) {
        // Confirm the decision on a fresh factor.
        w.FactorWord = 9;
        continue;
      }
      if (pp.Phase == 2 && !pp.Polish) {
        pp.Polish = 1;
        continue;
      }
      if (w.PerturbState != 0) {
        // The shifts leave; the values are recomputed and checked again.
        for (int i = 0; i < m; ++i) pp.RhsShift[i] = 0;
        w.PerturbState = 0;
        pp.Polish = 0;
        w.FactorWord = 9;
        continue;
      }
      if (pp.Phase == 1) {
        // Infeasible. The proof the getters read is one row of the inverse: phase one on
        // a single infeasible variable either makes it feasible (then all of them are
        // priced again) or ends with its row as that proof.
        int worst = -1;
        double worstAmount = 0;
        int count = 0;
        bool focusInfeasible = false;
        for (int i = 0; i < m; ++i) {
          const int j = f.Header[i];
          const double x = static_cast<double>(bank.BasicValue[i]);
          const double amount = std::max(w.Lower[j] - x, x - w.Upper[j]);
          if (amount <= w.FeasTol) continue;
          ++count;
          if (j == pp.Focus) focusInfeasible = true;
          if (amount > worstAmount) {
            worstAmount = amount;
            worst = j;
          }
        }
        if (count > 1 && !focusInfeasible && pp.FocusTurns < m + 10) {
          ++pp.FocusTurns;
          pp.Focus = worst;
          continue;
        }
        if (!focusInfeasible && pp.Focus >= 0) {
          // The focused variable became feasible: all of them are priced again.
          pp.Focus = -1;
          continue;
        }
      }
      w.Status = pp.Phase == 1 ? 3 : 2;
      break;
    }
    // Callback and limits.
    if (env->UserCallback) {
      CbSimplexProgress progress{};
      progress.iters = w.Iters + w.PriorIters;
      progress.objval = objective<Real>(w, pp);
      progress.sense = w.DataSense;
      progress.priminf = w.PrimalInfeas;
      progress.dualinf = w.DualInfeas;
      if ((result = querycb_simplex(model, progress, work)) != 0) break;
    }
    if (const int lim = misc_check_limits(env, timer); lim != 0) {
      w.Status = lim;
      break;
    }
    if (w.Iters + w.PriorIters >= w.IterLimit) {
      w.Status = 7;
      break;
    }
    // Entering column and ratio test.
    w.EnterVar = q;
    int down = w.EnterDown;
    simplex_ftran_entering<Real>(w, down, work);
    double theta = 0, target = 0, pivot = 0;
    int r = ratio_test<Real>(w, &theta, &target, &pivot);
    double range = own_range<Real>(w, pp, q);
    if (r < 0 && range >= w.InfBound && w.VarStatus[q] == -3 &&
        !(std::fabs(static_cast<double>(bank.RedCost[q])) > w.OptTol)) {
      // A superbasic or free variable without gain and without a block: the other way.
      down = 1 - down;
      simplex_ftran_entering<Real>(w, down, work);
      r = ratio_test<Real>(w, &theta, &target, &pivot);
      range = own_range<Real>(w, pp, q);
      if (r < 0 && range >= w.InfBound) {
        // Its column moves nothing: it stays where it is until the run ends.
        w.VarStatus[q] = -6;
        ++w.ParkedCount;
        continue;
      }
    }
    if (range < w.InfBound && (r < 0 || range <= theta)) {
      // Bound flip: no basis change.
      move_basics<Real>(w, range);
      pp.NbValue[q] += down ? Real(-range) : Real(range);
      const double v = static_cast<double>(pp.NbValue[q]);
      w.VarStatus[q] = v <= w.Lower[q] ? -1 : (v >= w.Upper[q] ? -2 : -3);
      if (w.VarStatus[q] != -3) pp.NbValue[q] = Real(w.VarStatus[q] == -1 ? w.Lower[q] : w.Upper[q]);
      w.LeaveRow = -1;
      w.Iters += 1;
      w.TotalIters += 1;
      ++pp.ItersSinceFactor;
      restore_rejected(w);
      if (pp.Phase == 1 && pp.ItersSinceFactor % 10 == 0) fresh = true;
      dualsKept = pp.Phase == 2;
      continue;
    }
    if (r < 0) {
      // No block on an unbounded direction.
      if (pp.ItersSinceFactor > 0 || f.UpdatesSinceFactor > 0) {
        w.FactorWord = 7;
        continue;
      }
      if (pp.Phase == 2) {
        w.Status = 5;
      } else {
        // Phase one cannot run away; its reduced costs are not to be trusted.
        w.Status = -1004;
      }
      break;
    }
    if (pivot < w.PivotTol) {
      if (f.UpdatesSinceFactor > 0) {
        w.FactorWord = 6;
        if (w.MarkowitzTol < 0.5) w.MarkowitzTol = 0.5;
        continue;
      }
      if (pivot < 1e-11) {
        // A fresh factor and still a tiny pivot: try another candidate.
        w.VarStatus[q] -= 6;
        ++w.RejectCount;
        if (w.RejectCount > 50) {
          w.Status = -1004;
          break;
        }
        continue;
      }
    }
    restore_rejected(w);
    // Basis change at position r.
    const int p = f.Header[r];
    const double alphaSigned = static_cast<double>(bank.PivotCol.Count < 0 ? bank.PivotCol.Value[r] : [&] {
      for (int k = 0; k < bank.PivotCol.Count; ++k)
        if (bank.PivotCol.Index[k] == r) return bank.PivotCol.Value[k];
      return Real(0);
    }());
    const double alphaRq = down ? -alphaSigned : alphaSigned;
    const double rowPivot = update_weights<Real>(w, pp, r, q, alphaRq, work);
    w.MaxVal = rowPivot;
    if (std::fabs(rowPivot - alphaRq) / (1 + std::fabs(alphaRq)) > w.BigTol && f.UpdatesSinceFactor > 0) {
      // Column and row disagree on the pivot: the factor has lost accuracy.
      ++w.TroubleCount;
      updbas_lower_update_limit(w);
      if (w.MarkowitzTol < 0.5) w.MarkowitzTol = 0.5;
      w.FactorWord = 6;
      continue;
    }
    if (pp.Phase == 2) update_reduced_costs<Real>(w, pp, q, p, alphaRq);
    move_basics<Real>(w, theta);
    const Real enterValue = pp.NbValue[q] + (down ? Real(-theta) : Real(theta));
    if (theta < w.FeasTol) ++w.DegenCount;
    pp.NbValue[p] = Real(target);
    int leaveStatus = target == w.Lower[p] ? -1 : -2;
    if (w.Upper[p] - w.Lower[p] < w.ZeroTol && w.Lower[p] > -w.InfBound) leaveStatus = -4;
    w.VarStatus[p] = leaveStatus;
    w.VarStatus[q] = r;
    f.Header[r] = q;
    bank.BasicValue[r] = enterValue;
    w.LeaveVar = p;
    w.PivotByCol = alphaRq;
    w.LeaveRow = r;
    w.FactorWord = 0;
    w.Iters += 1;
    w.TotalIters += 1;
    ++pp.ItersSinceFactor;
    int u;
    do u = updbas_update_factor<Real>(w, work);
    while (u == 1);
    if (u > 1 && u != 10014) {
      result = u;
      break;
    }
    if (u == 10014 || w.FactorWord != 0) fresh = true;
    w.FactorWord = 0;
    dualsKept = pp.Phase == 2 && !fresh;
    if (w.Status != 1) break;
    // Phase one re-evaluates its costs from values it can trust.
    if (pp.Phase == 1) {
      int infeasible = 0;
      for (int i = 0; i < m; ++i) {
        const int j = f.Header[i];
        const double x = static_cast<double>(bank.BasicValue[i]);
        infeasible += x < w.Lower[j] - w.FeasTol || x > w.Upper[j] + w.FeasTol;
      }
      if (infeasible == 0) fresh = true;
    }
    // Stall watch: long runs of degenerate steps hand the problem to the dual.
    if (theta >= w.FeasTol) {
      stallTurns = 0;
      stallIters = w.Iters;
    } else if (++stallTurns > 50 + m / 10 && pp.Phase == 2 && !pp.Perturbed) {
      perturb_degenerate<Real>(w, pp);
      dualsKept = false;
    } else if (stallTurns > std::max(1000, 2 * nm) && stallIters >= 0) {
      w.Status = -1004;
      break;
    }
    updbas_refactor_due(f.UpdatesSinceFactor, f.UpdateLimit, f.LNnz, f.UNnz, m, f.SpikeNnzSum, f.UpdateNnz, w.RowsPow,
                        w, work);
  }
  restore_rejected(w);
  if (w.ParkedCount > 0) {
    for (int j = 0; j < nm; ++j)
      if (w.VarStatus[j] == -6) w.VarStatus[j] = -3;
    w.ParkedCount = 0;
  }
  store_superbasics<Real>(w, pp);
  if (w.Status == 3) {
    // The infeasibility proof the solution getters read is one row of the inverse. With
    // a single infeasible basic variable left, phase one's optimality makes its row that
    // proof; otherwise the dual confirms the verdict with its own, unless the two drivers
    // have already passed the model back and forth.
    int last = -1, count = 0;
    for (int i = 0; i < m; ++i) {
      const int j = f.Header[i];
      const double x = static_cast<double>(bank.BasicValue[i]);
      if (x < w.Lower[j] - w.FeasTol || x > w.Upper[j] + w.FeasTol) {
        if (pp.Focus < 0 || j == pp.Focus) last = i;
        ++count;
      }
    }
    const bool proof = last >= 0 && (count == 1 || pp.Focus >= 0);
    w.LeaveRow = proof ? last : -1;
    if (!proof && w.PrimDualSwitch < 2) w.Status = -1004;
  }
  if (w.Status == -1004) ++w.PrimDualSwitch;
  if (w.Status == 2) w.ObjValue = objective<Real>(w, pp);
  // An unbounded run keeps the entering variable whose ray it found.
  if (w.Status != 5) w.EnterVar = -1;
  // The primal side's form of the results, which the solution getters read: basic
  // values measured from a finite lower bound, and reduced costs signed so that a
  // negative one is attractive (negated at an upper bound). An infeasible run keeps
  // absolute values: its proof row is read as the dual side leaves it.
  Real* d = bank.RedCost;
  for (int j = 0; j < nm; ++j)
    if (w.VarStatus[j] == -2 || w.VarStatus[j] == -5) d[j] = -d[j];
  w.PricingScheme = 0;
  if (w.Status != 3) {
    w.Side = 0;
    for (int i = 0; i < m; ++i) {
      const double l = w.Lower[f.Header[i]];
      if (l > -w.InfBound) bank.BasicValue[i] -= Real(l);
    }
  }
  return result;
}

int sopt_dispatch_primal(SolverModel* model, WorkTimer* timer) {
  return model->Simplex->Precision == 1 ? primal_simplex<Quad>(model, timer) : primal_simplex<double>(model, timer);
}

#define PUTILITY_INSTANTIATE(R)                                             \
  template int primal_simplex<R>(SolverModel*, WorkTimer*);
PUTILITY_INSTANTIATE(double)
PUTILITY_INSTANTIATE(Quad)
#undef PUTILITY_INSTANTIATE
