// Simplex self-checks for diagnosis. Each check recomputes, from the basis factor and the
// model data held by the work area, a quantity the drivers keep incrementally, and
// writes a warning where the two differ. The checks keep their own scratch (never the
// drivers' work vectors) and change nothing but what their contract names.
//
// Conventions read here: the logical of row i has the unit column e_i and reduced cost
// -y_i; on the dual side a reduced cost at the upper bound is stored negated and basic
// values are the variables' values; on the primal side basic values are distances from
// a finite lower bound, and reduced costs are true ones only under steepest edge or
// devex (partial pricing stores them negated at the upper bound).
#include "lp/soptdebug.h"

#include <cmath>
#include <cstdio>

#include "simplex/lpterms.h"
#include "simplex/pwsopt.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "simplex/fbtran.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"

namespace {

constexpr char kNoMemory[] = "Out of memory in simplex debug code\n";

// Tolerances of the checks.
constexpr double kRdcUpdTol = 0.001;     // ckrdcupd: absolute and relative difference
constexpr double kUnitTol = 1e-4;        // beqlu: entry of B^-1 B off the unit vector
constexpr double kResidualShare = 1000;  // cksol: residual in FeasTol units
constexpr double kBigRhs = 1e15;         // cksol: rows with larger right-hand sides are not judged
constexpr double kRdcTol = 0.01;         // dckrdc: relative difference of reduced costs
constexpr double kSignTol = 1e-4;        // dckrdc, pwdcheck: reduced cost of the wrong sign
constexpr double kDualTol = 1e-6;        // ckdualeud: relative difference of multipliers
constexpr double kRhsTol = 0.001;        // dckrhs: relative difference of basic values

bool all_logical(const SimplexWork& w) {
  return w.Precision == 1 ? (w.FactorQ && w.FactorQ->SlackBasis == 1) : (w.Factor && w.Factor->SlackBasis == 1);
}

int basic_var(const SimplexWork& w, int p) {
  if (all_logical(w)) return w.Cols + p;
  return sopt_basis_header(&w)[p];
}

// Dense solves with the basis through scratch of the check's own.
template <class Real>
class Solver {
 public:
  explicit Solver(SimplexWork& w) : w_(w) {}
  [[nodiscard]] bool ok() {
    const std::size_t m = static_cast<std::size_t>(w_.Rows) + 1;
    return inIdx_.alloc_zeroed(w_.Env, m) && inVal_.alloc_zeroed(w_.Env, m) && outIdx_.alloc_zeroed(w_.Env, m) &&
           outVal_.alloc_zeroed(w_.Env, m);
  }
  // x := B^-1 b (b by row, x by position), or B^-T (transpose: b by position, x by row).
  void solve(const Real* b, Real* x, bool transpose) {
    const int m = w_.Rows;
    if (all_logical(w_)) {
      for (int i = 0; i < m; ++i) x[i] = b[i];
      return;
    }
    SparseVector<Real> in{-1, inIdx_.data(), inVal_.data()};
    SparseVector<Real> out{0, outIdx_.data(), outVal_.data()};
    for (int i = 0; i < m; ++i) {
      in.Value[i] = b[i];
      out.Value[i] = Real(0);
    }
    double work = 0;
    if (transpose)
      fbtran_btran(*w_.factor<Real>(), in, out, &work);
    else
      fbtran_ftran(*w_.factor<Real>(), in, out, 0, &work);
    if (out.Count < 0) {
      for (int i = 0; i < m; ++i) x[i] = out.Value[i];
    } else {
      for (int i = 0; i < m; ++i) x[i] = Real(0);
      for (int t = 0; t < out.Count; ++t) x[out.Index[t]] = out.Value[t];
    }
  }

