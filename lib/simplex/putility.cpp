// The primal simplex driver: the loop of refactorization, value update, pricing, ratio
// test and basis change, with its refactor wrapper, pricing switch, price step, pivot
// trouble handling, progress lines, and the value update shared by both pricing kinds.
#include "simplex/putility.h"

#include <algorithm>
#include <cmath>

#include "simplex/intbasis.h"
#include "simplex/soptlog.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/ppart.h"
#include "simplex/primini.h"
#include "simplex/pstpedg.h"
#include "simplex/ratio.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "runtime/querycb.h"

namespace {

// Both rows are looked up at compile time, since they serve as template arguments of param_int and
// param_dbl below.
constexpr int kParQuad = param_row("Quad");
constexpr int kParOptimalityTol = param_row("OptimalityTol");

template <class Real>
PrimalPricing<Real>& pricing(SimplexWork& w) {
  // Dereferenced unchecked, so the pricing state must exist before any routine here runs;
  // primal_simplex calls this after primini_warm_start.
  return *w.primal_pricing<Real>();
}

// r -= v * (column j of [A I]).
template <class Real>
void subtract_column(const SimplexWork& w, int j, Real v, Real* r) {
  if (v == Real(0)) return;
  // Indices from Cols upward are the unit columns of [A I]: variable Cols + i touches row i alone,
  // with coefficient 1.
  if (j >= w.Cols) {
    r[j - w.Cols] -= v;
    return;
  }
  for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= v * Real(w.ColValue[e]);
}

// The range of a basic position: upper minus lower bound. A variable with an infinite
// lower bound keeps its value absolute; its finite upper bound is the range then, so
// that the ratio tests and the phase-one costs enforce it.
double range_of(const SimplexWork& w, int j) {
  // Bounds 2 and 5 give range 3. An infinite lower bound with upper bound 5 gives 5, the bound
  // itself, to be compared with an absolute value. An infinite upper bound gives InfBound whatever
  // the lower one is.
  if (w.Upper[j] >= w.InfBound) return w.InfBound;
  return w.Lower[j] <= -w.InfBound ? w.Upper[j] : w.Upper[j] - w.Lower[j];
}

// Bound code of a position with value x (from the lower bound) and range r.
char code_of(double x, double r, double e, double inf) {
  // The order of the tests matters. With r = 3 and e = 1e-6, x = -0.1 is 'B', 0 is 'L', 1.5 is
  // 'N', 3 is 'U' and 3.1 is 'A'. With r = 0 the second test catches x near 0 as 'X', and a larger
  // x falls through to 'A'. An infinite range ends at 'N', so neither 'U' nor 'A' can come out of
  // it.
  if (x < -e) return 'B';
  if (r == 0 && x < e) return 'X';
  if (x < e) return 'L';
  if (x < r - e || r >= inf) return 'N';
  if (x < r + e) return 'U';
  return 'A';
}

// Code of basic variable j with value x: 'F' free, 'G' below a finite upper bound
// without a lower one, 'C' above it; otherwise by the table.
char code_for(const SimplexWork& w, int j, double x, double r) {
  if (w.Lower[j] <= -w.InfBound) {
    if (w.Upper[j] >= w.InfBound) return 'F';
    // Here x is absolute and r is the upper bound itself, so the comparison needs no lower bound.
    // 'G' covers the whole feasible side, resting on the bound included.
    return x > r + w.FeasTol ? 'C' : 'G';
  }
  return code_of(x, r, w.FeasTol, w.InfBound);
}

// phase_one_cost and infeasibility are nonzero for exactly these three codes, so that
// infeasibility counts, costs and sums agree. A new infeasible code has to be added to all three
// functions.
bool infeasible_code(char c) { return c == 'B' || c == 'A' || c == 'C'; }

// Phase-one cost of a code.
double phase_one_cost(char c, double weight) { return c == 'B' ? -weight : (c == 'A' || c == 'C' ? weight : 0.0); }

// How far a position lies outside its bounds.
double infeasibility(char c, double x, double r) { return c == 'B' ? -x : (c == 'A' || c == 'C' ? x - r : 0.0); }

bool partial(const SimplexWork& w) { return w.PricingScheme == 0; }

// Books a change dv of basic variable j as a right-hand-side shift.
template <class Real>
void book_shift(SimplexWork& w, PrimalPricing<Real>& pp, int j, double dv) {
  // Raising basic variable j by dv keeps B x equal to the right-hand side only if dv times its
  // column is added there. The cost of the move is taken out of the objective through ObjShift:
  // with Obj 2 and dv 0.5 it drops by 1. Unit columns change a single row and carry no cost.
  if (dv == 0) return;
  if (j >= w.Cols) {
    pp.RhsShift[j - w.Cols] += Real(dv);
    return;
  }
  w.ObjShift -= w.Obj[j] * dv;
  for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
    pp.RhsShift[w.RowIndex[e]] += Real(dv * w.ColValue[e]);
}

}  // namespace

// ---------------------------------------------------------------- value update

