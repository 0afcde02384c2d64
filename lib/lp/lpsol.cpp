// Results of a solved LP: values, duals, bases, dual norms and condition measures.
#include "lp/lpsol.h"

#include <algorithm>
#include <cmath>

#include "simplex/lpterms.h"
#include "simplex/pwsopt.h"
#include "lp/qpsplx.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/work.h"

namespace {

// Turns a finished solve into the values, duals, bases, norms and condition numbers that callers
// read. A result function first picks its source, such as the quadratic simplex, the barrier
// record, a warm-start basis or the simplex work area, and answers 10005 when it finds none. Work
// area results are read in the precision of the solve, with scaling and sign changes undone on the
// way out. After a primal run copy_multipliers must precede reads of row duals. The factor-based
// measures share the bank's work vectors, so they cannot overlap.
constexpr int kNA = QRX_ERROR_DATA_NOT_AVAILABLE;

// The barrier's result, when no simplex work area holds a solution of the model.
const BarrierResult* barrier_result(const SolverModel* model) {
  return model && !model->Simplex && model->Barrier && model->Barrier->X ? model->Barrier : nullptr;
}

template <class F>
void each(int start, int count, const int* list, F&& f) {
  // A negative count makes no call here; it is not taken as a request for every object.
  for (int k = 0; k < count; ++k) f(k, list ? list[k] : start + k);
}

// ---------------------------------------------------------------- primal values

// Value of structural j in user units, before negation.
template <class Real>
double col_value(SimplexWork& w, int j) {
  // A status of 0 or more is the variable's position in the basis; a negative one says where a
  // nonbasic variable rests.
  const int s = w.VarStatus[j];
  double v;
  if (s >= 0) {
    v = static_cast<double>(w.bank<Real>().BasicValue[s]);
    // The primal side keeps basic values as the distance from a finite lower bound.
    if (w.Side != 1 && w.Lower[j] > -w.InfBound) v += w.Lower[j];
  } else if (s == -1 || s == -4) {
    v = w.Lower[j];
  } else if (s == -2 || s == -5) {
    v = w.Upper[j];
  } else {
    // A superbasic variable of a stopped primal run holds its listed value, which the
    // basic values were computed with; other free nonbasic variables rest at 0.
    v = 0.0;
    for (int k = 0; k < w.SuperCount; ++k)
      if (w.SuperIndex[k] == j) v = w.SuperValue[k];
  }
  // Column scale turns the stored value into the user's: a stored 6 with scale 0.5 is 3.
  return v * lpterms_col_scale(w, j);
}

// col_value over every structural into x, the work area's fields read once (the stores
// into x could otherwise alias them): the same operations column by column.
template <class Real>
void col_values(SimplexWork& w, double* x) {
  // The rules must stay the same as in col_value, or the whole vector and the ranged export would
  // give different values for one column.
  const int n = w.Cols;
  const int* status = w.VarStatus;
  const Real* basic = w.bank<Real>().BasicValue;
  const bool fromLower = w.Side != 1;
  const double* lower = w.Lower;
  const double* upper = w.Upper;
  const double inf = w.InfBound;
  const double* colScale = w.ColScale;
  for (int j = 0; j < n; ++j) {
    const int s = status[j];
    double v;
    if (s >= 0) {
      v = static_cast<double>(basic[s]);
      if (fromLower && lower[j] > -inf) v += lower[j];
    } else if (s == -1 || s == -4) {
      v = lower[j];
    } else if (s == -2 || s == -5) {
      v = upper[j];
    } else {
      v = 0.0;
      for (int k = 0; k < w.SuperCount; ++k)
        if (w.SuperIndex[k] == j) v = w.SuperValue[k];
    }
    x[j] = v * (colScale ? colScale[j] : 1.0);
  }
}

// row_slack over every row into slack, likewise.
template <class Real>
void row_slacks(SimplexWork& w, double* slack) {
  const int m = w.Rows;
  const int* status = w.VarStatus + w.Cols;
  const Real* basic = w.bank<Real>().BasicValue;
  const double* rowScale = w.RowScale;
  for (int i = 0; i < m; ++i) {
    const int s = status[i];
    // A nonbasic logical means a tight row with slack 0. Slacks are divided by the row scale where
    // columns are multiplied by theirs: a stored 6 with row scale 2 is 3.
    slack[i] = s < 0 ? 0.0 : static_cast<double>(basic[s]) / (rowScale ? rowScale[i] : 1.0);
  }
}

// Slack of row i as stored (the '>' sign not yet turned), in user units.
template <class Real>
double row_slack(SimplexWork& w, int i) {
  const int s = w.VarStatus[w.Cols + i];
  if (s < 0) return 0.0;
  return static_cast<double>(w.bank<Real>().BasicValue[s]) / lpterms_row_scale(w, i);
}

// ---------------------------------------------------------------- reduced costs, duals

// After a primal run the row duals live in the pricing state's multipliers: the first
// read copies them, negated, into the logicals' reduced costs.
template <class Real>
void copy_multipliers(SimplexWork& w) {
  PrimalPricing<Real>* pp = w.primal_pricing<Real>();
  // With Side 1 there is nothing to copy, and neither is there without a primal pricing record or
  // its multipliers.
  if (w.Side == 1 || !pp || pp->MultCopied || !pp->Multipliers) return;
  pp->MultCopied = 1;
  Real* rc = w.bank<Real>().RedCost;
  // A logical has a unit column and no cost, so its reduced cost is minus the row's multiplier: 3
  // is stored as -3.
  for (int i = 0; i < w.Rows; ++i) rc[w.Cols + i] = -pp->Multipliers[i];
}

// Minimisation-form reduced cost of a structural, unscaled, corrected for negation.
// Steepest edge and devex keep true reduced costs; the other pricings keep them signed
// so that a negative one is attractive (negated at the upper bound). The work area's
// fields are read once, into the reader: a caller's stores could otherwise alias them.
template <class Real>
struct ColRedCost {
  const int n;
  const int* status;
  const Real* rc;
  const bool trueCosts;
  const double* obj;
  const std::int64_t* colStart;
  const int* colLen;
  const int* rowIndex;
  const double* colValue;
  const signed char* flag;
  const double* colScale;
  const double objScale;

