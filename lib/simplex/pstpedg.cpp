// Steepest-edge and devex pricing of the primal simplex.
//
// The kept candidate list holds, besides free and superbasic variables, every attractive
// variable whose score d_j^2 / w_j lies above LevelTable[Level], where Level is the
// power-of-two class of the best score seen when the list was built or its class last
// rose; entries that have fallen out since are skipped by the pick. A pick scans only
// that list; the reduced-cost update after each pivot adds the variables that climb
// into the class, or raises the class and keeps only the entries still in it.
//
// The weight update runs after the driver has made the basis change in the work area's
// bookkeeping (EnterVar q basic at LeaveRow r, Header[r] = q, LeaveVar p nonbasic, q's
// column out of the row-wise copy and p's column in) but before the factor is updated:
// every solve here is a solve with the old basis, which is what the formulas need.
#include "simplex/pstpedg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/param.h"
#include "simplex/fbtran.h"
#include "simplex/putility.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"

namespace {

constexpr int kParExactNorm = param_row("QUOR_PAR_EXACTNORM");

// LevelTable[kTopLevel] is the largest finite threshold; the entry after it is infinity.
constexpr int kTopLevel = 58;
// Steepest-edge weights below this restart the reference framework.
constexpr double kWeightFloor = 1e-10;
// Pivot-row entries at or below this do not move a steepest-edge weight.
constexpr double kRowEntryTol = 1e-12;
// Dual steepest-edge weights kept for a later dual run never fall below this.
constexpr double kDualWeightFloor = 1e-8;

template <class Real>
PrimalPricing<Real>& pricing(SimplexWork& w) {
  return *w.primal_pricing<Real>();
}

// The attractiveness tolerance of the current phase.
template <class Real>
double price_tol(const SimplexWork& w, const PrimalPricing<Real>& pp) {
  return w.InfeasCount > 0 ? pp.PhaseOneTol * pp.InfeasWeight : w.OptTol;
}

// At a bound (-1, -2) with a reduced cost that improves; free and superbasic (-3) are
// handled by the callers, since they are always attractive.
inline bool bound_attractive(int st, double d, double tol) { return (st == -1 && d < -tol) || (st == -2 && d > tol); }

// Index of the highest threshold below s (s above LevelTable[0] = 0).
inline int level_below(const double* table, double s) {
  int k = kTopLevel;
  while (k > 0 && !(table[k] < s)) --k;
  return k;
}

inline double score(double d, double weight) { return d * d / weight; }

// Calls f(index, value) for each stored entry of v; a dense v (Count < 0) is read over
// its first len values, zeros skipped.
template <class Real, class F>
void for_each_entry(const SparseVector<Real>& v, int len, F&& f) {
  if (v.Count < 0) {
    for (int i = 0; i < len; ++i)
      if (v.Value[i] != Real(0)) f(i, v.Value[i]);
  } else {
    for (int k = 0; k < v.Count; ++k) f(v.Index[k], v.Value[k]);
  }
}

inline bool is_list_status(int st) { return st == -1 || st == -2 || st == -3; }

// Appends j to the kept list, or restarts the list one class higher when its score
// passes the next threshold.
template <class Real>
void list_offer(PrimalPricing<Real>& pp, int j, double s) {
  if (s > pp.LevelTable[pp.Level + 1]) {
    pp.Level = level_below(pp.LevelTable, s);
    pp.ListLen = 0;
  }
  pp.CandidateList[pp.ListLen++] = j;
}

// After a rise of Level: keeps the entries still in the class (free ones always).
template <class Real>
void list_filter(SimplexWork& w, PrimalPricing<Real>& pp, double tol) {
  const Real* d = w.bank<Real>().RedCost;
  const double floor = pp.LevelTable[pp.Level];
  int c = 0;
  for (int k = 0; k < pp.ListLen; ++k) {
    const int j = pp.CandidateList[k];
    const int st = w.VarStatus[j];
    const double dj = static_cast<double>(d[j]);
    if (st == -3 || (bound_attractive(st, dj, tol) && score(dj, pp.RefWeights[j]) > floor)) pp.CandidateList[c++] = j;
  }
  pp.ListLen = c;
}

// Scatters a solve's result (by row) into the dense area y (m values, zero before) and
// returns the count of rows written; clear_rows undoes it.
template <class Real>
int scatter_rows(const SparseVector<Real>& v, int m, Real* y) {
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i) y[i] = v.Value[i];
    return m;
  }
  for (int k = 0; k < v.Count; ++k) y[v.Index[k]] = v.Value[k];
  return v.Count;
}
template <class Real>
void clear_rows(const SparseVector<Real>& v, int m, Real* y) {
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i) y[i] = Real(0);
    return;
  }
  for (int k = 0; k < v.Count; ++k) y[v.Index[k]] = Real(0);
}