template <class Real>
int putility_recompute_primal(SimplexWork& w, int steepest, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int n = w.Cols, m = w.Rows;
  // Remembered for step 10, where infeasibility turning up in phase two counts as a sign of an
  // inaccurate factorization; in phase one it is normal.
  const bool wasPhaseTwo = pp.Phase == 2;
  // 1. Right-hand side of the basic variables.
  SparseVector<Real>& rhs = bank.WorkVecA;
  Real* r = rhs.Value;
  // The right-hand side starts from Rhs plus the booked shifts. Everything nonbasic at a nonzero
  // value is then moved over, so that the solve yields the basic values alone.
  for (int i = 0; i < m; ++i) r[i] = Real(w.Rhs[i]);
  if (w.PerturbState != 0)
    for (int i = 0; i < m; ++i) r[i] += pp.RhsShift[i];
  // Listed superbasic variables are nonbasic at a value of their own, which no status code
  // expresses; their contribution comes from SuperValue.
  for (int k = 0; k < w.SuperCount; ++k) subtract_column(w, w.SuperIndex[k], Real(w.SuperValue[k]), r);
  for (int j = 0; j < n + m; ++j) {
    // Codes -1 and -4 rest on the lower bound, -2 and -5 on the upper. Basic variables (0 and up)
    // and the codes -3 and -6 subtract nothing, which treats the latter two as resting at zero.
    const int s = w.VarStatus[j];
    if (s == -1 || s == -4)
      subtract_column(w, j, Real(w.Lower[j]), r);
    else if (s == -2 || s == -5)
      subtract_column(w, j, Real(w.Upper[j]), r);
  }
  // 2, 3.
  double v = 1e-9;
  // The size of the right-hand side is the yardstick for the growth and residual tests of step 10.
  // The floor of 1e-9 keeps the division d / v defined when the right-hand side is all zero.
  for (int i = 0; i < m; ++i) v = std::max(v, std::fabs(static_cast<double>(r[i])));
  const bool residualCheck = w.RefactorCount % 5 == 4;
  // RowWork is borrowed for the copy and goes back filled with zeros on both branches below.
  Real* saved = bank.RowWork;
  if (residualCheck)
    for (int i = 0; i < m; ++i) saved[i] = r[i];
  // A negative Count marks the vector as dense: the values are read by position and Index is not
  // used.
  rhs.Count = -1;
  fbtran_ftran(f, rhs, bank.WorkVecB, 0, work);
  Real* x = bank.BasicValue;
  sparse_vector_to_dense(bank.WorkVecB, x, m);
  if (work) *work += 2.0 * static_cast<double>(w.Nonzeros + m) * w.WorkFactor;
  double u = 0;
  // A separate flag is needed because std::max(u, a) returns u when a is NaN, so a NaN would leave
  // no trace in u. An infinite value does show in u.
  bool finite = true;
  for (int i = 0; i < m; ++i) {
    const double a = std::fabs(static_cast<double>(x[i]));
    if (!std::isfinite(a)) finite = false;
    u = std::max(u, a);
  }
  // 4, 5. Residual of the solve on every fifth factorization.
  double t = 0;
  if (residualCheck && finite) {
    // With the negated right-hand side in place first, the product leaves B x minus that side,
    // whose largest entry is d. This has to come before step 6, which turns x from absolute values
    // into distances from the lower bounds.
    for (int i = 0; i < m; ++i) saved[i] = -saved[i];
    simplex_basis_multiply<Real>(w, x, saved);
    double d = 0;
    for (int i = 0; i < m; ++i) {
      d = std::max(d, std::fabs(static_cast<double>(saved[i])));
      saved[i] = 0;
    }
    if (d > w.FeasTol) ++w.PrimalResTrouble;
    t = d / v;
    if (work) *work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
  } else if (residualCheck) {
    for (int i = 0; i < m; ++i) saved[i] = 0;
  }
  // More than five solves with a residual above FeasTol loosen the tolerance tenfold, say from
  // 1e-6 to 1e-5, and the count starts anew. Once FeasTol has reached 0.001, a double run whose
  // Quad parameter is -1 ends with -1002 instead; other runs carry on with what they have.
  if (w.PrimalResTrouble > 5) {
    if (w.FeasTol < 0.001) {
      w.FeasTol *= 10;
      w.PrimalResTrouble = 0;
    } else if (w.Precision == 0 && w.Env && param_int<kParQuad>(w.Env) == -1) {
      w.Status = -1002;
    }
  }
  // 6, 7. From the lower bound, and the codes.
  int infeasible = 0;
  double s = 0;
  // From here on x[i] is the distance from the lower bound, or the absolute value where that bound
  // is infinite. BasicRange, BasicBoundCode and BasicValue of a position must be rewritten
  // together, because the ratio tests read all three.
  for (int i = 0; i < m; ++i) {
    const int j = f.Header[i];
    pp.BasicRange[i] = range_of(w, j);
    if (w.Lower[j] > -w.InfBound) x[i] -= Real(w.Lower[j]);
    const double xi = static_cast<double>(x[i]);
    const char c = code_for(w, j, xi, pp.BasicRange[i]);
    w.BasicBoundCode[i] = c;
    if (infeasible_code(c)) {
      ++infeasible;
      s += infeasibility(c, xi, pp.BasicRange[i]);
    }
  }
  // 8.
  if (w.Iters > 0 && (!finite || !std::isfinite(u))) {
    w.Status = 12;
    return 0;
  }
  // 9. A start basis with absurd values is thrown away.
  if ((w.StartKind == 1 && s > 1e30) || !finite || !std::isfinite(u)) {
    primini_install_slack_basis<Real>(w);
    w.SuperCount = 0;
    w.FactorWord = 1;
    // Counting the discard as an iteration stops it from repeating: if the next values are not
    // finite either, Iters > 0 leads to status 12 above. Clearing StartKind likewise switches off
    // the 1e30 test. The nonzero FactorWord sends the main loop back to factor the slack basis.
    w.Iters += 1;
    w.StartKind = 0;
    w.LeaveRow = -1;
    w.MarkowitzTol = std::max(w.MarkowitzTol, 0.5);
    log_printf(w.Env, "%s", "Warning: Primal crushed basis discarded.\n");
    if (steepest) return rowmat_refresh_primal(w.Env, w, work);
    return 0;
  }
  w.StartKind = 0;
  // 10. Markowitz tightening when the solve looks unreliable.
  double R = 1e-4;
  if (wasPhaseTwo && s > 1e-4)
    R = s > 1 ? 0.5 : s > 0.1 ? 0.25 : s > 0.01 ? 0.125 : s > 0.001 ? 0.0625 : 0.03125;
  if (u > 1e20 * v || t > 1) w.TroubleCount += 50;
  if (u > 1e10 * v || t > 1e-8)
    R = 0.5;
  else if (u > 1e9 * v || t > 4e-9)
    R = std::max(R, 0.25);
  else if (u > 1e8 * v || t > 1e-9)
    R = std::max(R, 0.125);
  else if (u > 1e7 * v || t > 4e-10)
    R = std::max(R, 0.0625);
  else if (u > 1e6 * v || t > 1e-10)
    R = std::max(R, 0.03125);
  // The tolerance is only ever raised here, so a good solve later on does not undo an earlier
  // tightening.
  if (w.MarkowitzTol < R) {
    w.MarkowitzTol = R;
    log_printf(w.Env, "Warning: Markowitz tolerance tightened to %g\n", R);
  }
  w.InfeasCount = infeasible;
  // 11. Perturbation and shifting.
  if (w.PerturbState == 0 && w.PerturbIter >= 0 && w.Iters + w.PriorIters == w.PerturbIter) {
    putility_perturb_degenerate<Real>(w);
    w.DegenMark = w.DegenCount;
    w.PerturbCheckIter = w.Iters;
  } else if (w.SnapRestored == 1) {
    w.SnapRestored = 0;
    // Only a crossover start that is already feasible and dual feasible before any
    // iteration keeps its values as they are.
    const bool keep = infeasible == 0 && w.Iters == 0 && w.CrossoverState != 0 && w.DualInfeas <= w.OptTol;
    if (!keep) {
      // After the shift every basic position is within its bounds, so the count drops to 0.
      // Multipliers built on the phase-one costs no longer fit and are dropped.
      putility_shift_infeasible<Real>(w);
      if (pp.Phase == 1) pp.MultState = 0;
      w.InfeasCount = infeasible = 0;
    }
  } else if (w.SuperCount == 0 && w.RefactorCount % (w.PerturbState + 2) == 1) {
    const bool check = steepest ? (w.PrimDualSwitch < 3 || w.PerturbState <= 1)
                                : (w.PerturbBase > 0 && (w.FactorWord < 3 || w.FactorWord > 8));
    if (check) {
      // Not after a removal: a new, larger perturbation would only be removed again at
      // the next optimum, each removal leaving infeasibilities to repair, without end.
      if (w.DegenCount - w.DegenMark > 0.9 * (w.Iters - w.PerturbCheckIter) && w.Iters > w.PerturbCheckIter &&
          w.PerturbBase > 0 && w.PrimalShiftsRemoved == 0)
        putility_perturb_degenerate<Real>(w);
      // The window restarts whether or not a perturbation followed. pricing_switch measures its
      // degenerate share from these same two marks and leaves automatic switching alone while
      // Iters still equals PerturbCheckIter.
      w.DegenMark = w.DegenCount;
      w.PerturbCheckIter = w.Iters;
    }
  }
  // 12. A pending multiplier update belonged to the values just replaced.
  if ((pp.Phase == 1 && infeasible == 0) || pp.MultState == 2) pp.MultState = 0;
  w.InfeasCount = infeasible;
  // Clearing the word tells the main loop that the values are good again; left nonzero, it would
  // send the loop into another factorization.
  w.FactorWord = 0;
  if (w.IntBasis > 1 && w.VarType) {
    if (infeasible > 0)
      w.IntBasisCount = -1;
    else if (int rc = intbasis_track_full(w); rc != 0)
      return rc;
  }
  return 0;
}