  ColRedCost(SimplexWork& w, const ModelData* d)
      : n(w.Cols), status(w.VarStatus), rc(w.bank<Real>().RedCost),
        trueCosts(w.Side != 1 && w.primal_pricing<Real>() && w.PricingScheme > 0), obj(w.Obj),
        colStart(w.ColStart), colLen(w.ColLen), rowIndex(w.RowIndex), colValue(w.ColValue),
        flag(d ? d->ColNegated : nullptr), colScale(w.ColScale), objScale(w.ObjScale) {}

  double operator()(int j) const {
    const int s = status[j];
    // Basic variables have reduced cost 0 by definition, whatever RedCost holds for them.
    if (s >= 0) return 0.0;
    Real v;
    if (s == -1 || (trueCosts && s == -2)) {
      v = rc[j];
    } else if (s == -2) {
      v = -rc[j];
    } else {
      // For other nonbasic statuses the value is rebuilt as cost plus entries times the logicals'
      // reduced costs, which are negated row multipliers. Cost 5 with one entry 2 in a row holding
      // -1.5 gives 2. After a primal run this is right only once copy_multipliers has run.
      const Real* rowRc = rc + n;
      v = Real(obj[j]);
      const std::int64_t b = colStart[j], e = b + colLen[j];
      for (std::int64_t p = b; p < e; ++p) v += Real(colValue[p]) * rowRc[rowIndex[p]];
    }
    double r = static_cast<double>(v);
    if (flag && flag[j] == 1) r = -r;
    // Unscaled the way a cost is: with objective scale 2 and column scale 4, a stored 24 is 3.
    if (colScale) r /= objScale * colScale[j];
    return r;
  }
};

// The reduced cost of every structural into out.
template <class Real>
void col_redcosts(SimplexWork& w, const ModelData* d, double* out) {
  const ColRedCost<Real> redcost(w, d);
  for (int j = 0; j < redcost.n; ++j) out[j] = redcost(j);
}

// Row dual as the reduced cost of the row's logical, '>' turned, unscaled.
template <class Real>
double row_dual(SimplexWork& w, int i) {
  // After a primal run copy_multipliers has to come first, since the value is read from the
  // logical's entry in RedCost. A basic logical means a row that does not bind, hence a dual of 0.
  const int k = w.Cols + i;
  if (w.VarStatus[k] >= 0) return 0.0;
  double v = static_cast<double>(w.bank<Real>().RedCost[k]);
  if (lpterms_greater(w, i)) v = -v;
  // A stored 6 with row scale 2 and objective scale 4 is a dual of 3.
  if (w.RowScale) v *= w.RowScale[i] / w.ObjScale;
  return v;
}

// ---------------------------------------------------------------- basis statuses

int vbasis_code(const SimplexWork& w, const ModelData* d, int j) {
  const int s = w.VarStatus[j];
  if (s >= 0) return 0;
  // Statuses -3 and -6 rest at neither bound and are reported as superbasic, -3.
  if (s == -3 || s == -6) return -3;
  // A column resting on an interior breakpoint is at neither end of its function.
  if (const PwlObjective* p = w.Pwl; p && p->CurSeg && p->SegCount[j] > 0 && p->CurSeg[j] > 0 &&
                                      p->CurSeg[j] < p->SegCount[j] - 1)
    return -3;
  // The stored lower bound of a negated column is the user's upper bound, so codes -1 and -2 trade
  // places.
  const bool neg = lpterms_col_negated(d, j);
  if (s == -1 || s == -4) return neg ? -2 : -1;
  return neg ? -1 : -2;
}

// Position of row 0's logical in the statuses: after the columns, or in a QP's work
// area after its rows and both copies of the columns. Row i's is that plus i.
int logical_base(const SimplexWork& w, const SolverModel* model) {
  // With 3 variables and 2 rows, row 1's logical is entry 3 + 1 = 4 in an LP, but 2 + 6 + 1 = 9 in
  // a QP's work area.
  return misc_model_is_qp(model) ? w.Rows + 2 * model->Data->NumVars : w.Cols;
}

// A row's code tells only basic from nonbasic; the bound at which its logical rests is not
// distinguished.
int cbasis_code(const SimplexWork& w, int base, int i) { return w.VarStatus[base + i] >= 0 ? 0 : -1; }

// ---------------------------------------------------------------- factor solves

// e_pos through BTRAN into WorkVecB (row pos of B^-1); WorkVecA is scratch.
template <class Real>
SparseVector<Real>& btran_unit(SimplexWork& w, int pos, double* work) {
  // The next solve overwrites the returned vector, so callers must finish with it first.
  WorkBank<Real>& b = w.bank<Real>();
  b.WorkVecA.Count = 1;
  b.WorkVecA.Index[0] = pos;
  b.WorkVecA.Value[0] = Real(1);
  fbtran_btran(*w.factor<Real>(), b.WorkVecA, b.WorkVecB, work);
  return b.WorkVecB;
}

template <class Real, class F>
void each_entry(const SparseVector<Real>& v, int m, F&& f) {
  // A negative Count means dense storage. Zeros are passed on as well, so f has to cope with them.
  if (v.Count < 0) {
    for (int i = 0; i < m; ++i) f(i, v.Value[i]);
  } else {
    for (int k = 0; k < v.Count; ++k) f(v.Index[k], v.Value[k]);
  }
}

// Such a basis is the identity matrix: its inverse has rows of norm 1 and its condition number is
// 1, so callers answer without a solve.
bool factor_all_logical(const SimplexWork& w) {
  return w.Precision == 1 ? (w.FactorQ && w.FactorQ->SlackBasis == 1) : (w.Factor && w.Factor->SlackBasis == 1);
}
bool has_factor(const SimplexWork& w) { return w.Precision == 1 ? w.FactorQ != nullptr : w.Factor != nullptr; }

// Squared 2-norm of row pos of B^-1.
template <class Real>
double binv_row_norm2(SimplexWork& w, int pos) {
  // Without this shortcut each norm costs one BTRAN.
  if (factor_all_logical(w)) return 1.0;
  Real s = 0;
  each_entry(btran_unit<Real>(w, pos, nullptr), w.Rows, [&](int, Real v) { s += v * v; });
  return static_cast<double>(s);
}

// Hager's estimate of the 1-norm condition number of the basis.
template <class Real>
double kappa_estimate(SimplexWork& w, double* work) {
  const int m = w.Rows, n = w.Cols;
  const int* head = w.factor<Real>()->Header;
  // The 1-norm of the basis is its largest absolute column sum; a logical's unit column
  // contributes 1.
  double normB = 0;
  for (int p = 0; p < m; ++p) {
    const int v = head[p];
    double s = 1.0;
    if (v < n) {
      s = 0;
      for (std::int64_t e = w.ColStart[v]; e < w.ColStart[v] + w.ColLen[v]; ++e) s += std::fabs(w.ColValue[e]);
    }
    normB = std::max(normB, s);
  }
  WorkBank<Real>& b = w.bank<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  SparseVector<Real>& A = b.WorkVecA;
  SparseVector<Real>& B = b.WorkVecB;
  // y = B^-1 (1/m, ..., 1/m); y is kept in RowWork, z (the last BTRAN) in DenseWork.
  Real* y = b.RowWork;
  Real* z = b.DenseWork;
  // A Count of -1 marks the vector as dense, so only Value needs filling.
  A.Count = -1;
  for (int i = 0; i < m; ++i) A.Value[i] = Real(1) / Real(m);
  fbtran_ftran(f, A, B, 0, work);
  auto take = [&](const SparseVector<Real>& v, Real* dst) {
    std::fill(dst, dst + m, Real(0));
    each_entry(v, m, [&](int i, Real x) { dst[i] = x; });
  };
  take(B, y);
  double est = 0, prev = 0;
  int lastJ = -1;
  // Round 0 measures the uniform start vector. Each later round takes the row where z is largest
  // in magnitude, solves for that unit vector and measures the result, since that column of the
  // inverse promises a larger 1-norm. Five rounds bound the cost.
  for (int t = 0; t < 5; ++t) {
    if (t > 0) {
      int j = -1;
      Real best = 0;
      for (int i = 0; i < m; ++i)
        if (real_abs(z[i]) > best) {
          best = real_abs(z[i]);
          j = i;
        }
      // Choosing the same column twice would only repeat the last solve; j stays -1 when z is
      // entirely zero.
      if (j == lastJ) break;
      lastJ = j;
      if (j < 0) break;
      A.Count = 1;
      A.Index[0] = j;
      A.Value[0] = Real(1);
      fbtran_ftran(f, A, B, 0, work);
      take(B, y);
    }
    Real s = 0;
    for (int i = 0; i < m; ++i) s += real_abs(y[i]);
    est = static_cast<double>(s);
    // The search ends at the first round without growth; the negated comparison also stops on a
    // NaN.
    if (t > 0 && !(est > prev)) break;
    prev = est;
    A.Count = -1;
    // The signs of y, with 0 counted as +1, go through BTRAN to give z, which shows how the 1-norm
    // responds to each entry of the right-hand side.
    for (int i = 0; i < m; ++i) A.Value[i] = y[i] < Real(0) ? Real(-1) : Real(1);
    fbtran_btran(f, A, B, work);
    take(B, z);
  }
  std::fill(z, z + m, Real(0));  // DenseWork is kept zeroed between uses
  return normB * est;
}

template <class Real>
double kappa_exact(SimplexWork& w, double* work) {
  // Works in the infinity norm: largest absolute row sum of the basis times that of its inverse,
  // where kappa_estimate uses column sums. For rows (1, 2) and (0, 4) the sums are 3 and 4; the
  // inverse rows (1, -0.5) and (0, 0.25) give 1.5 and 0.25, so the result is 4 * 1.5 = 6.
  const int m = w.Rows, n = w.Cols;
  const int* head = w.factor<Real>()->Header;
  Real* rowsum = w.bank<Real>().RowWork;
  std::fill(rowsum, rowsum + m, Real(0));
  for (int p = 0; p < m; ++p) {
    const int v = head[p];
    if (v >= n) {
      rowsum[v - n] += Real(1);
      continue;
    }
    for (std::int64_t e = w.ColStart[v]; e < w.ColStart[v] + w.ColLen[v]; ++e)
      rowsum[w.RowIndex[e]] += Real(std::fabs(w.ColValue[e]));
  }
  Real normB = 0;
  for (int i = 0; i < m; ++i) normB = std::max(normB, rowsum[i]);
  Real normInv = 0;
  // Each basis position takes its own BTRAN, so the cost grows with m full solves.
  for (int p = 0; p < m; ++p) {
    Real s = 0;
    each_entry(btran_unit<Real>(w, p, work), m, [&](int, Real v) { s += real_abs(v); });
    normInv = std::max(normInv, s);
  }
  return static_cast<double>(normB * normInv);
}

ModelData* data_of(SolverModel* model) { return model ? model->Data : nullptr; }

}  // namespace