// Keeps the entries of v above tol as a sparse list.
template <class Real>
void compact_sparse(SparseVector<Real>& v, int m, double tol) {
  const Real t = Real(tol);
  int c = 0;
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i)
      if (real_abs(v.Value[i]) > t) {
        v.Index[c] = i;
        v.Value[c++] = v.Value[i];
      }
  } else {
    for (int k = 0; k < v.Count; ++k)
      if (real_abs(v.Value[k]) > t) {
        v.Index[c] = v.Index[k];
        v.Value[c++] = v.Value[k];
      }
  }
  v.Count = c;
}

// Nonbasic variables weight 1 and in the framework, basic ones weight 0 and out of it.
template <class Real>
void reset_framework(SimplexWork& w, PrimalPricing<Real>& pp) {
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j) {
    const bool nonbasic = w.VarStatus[j] < 0;
    pp.RefWeights[j] = nonbasic ? 1.0 : 0.0;
    w.NonbasicFlag[j] = nonbasic ? 1 : 0;
  }
}

// The dual steepest-edge weights kept for a later dual run, after the basis change
// (rho = e_r' B^-1 sparse in rho, destroyed; tau = B^-1 rho goes to out).
template <class Real>
void update_dual_weights(SimplexWork& w, PrimalPricing<Real>& pp, SparseVector<Real>& rho, SparseVector<Real>& out,
                         double* work) {
  const int m = w.Rows, r = w.LeaveRow, n = w.Cols;
  Real norm = 0;
  for (int k = 0; k < rho.Count; ++k) norm += rho.Value[k] * rho.Value[k];
  w.RhoNorm2 = static_cast<double>(norm);
  double* dw = pp.DualWeights;
  const double a = w.PivotByCol;
  if (w.RhoNorm2 == 0) {
    dw[r] = kDualWeightFloor;
    return;
  }
  fbtran_ftran(*w.factor<Real>(), rho, out, 0, work);
  Real* tau = w.bank<Real>().DenseWork + n;  // positions of the old basis
  scatter_rows(out, m, tau);
  const SparseVector<Real>& col = w.bank<Real>().PivotCol;
  const Real sign = w.EnterDown == 1 ? Real(-1) : Real(1);
  const Real b = norm, ar = Real(a);
  int touched = 0;
  for_each_entry(col, m, [&](int i, Real v) {
    if (i == r) return;
    ++touched;
    const Real f = sign * v / ar;
    const double nw = static_cast<double>(Real(dw[i]) + b * f * f - 2 * f * tau[i]);
    dw[i] = std::max(kDualWeightFloor, nw);
  });
  dw[r] = std::max(kDualWeightFloor, static_cast<double>(b / (ar * ar)));
  clear_rows(out, m, tau);
  if (work) *work += w.WorkFactor * (3.0 * touched + (out.Count < 0 ? 1.5 * m : 2.0 * out.Count));
}

}  // namespace