template <class Real>
int putility_update_primal(SimplexWork& w, int steepest, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int m = w.Rows;
  const int q = w.EnterVar;
  const double W = pp.InfeasWeight;
  const bool track = w.IntBasis > 1 && w.VarType;
  int before = 0;
  // The count is carried along only while the point is feasible in phase two; -1 marks it as lost
  // and makes the end of this routine recount in full. The part before the pivot has to be taken
  // here, ahead of the value changes.
  if (track) {
    if (pp.Phase != 2 || w.InfeasCount > 0 || w.IntBasisCount < 0)
      w.IntBasisCount = -1;
    else
      before = intbasis_count_before_pivot(w);
  }
  Real* x = bank.BasicValue;
  char* code = w.BasicBoundCode;
  // RhoRow serves as a list of cost changes by basic position while the values are updated. On a
  // basis change the pivot position is entered first, and the code after the column loop relies on
  // that.
  SparseVector<Real>& rho = bank.RhoRow;
  rho.Count = 0;
  auto add_change = [&](int pos, double dc) {
    rho.Index[rho.Count] = pos;
    rho.Value[rho.Count] = Real(dc);
    ++rho.Count;
  };
  const int r = w.LeaveRow;
  int newInfeasible = 0, gone = 0;
  double enterChange = 0;
  char leftCode = 'N';
  double h;
  if (r < 0) {
    // Bound flip: the entering variable crosses its whole room.
    if (w.EnterOldStatus >= 0) {
      const double v = w.SuperValue[w.EnterOldStatus];
      h = w.EnterDown ? v - w.Lower[q] : w.Upper[q] - v;
    } else {
      h = w.Upper[q] - w.Lower[q];
    }
  } else {
    // Basis change: q takes position r with its signed step theta.
    const double xr = static_cast<double>(x[r]);
    const int ps = w.VarStatus[w.LeaveVar];
    // The position's range is already the entering variable's: the leaving one's own.
    const double dist = ps == -1 || ps == -4 ? xr : xr - range_of(w, w.LeaveVar);
    const double theta = dist / w.PivotByCol;
    // The old position of the entering variable, measured the way basic values are kept. With
    // bounds 1 and 5 and a start at the upper bound it is 4, and a theta of -3 gives the new basic
    // value 1, that is 2 in absolute terms.
    double start = 0;
    if (w.EnterOldStatus == -2 || w.EnterOldStatus == -5) {
      start = w.Lower[q] > -w.InfBound ? w.Upper[q] - w.Lower[q] : w.Upper[q];
    } else if (w.EnterOldStatus >= 0) {
      start = w.SuperValue[w.EnterOldStatus];
      if (w.Lower[q] > -w.InfBound) start -= w.Lower[q];
    }
    const double nv = theta + start;
    x[r] = Real(nv);
    // The slot still holds the code of the leaving variable. It is saved before being overwritten,
    // because that variable's phase-one cost has to be taken back further down.
    leftCode = code[r];
    if (infeasible_code(leftCode)) ++gone;
    const char c = code_for(w, q, nv, pp.BasicRange[r]);
    code[r] = c;
    if (infeasible_code(c)) ++newInfeasible;
    enterChange = phase_one_cost(c, W);
    // Under the old multipliers the entering variable still has reduced cost EnterRedCost, plus
    // any phase-one cost it has just acquired. Transformed by B^-T of the new basis, this entry
    // and the other cost changes give the change of the multipliers.
    add_change(r, pp.EnterRedCost + enterChange);
    // PivotCol already carries the direction of the move, so the other positions need the step
    // length with the sign of the direction taken out.
    h = w.EnterDown ? -theta : theta;
  }
  // The other positions move along the (direction-signed) column.
  const SparseVector<Real>& col = bank.PivotCol;
  const Real hh = Real(h);
  // Position r was set above and is skipped. A variable going straight from 'B' to 'A' counts as
  // both gone and newly infeasible, which leaves the total unchanged, while its cost changes by 2
  // W. Free positions move but have no code to change.
  auto touch = [&](int i, Real a) {
    if (i == r) return;
    x[i] -= hh * a;
    const char oc = code[i];
    if (oc == 'F') return;
    const char c = code_for(w, f.Header[i], static_cast<double>(x[i]), pp.BasicRange[i]);
    if (c == oc) return;
    code[i] = c;
    if (infeasible_code(oc)) ++gone;
    if (infeasible_code(c)) ++newInfeasible;
    const double dc = phase_one_cost(c, W) - phase_one_cost(oc, W);
    if (dc != 0) add_change(i, dc);
  };
  if (col.Count < 0) {
    for (int i = 0; i < m; ++i)
      if (std::fabs(static_cast<double>(col.Value[i])) > w.ZeroTol) touch(i, col.Value[i]);
  } else {
    for (int k = 0; k < col.Count; ++k) touch(col.Index[k], col.Value[k]);
  }
  if (work) *work += 3.0 * (col.Count < 0 ? m : col.Count) * w.WorkFactor;
  w.InfeasCount = std::max(0, w.InfeasCount + newInfeasible - gone);
  // After a basis change the list holds the pivot entry in any case, so further entries, or a new
  // cost on the entering variable, are what shows that phase-one costs moved.
  const int firstChange = r >= 0 ? 1 : 0;
  const bool costChanges = rho.Count > firstChange || enterChange != 0;
  // A bound flip leaves the basis, and so the multipliers, as they are; changed phase-one costs
  // alone make an update due. After a basis change putility_refactor has already set this state.
  if (r < 0 && costChanges && (pp.MultState == 1 || pp.MultState == 2)) pp.MultState = 2;
  if (steepest) {
    // Reduced costs follow the phase-one cost changes: the leaving variable drops its
    // own, and the multipliers move by B^-T of the basic ones.
    Real* d = bank.RedCost;
    // A leaving variable that was below its bound had cost -W. Dropping it raises its reduced cost
    // by W; one from above its range loses W.
    if (r >= 0) d[w.LeaveVar] += Real(-phase_one_cost(leftCode, W));
    if (costChanges) {
      if (pp.DualUpdate == 1) {
        SparseVector<Real>& in = bank.WorkVecA;
        int c = 0;
        for (int k = 0; k < rho.Count; ++k) {
          // The first entry is replaced by the bare cost change of the entering variable:
          // putility_apply_step has already carried EnterRedCost through the reduced costs, and
          // using the stored sum would apply it twice.
          const double dc = k < firstChange ? enterChange : static_cast<double>(rho.Value[k]);
          if (dc == 0) continue;
          in.Index[c] = rho.Index[k];
          in.Value[c] = Real(dc);
          ++c;
        }
        in.Count = c;
        if (c > 0) {
          // Basic variables carry their own cost change: their reduced costs stay 0,
          // which is no dual residual.
          const double residual = w.DualResidual;
          fbtran_btran(f, in, rho, work);
          pstpedg_pivot_row<Real>(w, 1, work);
          pstpedg_update_reduced_costs<Real>(w, 1.0);
          for (int i = 0; i < m; ++i) d[f.Header[i]] = 0;
          w.DualResidual = residual;
        }
      } else {
        // Without current reduced costs there is nothing to correct, so the next choice has to go
        // through a full pricing.
        pp.DualUpdate = 0;
        pp.MultState = 0;
      }
    }
    rho.Count = 0;
  }
  if (track) {
    if (w.InfeasCount > 0) {
      w.IntBasisCount = -1;
    } else if (w.IntBasisCount == -1) {
      if (int rc = intbasis_track_full(w); rc != 0) return rc;
    } else if (int rc = intbasis_track_update(w, before); rc != 0) {
      return rc;
    }
  }
  if (pp.ItersSinceFactor == 0) w.FactorWord = 0;
  return 0;
}

// ---------------------------------------------------------------- shifts and perturbation

namespace {

// Seeds the model's generator from the iteration count for one shift or perturbation
// pass, and hands the saved word back afterwards.
struct SeedScope {
  // With a model, the draws come from its Seed, set from the iteration count for the lifetime of
  // this object; without one, from the local state. The same iteration count therefore yields the
  // same sequence, and the destructor keeps the draws from disturbing other users of the model's
  // generator.
  SolverModel* model;
  std::uint64_t saved = 0;
  std::uint64_t state = 0;
  SeedScope(SimplexWork& w) : model(w.OwnerModel) {
    const std::uint64_t base = static_cast<std::uint64_t>(w.Iters + w.PriorIters);
    if (model) {
      model_swap_seed(model, base, &saved);
      state = model->Seed;
    } else {
      state = base;
    }
  }
  int next() { return misc_rand_next(model ? &model->Seed : &state); }
  ~SeedScope() {
    if (model) model->Seed = saved;
  }
};

}  // namespace

template <class Real>
void putility_shift_infeasible(SimplexWork& w) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  Real* x = w.bank<Real>().BasicValue;
  const int m = w.Rows;
  // Steps of 2 set these shifts apart from state 1, which putility_apply_step uses when it has
  // merely booked a bound shift. putility_price_step treats the two cases differently.
  w.PerturbState += 2;
  SeedScope seed(w);
  for (int i = 0; i < m; ++i) {
    const char c = w.BasicBoundCode[i];
    if (c != 'A' && c != 'B' && c != 'C') continue;
    const double r = pp.BasicRange[i];
    // Half the range is the limit, so a shifted value cannot pass the opposite bound. The amount
    // is fmax * k / m with k drawn below m: with fmax 0.01, m = 100 and k = 50, a value above
    // range 4 lands at 3.995. A fixed variable has range 0 and lands exactly on its bound.
    const double fmax = c == 'C' ? w.PerturbBase : std::min(w.PerturbBase, r / 2);
    const int k = seed.next() % std::max(m, 1);
    const double old = static_cast<double>(x[i]);
    double nv;
    char nc;
    if (c == 'C') {
      nv = r - fmax * k / m;
      nc = 'G';
    } else if (c == 'A') {
      nv = r - fmax * k / m;
      nc = r == 0 ? 'X' : (r - nv < w.FeasTol ? 'U' : 'N');
    } else {
      nv = fmax * k / m;
      nc = r == 0 ? 'X' : (nv < w.FeasTol ? 'L' : 'N');
    }
    x[i] = Real(nv);
    w.BasicBoundCode[i] = nc;
    // The booked shift is the whole move from the old value, the repaired infeasibility included,
    // so the next solve with RhsShift reproduces the new value.
    book_shift(w, pp, f.Header[i], nv - old);
  }
}

template <class Real>
void putility_perturb_degenerate(SimplexWork& w) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  Real* x = w.bank<Real>().BasicValue;
  const int m = w.Rows;
  w.PerturbState += 2;
  SeedScope seed(w);
  const double c = w.PerturbBase;
  for (int i = 0; i < m; ++i) {
    const char code = w.BasicBoundCode[i];
    // Only positions resting on a bound are moved, as these can block a step at length zero. Fixed
    // ones ('X') have no room and are left out.
    if (code != 'L' && code != 'U') continue;
    const int k = seed.next() % std::max(m, 1);
    // The step lies between c and 2c: with c = 0.01, m = 100 and k = 50 it is 0.015. Different
    // steps break ties among positions that would otherwise block together.
    const double step = (m + k) * c / m;
    const double old = static_cast<double>(x[i]);
    const double nv = code == 'L' ? old + step : old - step;
    // A range narrower than the step leaves the position alone, since the move would end beyond
    // the other bound.
    if (code == 'L' ? nv > pp.BasicRange[i] : nv < 0) continue;
    x[i] = Real(nv);
    w.BasicBoundCode[i] = 'N';
    book_shift(w, pp, f.Header[i], nv - old);
  }
  const double pv = w.Env ? param_dbl<param_row("PerturbValue")>(w.Env) : 0.0;
  // The next perturbation is three times as large, until the base reaches a million times the
  // PerturbValue parameter.
  if (w.PerturbBase < 1e6 * pv) w.PerturbBase *= 3;
  w.PerturbIter = -1;
}

// ---------------------------------------------------------------- driver pieces