// For code that reads RedCost directly: after a primal run this puts the row duals into the
// logicals' entries. Calling it again changes nothing once they are copied.
void lpsol_sync_primal_duals(SimplexWork& w) {
  lpterms_dispatch(w, [&]<class Real>() {
    copy_multipliers<Real>(w);
    return 0;
  });
}


// ---------------------------------------------------------------- whole vectors

int lpsol_get_x_slack(SolverModel* model, double* x, double* slack) {
  if (!x && !slack) return 0;
  ModelData* d = data_of(model);
  if (!d) return kNA;
  // The quadratic simplex's solution comes first, then the barrier record, then the simplex work
  // area.
  if (model->QpSol) {
    if (x)
      if (int rc = qpsplx_export(model, kQpX, 0, d->NumVars, nullptr, x); rc != 0) return rc;
    return slack ? qpsplx_export(model, kQpSlack, 0, d->NumConstrs, nullptr, slack) : 0;
  }
  // The barrier's arrays are copied as they stand; the sign changes further down apply to the work
  // area's values only.
  if (const BarrierResult* r = barrier_result(model)) {
    if (x) std::copy(r->X, r->X + d->NumVars, x);
    if (slack) std::copy(r->Slack, r->Slack + d->NumConstrs, slack);
    return 0;
  }
  SimplexWork* w = work_model_simplex(model);
  if (!w) return kNA;
  lpterms_dispatch(*w, [&]<class Real>() {
    if (x) col_values<Real>(*w, x);
    if (slack) row_slacks<Real>(*w, slack);
    return 0;
  });
  // col_values leaves the stored sign in place, so negated columns are turned here, and '>' rows
  // likewise below.
  if (x && d->NegatedCols == 1 && d->ColNegated)
    for (int j = 0; j < w->Cols; ++j)
      if (d->ColNegated[j] == 1) x[j] = -x[j];
  if (slack)
    for (int i = 0; i < w->Rows; ++i)
      if (lpterms_greater(*w, i)) slack[i] = -slack[i];
  return 0;
}