template <class Real>
void pstpedg_update_duals(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  const int m = w.Rows;
  Real* y = pp.Multipliers;
  WorkBank<Real>& bank = w.bank<Real>();
  if (pp.MultState == 2) {
    // The change arrives transformed already: y += change.
    const SparseVector<Real>& dy = bank.RhoRow;
    const Real tol = Real(w.ZeroTol);
    if (dy.Count < 0) {
      for (int i = 0; i < m; ++i)
        if (real_abs(dy.Value[i]) > tol) y[i] += dy.Value[i];
    } else {
      for (int k = 0; k < dy.Count; ++k) y[dy.Index[k]] += dy.Value[k];
    }
    if (work) *work += w.WorkFactor * (dy.Count < 0 ? 2.0 * m : 2.0 * dy.Count);
    pp.MultState = 1;
    return;
  }
  // y'B = c_B with the phase's costs: the true costs unless this is pure phase one,
  // plus the phase-one cost of each infeasible position.
  BasisFactor<Real>& f = *w.factor<Real>();
  const bool trueCosts = w.InfeasCount == 0 || pp.Composite != 0;
  SparseVector<Real>& cb = bank.WorkVecA;
  int c = 0;
  for (int k = 0; k < m; ++k) {
    const int j = f.Header[k];
    double cost = trueCosts ? w.Obj[j] : 0.0;
    const char code = w.BasicBoundCode[k];
    if (code == 'B')
      cost -= pp.InfeasWeight;
    else if (code == 'A' || code == 'C')
      cost += pp.InfeasWeight;
    if (cost == 0) continue;
    cb.Index[c] = k;
    cb.Value[c++] = Real(cost);
  }
  cb.Count = c;
  SparseVector<Real>& out = bank.WorkVecB;
  fbtran_btran(f, cb, out, work);
  for (int i = 0; i < m; ++i) y[i] = Real(0);
  scatter_rows(out, m, y);
  if (work) *work += w.WorkFactor * 2.0 * m;
  pp.DualUpdate = 0;
  pp.MultState = 1;
}

template <class Real>
void pstpedg_full_pricing(SimplexWork& w, int objFlag, double tol, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  const int n = w.Cols, nm = n + w.Rows;
  const Real* y = pp.Multipliers;
  Real* d = w.bank<Real>().RedCost;
  int count = 0;
  double sum = 0, top = 0;
  std::int64_t touched = 0;
  for (int j = 0; j < nm; ++j) {
    const int st = w.VarStatus[j];
    if (!is_list_status(st)) {
      d[j] = Real(0);
      continue;
    }
    Real v = objFlag && j < n ? Real(w.Obj[j]) : Real(0);
    v -= simplex_column_dot(w, j, y);
    touched += j < n ? w.ColLen[j] : 1;
    d[j] = v;
    const double dv = static_cast<double>(v);
    if (st == -3 || bound_attractive(st, dv, tol)) {
      ++count;
      sum += std::fabs(dv);
      top = std::max(top, std::fabs(dv));
    }
  }
  w.ArtBoundCount = count;
  w.DualInfeas = sum;
  w.DualInfeasMax = top;
  if (work) *work += w.WorkFactor * (2.0 * static_cast<double>(touched) + 3.0 * nm);
}

template <class Real>
void pstpedg_pick_from_list(SimplexWork& w) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  const Real* d = w.bank<Real>().RedCost;
  const double tol = price_tol(w, pp);
  pp.ChosenVar = -1;
  double bestNum = 0, bestDen = 1;
  for (int k = 0; k < pp.ListLen; ++k) {
    const int j = pp.CandidateList[k];
    const int st = w.VarStatus[j];
    if (st == -3) {
      pp.ChosenVar = j;
      return;
    }
    const double dj = static_cast<double>(d[j]);
    if (!bound_attractive(st, dj, tol)) continue;
    // Largest d^2 / w without a division; a zero weight beats every finite score.
    const double num = dj * dj, den = pp.RefWeights[j];
    if (pp.ChosenVar < 0 || num * bestDen > bestNum * den) {
      pp.ChosenVar = j;
      bestNum = num;
      bestDen = den;
    }
  }
}