namespace {

// putility_log_line takes no timer argument and finds it here. primal_simplex sets it for the
// duration of a run and restores the former one, so a nested run on the same thread does not
// disturb the outer one.
thread_local const WorkTimer* t_runTimer = nullptr;

template <class Real>
void restore_rejected(SimplexWork& w) {
  // A rejected candidate is marked by lowering its status by 6, so -1, -2 and -3 become -7, -8 and
  // -9. Adding 6 brings the old status back; -6 itself means parked and stays. RejectCount can be
  // negative during a retry, hence the test against 0.
  if (w.RejectCount == 0) return;
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j)
    if (w.VarStatus[j] < -6) w.VarStatus[j] += 6;
  w.RejectCount = 0;
}

// Weights 1 for nonbasic variables (in the framework), 0 for basic ones.
template <class Real>
void reset_framework(SimplexWork& w, PrimalPricing<Real>& pp) {
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j) {
    const bool nb = w.VarStatus[j] < 0;
    pp.RefWeights[j] = nb ? 1.0 : 0.0;
    if (w.NonbasicFlag) w.NonbasicFlag[j] = nb ? 1 : 0;
  }
}

// Parked variables (-6) return as free nonbasic ones.
template <class Real>
void unpark(SimplexWork& w) {
  // Parking took the column out of the row-wise copy, so returning to status -3 has to put it
  // back, or row-wise pricing would miss the variable.
  if (w.ParkedCount <= 0) return;
  w.ParkedCount = 0;
  for (int j = 0; j < w.Cols; ++j)
    if (w.VarStatus[j] == -6) {
      w.VarStatus[j] = -3;
      rowmat_add_column(w.RowMat, w, j, 1.0);
    }
}

template <class Real>
int pivot_trouble(SimplexWork& w, int final) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  // Returns 1 when the run is over with a Status, otherwise 0 with a refactorization ordered. The
  // caller must leave the iteration either way, since the entering choice and leaving row are
  // thrown away.
  if (w.SnapGrade > 2 && (final || w.PricingScheme != 0 || w.DualResidual > 1e12)) {
    w.Status = -1002;
    return 1;
  }
  // A factorization without updates and with the threshold already at 0.5 leaves little to
  // tighten. The run ends with 12 if it is already in Quad or the parameter fixes the precision,
  // else with -1002.
  if (f.UpdatesSinceFactor == 0 && w.MarkowitzTol >= 0.5 && simplex_fresh_trouble_final(w)) {
    const bool quadLocked = w.Env && param_int<kParQuad>(w.Env) != -1;
    w.Status = w.Precision == 1 || quadLocked ? 12 : -1002;
    return 1;
  }
  // Otherwise the trouble is answered with a new factorization, a stricter pivot threshold and a
  // lower update limit. The positive TroubleCount also steers pricing_switch towards scheme 1.
  ++w.TroubleCount;
  pp.WeightCols = 0;
  w.EnterVar = -1;
  w.LeaveRow = -1;
  w.FactorWord = 6;
  updbas_lower_update_limit(w);
  w.MarkowitzTol = std::max(w.MarkowitzTol, 0.5);
  return 0;
}

// Objective of the current point over the structural variables (plus superbasic list
// entries and shifts), in user terms before the sense.
template <class Real>
double current_objective(SimplexWork& w, bool withShift) {
  const Real* x = w.bank<Real>().BasicValue;
  double sum = 0;
  for (int j = 0; j < w.Cols; ++j) {
    const int s = w.VarStatus[j];
    const double c = w.Obj[j];
    if (c == 0) continue;
    // Basic values are stored from the lower bound: with bound 2 and stored value 1.5 the variable
    // counts as 3.5. The codes -7, -8, -10 and -11 in the other branches are bound statuses
    // lowered by a rejection.
    if (s >= 0) {
      const double v = static_cast<double>(x[s]);
      sum += c * (w.Lower[j] > -w.InfBound ? w.Lower[j] + v : v);
    } else if (s == -1 || s == -4 || s == -7 || s == -10) {
      sum += c * w.Lower[j];
    } else if (s == -2 || s == -5 || s == -8 || s == -11) {
      sum += c * w.Upper[j];
    }
  }
  // Progress lines and callbacks include the shifts, so a perturbed run shows an objective
  // comparable with the unperturbed costs. The final value at status 2 is taken without them.
  if (withShift) {
    for (int k = 0; k < w.SuperCount; ++k)
      if (w.SuperIndex[k] < w.Cols) sum += w.Obj[w.SuperIndex[k]] * w.SuperValue[k];
    sum += w.ObjShift;
  }
  if (w.ObjScale != 0) sum /= w.ObjScale;
  return sum + w.ObjConst;
}

}  // namespace

template <class Real>
void putility_log_line(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  const int m = w.Rows;
  w.IterLogLast = w.TotalIters;
  const double obj = current_objective<Real>(w, true);
  const double oldObj = w.ObjValue;
  w.ObjValue = obj;
  const Real* x = w.bank<Real>().BasicValue;
  const double oldInf = w.PrimalInfeas;
  double inf = 0;
  for (int i = 0; i < m; ++i) {
    const char c = w.BasicBoundCode[i];
    if (c == 'F') continue;
    const double v = static_cast<double>(x[i]);
    if (c == 'G' || c == 'C') {
      if (v > pp.BasicRange[i] + w.FeasTol) inf += v - pp.BasicRange[i];
      continue;
    }
    if (v < -w.FeasTol) inf -= v;
    if (pp.BasicRange[i] < w.InfBound && v > pp.BasicRange[i] + w.FeasTol) inf += v - pp.BasicRange[i];
  }
  w.PrimalInfeas = inf;
  ++w.LogLines;
  // While the last line was infeasible, progress means a smaller infeasibility; afterwards it
  // means a better objective. With superbasic variables still listed, a feasible line counts as
  // progress whatever the objective does.
  bool progress = true;
  if (oldInf > 1e-7)
    progress = inf < oldInf - w.ZeroTol;
  else if (w.SuperCount == 0)
    progress = obj < oldObj - w.ZeroTol;
  if (!progress) ++w.StallLines;
  // The count is not reset here. Past 10 stalled lines a composite phase one gives up the real
  // costs and starts its pricing over. Otherwise the run ends with -1004 once there are more than
  // 50 and they exceed a twentieth of all lines: 60 out of 1000 end it, 60 out of 1300 do not.
  if (w.StallLines > 10) {
    if (pp.Phase == 1 && pp.Composite) {
      pp.Composite = 0;
      pp.MultState = 0;
      pp.DualUpdate = 0;
      pp.ScanPos = 0;
      w.FactorWord = 5;
    } else if (w.StallLines > 50 && 20 * w.StallLines > w.LogLines) {
      w.Status = -1004;
    }
  }
  double dinf = w.DualInfeas;
  if (w.SuperCount > 0 && dinf < w.OptTol) dinf = w.OptTol * (w.SuperCount + 1);
  sopt_log_iteration(&w, kLogIteration, 1, t_runTimer, obj * w.DataSense, inf, dinf);
  lpini_save_snapshot(w, 0);
  if (work) *work += 2.0 * m * w.WorkFactor;
}

template <class Real>
int putility_refactor(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  // A word that is already set names a reason and is left alone. With 0, three tests may order a
  // new factorization: the update limit is reached, the updates have grown too much fill, or, at
  // every tenth update, the work since the last factorization outweighs twenty times its cost plus
  // a share for the matrix size.
  if (w.FactorWord == 0) {
    const int u = f.UpdatesSinceFactor;
    if (u == f.UpdateLimit) {
      w.FactorWord = 2;
    } else if (u >= w.RowsPow) {
      const double m = w.Rows;
      const double fill = static_cast<double>(f.LNnz + f.UNnz) - 1.5 * m;
      const double s = std::min(fill * fill, 4.0 * m * m * w.RowsPow);
      if (m * (2.0 * f.UpdateNnz + 1.5 * f.SpikeNnzSum) - s > 0) w.FactorWord = 10;
    } else if (u % 10 == 9 && w.FactorWork > 0) {
      const double done = (work ? *work : 0.0) - w.FactorWorkMark;
      if (done > 20.0 * w.FactorWork + 100.0 * static_cast<double>(w.Nonzeros)) w.FactorWord = 10;
    }
  }
  int rc;
  // A return of 1 asks for another attempt, so the loop runs until the factor is usable or a real
  // error comes back.
  do rc = updbas_update_factor<Real>(w, work);
  while (rc == 1);
  if (rc > 1 && rc != 10014) return rc;
  // The basis has moved on, so finished multipliers become ones with a change pending. If the
  // values are recomputed afterwards, putility_recompute_primal drops that change and the
  // multipliers are built afresh.
  if (pp.MultState == 1) pp.MultState = 2;
  // The 2 set by putility_apply_step becomes 1: reduced costs carried over the pivot may be used
  // once the factor matches the new basis. Any other value but 1 ends as 0.
  pp.DualUpdate = pp.DualUpdate == 2 ? 1 : (pp.DualUpdate == 1 ? 1 : 0);
  return 0;
}