// Both vectors stay in minimisation form: unlike the ranged exports, this applies no objective
// sense and does not turn the sign of pi.
int lpsol_export_rc_pi(SolverModel* model, double* rc, double* pi) {
  if (!rc && !pi) return 0;
  ModelData* d = data_of(model);
  if (!d) return kNA;
  if (const BarrierResult* r = barrier_result(model)) {
    // Runs without duals (outer approximation of cones) leave RC and Pi empty.
    if ((rc && !r->RC) || (pi && !r->Pi)) return kNA;
    if (rc) std::copy(r->RC, r->RC + d->NumVars, rc);
    if (pi) std::copy(r->Pi, r->Pi + d->NumConstrs, pi);
    return 0;
  }
  SimplexWork* w = work_model_simplex(model);
  if (!w) return kNA;
  lpterms_dispatch(*w, [&]<class Real>() {
    // Comes before both reads, because reduced costs and row duals alike may draw on the logicals'
    // entries.
    copy_multipliers<Real>(*w);
    if (rc) col_redcosts<Real>(*w, d, rc);
    if (pi)
      for (int i = 0; i < w->Rows; ++i) pi[i] = row_dual<Real>(*w, i);
    return 0;
  });
  return 0;
}

int lpsol_get_basis(SolverModel* model, int* vbasis, int* cbasis) {
  if (!vbasis && !cbasis) return 0;
  ModelData* d = data_of(model);
  if (!d) return kNA;
  const WarmStart* ws = model->Warm;
  // A warm-start basis of the present size wins over the work area. With 3 variables and 2
  // constraints Size must be 5, variables first. A carried basis is accepted here, while the
  // ranged getters take only kWarmBasisValid.
  if (ws && ws->Basis && ws->Size == d->NumVars + d->NumConstrs &&
      (ws->BasisKind == kWarmBasisValid || ws->BasisKind == kWarmBasisCarried)) {
    if (vbasis) std::copy(ws->Basis, ws->Basis + d->NumVars, vbasis);
    if (cbasis) std::copy(ws->Basis + d->NumVars, ws->Basis + ws->Size, cbasis);
    return 0;
  }
  SimplexWork* w = work_model_simplex(model);
  if (!w) return kNA;
  if (vbasis)
    for (int j = 0; j < d->NumVars; ++j) vbasis[j] = vbasis_code(*w, d, j);
  if (cbasis)
    for (int i = 0, base = logical_base(*w, model); i < d->NumConstrs; ++i) cbasis[i] = cbasis_code(*w, base, i);
  return 0;
}