template <class Real>
void pstpedg_rebuild_list(SimplexWork& w) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  const Real* d = w.bank<Real>().RedCost;
  const double tol = price_tol(w, pp);
  const int nm = w.Cols + w.Rows;
  pp.Level = 0;
  pp.ListLen = 0;
  bool freeSeen = false;
  for (int j = 0; j < nm; ++j) {
    const int st = w.VarStatus[j];
    if (st == -3) {
      // Free and superbasic variables come first at any score: the list restarts at
      // the top class once, later ones join it.
      if (!freeSeen && pp.Level < kTopLevel) {
        pp.Level = kTopLevel;
        pp.ListLen = 0;
      }
      freeSeen = true;
      pp.CandidateList[pp.ListLen++] = j;
      continue;
    }
    const double dj = static_cast<double>(d[j]);
    if (!bound_attractive(st, dj, tol)) continue;
    const double s = score(dj, pp.RefWeights[j]);
    if (!(s > pp.LevelTable[pp.Level])) continue;
    list_offer(pp, j, s);
  }
  pp.DualUpdate = 1;
  pstpedg_pick_from_list<Real>(w);
}

template <class Real>
void pstpedg_choose_entering(SimplexWork& w) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  if (pp.ListLen > 0 && pp.DualUpdate == 1) {
    pstpedg_pick_from_list<Real>(w);
    if (pp.ChosenVar >= 0) return;
    // Every kept entry went stale: look at all variables again before giving up.
  }
  pstpedg_rebuild_list<Real>(w);
}

template <class Real>
void pstpedg_update_reduced_costs(SimplexWork& w, double step) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  WorkBank<Real>& bank = w.bank<Real>();
  const SparseVector<Real>& row = bank.PivotRow;
  Real* d = bank.RedCost;
  const int nm = w.Cols + w.Rows;
  const double tol = price_tol(w, pp);
  const Real s = Real(step), zt = Real(w.ZeroTol);
  // The kept entries are marked for the time of the update, so that none is listed twice.
  int* listed = w.SuperMark;
  for (int k = 0; k < pp.ListLen; ++k) listed[pp.CandidateList[k]] = 1;
  const double floor = pp.LevelTable[pp.Level];
  double top = 0;
  for_each_entry(row, nm, [&](int j, Real a) {
    if (!(real_abs(a) > zt)) return;
    d[j] -= s * a;
    const int st = w.VarStatus[j];
    if (st >= 0) {
      // A basic variable's reduced cost is zero: what is left measures the error.
      w.DualResidual = std::max(w.DualResidual, static_cast<double>(real_abs(d[j])));
      d[j] = Real(0);
      return;
    }
    const double dj = static_cast<double>(d[j]);
    if (!bound_attractive(st, dj, tol)) return;  // free ones were listed by the rebuild
    const double sc = score(dj, pp.RefWeights[j]);
    if (!(sc > floor)) return;
    top = std::max(top, sc);
    if (listed[j]) return;
    listed[j] = 1;
    pp.CandidateList[pp.ListLen++] = j;
  });
  for (int k = 0; k < pp.ListLen; ++k) listed[pp.CandidateList[k]] = 0;
  if (top > pp.LevelTable[pp.Level + 1]) {
    pp.Level = level_below(pp.LevelTable, top);
    list_filter(w, pp, tol);
  }
}