 private:
  SimplexWork& w_;
  EnvBuffer<int> inIdx_, outIdx_;
  EnvBuffer<Real> inVal_, outVal_;
};

// a_j' y for a structural or logical j, y by row.
template <class Real>
Real column_dot(const SimplexWork& w, int j, const Real* y) {
  if (j >= w.Cols) return y[j - w.Cols];
  Real s(0);
  const std::int64_t e = w.ColStart[j] + w.ColLen[j];
  for (std::int64_t q = w.ColStart[j]; q < e; ++q) s += Real(w.ColValue[q]) * y[w.RowIndex[q]];
  return s;
}

// Cost of j as the driver prices it (with the dual side's cost shift).
template <class Real>
Real cost_of(SimplexWork& w, int j) {
  Real c(w.Obj[j]);
  if (w.Side == 1)
    if (DualPricing<Real>* dp = w.dual_pricing<Real>(); dp && dp->CostShift) c += dp->CostShift[j];
  return c;
}

// y = B^-T c_B into y (by row).
template <class Real>
void fresh_multipliers(SimplexWork& w, Solver<Real>& s, Real* cb, Real* y) {
  for (int p = 0; p < w.Rows; ++p) cb[p] = cost_of<Real>(w, basic_var(w, p));
  s.solve(cb, y, true);
}

// The kept reduced cost of nonbasic j in true form (c_j - a_j'y).
template <class Real>
Real kept_redcost(SimplexWork& w, int j) {
  const Real d = w.bank<Real>().RedCost[j];
  const int s = w.VarStatus[j];
  const bool atUpper = s == -2 || s == -5;
  const bool trueCosts = w.Side != 1 && w.PricingScheme > 0;
  return atUpper && !trueCosts ? -d : d;
}

// Value of variable j (basic values made absolute on the primal side).
template <class Real>
Real value_of(SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  if (s >= 0) {
    Real v = w.bank<Real>().BasicValue[s];
    if (w.Side != 1 && w.Lower[j] > -w.InfBound) v += Real(w.Lower[j]);
    return v;
  }
  if (s == -1 || s == -4) return Real(w.Lower[j]);
  if (s == -2 || s == -5) return Real(w.Upper[j]);
  for (int k = 0; k < w.SuperCount; ++k)
    if (w.SuperIndex[k] == j) return Real(w.SuperValue[k]);
  return Real(0);
}

template <class Real>
void ckrdcupd_t(SimplexWork& w) {
  PrimalPricing<Real>* pp = w.primal_pricing<Real>();
  if (!pp || !pp->Multipliers) return;
  const Real* y = pp->Multipliers;
  Real* rc = w.bank<Real>().RedCost;
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    double fresh = 0.0;
    if (s < 0 && s != -4 && s != -5) fresh = static_cast<double>(Real(w.Obj[j]) - column_dot(w, j, y));
    const double kept = static_cast<double>(s < 0 ? kept_redcost<Real>(w, j) : rc[j]);
    const double diff = fresh - kept;
    if (std::fabs(diff) > kRdcUpdTol && std::fabs(diff) > kRdcUpdTol * std::fabs(fresh))
      log_printf(w.Env, "Warning in ckrdcupd: Cbar1=%f, Cbar=%f, diff=%f\n", fresh, kept, diff);
    const bool atUpper = s == -2 || s == -5;
    rc[j] = Real(atUpper && w.PricingScheme == 0 ? -fresh : fresh);
  }
}

template <class Real>
int beqlu_t(SimplexWork& w) {
  const int m = w.Rows;
  Solver<Real> s(w);
  EnvBuffer<Real> col, x;
  if (!s.ok() || !col.alloc_zeroed(w.Env, m + 1) || !x.alloc_zeroed(w.Env, m + 1)) {
    log_printf(w.Env, kNoMemory);
    return 0;
  }
  for (int p = 0; p < m; ++p) {
    const int j = basic_var(w, p);
    for (int i = 0; i < m; ++i) col.data()[i] = Real(0);
    if (j >= w.Cols) {
      col.data()[j - w.Cols] = Real(1);
    } else {
      const std::int64_t e = w.ColStart[j] + w.ColLen[j];
      for (std::int64_t q = w.ColStart[j]; q < e; ++q) col.data()[w.RowIndex[q]] = Real(w.ColValue[q]);
    }
    s.solve(col.data(), x.data(), false);
    for (int i = 0; i < m; ++i) {
      const double want = i == p ? 1.0 : 0.0;
      if (std::fabs(static_cast<double>(x.data()[i]) - want) > kUnitTol) {
        std::printf("Warning in beqlu: i=%d, o=%d, j=%d\n", p, j, i);
        return 1;
      }
    }
  }
  return 0;
}