int lpsol_get_dual_norms(int n, int m, SolverModel* model, double* out) {
  // Also returns 0 when nothing was written, so a caller has to ask lpsol_has_dual_norm itself to
  // know whether out was filled.
  if (lpsol_has_dual_norm(model) != 2) return 0;
  if (int rc = lpsol_export_dual_norms(model, 0, n, nullptr, out, 0, 2); rc != 0) return rc;
  return lpsol_export_dual_norms(model, 0, m, nullptr, out + n, 1, 2);
}

// ---------------------------------------------------------------- ranges and lists

int lpsol_export_x(SolverModel* model, int start, int count, const int* list, double* out) {
  if (const BarrierResult* r = barrier_result(model)) {
    each(start, count, list, [&](int k, int j) { out[k] = r->X[j]; });
    return 0;
  }
  ModelData* d = data_of(model);
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!d || !w) return kNA;
  // The same negation rule as the whole vector, so that both forms always agree.
  const bool negation = d->NegatedCols == 1;
  lpterms_dispatch(*w, [&]<class Real>() {
    each(start, count, list, [&](int k, int j) {
      const double v = col_value<Real>(*w, j);
      out[k] = negation && lpterms_col_flag(d, j) ? -v : v;
    });
    return 0;
  });
  return 0;
}