namespace {

template <class Real>
int pricing_switch(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols, m = w.Rows;
  const int old = w.PricingScheme;
  auto changed = [&]() -> int {
    // The reference weights belong to the old scheme and restart for any switch. The row-wise copy
    // is rebuilt only when partial pricing is entered or left.
    reset_framework<Real>(w, pp);
    if ((old == 0) != (w.PricingScheme == 0)) return rowmat_refresh_primal(w.Env, w, work);
    return 0;
  };
  // A scheme fixed by the Pricing setting takes precedence over the automatic choice, but waits
  // until the superbasic list is empty.
  if (w.Pricing >= 0 && w.Pricing != w.PricingScheme && w.SuperCount == 0) {
    w.PricingScheme = w.Pricing;
    w.PwRatio = 0;
    return changed();
  }
  // The sign carries the answer to the main loop, which prices after a factorization only while
  // the period is not positive. A period of 5 turns negative at refactorizations 1, 6, 11 and so
  // on, and whenever the word names one of the listed reasons.
  if (pp.RefreshPeriod != 0) {
    int p = std::abs(pp.RefreshPeriod);
    pp.RefreshPeriod = p;
    if (w.FactorWord == 1 || (w.FactorWord >= 3 && w.FactorWord <= 8) || w.RefactorCount % p == 1)
      pp.RefreshPeriod = -p;
  }
  if (w.Pricing >= 0 || w.Iters == 0 || w.SuperCount != 0 || (w.FactorWord >= 3 && w.FactorWord <= 8) ||
      w.Iters == w.PerturbCheckIter || w.PricingScheme == 1 || pp.RefreshPeriod != 0)
    return 0;
  const double k = w.Iters;
  // The score t grows with the degenerate share, the perturbations made, the iterations relative
  // to the problem size and the density of the spikes. A share of 0.5, PerturbState 2, k / (m + n)
  // = 0.5 and a / m = 0.25 give 0.9 + 0.5 + 0.3 + 0.3 = 2.
  const double g = (w.DegenCount - w.DegenMark) / std::max(1.0, k - w.PerturbCheckIter);
  const double qh = w.PerturbState / 2;
  const double a = f.AvgSpikeNnz;
  double t = 0.6 * (g + qh) + (k / (m + n) + 0.3 + 1.2 * a / std::max(m, 1));
  if (pp.Phase == 1 && w.PwRatio) t /= 2;
  const double u = std::max(1.0, 3.0 * static_cast<double>(f.LNnz) + static_cast<double>(f.UNnz) - 2.0 * m);
  // Large factors relative to the column count favour the dearer schemes, as they save iterations.
  // With t = 2, partial pricing gives way to devex once 6 n / u is below 1.8. Scheme 1 left this
  // function above, so the automatic choice never goes back to a cheaper one.
  if (w.TroubleCount > 0 || 9.0 * n / u + 1 + pp.SegmentScale / (a + 1) < 2 * t) {
    w.PricingScheme = 1;
  } else if (w.PricingScheme == 0 && 6.0 * n / u + 1 < 1.4 * t) {
    w.PricingScheme = 2;
  } else {
    return 0;
  }
  w.PwRatio = 0;
  return changed();
}

}  // namespace

template <class Real>
int putility_price_step(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols, m = w.Rows;
  // The phase is read from the infeasibility count, not from pp.Phase, as the costs in force
  // follow the codes. The phase-one tolerance is scaled by InfeasWeight because the phase-one
  // costs are.
  const bool phaseOne = w.InfeasCount > 0;
  const double tol = phaseOne ? pp.PhaseOneTol * pp.InfeasWeight : w.OptTol;
  const int objFlag = phaseOne ? pp.Composite : 1;
  pp.MultState = 0;
  if (partial(w))
    ppart_update_duals<Real>(w, work);
  else
    pstpedg_update_duals<Real>(w, work);
  // Repeated dual residuals loosen OptTol tenfold, as FeasTol is loosened on the primal side. At
  // 0.001 and above, the run ends with -1002 if the precision may still be raised.
  if (!phaseOne && w.DualResTrouble > 2) {
    if (w.OptTol < 0.001) {
      w.OptTol *= 10;
      w.DualResTrouble = 0;
    } else if (w.Precision == 0 && w.Env && param_int<kParQuad>(w.Env) == -1) {
      w.Status = -1002;
      return 1;
    }
  }
  if (partial(w)) {
    // The build goes on from where the choices left the scan: a short scan collects
    // from the front of the current list instead of pricing every variable.
    ppart_price_candidates<Real>(w, work);
  } else {
    pstpedg_full_pricing<Real>(w, objFlag, tol, work);
    // All reduced costs are now current, so later iterations can update them instead of pricing
    // afresh. The empty list makes the next choice rebuild it from them.
    pp.DualUpdate = 1;
    pp.ListLen = 0;
  }
  // After more than ten switches between the algorithms, small dual violations are accepted. With
  // an OptimalityTol of 1e-6 the limit is 1e-5, and 1e-4 after more than twenty. Clearing the
  // count lets the code below go on as if nothing were attractive.
  if (w.PrimDualSwitch > 10 && w.PerturbState == 0) {
    const double ot = w.Env ? param_dbl<kParOptimalityTol>(w.Env) : w.OptTol;
    const double T = std::min(1e-4, (w.PrimDualSwitch > 20 ? 100.0 : 10.0) * ot);
    if (w.DualInfeasMax < T) {
      w.OptTol = w.DualInfeasMax + 1e-10;
      w.ArtBoundCount = 0;
      w.DualInfeas = 0;
      w.DualInfeasMax = 0;
    }
  }
  if (!phaseOne && (w.RefactorCount % 5 == 4 || w.FactorWord == 4 || w.DualResTrouble != 0)) {
    const Real* y = pp.Multipliers;
    double worst = 0;
    for (int i = 0; i < m; ++i) {
      // A basic column must price out to zero under exact multipliers, so whatever remains
      // measures their error. Unit columns are left out of this check.
      const int j = f.Header[i];
      if (j >= n) continue;
      worst = std::max(worst, std::fabs(w.Obj[j] - static_cast<double>(simplex_column_dot(w, j, y))));
    }
    if (worst > 1e-4 * w.DualInfeas && worst > 1e-4 * w.OptTol) ++w.DualResTrouble;
  }
  // An attractive candidate or a listed superbasic variable means the iterations go on. Everything
  // below is reached only when nothing is left to enter.
  if (w.ArtBoundCount != 0 || w.SuperCount != 0) return 0;
  // An end reached under shifts holds for the shifted problem alone, so the shifts come off first
  // and the values are recomputed. After many switches, a state 1 with negligible shifts is
  // cleared without a new factorization, and the tests below go on directly.
  if (w.PerturbState != 0) {
    if (w.PerturbState >= 2) ++w.PrimalShiftsRemoved;
    if (w.PrimDualSwitch > 10 && w.PerturbState == 1) {
      const double lim = w.PrimDualSwitch > 20 ? 1e-9 : 1e-10;
      bool big = false;
      for (int i = 0; i < m && !big; ++i) big = std::fabs(static_cast<double>(pp.RhsShift[i])) > lim;
      if (big) {
        w.PerturbState = 0;
        w.FactorWord = 9;
        w.Status = -1004;
        return 1;
      }
      for (int i = 0; i < m; ++i) pp.RhsShift[i] = 0;
      w.ObjShift = 0;
      w.PerturbState = 0;
    } else {
      w.PerturbState = 0;
      w.FactorWord = 9;
      if (w.PrimDualSwitch != 0) {
        w.Status = -1004;
        return 1;
      }
      for (int i = 0; i < m; ++i) pp.RhsShift[i] = 0;
      w.ObjShift = 0;
      return 0;
    }
  }
  // The verdict has to come from a fresh factorization, so one is ordered and pricing runs again
  // on the new values. Phase one drops the real costs at the same time, since they may have hidden
  // a way to feasibility.
  if (f.UpdatesSinceFactor > 0 || (partial(w) && pp.ItersSinceFactor > 0)) {
    if (phaseOne) {
      w.FactorWord = 5;
      pp.Composite = 0;
      pp.ScanPos = 0;
    } else {
      w.FactorWord = 4;
    }
    return 0;
  }
  if (!phaseOne) {
    w.Status = 2;
    return 1;
  }
  const double tight = std::min(w.PivotTol, 1e-9);
  // Infeasibility is declared only after phase one has run on its own costs and, up to SubMipLevel
  // 1, with the tolerance tightened to at most 1e-9. Each pass changes one of these conditions, so
  // the retries come to an end.
  if (pp.Composite || (w.SubMipLevel <= 1 && tight < pp.PhaseOneTol)) {
    pp.Composite = 0;
    pp.ScanPos = 0;
    w.FactorWord = 5;
    if (w.SubMipLevel <= 1) pp.PhaseOneTol = tight;
    return 0;
  }
  w.Status = 3;
  return 1;
}