template <class Real>
int cksol_t(SimplexWork& w) {
  const int n = w.Cols, m = w.Rows;
  EnvBuffer<double> act;
  if (!act.alloc_zeroed(w.Env, m + 1)) {
    log_printf(w.Env, kNoMemory);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  double obj = 0.0, inf = 0.0;
  for (int j = 0; j < n + m; ++j) {
    const double v = static_cast<double>(value_of<Real>(w, j));
    if (j < n) {
      obj += w.Obj[j] * v;
      const std::int64_t e = w.ColStart[j] + w.ColLen[j];
      for (std::int64_t q = w.ColStart[j]; q < e; ++q) act.data()[w.RowIndex[q]] += w.ColValue[q] * v;
    } else {
      act.data()[j - n] += v;
    }
    if (w.Lower[j] > -w.InfBound && v < w.Lower[j]) inf += w.Lower[j] - v;
    if (w.Upper[j] < w.InfBound && v > w.Upper[j]) inf += v - w.Upper[j];
  }
  int result = 0;
  if (w.Side != 1) {
    PrimalPricing<Real>* pp = w.primal_pricing<Real>();
    const Real* shift = pp && w.PerturbState != 0 ? pp->RhsShift : nullptr;
    for (int i = 0; i < m && result == 0; ++i) {
      if (std::fabs(w.Rhs[i]) >= kBigRhs) continue;
      double r = act.data()[i] - w.Rhs[i];
      if (shift) r -= static_cast<double>(shift[i]);
      if (std::fabs(r) > kResidualShare * w.FeasTol) {
        log_printf(w.Env, "Warning in cksol\n");
        result = 1;
      }
    }
  }
  if (w.Pwl) obj += w.Pwl->ObjOffset;
  obj = obj / (w.ObjScale != 0 ? w.ObjScale : 1.0) + w.ObjConst;
  if (w.Side != 1 && w.Iters > 0) {
    if (inf > 1.001 * w.PrimalInfeas + 0.001) log_printf(w.Env, "Warning in cksol: infeasibility increases\n");
    if (w.PrimalInfeas == 0 && obj > w.ObjValue + 0.001 + 0.001 * std::fabs(obj))
      log_printf(w.Env, "Warning in cksol: Obj increases\n");
  } else if (w.Side == 1 && obj > w.ObjValue + 1e-4 * (1 + std::fabs(obj))) {
    log_printf(w.Env, "Obj: comp. %f, upd. %f\n", obj, w.ObjValue);
  }
  w.ObjValue = obj;
  w.PrimalInfeas = inf;
  log_printf(w.Env, "Obj=%f, SumInf=%f, NPvt=%.0f\n", obj, inf, w.Iters);
  return result;
}

template <class Real>
void dckrdc_t(SimplexWork& w) {
  const int m = w.Rows, nm = w.Cols + w.Rows;
  Solver<Real> s(w);
  EnvBuffer<Real> cb, y;
  if (!s.ok() || !cb.alloc_zeroed(w.Env, m + 1) || !y.alloc_zeroed(w.Env, m + 1)) {
    log_printf(w.Env, kNoMemory);
    return;
  }
  fresh_multipliers<Real>(w, s, cb.data(), y.data());
  for (int j = 0; j < nm; ++j) {
    const int st = w.VarStatus[j];
    if (st >= 0) continue;
    const double fresh = static_cast<double>(cost_of<Real>(w, j) - column_dot(w, j, y.data()));
    const double kept = static_cast<double>(kept_redcost<Real>(w, j));
    if (std::fabs(fresh - kept) > kRdcTol * (1 + std::fabs(fresh)))
      log_printf(w.Env, "Warning in dckrdc: j=%d, TCbar=%13.7e, Cbar=%13.7e\n", j, fresh, kept);
    const bool lowerSide = (st == -1 || st == -4) && w.Lower[j] < w.Upper[j];
    const bool upperSide = (st == -2 || st == -5) && w.Lower[j] < w.Upper[j];
    if ((lowerSide && kept < -kSignTol) || (upperSide && kept > kSignTol) || (st == -3 && std::fabs(kept) > kSignTol))
      log_printf(w.Env, "Warning in dckrdc: j=%d, Cbar=%13.7e\n", j, kept);
  }
}

template <class Real>
void ckdualeud_t(SimplexWork& w) {
  const int m = w.Rows, n = w.Cols;
  Solver<Real> s(w);
  EnvBuffer<Real> cb, y;
  if (!s.ok() || !cb.alloc_zeroed(w.Env, m + 1) || !y.alloc_zeroed(w.Env, m + 1)) {
    log_printf(w.Env, kNoMemory);
    return;
  }
  fresh_multipliers<Real>(w, s, cb.data(), y.data());
  for (int i = 0; i < m; ++i) {
    // The kept multiplier: minus the logical's reduced cost (0 while it is basic).
    const double kept = w.VarStatus[n + i] >= 0 ? 0.0 : -static_cast<double>(kept_redcost<Real>(w, n + i));
    const double fresh = static_cast<double>(y.data()[i]);
    const double diff = fresh - kept;
    if (std::fabs(diff) > kDualTol * (1 + std::fabs(fresh)))
      log_printf(w.Env, "Warning in ckdualeud: diff = %e, Dual=%e\n", diff, fresh);
  }
  dckrdc_t<Real>(w);
}

template <class Real>
void dckrhs_t(SimplexWork& w) {
  const int n = w.Cols, m = w.Rows;
  Solver<Real> s(w);
  EnvBuffer<Real> r, x;
  if (!s.ok() || !r.alloc_zeroed(w.Env, m + 1) || !x.alloc_zeroed(w.Env, m + 1)) {
    log_printf(w.Env, kNoMemory);
    return;
  }
  for (int i = 0; i < m; ++i) r.data()[i] = Real(w.Rhs[i]);
  for (int j = 0; j < n + m; ++j) {
    if (w.VarStatus[j] >= 0) continue;
    const Real v = value_of<Real>(w, j);
    if (v == Real(0)) continue;
    if (j >= n) {
      r.data()[j - n] -= v;
      continue;
    }
    const std::int64_t e = w.ColStart[j] + w.ColLen[j];
    for (std::int64_t q = w.ColStart[j]; q < e; ++q) r.data()[w.RowIndex[q]] -= Real(w.ColValue[q]) * v;
  }
  s.solve(r.data(), x.data(), false);
  for (int p = 0; p < m; ++p) {
    const double fresh = static_cast<double>(x.data()[p]);
    const double kept = static_cast<double>(value_of<Real>(w, basic_var(w, p)));
    if (std::fabs(fresh - kept) / (std::fabs(kept) + 0.01) > kRhsTol)
      log_printf(w.Env, "Warning in dckrhs: i=%d, val=%13.7e, Bbar=%13.7e\n", p, fresh, kept);
  }
}

template <class Real>
void pwdcheck_t(SimplexWork& w) {
  const PwlObjective* p = w.Pwl;
  if (!p || !p->CurSeg || !p->SegCount) return;
  for (int j = 0; j < w.Cols; ++j) {
    const int c = p->SegCount[j], st = w.VarStatus[j], k = p->CurSeg[j];
    if (c <= 0 || st >= 0 || k < 0) continue;
    const double d = static_cast<double>(kept_redcost<Real>(w, j));
    const double* slope = p->SegSlope + p->SegStart[j];
    bool bad;
    if (st == -1 || st == -4)
      bad = d < -kSignTol || (k > 0 && d - slope[k] + slope[k - 1] > kSignTol);
    else if (st == -2 || st == -5)
      bad = d > kSignTol || (k < c - 1 && d - slope[k] + slope[k + 1] < -kSignTol);
    else
      bad = std::fabs(d) > kSignTol;
    if (bad) log_printf(w.Env, "Warning in pwdcheck: j=%d, Cbar=%13.7e\n", j, d);
  }
}

}  // namespace

void ckrdcupd(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() { ckrdcupd_t<Real>(w); });
}
int beqlu(SimplexWork& w) {
  return lpterms_dispatch(w, [&]<class Real>() { return beqlu_t<Real>(w); });
}
int cksol(SimplexWork& w) {
  return lpterms_dispatch(w, [&]<class Real>() { return cksol_t<Real>(w); });
}
void dckrdc(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() { dckrdc_t<Real>(w); });
}
void ckdualeud(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() { ckdualeud_t<Real>(w); });
}
void dckrhs(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() { dckrhs_t<Real>(w); });
}
void pwdcheck(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() { pwdcheck_t<Real>(w); });
}