int lpsol_export_slack(SolverModel* model, int start, int count, const int* list, double* out) {
  if (const BarrierResult* r = barrier_result(model)) {
    each(start, count, list, [&](int k, int i) { out[k] = r->Slack[i]; });
    return 0;
  }
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!data_of(model) || !w) return kNA;
  lpterms_dispatch(*w, [&]<class Real>() {
    each(start, count, list, [&](int k, int i) {
      const double v = row_slack<Real>(*w, i);
      // A '>' row is stored negated, so its stored slack of 2 is reported as -2.
      out[k] = lpterms_greater(*w, i) ? -v : v;
    });
    return 0;
  });
  return 0;
}

int lpsol_export_rc(SolverModel* model, int start, int count, const int* list, double* out) {
  ModelData* d = data_of(model);
  if (const BarrierResult* r = barrier_result(model)) {
    if (!r->RC) return kNA;
    // The record is in minimisation form; the objective sense turns it for a maximisation, where 4
    // becomes -4.
    const double sense = d->ObjSense;
    each(start, count, list, [&](int k, int j) { out[k] = sense * r->RC[j]; });
    return 0;
  }
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!d || !w) return kNA;
  const double sense = d->ObjSense;
  lpterms_dispatch(*w, [&]<class Real>() {
    // Must run before the first redcost call, which may read the logicals' entries.
    copy_multipliers<Real>(*w);
    const ColRedCost<Real> redcost(*w, d);
    each(start, count, list, [&](int k, int j) { out[k] = sense * redcost(j); });
    return 0;
  });
  return 0;
}

int lpsol_export_pi(SolverModel* model, int start, int count, const int* list, double* out) {
  ModelData* d = data_of(model);
  if (const BarrierResult* r = barrier_result(model)) {
    if (!r->Pi) return kNA;
    const double sense = d->ObjSense;
    each(start, count, list, [&](int k, int i) {
      const double v = -sense * r->Pi[i];
      out[k] = v == 0.0 ? 0.0 : v;
    });
    return 0;
  }
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!d || !w) return kNA;
  const double sense = d->ObjSense;
  lpterms_dispatch(*w, [&]<class Real>() {
    copy_multipliers<Real>(*w);
    each(start, count, list, [&](int k, int i) {
      // row_dual gives the logical's reduced cost, which is minus the dual, hence the extra sign:
      // -3 is reported as 3 when minimising and as -3 when maximising.
      const double v = -sense * row_dual<Real>(*w, i);
      out[k] = v == 0.0 ? 0.0 : v;  // no negative zeros
    });
    return 0;
  });
  return 0;
}