template <class Real>
int putility_apply_step(SimplexWork& w, int r, double theta, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int n = w.Cols;
  const int q = w.EnterVar;
  const bool fromSuper = w.SuperCount > 0 && w.SuperIndex[w.SuperCount - 1] == q && w.VarStatus[q] == -3;
  // 11. Counters and the watch of a re-entering variable.
  ++pp.ItersSinceFactor;
  w.Iters += 1;
  w.TotalIters += 1;
  // The first gap between two entries of the watched variable becomes the period, and later
  // entries at a multiple of it count as repeats. Watched from iteration 100, a return at 106 sets
  // the period to 6 and one at 112 is the first repeat.
  if (w.WatchVar == -2) {
    w.WatchVar = q;
    w.WatchIter = w.Iters;
    w.WatchPeriod = 0;
  } else if (w.WatchVar == q) {
    const int d = static_cast<int>(w.Iters - w.WatchIter);
    if (w.WatchPeriod == 0)
      w.WatchPeriod = d;
    else if (d % w.WatchPeriod == 0)
      ++w.WatchRepeats;
  }
  // The main loop reads the outcome from this field: -1 goes straight to the value update, as the
  // basis is unchanged, while a row index goes through putility_refactor first.
  w.LeaveRow = r;
  // 12. Bound flip.
  if (r < 0) {
    if (pp.ItersSinceFactor > 2 * f.UpdateLimit) w.FactorWord = 6;
    if (fromSuper) {
      // Popping leaves the entry's value in place, and the saved index lets putility_update_primal
      // read it for the start of the move.
      w.EnterOldStatus = --w.SuperCount;
    } else {
      w.EnterOldStatus = -1;
      if (w.Upper[q] >= w.InfBound || w.Lower[q] <= -w.InfBound) return pivot_trouble<Real>(w, 1);
    }
    w.VarStatus[q] = w.EnterDown ? -1 : -2;
    if (q < n) rowmat_flip_column(w.RowMat, w, q);
    return 0;
  }
  // 14. Basis change at position r.
  SparseVector<Real>& col = bank.PivotCol;
  // The pivot entry is taken out of the column, in sparse form by moving the last entry into its
  // place, so the order of the entries is not kept. From here on its value lives in PivotByCol.
  Real alpha = 0;
  if (col.Count < 0) {
    alpha = col.Value[r];
    col.Value[r] = 0;
  } else {
    for (int k = 0; k < col.Count; ++k)
      if (col.Index[k] == r) {
        alpha = col.Value[k];
        --col.Count;
        col.Index[k] = col.Index[col.Count];
        col.Value[k] = col.Value[col.Count];
        break;
      }
  }
  const double a = static_cast<double>(alpha);
  w.PivotByCol = a;
  const char rc = w.BasicBoundCode[r];
  const int qOld = w.VarStatus[q];
  // Steps of a free entering variable, or on a fixed position, do not count as degenerate: neither
  // is a stall that a perturbation would cure.
  if (std::fabs(theta) < w.FeasTol && qOld != -3 && rc != 'X') ++w.DegenCount;
  if (fromSuper)
    w.EnterOldStatus = --w.SuperCount;
  else
    w.EnterOldStatus = qOld;
  w.VarStatus[q] = r;
  const int p = f.Header[r];
  w.LeaveVar = p;
  const double xr = static_cast<double>(bank.BasicValue[r]);
  const double range = pp.BasicRange[r];
  const double t2 = 2 * w.FeasTol, wtol = t2 * (theta + 1);
  int ps;
  // Basic values fall by a times the step, so from inside the range a positive a leads to the
  // lower bound and a negative one to the upper. From outside, the step length tells which bound
  // was met: with xr = -2 and a = -1 the lower bound is reached at 2, so theta 2 gives -1 and
  // theta 7 gives -2.
  switch (rc) {
    case 'B': ps = a < 0 ? (std::fabs(xr / a - theta) < wtol ? -1 : -2) : -1; break;
    case 'A': ps = a < 0 ? -1 : (std::fabs((xr - range) / a - theta) < wtol ? -2 : -1); break;
    case 'L': ps = a < 0 ? ((-a * theta < t2 && t2 < range) ? -1 : -2) : -1; break;
    case 'U': ps = a < 0 ? -2 : ((std::fabs(a) * theta < t2 && t2 < range) ? -2 : -1); break;
    case 'N': ps = a < 0 ? -2 : -1; break;
    case 'X': ps = -4; break;
    case 'G':
    case 'C': ps = -2; break;  // only its upper bound blocks
    default: ps = -1; break;
  }
  if (w.Upper[p] - w.Lower[p] < w.ZeroTol) ps = -4;
  w.VarStatus[p] = ps;
  // The row-wise copy holds nonbasic columns, so the entering one goes out and the leaving one
  // comes in, with its sign turned when it rests on the upper bound.
  if (rowmat_is_valid(w.RowMat)) {
    if (q < n) rowmat_remove_column(w.RowMat, w, q);
    if (p < n) rowmat_add_column(w.RowMat, w, p, ps == -2 ? -1.0 : 1.0);
  }
  if (ps == -2 && w.Upper[p] >= w.InfBound) {
    w.VarStatus[p] = ps = -1;
    if (p < n) rowmat_flip_column(w.RowMat, w, p);
  }
  if (theta < 0 && pp.Phase == 2) {
    // A step against its direction: the leaving variable is put on its bound and the
    // difference booked as a bound shift.
    const double target = ps == -1 || ps == -4 ? 0.0 : range;
    const double dv = target - xr;
    bank.BasicValue[r] = Real(target);
    book_shift(w, pp, p, dv);
    // State 1 makes later solves include RhsShift and makes putility_price_step remove the shift
    // before it accepts an optimum.
    if (w.PerturbState == 0) w.PerturbState = 1;
  }
  // From here the slot's range is the entering variable's, while the value in it is still the
  // leaving one's until putility_update_primal replaces it. Both the status choice and the shift
  // above needed the old range.
  pp.BasicRange[r] = range_of(w, q);
  // The column was signed by the direction of the move; this turns the pivot back to the entry of
  // the true column.
  if (w.EnterDown) w.PivotByCol = -w.PivotByCol;
  if (partial(w) && pp.PartialMode == 2 && ps >= -2) {
    // The leaving variable joins the tail of bucket 1, a linked list threaded through
    // CandidateList with -1 as its end. An empty bucket also needs its head set.
    pp.CandidateList[p] = -1;
    if (pp.BucketTail[1] < 0)
      pp.BucketHead[1] = p;
    else
      pp.CandidateList[pp.BucketTail[1]] = p;
    pp.BucketTail[1] = p;
  }
  f.Header[r] = q;
  if (!partial(w)) {
    // The order is fixed: the weight update produces the pivot row that the reduced-cost update
    // then reads. State 2 holds until putility_refactor has brought the factor up to the new
    // basis.
    if (int e = pstpedg_update_weights<Real>(w, work); e != 0) return e;
    if (pp.DualUpdate == 1) {
      pstpedg_update_reduced_costs<Real>(w, pp.EnterRedCost / w.PivotByCol);
      bank.RedCost[q] = 0;
      pp.DualUpdate = 2;
    } else {
      pp.DualUpdate = 0;
    }
  }
  return 0;
}