template <class Real>
void pstpedg_pivot_row_nonbasic(SimplexWork& w, const SparseVector<Real>& rho, SparseVector<Real>& out, double* work) {
  const int m = w.Rows, n = w.Cols;
  const int k = rho.Count < 0 ? m : rho.Count;
  const NonbasicRowMatrix* rm = w.RowMat;
  if (rowmat_is_valid(rm)) {
    std::int64_t L = 0;
    if (rho.Count < 0) {
      for (int i = 0; i < m; ++i)
        if (rho.Value[i] != Real(0)) L += rowmat_row_length(rm, i);
    } else if (rho.Count > 0) {
      L = rowmat_sum_row_lengths(rm, rho.Count, rho.Index);
    }
    const int sf = w.factor<Real>() ? w.factor<Real>()->SparseFactor : 0;
    const int dense = rho.Count < 0 || static_cast<double>(k) * sf >= m ? 1 : 0;
    int structural = 0;
    rowmat_pivot_row(rm, w, dense, L, 0, rho, out, &structural, w.ZeroTol, work);
    return;
  }
  // Without a current copy: the full row-wise matrix, nonbasic structurals only.
  Real* acc = w.bank<Real>().DenseWork;
  const Real zt = Real(w.ZeroTol);
  double ops = 0;
  for_each_entry(rho, m, [&](int i, Real v) {
    for (std::int64_t e = w.RowStart[i], end = e + w.RowLen[i]; e < end; ++e) acc[w.RowColIndex[e]] += v * Real(w.RowValue[e]);
    ops += 2.0 * w.RowLen[i] + 2.0;
  });
  int c = 0;
  for (int j = 0; j < n; ++j) {
    const Real a = acc[j];
    if (a == Real(0)) continue;
    acc[j] = Real(0);
    if (w.VarStatus[j] < 0 && real_abs(a) > zt) {
      out.Index[c] = j;
      out.Value[c++] = a;
    }
  }
  for_each_entry(rho, m, [&](int i, Real v) {
    out.Index[c] = n + i;
    out.Value[c++] = v;
  });
  out.Count = c;
  ops += 2.0 * n;
  if (work) *work += w.WorkFactor * ops;
}

template <class Real>
void pstpedg_pivot_row(SimplexWork& w, int fromScratch, double* work) {
  WorkBank<Real>& bank = w.bank<Real>();
  const SparseVector<Real>& rho = bank.RhoRow;
  SparseVector<Real>& out = bank.PivotRow;
  const int m = w.Rows, n = w.Cols, nm = n + m;
  Real* x = out.Value;
  double ops = 0;
  if (fromScratch || out.Count == 0) {
    for (int j = 0; j < nm; ++j) x[j] = Real(0);
    ops += nm;
  } else if (out.Count > 0) {
    // Adding to a sparse row: spread it out first.
    Real* tmp = bank.DenseWork;
    for (int k = 0; k < out.Count; ++k) tmp[out.Index[k]] += x[k];
    for (int j = 0; j < nm; ++j) {
      x[j] = tmp[j];
      tmp[j] = Real(0);
    }
    ops += 2.0 * nm + out.Count;
  }
  out.Count = -1;
  const int k = rho.Count < 0 ? m : rho.Count;
  if (static_cast<double>(n) * m > 3.0 * static_cast<double>(w.Nonzeros) * k) {
    // Row-wise: the rows that rho names.
    for_each_entry(rho, m, [&](int i, Real v) {
      x[n + i] += v;
      for (std::int64_t e = w.RowStart[i], end = e + w.RowLen[i]; e < end; ++e) x[w.RowColIndex[e]] += v * Real(w.RowValue[e]);
      ops += 2.0 * w.RowLen[i] + 3.0;
    });
  } else {
    // Column-wise: rho spread over the rows, one product per column.
    Real* y = bank.DenseWork + n;
    scatter_rows(rho, m, y);
    for (int j = 0; j < n; ++j) x[j] += simplex_column_dot(w, j, y);
    for (int i = 0; i < m; ++i) x[n + i] += y[i];
    clear_rows(rho, m, y);
    ops += 2.0 * static_cast<double>(w.Nonzeros) + n + 3.0 * m;
  }
  const Real zt = Real(w.ZeroTol);
  for (int j = 0; j < nm; ++j)
    if (!(real_abs(x[j]) > zt)) x[j] = Real(0);
  ops += nm;
  if (work) *work += w.WorkFactor * ops;
}