namespace {
// The warm-start basis of kind 2 over the current elements, or null.
const int* warm_basis(const SolverModel* model) {
  const WarmStart* ws = model->Warm;
  if (!ws || ws->BasisKind != kWarmBasisValid) return nullptr;
  // A basis of another size no longer matches the model's elements, and indexing it by column or
  // row could run past its end.
  if (!ws->Basis || ws->Size != model->Data->NumVars + model->Data->NumConstrs) return nullptr;
  return ws->Basis;
}
}  // namespace

int attrget_vbasis(SolverModel* model, int start, int count, const int* list, int* out) {
  ModelData* d = data_of(model);
  if (!d) return kNA;
  if (const int* b = warm_basis(model)) {
    each(start, count, list, [&](int k, int j) { out[k] = b[j]; });
    return 0;
  }
  SimplexWork* w = work_model_simplex(model);
  if (!w) return kNA;
  each(start, count, list, [&](int k, int j) { out[k] = vbasis_code(*w, d, j); });
  return 0;
}

int attrget_cbasis(SolverModel* model, int start, int count, const int* list, int* out) {
  ModelData* d = data_of(model);
  if (!d) return kNA;
  if (const int* b = warm_basis(model)) {
    // Constraint entries follow the variables: with 3 variables, constraint 1 is entry 4.
    each(start, count, list, [&](int k, int i) { out[k] = b[d->NumVars + i]; });
    return 0;
  }
  SimplexWork* w = work_model_simplex(model);
  if (!w) return kNA;
  const int base = logical_base(*w, model);
  each(start, count, list, [&](int k, int i) { out[k] = cbasis_code(*w, base, i); });
  return 0;
}

int attrget_x(SolverModel* model, int start, int count, const int* list, double* out) {
  // Reads the vector kept in the statistics, not the work area, so it answers 10005 when no X is
  // stored there even if a basis exists.
  const double* x = model && model->Stats ? model->Stats->X : nullptr;
  if (!x) return kNA;
  each(start, count, list, [&](int k, int j) { out[k] = x[j]; });
  return 0;
}

int lpsol_has_dual_norm(const SolverModel* model) {
  const SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!data_of(const_cast<SolverModel*>(model)) || !w || !has_factor(*w)) return 0;
  const bool dual = w->DualPricingD || w->DualPricingQ;
  const bool primal = w->PrimalPricingD || w->PrimalPricingQ;
  // The answer serves as `has` in lpsol_export_dual_norms: 0 means no norms, 1 that they are
  // computed from the factor, 2 that the dual pricing's weights are used where they exist.
  if (dual && w->PricingScheme == 1) return 2;
  if (!dual && !primal) return 0;
  return w->ExactNorm == 1 ? 2 : 1;
}

int lpsol_export_dual_norms(SolverModel* model, int start, int count, const int* list, double* out,
                            int constr, int has) {
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!w || has == 0) return kNA;
  const int n = w->Cols;
  lpterms_dispatch(*w, [&]<class Real>() {
    each(start, count, list, [&](int k, int j) {
      // constr selects the rows' logicals, which are numbered after the n columns.
      const int v = constr ? n + j : j;
      const int pos = w->VarStatus[v];
      if (pos < 0) {
        out[k] = 0.0;
      } else if (has == 2 && w->dual_pricing<Real>() && w->dual_pricing<Real>()->Weights) {
        // Weights are indexed by basis position, not by variable, and hold the same squared norm
        // that binv_row_norm2 computes.
        out[k] = static_cast<double>(w->dual_pricing<Real>()->Weights[pos]);
      } else {
        // Norms the pricing does not keep (or the primal side's, which joins with the
        // primal pricing record) are computed from the factor.
        out[k] = binv_row_norm2<Real>(*w, pos);
      }
    });
    return 0;
  });
  return 0;
}

// ---------------------------------------------------------------- condition measures