namespace {

// One iteration: at most one basis change or bound flip. 1 when a Status was set or
// the price step decided the run, an error code above 1, else 0.
template <class Real>
int primal_iterate(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int n = w.Cols, m = w.Rows;
  // With heavier perturbation the ratio test must not blur the small steps it created. FeasTol
  // 1e-6 and PerturbBase 3e-6 give 1e-7, and the floor would be 1e-8.
  double tau = w.PerturbState < 3 ? w.FeasTol : std::min(w.FeasTol, w.PerturbBase / 30);
  tau = std::max(tau, w.FeasTol / 100);
  const bool phaseOne = w.InfeasCount > 0;
  double theta = w.InfBound;
  // The leaving position is -2 for no step, -1 for a bound flip, and 0 or more for a basis change.
  int leave = -2;
  w.LeaveRow = -2;
  // Below this a reduced cost promises no gain in the current phase.
  const double attractTol = phaseOne ? pp.PhaseOneTol * pp.InfeasWeight : w.OptTol;
  // The loop repeats when a candidate is rejected for its small pivot or parked. Both change the
  // candidate's status, so it is not picked again by the ordinary choice.
  for (;;) {
    w.EnterVar = -1;
    w.DualResidual = 0;
    int q = -1;
    double dq = 0;
    bool fromSuper = false;
    if (w.RejectCount < 0) {
      // Retry with the best rejected candidate.
      q = w.RejectBestVar;
      if (w.VarStatus[q] < -6) w.VarStatus[q] += 6;
      const double stored = static_cast<double>(bank.RedCost[q]);
      // Partial pricing keeps the reduced cost of a variable at its upper bound with the sign
      // turned; the rest of the iteration needs the true one.
      dq = partial(w) && w.VarStatus[q] == -2 ? -stored : stored;
      w.EnterDown = w.VarStatus[q] == -2 ? 1 : (w.VarStatus[q] == -1 ? 0 : (dq > 0 ? 1 : 0));
      fromSuper = w.SuperCount > 0 && w.SuperIndex[w.SuperCount - 1] == q;
    } else if (w.SuperCount > 0 && w.VarStatus[w.SuperIndex[w.SuperCount - 1]] == -3) {
      q = w.SuperIndex[w.SuperCount - 1];
      fromSuper = true;
      if (partial(w) && pp.PartialMode == 2) pp.CandidateList[q] = -1;
      if (pp.MultState != 1) {
        pp.MultState = 0;
        if (partial(w))
          ppart_update_duals<Real>(w, work);
        else
          pstpedg_update_duals<Real>(w, work);
      }
      const double c = q < n && (!phaseOne || pp.Composite) ? w.Obj[q] : 0.0;
      dq = c - static_cast<double>(simplex_column_dot(w, q, pp.Multipliers));
      w.EnterDown = dq > 0 ? 1 : 0;
    } else if (w.SuperCount > 0) {
      q = -1;  // the listed variable was rejected: retry below
    } else if (!partial(w)) {
      if (pp.MultState == 0 || pp.DualUpdate != 1) {
        if (putility_price_step<Real>(w, work)) return 1;
        if (w.FactorWord != 0) break;
      }
      pstpedg_choose_entering<Real>(w);
      if (pp.ListLen != 0) q = pp.ChosenVar;
      // The last pivot is known twice, from the column (PivotByCol) and from the row (MaxVal).
      // Values of 2 and 2.003 differ by 0.003 / 3 = 0.001 relative; more than BigTol means the
      // factor has drifted and the basis is refactored before any further step.
      if (w.PivotByCol != 0 && w.MaxVal != 0) {
        const double c = std::fabs(w.PivotByCol), rr = std::fabs(w.MaxVal);
        if (c < w.ZeroTol || std::fabs(rr - c) / (1 + c) > w.BigTol) {
          w.PivotByCol = 0;
          w.MaxVal = 0;
          restore_rejected<Real>(w);
          return pivot_trouble<Real>(w, 0);
        }
      }
      if (q >= 0) {
        dq = static_cast<double>(bank.RedCost[q]);
        const int s = w.VarStatus[q];
        w.EnterDown = s == -2 ? 1 : (s == -1 ? 0 : (dq > 0 ? 1 : 0));
      }
    } else {
      ppart_price_segment<Real>(w, &dq, work);
      q = w.EnterVar;
      // The stored cost bound is checked first, and the basic costs are scanned again only when
      // the residual exceeds it. A residual large next to the true cost level too is treated as
      // pivot trouble.
      if (w.DualResidual > w.BigTol && w.DualResidual > w.BigTol * w.MaxBasicCost) {
        double mx = phaseOne ? pp.InfeasWeight : 0.0;
        for (int i = 0; i < m; ++i)
          if (f.Header[i] < n) mx = std::max(mx, std::fabs(w.Obj[f.Header[i]]));
        w.MaxBasicCost = mx;
        if (w.DualResidual > w.BigTol * w.MaxBasicCost) {
          restore_rejected<Real>(w);
          return pivot_trouble<Real>(w, 0);
        }
      }
    }
    leave = -2;
    if (q >= 0) {
      w.EnterVar = q;
      const int s = w.VarStatus[q];
      simplex_ftran_entering<Real>(w, s == -1 ? 0 : (s == -2 ? 1 : -1), work);
      pp.EnterRedCost = dq;
      // Phase one at a point where the composite objective cannot improve further.
      if (w.SuperCount == 0 && phaseOne && (s == -1 || s == -2) && std::fabs(dq) < pp.PhaseOneTol) {
        const double tight = std::min(w.PivotTol, 1e-9);
        if (pp.Composite || (w.SubMipLevel <= 1 && tight < pp.PhaseOneTol)) {
          pp.Composite = 0;
          pp.MultState = 0;
          pp.ScanPos = 0;
          w.FactorWord = 5;
          if (w.SubMipLevel <= 1) pp.PhaseOneTol = tight;
        } else if (w.PerturbState != 0) {
          w.FactorWord = 5;
          for (int i = 0; i < m; ++i) pp.RhsShift[i] = 0;
          w.ObjShift = 0;
          w.PerturbState = 0;
        } else if (f.UpdatesSinceFactor > 0) {
          w.FactorWord = 5;
        } else {
          w.Status = 3;
        }
        w.EnterVar = -1;
        q = -1;
      }
    }
    if (q >= 0) {
      // Own range of the entering variable.
      const int s = w.VarStatus[q];
      // The room of the entering variable itself, which the ratio test must not exceed. A
      // superbasic variable at 3 with lower bound 1 has room 2 going down; a free one has no
      // limit.
      double u;
      if (s == -1 || s == -2) {
        u = w.Upper[q] >= w.InfBound || w.Lower[q] <= -w.InfBound ? w.InfBound : w.Upper[q] - w.Lower[q];
      } else if (fromSuper) {
        const double v = w.SuperValue[w.SuperCount - 1];
        if (w.EnterDown)
          u = w.Lower[q] <= -w.InfBound ? w.InfBound : v - w.Lower[q];
        else
          u = w.Upper[q] >= w.InfBound ? w.InfBound : w.Upper[q] - v;
      } else {
        u = w.InfBound;
      }
      const SparseVector<Real>& col = bank.PivotCol;
      // Ordinary candidates are tested with a tolerance of at most 1e-9, so that a small blocking
      // pivot is reported and dealt with below instead of being passed over.
      const double pivTol = fromSuper ? w.PivotTol : std::min(w.PivotTol, 1e-9);
      double pivot = 0;
      int k;
      if (!phaseOne)
        k = ratio_primal_two_pass(m, col, bank.BasicValue, pp.BasicRange, w.BasicBoundCode, tau, pivTol, w.InfBound,
                                  u, pp.WeightCols, w.ColLen, f.Header, pp.BreakRow, pp.BreakValue, &theta, &pivot);
      else if (w.PwRatio)
        k = ratio_primal_phase_one(m, col, bank.BasicValue, pp.BasicRange, w.BasicBoundCode, tau, pivTol, w.InfBound,
                                   u, pp.BreakRow, pp.BreakValue, &theta, &pivot, work);
      else
        k = ratio_primal_by_status(m, col, bank.BasicValue, pp.BasicRange, w.BasicBoundCode, tau, pivTol, w.InfBound,
                                   u, pp.BreakRow, pp.BreakValue, &theta, &pivot);
      if (!phaseOne && k < 0 && theta >= w.InfBound) theta = w.InfBound;
      // For a sparse column the test returns an index into its entries, which is turned into a
      // basic position here. Negative results and dense indices pass through unchanged.
      const int pos = k < 0 ? k : (col.Count < 0 ? k : col.Index[k]);
      bool retry = false;
      bool unbounded = false;
      // Meeting its own opposite bound first costs the variable no pivot at all, so the flip wins
      // ties.
      if (u < w.InfBound && u <= theta) {
        leave = -1;
        theta = u;
      } else if (theta < w.InfBound) {
        if (pos < 0 || pivot >= w.PivotTol) {
          leave = pos;
        } else if (w.MarkowitzTol < 0.125) {
          w.MarkowitzTol = 0.125;
          w.EnterVar = -1;
          w.FactorWord = 6;
        } else if (pp.ItersSinceFactor == 0) {
          if (w.RejectCount < 0) {
            leave = pos;
          } else {
            w.VarStatus[q] -= 6;
            if (w.RejectCount == 0 || pivot > w.RejectMinPivot) {
              w.RejectBestVar = q;
              w.RejectMinPivot = pivot;
            }
            ++w.RejectCount;
            retry = true;
          }
        } else {
          w.MarkowitzTol = std::max(w.MarkowitzTol, 0.5);
          w.EnterVar = -1;
          w.FactorWord = 6;
        }
      } else if ((s == -3 || (q < n && w.ColLen[q] == 0)) && std::fabs(dq) <= attractTol) {
        // Nothing blocks a free or superbasic variable that gains nothing either way:
        // pivot it in where its column is largest, moving the other way, or park it.
        // One that improves the objective without a block is an unbounded ray (below),
        // not a variable to move against its gain.
        int best = -1;
        double big = w.PivotTol;
        auto consider = [&](int i, Real v) {
          const double av = std::fabs(static_cast<double>(v));
          // Free positions stay basic, as leaving would gain nothing, and unit columns of rows
          // with an infinite right-hand side are passed over. Starting big at PivotTol makes sure
          // the chosen pivot is usable.
          if (av <= big || w.BasicBoundCode[i] == 'F') return;
          const int j = f.Header[i];
          if (j >= n && w.Rhs && std::fabs(w.Rhs[j - n]) >= w.InfBound) return;
          big = av;
          best = i;
        };
        if (col.Count < 0) {
          for (int i = 0; i < m; ++i) consider(i, col.Value[i]);
        } else {
          for (int t = 0; t < col.Count; ++t) consider(col.Index[t], col.Value[t]);
        }
        if (best >= 0) {
          // Direction and column must turn together, since PivotCol carries the sign of the move
          // and the value update relies on it.
          w.EnterDown = 1 - w.EnterDown;
          SparseVector<Real>& cv = bank.PivotCol;
          if (cv.Count < 0) {
            for (int i = 0; i < m; ++i) cv.Value[i] = -cv.Value[i];
          } else {
            for (int t = 0; t < cv.Count; ++t) cv.Value[t] = -cv.Value[t];
          }
          leave = best;
          const double xb = static_cast<double>(bank.BasicValue[best]);
          theta = std::fabs(xb) / big;
        } else if (s == -3 && !(w.KindTwo == 0 && std::fabs(dq) > w.OptTol && pp.Phase != 1)) {
          // A parked variable leaves the row-wise copy and is not priced until unpark returns it,
          // at the end of phase one or of the run.
          w.VarStatus[q] = -6;
          if (q < n) rowmat_remove_column(w.RowMat, w, q);
          if (w.SuperCount > 0 && fromSuper) --w.SuperCount;
          ++w.ParkedCount;
          retry = true;
        } else if (w.SuperCount > 0 && w.InfeasCount > 0) {
          pp.Phase = 1;
          w.FactorWord = 7;
        } else {
          unbounded = true;
        }
      } else if (w.KindTwo) {
        for (int j = 0; j < n; ++j) w.Obj[j] = 0;
        w.FactorWord = 2;
      } else if (pp.Phase == 1 && pp.Composite) {
        pp.Composite = 0;
        pp.MultState = 0;
        pp.ScanPos = 0;
        w.FactorWord = 5;
        w.EnterVar = -1;
      } else {
        unbounded = true;
      }
      if (unbounded) {
        // An unbounded ray found on an updated factor is confirmed on a fresh one before status 5
        // is set.
        if (f.UpdatesSinceFactor > 0) {
          w.FactorWord = 7;
        } else {
          w.Status = 5;
          restore_rejected<Real>(w);
          return 0;
        }
      }
      if (retry) continue;
    }
    // 9. Nothing entered: retry with the best reject once.
    if (w.EnterVar < 0 && w.RejectCount > 0 && w.FactorWord == 0 && w.Status == 1) {
      w.RejectCount = -w.RejectCount;
      continue;
    }
    break;
  }
  // 10.
  restore_rejected<Real>(w);
  // Cleared so that the row and column comparison of the next iteration uses a pivot of this one
  // or none at all; putility_apply_step sets it anew.
  w.PivotByCol = 0;
  if (w.FactorWord != 0) return 0;
  if (leave >= -1 && w.EnterVar >= 0) return putility_apply_step<Real>(w, leave, theta, work);
  w.LeaveRow = -2;
  if (w.Status == 1) {
    // With nothing entering, a full price step decides whether the run is over. With an update
    // limit of 100 this is done up to 80 updates; beyond that a refactorization comes first.
    if (4 * f.UpdateLimit >= 5 * f.UpdatesSinceFactor) return putility_price_step<Real>(w, work) ? 1 : 0;
    w.FactorWord = 9;
  }
  return 0;
}

}  // namespace