template <class Real>
int pstpedg_update_weights(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int m = w.Rows, n = w.Cols, nm = n + m;
  const int r = w.LeaveRow, q = w.EnterVar, p = w.LeaveVar;
  if (r < 0 || q < 0 || p < 0) return 0;
  double* wt = pp.RefWeights;
  const double ar = w.PivotByCol;

  // 1. rho_r = e_r' B^-1 (the row spike stays for the factor update), kept sparse.
  SparseVector<Real>& unit = bank.WorkVecA;
  SparseVector<Real>& rho = bank.WorkVecB;
  unit.Count = 1;
  unit.Index[0] = r;
  unit.Value[0] = Real(1);
  fbtran_btran_to_factor(f, unit, rho, work);
  compact_sparse(rho, m, w.ZeroTol);

  // The pivot row: over the nonbasic variables from the row-wise copy, or over all of
  // them from the full matrix in piecewise-linear runs and without a current copy.
  SparseVector<Real>& row = bank.PivotRow;
  Real* y = bank.DenseWork + n;  // dense scratch by row, zero between uses
  const bool fullRow = w.Pwl != nullptr || !rowmat_is_valid(w.RowMat);
  if (fullRow) {
    sparse_vector_swap(bank.RhoRow, rho);
    pstpedg_pivot_row<Real>(w, 1, work);
    sparse_vector_swap(bank.RhoRow, rho);
    w.MaxVal = static_cast<double>(row.Value[q]);
  } else {
    pstpedg_pivot_row_nonbasic<Real>(w, rho, row, work);
    // q left the copy when it entered: its entry comes from its column.
    scatter_rows(rho, m, y);
    w.MaxVal = static_cast<double>(simplex_column_dot(w, q, y));
    clear_rows(rho, m, y);
  }
  const int rowLen = row.Count < 0 ? nm : row.Count;
  double ops = rowLen;

  // 2. Dual steepest-edge weights for a later dual run.
  const int exactNorm = w.Env ? param_int<kParExactNorm>(w.Env) : w.ExactNorm;
  if (pp.DualWeights && exactNorm == 1) update_dual_weights<Real>(w, pp, rho, unit, work);

  if (ar == 0) {
    // No pivot to scale by: start the framework afresh rather than divide by zero.
    reset_framework(w, pp);
    if (work) *work += w.WorkFactor * (ops + nm);
    return 0;
  }
  const SparseVector<Real>& col = bank.PivotCol;
  const Real sign = w.EnterDown == 1 ? Real(-1) : Real(1);
  const Real arR = Real(ar);
  const int colLen = col.Count < 0 ? m : col.Count;
  ops += colLen;

  if (w.PricingScheme == 2) {
    // 3. Devex: the reference weight h of q from its column, spread along the row.
    Real h = wt[p] > 0 ? Real(1) + arR * arR : Real(1);
    const Real zt = Real(w.ZeroTol);
    for_each_entry(col, m, [&](int i, Real v) {
      if (i == r || !(real_abs(v) > zt)) return;
      if (wt[f.Header[i]] > 0) h += v * v;
    });
    const double hd = static_cast<double>(h);
    const double g = static_cast<double>(h / (arR * arR));
    const double wq = wt[q];
    if (wq > 0 && hd > 0) {
      w.DevexRatioSum += std::max(hd / wq, wq / hd);
      ++w.DevexCount;
    }
    wt[p] = std::max(g, 1.0);
    for_each_entry(row, nm, [&](int j, Real a) {
      if (j == p || w.VarStatus[j] >= 0 || !(real_abs(a) > zt)) return;
      const double ad = static_cast<double>(a);
      wt[j] = std::max(wt[j], ad * ad * g + 1.0);
    });
    wt[q] = 1.0;
    if (work) *work += w.WorkFactor * ops;
    return 0;
  }

  // 4. Steepest edge over the reference framework. m_q is q's weight in the old basis;
  // v its column restricted to the framework's positions, the pivot position included.
  const char* flag = w.NonbasicFlag;
  Real mq = flag[q] ? Real(1) : Real(0);
  SparseVector<Real>& v = bank.WorkVecA;
  int vc = 0;
  if (flag[p]) {
    mq += arR * arR;
    v.Index[vc] = r;
    v.Value[vc++] = arR;
  }
  for_each_entry(col, m, [&](int i, Real a) {
    if (i == r || !flag[f.Header[i]]) return;
    const Real t = sign * a;
    mq += t * t;
    v.Index[vc] = i;
    v.Value[vc++] = t;
  });
  const int sf = f.SparseFactor;
  if (static_cast<double>(vc) * sf >= m && vc > 0) {
    // Dense form: spread through the result buffer, then back.
    Real* dv = bank.WorkVecB.Value;
    for (int i = 0; i < m; ++i) dv[i] = Real(0);
    for (int k = 0; k < vc; ++k) dv[v.Index[k]] = v.Value[k];
    for (int i = 0; i < m; ++i) v.Value[i] = dv[i];
    v.Count = -1;
    ops += 1.5 * m;
  } else {
    v.Count = vc;
    ops += 3.0 * vc;
  }
  SparseVector<Real>& tau = bank.WorkVecB;
  if (vc > 0) {
    fbtran_btran(f, v, tau, work);
  } else {
    tau.Count = 0;
  }
  scatter_rows(tau, m, y);
  bool reset = false;
  double dots = 0;
  for_each_entry(row, nm, [&](int j, Real a) {
    if (reset || j == p || w.VarStatus[j] >= 0 || !(real_abs(a) > Real(kRowEntryTol))) return;
    const Real ratio = a / arR;
    const Real atau = simplex_column_dot(w, j, y);
    dots += j < n ? w.ColLen[j] : 1;
    const double nw = wt[j] + static_cast<double>(ratio * (ratio * mq - 2 * atau));
    wt[j] = nw;
    if (nw < kWeightFloor) reset = true;
  });
  clear_rows(tau, m, y);
  ops += 2.0 * dots;
  if (reset) {
    reset_framework(w, pp);
    ops += nm;
  } else {
    wt[q] = flag[q] ? 1.0 : 0.0;
    wt[p] = static_cast<double>(mq / (arR * arR));
  }
  if (work) *work += w.WorkFactor * ops;
  return 0;
}