int lpsol_kappa(SolverModel* model, double* out, WorkTimer* timer) {
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  // Requires a negative StatusIndex, the same condition under which lpsol_has_solution accepts a
  // work area; the exact measure does not ask for it.
  if (!data_of(model) || !w || w->StatusIndex >= 0 || !has_factor(*w)) return kNA;
  // No rows give 0 and an all-logical basis gives 1, both settled before any solve.
  if (w->Rows == 0) return *out = 0.0, 0;
  if (factor_all_logical(*w)) return *out = 1.0, 0;
  double work = 0;
  *out = lpterms_dispatch(*w, [&]<class Real>() { return kappa_estimate<Real>(*w, &work); });
  if (timer) timer->work += work;
  return 0;
}

int lpsol_kappa_exact(SolverModel* model, double* out, WorkTimer* timer) {
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  if (!data_of(model) || !w || !has_factor(*w)) return kNA;
  if (w->Rows == 0) return *out = 0.0, 0;
  if (factor_all_logical(*w)) return *out = 1.0, 0;
  double work = 0;
  *out = lpterms_dispatch(*w, [&]<class Real>() { return kappa_exact<Real>(*w, &work); });
  if (timer) timer->work += work;
  return 0;
}

int lpsol_n2kappa(SolverModel* model, double* out) {
  SimplexWork* w = model ? work_model_simplex(model) : nullptr;
  // Dual pricing with scheme 1 is required, because its weights supply the squared row norms of
  // the inverse.
  if (!data_of(model) || !w || !has_factor(*w) || !(w->DualPricingD || w->DualPricingQ) || w->PricingScheme != 1)
    return kNA;
  if (w->Rows == 0) return *out = 0.0, 0;
  if (factor_all_logical(*w)) return *out = 1.0, 0;
  const int m = w->Rows, n = w->Cols;
  *out = lpterms_dispatch(*w, [&]<class Real>() {
    // Square root of the largest squared row norm of the basis times that of its inverse. For rows
    // (1, 2) and (0, 4) these are 16 and 1.25, so the result is the root of 20, about 4.47.
    const int* head = w->factor<Real>()->Header;
    Real* r2 = w->bank<Real>().RowWork;
    std::fill(r2, r2 + m, Real(0));
    const Real* weights = w->dual_pricing<Real>()->Weights;
    double wmax = 0;
    for (int p = 0; p < m; ++p) {
      const int v = head[p];
      if (v >= n) {
        r2[v - n] += Real(1);
      } else {
        for (std::int64_t e = w->ColStart[v]; e < w->ColStart[v] + w->ColLen[v]; ++e)
          r2[w->RowIndex[e]] += Real(w->ColValue[e]) * Real(w->ColValue[e]);
      }
      // Missing weights are replaced by one solve per position. RowWork is still collecting row
      // sums at this point, so that solve must keep to the two work vectors.
      wmax = std::max(wmax, weights ? static_cast<double>(weights[p]) : binv_row_norm2<Real>(*w, p));
    }
    Real best = 0;
    for (int i = 0; i < m; ++i) best = std::max(best, r2[i]);
    return std::sqrt(static_cast<double>(best) * wmax);
  });
  return 0;
}

// ---------------------------------------------------------------- predicates

int lpsol_has_basis(const SolverModel* model) {
  if (!model) return 0;
  const ModelData* d = model->Data;
  // A model without variables and constraints has no basis to report, even when a work area
  // exists.
  if (!d || d->NumVars + d->NumConstrs == 0) return 0;
  return model->Simplex || model_has_warm_basis(model) ? 1 : 0;
}

int lpsol_has_solution(const SolverModel* model) {
  if (!model || !model->Data || model->Status == kStatusLoaded) return 0;
  if (model->QpSol) return qpsplx_has_solution(model) ? 1 : 0;
  // A work area decides alone: a StatusIndex of 0 or more means no solution, and the barrier
  // record is then not consulted.
  if (model->Simplex) return work_model_simplex(model)->StatusIndex < 0 ? 1 : 0;
  const int st = model->Status;
  // A barrier point does not count as a solution when the status lies between infeasible and
  // unbounded or is 6, although its X is present.
  return barrier_result(model) && !(st >= kStatusInfeasible && st <= kStatusUnbounded) && st != 6 ? 1 : 0;
}