template <class Real>
int primal_simplex(SolverModel* model, WorkTimer* timer) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  double localWork = 0;
  double* work = timer ? &timer->work : &localWork;
  if (!w.factor<Real>())
    if (int rc = sopt_dispatch_factor_alloc(w); rc != 0) return rc;
  struct TimerScope {
    const WorkTimer* saved;
    explicit TimerScope(const WorkTimer* t) : saved(t_runTimer) { t_runTimer = t; }
    ~TimerScope() { t_runTimer = saved; }
  } timerScope(timer);
  // 1. The start.
  const int* start = w.factor<Real>()->SlackBasis == 1 ? nullptr : w.VarStatus;
  if (int rc = primini_warm_start<Real>(model, start, work); rc != 0) return rc;
  PrimalPricing<Real>& pp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  const int n = w.Cols;
  // 2.
  w.EnterVar = -1;
  // The value -3 matches neither shortcut of the loop, so the first turn goes through
  // factorization and value computation.
  w.LeaveRow = -3;
  int stall = 0;
  double stallIters = -1;
  int result = 0;
  while (w.Status == 1) {
    bool toCallback = false, toValues = false;
    if (w.LeaveRow == -2 && w.FactorWord == 0) {
      // Stall check: turns without an entering variable. Partial pricing meets them in
      // its normal course; the other schemes only when the values have gone bad, and
      // they must not turn without end either.
      if (w.EnterVar == -1) {
        // The count grows only while Iters stands still, and a step in between resets it. The
        // fifth repetition without progress ends the run with -1004.
        if (w.Iters == stallIters) {
          if (++stall > 4) w.Status = -1004;
        } else {
          stallIters = w.Iters;
          stall = 0;
        }
      }
      toCallback = true;
    } else if (w.LeaveRow == -1 && w.FactorWord == 0) {
      toValues = true;
    }
    if (!toCallback) {
      if (!toValues) {
        if ((result = putility_refactor<Real>(w, work)) != 0) break;
        if (w.Status < -999) break;
        // A factorization leaves its reason in FactorWord until the values are recomputed.
        if (w.FactorWord != 0)
          if ((result = pricing_switch<Real>(w, work)) != 0) break;
      }
      // 5. Values.
      result = partial(w) ? ppart_update_primal<Real>(w, work) : pstpedg_update_primal<Real>(w, work);
      if (result != 0) break;
      if (w.Status != 1) break;
      // Values that could not be settled, for instance after a discarded start basis, go back to
      // the factorization before any pricing.
      if (w.FactorWord != 0) continue;
      // 6. End of phase one.
      if (pp.Phase == 1 && w.InfeasCount == 0) {
        // The costs change with the phase, so multipliers and reduced costs of phase one are void.
        // Parked variables return because the real costs may make them attractive.
        pp.Phase = 2;
        pp.MultState = 0;
        pp.DualUpdate = 0;
        unpark<Real>(w);
        if (w.KindTwo) {
          for (int j = 0; j < n; ++j) w.Obj[j] = 0;
          w.FactorWord = 4;
          continue;
        }
      }
      // 7.
      const bool priceDue = pp.ItersSinceFactor == 0 && pp.RefreshPeriod <= 0;
      if (priceDue && putility_price_step<Real>(w, work)) break;
      // 8. Progress line.
      if (w.IterLogInterval != 0) {
        if (w.TotalIters - w.IterLogLast >= w.IterLogInterval) putility_log_line<Real>(w, work);
      } else if (priceDue && w.TotalIters - w.IterLogLast >= 100) {
        putility_log_line<Real>(w, work);
      }
      if (w.Status != 1) break;
    }
    // 9. Callback.
    if (env->UserCallback) {
      if ((result = querycb_simplex(model, simplex_progress(w, current_objective<Real>(w, true)), work)) != 0) break;
    }
    // 10. Limits.
    if (const int lim = misc_check_limits(env, timer); lim != 0) {
      w.Status = lim;
      break;
    }
    // The limit covers iterations of earlier runs too, through PriorIters.
    if (w.IterLimit <= w.Iters + w.PriorIters) {
      w.Status = 7;
      break;
    }
    // 11.
    if (w.FactorWord == 0 && w.Status == 1) {
      const int it = primal_iterate<Real>(w, work);
      // Codes above 1 are errors to hand back, while 1 says that a Status already ends the run.
      if (it > 1) {
        result = it;
        break;
      }
      if (it == 1) break;
    }
  }
  // 4. Finish. Variables parked in phase two are free nonbasic variables again, so that
  // the statuses and the row-wise copy leave the run as one basis.
  restore_rejected<Real>(w);
  unpark<Real>(w);
  // A run ending with -1004 counts as a switch. PrimDualSwitch makes later runs accept small dual
  // violations and stop perturbing so readily.
  if (w.Status == -1004) {
    if (w.KindTwo)
      for (int j = 0; j < n; ++j) w.Obj[j] = 0;
    ++w.PrimDualSwitch;
  }
  if (w.Status == 2) w.ObjValue = current_objective<Real>(w, false);
  w.Side = 0;
  (void)f;
  return result;
}

int sopt_dispatch_primal(SolverModel* model, WorkTimer* timer) {
  // Precision 1 selects the Quad build of the whole loop, any other value the double one. Both are
  // instantiated below.
  return work_model_simplex(model)->Precision == 1 ? primal_simplex<Quad>(model, timer) : primal_simplex<double>(model, timer);
}

#define PUTILITY_INSTANTIATE(R)                                          \
  template int primal_simplex<R>(SolverModel*, WorkTimer*);              \
  template int putility_refactor<R>(SimplexWork&, double*);              \
  template int putility_price_step<R>(SimplexWork&, double*);            \
  template int putility_apply_step<R>(SimplexWork&, int, double, double*); \
  template void putility_log_line<R>(SimplexWork&, double*);             \
  template void putility_shift_infeasible<R>(SimplexWork&);              \
  template void putility_perturb_degenerate<R>(SimplexWork&);            \
  template int putility_recompute_primal<R>(SimplexWork&, int, double*); \
  template int putility_update_primal<R>(SimplexWork&, int, double*);
PUTILITY_INSTANTIATE(double)
PUTILITY_INSTANTIATE(Quad)
#undef PUTILITY_INSTANTIATE