// Recomputed after a factorization (its renumbering leaves the entering column's
// positions behind), at the perturbation iteration and when asked; else updated.
template <class Real>
int pstpedg_update_primal(SimplexWork& w, double* work) {
  const PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  const bool perturbNow = w.PerturbState == 0 && w.PerturbIter >= 0 && w.Iters + w.PriorIters == w.PerturbIter;
  if (w.FactorWord != 0 || pp.ItersSinceFactor == 0 || perturbNow) return putility_recompute_primal<Real>(w, 1, work);
  return putility_update_primal<Real>(w, 1, work);
}

#define PSTPEDG_INSTANTIATE(R)                                                                                \
  template void pstpedg_update_duals<R>(SimplexWork&, double*);                                               \
  template void pstpedg_full_pricing<R>(SimplexWork&, int, double, double*);                                  \
  template void pstpedg_choose_entering<R>(SimplexWork&);                                                     \
  template void pstpedg_rebuild_list<R>(SimplexWork&);                                                        \
  template void pstpedg_pick_from_list<R>(SimplexWork&);                                                      \
  template int pstpedg_update_weights<R>(SimplexWork&, double*);                                              \
  template void pstpedg_update_reduced_costs<R>(SimplexWork&, double);                                        \
  template void pstpedg_pivot_row_nonbasic<R>(SimplexWork&, const SparseVector<R>&, SparseVector<R>&, double*); \
  template void pstpedg_pivot_row<R>(SimplexWork&, int, double*);                                             \
  template int pstpedg_update_primal<R>(SimplexWork&, double*);
PSTPEDG_INSTANTIATE(double)
PSTPEDG_INSTANTIATE(Quad)
#undef PSTPEDG_INSTANTIATE
