// Dual pricing: leaving-row choice, edge weights, basic values and candidate lists.
#include "simplex/dbbar.h"

#include <algorithm>
#include <cmath>

#include "simplex/pwdual.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "simplex/fbtran.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"

namespace {

constexpr int kParQuad = param_row("Quad");
constexpr int kParCutoffPivots = param_row("QUOR_PAR_CUTOFFPIVOTS");

template <class Real>
DualPricing<Real>& pricing(SimplexWork& w) {
  return *w.dual_pricing<Real>();
}

// Violation and pricing value of basis positions under the current tolerance. The
// record copies what it reads from the work area: the callers store row codes (chars)
// between calls, and through a char store the compiler would reload every field.
template <class Real>
struct Pricer {
  SimplexWork& w;
  DualPricing<Real>& dp;
  const int* head;
  const Real* x;
  double t;
  const double* lower;
  const double* upper;
  const char* varType;
  const Real* weights;
  const double* varScale;
  const double* posScale;
  double inf;
  int cols;
  int scaleMode;
  bool largeValues;
  // Row states, pricing values and the full-mode list, with the list length kept here
  // while positions are re-classified (store() writes it back).
  char* st;
  Real* priceValue;
  int* candidates;
  int listCount;
  double threshold;
  bool fullPricing;
  // No integer variables and no flagged logicals (cut rows, adaptive rows).
  bool plain;
  Pricer(SimplexWork& w_)
      : w(w_), dp(pricing<Real>(w_)), head(w_.factor<Real>()->Header), x(w_.bank<Real>().BasicValue),
        t(dbbar_primal_tol(w_)), lower(w_.Lower), upper(w_.Upper), varType(w_.VarType), weights(dp.Weights),
        varScale(dp.VarScale), posScale(dp.PosScale), inf(w_.InfBound), cols(w_.Cols), scaleMode(dp.ScaleMode),
        largeValues(w_.LargeValues != 0), st(w_.BasicBoundCode), priceValue(dp.PriceValue),
        candidates(dp.Candidates), listCount(dp.ListCount), threshold(dp.Threshold), fullPricing(dp.FullPricing != 0),
        plain(!w_.VarType && !w_.AdaptFlags && w_.CutBasisCount >= w_.Rows) {}
  void store() const { dp.ListCount = listCount; }
  // Violation of position i beyond the tolerance, 0 when feasible.
  Real violation(int i) const {
    const int j = head[i];
    const Real xi = x[i];
    const double l = lower[j], u = upper[j];
    const bool below = xi < Real(l - t) && !(largeValues && l <= -inf);
    const bool above = xi > Real(u + t) && !(largeValues && u >= inf);
    const Real vl = Real(l) - xi, vu = xi - Real(u);
    return below ? vl : (above ? vu : Real(0));
  }
  Real value(int i, Real v) const {
    const int j = head[i];
    double g = 1.0;
    if (plain) {
      // No integer variables and no flagged rows: g is 1 everywhere.
    } else if (j < cols) {
      if (varType && varType[j] != 'C') g = 1.5;
    } else if (dbbar_flagged_row(w, j - cols)) {
      g = 0.9375;
    }
    Real p = Real(g) * v * v / weights[i];
    // The set-up gives every variable and position the same scale: the quotient is 1
    // and its division is skipped (the product is unchanged).
    if (scaleMode == 1) {
      if (varScale[j] != posScale[i]) p *= Real(varScale[j] / posScale[i]);
    } else if (scaleMode == 2) {
      if (posScale[i] != 1.0) p /= Real(posScale[i]);
    }
    return p;
  }
};

template <class Real>
int update_limit(SimplexWork& w) {
  return w.factor<Real>()->UpdateLimit;
}

// ---- partial-mode list -------------------------------------------------------------

template <class Real>
void sort_listed(SimplexWork& w, int count) {
  DualPricing<Real>& dp = pricing<Real>(w);
  for (int k = 0; k < count; ++k) dp.SortKey[k] = static_cast<double>(dp.PriceValue[dp.Candidates[k]]);
  sort_dbl_desc_int(count, dp.SortKey, dp.Candidates);
  dp.SortedCount = count;
  w.ListCursor = 0;
}

// Newly infeasible positions in partial mode: each costs one unit of the rebuild budget.
template <class Real>
void partial_countdown(SimplexWork& w, int amount) {
  DualPricing<Real>& dp = pricing<Real>(w);
  dp.ListCount -= amount;
  if (dp.ListCount >= 0) return;
  if (--dp.RebuildsLeft >= 0) {
    dp.ListCount = update_limit<Real>(w);
    dbbar_merge_sorted_list<Real>(w);
    return;
  }
  w.FactorWord = 3;
  if (w.factor<Real>()->UpdatesSinceFactor < w.RowsPow) dp.AvgColCount += w.Rows;
}

// Re-classifies position i after its value (or weight) changed; returns 1 when it became
// infeasible while it was feasible before.
// Row-state transition of a re-classified position, by its old state, the pricing mode
// and its class: 0 feasible, 1 infeasible below the threshold, 2 infeasible at or above
// it (the threshold matters in full mode only). Tabulated so that the re-classification
// of a column does not branch on the data.
struct RowTransition {
  char state;   // the new row state
  char fresh;   // 1: became infeasible while it was feasible before (counted)
  char append;  // 1: joins the full-mode list
};

constexpr RowTransition row_transition(char st, bool full, int cls) {
  if (cls == 0) {
    if (st == kRowRejected) return {st, 0, 0};
    return {(full && (st == kRowListed || st == kRowListedFeasible)) ? kRowListedFeasible : kRowFeasible, 0, 0};
  }
  if (st == kRowRejected) return {st, 0, 0};
  if (!full) {
    if (st == kRowFeasible || st == kRowListedFeasible) return {kRowListed, 1, 0};
    return {st, 0, 0};
  }
  if (st == kRowListed || st == kRowListedFeasible) return {kRowListed, 0, 0};
  const char was = st == kRowFeasible ? 1 : 0;
  if (cls == 2) return {kRowListed, was, 1};
  return {kRowInfeasible, was, 0};
}

struct RowTransitions {
  RowTransition t[2][256][3];
  constexpr RowTransitions() : t{} {
    for (int f = 0; f < 2; ++f)
      for (int s = 0; s < 256; ++s)
        for (int c = 0; c < 3; ++c) t[f][s][c] = row_transition(static_cast<char>(s), f != 0, c);
  }
};

constexpr RowTransitions kRowTransitions{};

// Re-classifies position i after its value (or weight) changed; returns 1 when it became
// infeasible while it was feasible before. A feasible position's pricing value is 0.
// Inlined into the loops over a column's positions, which then keep the pricer's
// fields in registers instead of reloading them per position.
template <class Real>
[[gnu::always_inline]] inline int reclassify(Pricer<Real>& pr, int i) {
  const Real v = pr.violation(i);
  const bool infeasible = v != Real(0);
  const Real kept = infeasible ? pr.value(i, v) : Real(0);
  pr.priceValue[i] = kept;
  const int cls = infeasible ? 1 + (static_cast<double>(kept) >= pr.threshold) : 0;
  const RowTransition tr = kRowTransitions.t[pr.fullPricing][static_cast<unsigned char>(pr.st[i])][cls];
  pr.st[i] = tr.state;
  if (tr.append) pr.candidates[pr.listCount++] = i;
  return tr.fresh;
}

// ---- recomputation ------------------------------------------------------------------

// Exact dual steepest-edge weights ||e_i' B^-1||^2; with only_missing, only the weights
// at or above 1e100 (kept weights fill the others).
template <class Real>
void exact_weights(SimplexWork& w, bool only_missing, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  DualPricing<Real>& dp = pricing<Real>(w);
  const int m = w.Rows;
  bool allLogical = true;
  for (int i = 0; i < m && allLogical; ++i) allLogical = f.Header[i] >= w.Cols;
  for (int i = 0; i < m; ++i) {
    if (only_missing && dp.Weights[i] < Real(1e100)) continue;
    if (allLogical) {
      dp.Weights[i] = 1;
      continue;
    }
    SparseVector<Real>& in = bank.WorkVecA;
    SparseVector<Real>& out = bank.WorkVecB;
    in.Count = 1;
    in.Index[0] = i;
    in.Value[0] = 1;
    fbtran_btran(f, in, out, work);
    Real s = 0;
    const int c = out.Count < 0 ? m : out.Count;
    for (int k = 0; k < c; ++k) s += out.Value[k] * out.Value[k];
    dp.Weights[i] = s > Real(1e-8) ? s : Real(1e-8);
  }
  w.ExactNormDone = 1;
}

// Basic values x_B = B^-1 (b - N x_N) with the residual and conditioning checks;
// returns the residual max |b - N x_N - B x_B| (0 when it was not measured).
template <class Real>
double recompute_values(SimplexWork& w, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int m = w.Rows, n = w.Cols;
  SparseVector<Real>& rhs = bank.WorkVecA;
  Real* r = rhs.Value;
  for (int i = 0; i < m; ++i) r[i] = Real(w.Rhs[i]);
  for (int j = 0; j < n; ++j) {
    const int s = w.VarStatus[j];
    if (s >= 0 || s == -3 || s < -5) continue;
    const double b = dbbar_nonbasic_value(w, j);
    if (b == 0.0) continue;
#pragma GCC unroll 4
    for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e) r[w.RowIndex[e]] -= Real(b * w.ColValue[e]);
  }
  for (int i = 0; i < m; ++i)
    if (w.VarStatus[n + i] == -2 || w.VarStatus[n + i] == -5) r[i] -= Real(w.Upper[n + i]);
  Real J = Real(1e-9);
  for (int i = 0; i < m; ++i) J = std::max(J, real_abs(r[i]));
  if (work) *work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
  const bool check = w.RefactorCount % 5 == 4 || w.FactorWord == 4;
  Real* saved = bank.RowWork;
  if (check)
    for (int i = 0; i < m; ++i) saved[i] = r[i];
  rhs.Count = -1;
  fbtran_ftran(f, rhs, bank.WorkVecB, 0, work);
  Real* x = bank.BasicValue;
  sparse_vector_to_dense(bank.WorkVecB, x, m);
  Real I = 0;
  for (int i = 0; i < m; ++i) I = std::max(I, real_abs(x[i]));
  Real H = 0;
  if (check) {
    for (int i = 0; i < m; ++i) saved[i] = -saved[i];
    simplex_basis_multiply<Real>(w, x, saved);
    for (int i = 0; i < m; ++i) H = std::max(H, real_abs(saved[i]));
  }
  if (w.ArtBoundCount > 0) {
    w.LargeValues = 1;
  } else {
    if (H > Real(w.FeasTol)) {
      Real G = 0;
      for (int i = 0; i < m; ++i) {
        const int j = f.Header[i];
        G = std::max(G, std::max(Real(w.Lower[j]) - x[i], x[i] - Real(w.Upper[j])));
      }
      if (G < Real(100) * H && ++w.PrimalResTrouble > 2) {
        if (w.FeasTol < 0.001) {
          w.FeasTol *= 10;
          w.PrimalResTrouble = 0;
        } else if (w.Precision == 0 && param_int<kParQuad>(w.Env) == -1) {
          w.Status = -1002;
        }
      }
    }
    w.LargeValues = static_cast<double>(J + I) > 1e20;
  }
  // Conditioning: a growth of the values far beyond the right-hand side, or a residual
  // near the size of the data, asks for a more cautious factorization.
  const double X = static_cast<double>(I / J), Hr = static_cast<double>(H / J);
  if (X > 1e20 || Hr > 1) w.TroubleCount += 50;
  double need = 1e-4;
  if (X > 1e10 || Hr > 1e-8)
    need = 0.5;
  else if (X > 1e9 || Hr > 4e-9)
    need = 0.25;
  else if (X > 1e8 || Hr > 1e-9)
    need = 0.125;
  else if (X > 1e7 || Hr > 4e-10)
    need = 0.0625;
  else if (X > 1e6 || Hr > 1e-10)
    need = 0.03125;
  if (need > w.MarkowitzTol) {
    log_printf(w.Env, "Warning: Markowitz tolerance tightened to %g\n", need);
    w.MarkowitzTol = need;
  }
  return static_cast<double>(H);
}

template <class Real>
void recompute(SimplexWork& w, double* work) {
  DualPricing<Real>& dp = pricing<Real>(w);
  BasisFactor<Real>& f = *w.factor<Real>();
  const int m = w.Rows;
  // 1. Full pricing once the columns or the run get long.
  if (!dp.FullPricing && (15.0 * dp.AvgColCount > m || w.Iters > m)) {
    dp.FullPricing = 1;
    const int cap = std::max(20, static_cast<int>(std::pow(static_cast<double>(m), 0.65)));
    f.UpdateLimit = std::min(f.UpdateLimit, cap);
    dp.ListCount = 0;
    if (dp.ScaleMode == -1) dp.ScaleMode = 1;
  }
  // 2-5. Values and their checks.
  const double H = recompute_values<Real>(w, work);
  // 6.
  dp.RebuildsLeft = 40;
  // 7. Weights at a start.
  if (w.FactorWord == 1 && !w.Recheck) {
    if (w.WeightsKept) {
      exact_weights<Real>(w, true, work);  // kept weights stand; the missing are computed
      w.WeightsKept = 0;
    } else if (w.PricingScheme == 1) {
      exact_weights<Real>(w, w.StartKind == 3, work);
    } else {
      for (int i = 0; i < m; ++i) dp.Weights[i] = 1;
    }
  }
  // 8. Candidates.
  Pricer<Real> pr(w);
  char* st = w.BasicBoundCode;
  int infeasible = 0;
  if (dp.FullPricing) {
    Real K = 0;
    for (int i = 0; i < m; ++i) {
      const Real v = pr.violation(i);
      if (v == Real(0)) {
        dp.PriceValue[i] = 0;
        if (st[i] != kRowRejected) st[i] = kRowFeasible;
        continue;
      }
      ++infeasible;
      dp.PriceValue[i] = pr.value(i, v);
      if (st[i] != kRowRejected) st[i] = kRowInfeasible;
      K = std::max(K, dp.PriceValue[i]);
    }
    const SparseVector<Real>& pc = w.bank<Real>().PivotCol;
    const bool few = w.EnterVar >= 0 && infeasible < (pc.Count < 0 ? m : pc.Count);
    const double Kd = static_cast<double>(K);
    const double Z = (few || w.LargeValues) ? Kd / 1e5 : Kd / 1000;
    if (!(dp.Threshold != 0 && dp.Threshold < Kd && dp.Threshold >= Z)) dp.Threshold = Z;
    dp.ListCount = 0;
    for (int i = 0; i < m; ++i)
      if (st[i] == kRowInfeasible && static_cast<double>(dp.PriceValue[i]) > Z) {
        st[i] = kRowListed;
        dp.Candidates[dp.ListCount++] = i;
      }
  } else {
    dp.ListCount = update_limit<Real>(w);
    dbbar_build_sorted_list<Real>(w);
    infeasible = dp.SortedCount;
  }
  // 9. Optimality confirmation: primal infeasibilities left after the refactorization
  // that was to confirm optimality are either cured by a more cautious factor or
  // accepted as rounding.
  // Variables the recomputed reduced costs moved to their other bounds change the
  // basic values on purpose: what they make infeasible is no sign of numerical trouble.
  const bool moved = dp.BoundsMoved != 0;
  dp.BoundsMoved = 0;
  if ((w.FactorWord == 4 || w.PrimDualSwitch > 10) && infeasible > 0 && w.ArtBoundCount == 0 && !moved) {
    if (w.MarkowitzTol < 0.5) {
      w.MarkowitzTol = std::min(0.5, 4 * w.MarkowitzTol);
      w.ListCursor = 0;
      w.Recheck = 0;
      return;
    }
    const Real* x = pr.x;
    Real o = 0, a = 0, I = 0;
    for (int i = 0; i < m; ++i) {
      const int j = pr.head[i];
      const Real viol = std::max(Real(0), std::max(Real(w.Lower[j]) - x[i], x[i] - Real(w.Upper[j])));
      o = std::max(o, viol / (1 + real_abs(x[i])));
      a = std::max(a, viol);
      I = std::max(I, real_abs(x[i]));
    }
    const double e = w.FeasTol * 1e-4;
    double h = H;
    bool accept;
    if (e > h) {
      accept = static_cast<double>(o) < e;
      if (!accept) h = 0.1 * e;
    } else {
      accept = static_cast<double>(o) < h;
      if (!accept) h = 0.1 * h;
    }
    if (!accept) accept = static_cast<double>(a) < h * static_cast<double>(I);
    if (accept) {
      for (int i = 0; i < m; ++i)
        if (st[i] != kRowRejected) st[i] = kRowFeasible;
      dp.ListCount = 0;
      dp.SortedCount = 0;
      w.Status = 2;
    } else {
      w.FactorWord = 0;
    }
  } else {
    w.FactorWord = 0;
  }
  // 10.
  w.ListCursor = 0;
  w.Recheck = 0;
}

// ---- update after a basis change -------------------------------------------------------

// The steepest-edge weight of a position after the basis change, from its old weight,
// its entry f = alpha_iq / alpha_rq of the entering column and tau_i.
template <class Real>
inline Real dse_weight(Real old, Real f, Real rho2, Real tau) {
  const Real v = old + rho2 * f * f - 2 * f * tau;
  return v > Real(1e-8) ? v : Real(1e-8);
}

template <class Real>
void update_after_pivot(SimplexWork& w, double* work) {
  DualPricing<Real>& dp = pricing<Real>(w);
  WorkBank<Real>& bank = w.bank<Real>();
  const int r = w.LeaveRow;
  const SparseVector<Real>& col = bank.PivotCol;
  // 1. Weights. The steepest-edge update of the column's positions joins the pass of
  // the step below (each position's weight reads only its own entries).
  const bool dse = dp.WeightsPending && (w.PricingScheme == 1 || w.PricingScheme == 3) && r >= 0 && r < w.Rows &&
                   w.RhoNorm2 != 0;
  const Real pivot = Real(w.PivotByCol), rho2 = Real(w.RhoNorm2);
  const Real* tau = bank.RhoRow.Value;
  Real* weights = dp.Weights;
  if (dse) {
    dp.WeightsPending = 0;
    weights[r] = rho2 / (pivot * pivot);
  } else {
    dbbar_flush_weights<Real>(w);
  }
  // 2. Step.
  const int k = w.LeaveVar;
  const int ks = w.VarStatus[k];
  const double b = (ks == -1 || ks == -4) ? w.Lower[k] : w.Upper[k];
  Real* x = bank.BasicValue;
  const Real theta = (x[r] - Real(b)) / Real(w.PivotByCol);
  x[r] = Real(w.EnterValue) + theta;
  if (work) *work += 2.0 * col.Count * w.WorkFactor;
  // 3. Row states, taken in the same pass as the step: a position's state reads only
  // its own value (the column does not hold r).
  if (dp.FullPricing && dp.ListCount > std::max<double>(w.RowsPow, dp.AvgColCount)) dp.Threshold *= 1.1;
  Pricer<Real> pr(w);
  int fresh = reclassify(pr, r);
  const int count = col.Count;
  const int* index = col.Index;
  const Real* alpha = col.Value;
  // The arithmetic runs in a pass of its own, free of the classification's branches;
  // each position's weight and value read only its own entries, so the order of the
  // passes changes no result.
  if (dse) {
    for (int t = 0; t < count; ++t) {
      const int i = index[t];
      if (i != r) weights[i] = dse_weight(weights[i], alpha[t] / pivot, rho2, tau[t]);
      x[i] -= theta * alpha[t];
    }
  } else {
    for (int t = 0; t < count; ++t) x[index[t]] -= theta * alpha[t];
  }
  for (int t = 0; t < count; ++t) fresh += reclassify(pr, index[t]);
  pr.store();
  if (!dp.FullPricing) partial_countdown<Real>(w, fresh + 1);
  // 4. Mean length of the entering columns.
  const double I = w.Iters;
  if (I > 0) dp.AvgColCount = ((I - 2) * dp.AvgColCount + 2.0 * col.Count) / I;
}

}  // namespace

// ---- weights ---------------------------------------------------------------------------

template <class Real>
void dbbar_update_dse_weights(int r, const SparseVector<Real>& col, const Real* tau, Real* weights, double pivot,
                              double rho2) {
  if (rho2 == 0) {
    weights[r] = Real(1e-8);
    return;
  }
  const Real a = Real(pivot), b = Real(rho2);
  weights[r] = b / (a * a);
  for (int t = 0; t < col.Count; ++t) {
    const int i = col.Index[t];
    if (i == r) continue;
    weights[i] = dse_weight(weights[i], col.Value[t] / a, b, tau[t]);
  }
}

template <class Real>
void dbbar_reset_reference(SimplexWork& w) {
  const int nm = w.Cols + w.Rows;
  for (int j = 0; j < nm; ++j) w.NonbasicFlag[j] = w.VarStatus[j] < 0 ? 1 : 0;
  DualPricing<Real>* dp = w.dual_pricing<Real>();
  if (dp)
    for (int i = 0; i < w.Rows; ++i) dp->Weights[i] = 1;
  w.DevexWork = 0;
  w.DevexRatioSum = 0;
  w.DevexCount = 0;
  w.DevexAgings = 0;
}

template <class Real>
void dbbar_update_devex_weights(SimplexWork& w) {
  DualPricing<Real>& dp = pricing<Real>(w);
  const int m = w.Rows, r = w.LeaveRow;
  const SparseVector<Real>& col = w.bank<Real>().PivotCol;
  if (w.DevexWork > 30.0 * m) {
    w.DevexWork *= 0.25;
    w.DevexRatioSum *= 0.25;
    w.DevexCount = static_cast<int>(w.DevexCount * 0.25);
    ++w.DevexAgings;
  }
  const double f = w.RhoNorm2;
  if (f == 0) return;
  const double wr = static_cast<double>(dp.Weights[r]);
  w.DevexRatioSum += std::max(f / wr, wr / f);
  ++w.DevexCount;
  if (w.DevexRatioSum > 5.0 * w.DevexCount || w.DevexAgings > 9) {
    dbbar_reset_reference<Real>(w);
    return;
  }
  const double a = w.PivotByCol;
  w.DevexWork += m / 50;
  if (f > a * a) dp.Weights[r] = Real(f / (a * a));
  w.DevexWork += col.Count;
  for (int t = 0; t < col.Count; ++t) {
    const int i = col.Index[t];
    const Real g = col.Value[t] / Real(a);
    const Real v = g * g * Real(f);
    if (v > dp.Weights[i]) dp.Weights[i] = v;
  }
}

template <class Real>
void dbbar_flush_weights(SimplexWork& w) {
  DualPricing<Real>* dp = w.dual_pricing<Real>();
  if (!dp || !dp->WeightsPending) return;
  dp->WeightsPending = 0;
  if (w.LeaveRow < 0 || w.LeaveRow >= w.Rows) return;
  if (w.PricingScheme == 2)
    dbbar_update_devex_weights<Real>(w);
  else if (w.PricingScheme == 1 || w.PricingScheme == 3)
    dbbar_update_dse_weights<Real>(w.LeaveRow, w.bank<Real>().PivotCol, w.bank<Real>().RhoRow.Value, dp->Weights,
                                   w.PivotByCol, w.RhoNorm2);
}

// ---- lists ------------------------------------------------------------------------------

template <class Real>
void dbbar_build_sorted_list(SimplexWork& w) {
  DualPricing<Real>& dp = pricing<Real>(w);
  Pricer<Real> pr(w);
  char* st = w.BasicBoundCode;
  int count = 0;
  for (int i = 0; i < w.Rows; ++i) {
    const Real v = pr.violation(i);
    if (v == Real(0)) {
      dp.PriceValue[i] = 0;
      if (st[i] != kRowRejected) st[i] = kRowFeasible;
      continue;
    }
    dp.PriceValue[i] = pr.value(i, v);
    if (st[i] == kRowRejected) continue;
    st[i] = kRowInfeasible;
    dp.Candidates[count++] = i;
  }
  sort_listed<Real>(w, count);
}

template <class Real>
void dbbar_merge_sorted_list(SimplexWork& w) {
  // The rows still waiting in the list and the newly infeasible ones, in the order of
  // their current pricing values.
  DualPricing<Real>& dp = pricing<Real>(w);
  char* st = w.BasicBoundCode;
  int count = 0;
  for (int i = 0; i < w.Rows; ++i)
    if (st[i] == kRowInfeasible || st[i] == kRowListed) {
      st[i] = kRowInfeasible;
      dp.Candidates[count++] = i;
    }
  sort_listed<Real>(w, count);
}

template <class Real>
void dbbar_reprice_positions(SimplexWork& w, int count, const int* positions) {
  DualPricing<Real>& dp = pricing<Real>(w);
  Pricer<Real> pr(w);
  int fresh = 0;
  for (int t = 0; t < count; ++t) fresh += reclassify(pr, positions[t]);
  pr.store();
  if (!dp.FullPricing && fresh > 0) partial_countdown<Real>(w, fresh);
}

template <class Real>
void dbbar_reclassify(SimplexWork& w, int position) {
  DualPricing<Real>& dp = pricing<Real>(w);
  Pricer<Real> pr(w);
  const Real v = pr.violation(position);
  dp.PriceValue[position] = v == Real(0) ? Real(0) : pr.value(position, v);
  w.BasicBoundCode[position] = v == Real(0) ? kRowFeasible : kRowInfeasible;
}

// ---- leaving row ------------------------------------------------------------------------

template <class Real>
void dbbar_choose_row(SimplexWork& w) {
  DualPricing<Real>& dp = pricing<Real>(w);
  char* st = w.BasicBoundCode;
  w.LeaveRow = -1;
  // 1. Dual superbasic variables first.
  while (w.DualSuperCount > 0) {
    const int k = w.DualSuperList[w.DualSuperCount - 1];
    if (w.VarStatus[k] >= 0 && w.bank<Real>().RedCost[k] != Real(0)) {
      w.LeaveRow = w.VarStatus[k];
      return;
    }
    if (w.DualSuperCount == 1) {
      w.DualSuperCount = -1;
      w.FactorWord = 10;
    } else {
      --w.DualSuperCount;
    }
    return;
  }
  int best = -1;
  if (dp.FullPricing) {
    // 2. Full mode: the listed rows above the threshold, else a fresh scan.
    const double h = 0.99999999999999 * dp.Threshold;
    Real bestv = 0;
    int kept = 0;
    // The list and the values through locals: the row-state stores would otherwise
    // reload them on every entry.
    int* const cand = dp.Candidates;
    const Real* const value = dp.PriceValue;
    const int listed = dp.ListCount;
    for (int t = 0; t < listed; ++t) {
      const int i = cand[t];
      const char s = st[i];
      if (s == kRowInfeasible || s == kRowListed) {
        const Real v = value[i];
        if (static_cast<double>(v) < h) {
          st[i] = kRowInfeasible;
          continue;
        }
        if (s != kRowListed) st[i] = kRowListed;
        cand[kept++] = i;
        if (v > bestv) {
          bestv = v;
          best = i;
        }
      } else if (s != kRowRejected) {
        st[i] = kRowFeasible;
      }
    }
    dp.ListCount = kept;
    if (best < 0) {
      const double h2 = h / 10;
      dp.Threshold = h2;
      for (int i = 0; i < w.Rows; ++i) {
        if (st[i] != kRowInfeasible) continue;
        const Real v = dp.PriceValue[i];
        if (v > bestv) {
          bestv = v;
          best = i;
        }
        if (static_cast<double>(v) > h2) {
          st[i] = kRowListed;
          dp.Candidates[dp.ListCount++] = i;
        }
      }
      if (best >= 0 && dp.ListCount == 0) {
        st[best] = kRowListed;
        dp.Candidates[dp.ListCount++] = best;
        dp.Threshold = static_cast<double>(bestv);
      }
      if (best < 0) dp.Threshold = 1e-13;
    }
    if (best < 0 && w.RejectCount > 0 && w.RejectMinRow >= 0) {
      // Nothing else is left: retry the rejected row with the smallest pivot.
      best = w.RejectMinRow;
      w.RejectCount = -w.RejectCount;
      st[best] = kRowListed;
      dp.ListCount = 0;
      dp.Candidates[dp.ListCount++] = best;
    }
  } else {
    // 3. Partial mode: the sorted list from the cursor, rebuilt when exhausted.
    while (w.ListCursor < dp.SortedCount) {
      const int i = dp.Candidates[w.ListCursor++];
      if (st[i] == kRowInfeasible) {
        w.LeaveRow = i;
        return;
      }
    }
    --dp.RebuildsLeft;
    w.ListCursor = 0;
    if (dp.RebuildsLeft < 0) {
      w.FactorWord = 3;
      if (w.factor<Real>()->UpdatesSinceFactor < w.RowsPow) dp.AvgColCount += w.Rows;
      return;
    }
    dp.ListCount = update_limit<Real>(w);
    dbbar_merge_sorted_list<Real>(w);
    if (dp.SortedCount > 0) {
      w.LeaveRow = dp.Candidates[0];
      w.ListCursor = 1;
      return;
    }
  }
  if (best >= 0) {
    w.LeaveRow = best;
    return;
  }
  // 4. No row.
  sopt_dual_pricing_end<Real>(w);
}

// ---- pricing end and cutoff -----------------------------------------------------------------

template <class Real>
void dbbar_move_to_other_bound(SimplexWork& w, int j) {
  Real* d = w.bank<Real>().RedCost;
  int& s = w.VarStatus[j];
  if (s == -1)
    s = -2;
  else if (s == -2)
    s = -1;
  else
    return;
  d[j] = -d[j];
  if (j < w.Cols) rowmat_flip_column(w.RowMat, w, j);
}

template <class Real>
int sopt_dual_pricing_end(SimplexWork& w) {
  if (w.DualSuperCount > 0) return w.DualSuperCount;
  const int updates = w.factor<Real>()->UpdatesSinceFactor;
  const bool fresh = updates == 0 || (w.EndFactor == 0 && sopt_markowitz_default(w));
  if ((w.PerturbState == 0 || w.PrimDualSwitch != 0) && fresh) {
    if (w.ArtBoundCount == 0) {
      w.Status = 2;
      return 2;
    }
    // Optimal on artificial bounds: a variable that still wants to move beyond one shows
    // an unbounded ray; otherwise the artificial bounds are dropped and priced again.
    const Real* d = w.bank<Real>().RedCost;
    const int nm = w.Cols + w.Rows;
    for (int j = 0; j < nm; ++j)
      if (dbbar_on_infinite_bound(w, j) && d[j] > Real(w.OptTol)) {
        w.EnterVar = -1;
        w.StatusIndex = j;
        w.Status = 5;
        return 5;
      }
    for (int j = 0; j < nm; ++j)
      if (dbbar_on_infinite_bound(w, j)) dbbar_move_to_other_bound<Real>(w, j);
    w.ArtBoundCount = 0;
    w.Recheck = 1;
    return 1;
  }
  if (w.PerturbState != 0 && w.PrimDualSwitch == 0 && w.EndFactor == 0 && sopt_markowitz_default(w)) {
    w.Recheck = 1;
    return 1;
  }
  w.FactorWord = 4;
  return 4;
}

template <class Real>
void sopt_dual_cutoff_check(SimplexWork& w, double z) {
  // A cutoff at infinity is none: an objective past it is an unbounded dual, not a cutoff.
  if (w.ArtBoundCount > 0 || w.DualSuperCount != 0 || !(z > w.Cutoff) || w.Cutoff >= kParamInfinity) return;
  if (w.CutoffIter == 0) w.CutoffIter = w.Iters;
  const double pivots = w.Env ? static_cast<double>(param_int<kParCutoffPivots>(w.Env)) : 0.0;
  if (w.Iters < w.CutoffIter + pivots || w.PerturbState > 1 || !sopt_markowitz_default(w)) return;
  const int updates = w.factor<Real>()->UpdatesSinceFactor;
  if (w.SubMipLevel < 2 && (!w.ObjTracked || (updates > 0 && w.EndFactor != 0))) {
    // One refactorization per iteration confirms a predicted objective; when the fresh
    // values do not, the run goes on rather than refactor without end.
    if (w.CutoffRefactorIter == w.TotalIters + 1) return;
    w.CutoffRefactorIter = w.TotalIters + 1;
    w.FactorWord = 2;
    return;
  }
  w.Status = 6;
}

// ---- pricing step ------------------------------------------------------------------------------

template <class Real>
int dbbar_dual_pricing(SimplexWork& w, double* work) {
  if (w.factor<Real>()->UpdatesSinceFactor > 0 && w.Recheck == 0 && w.LeaveRow >= 0) {
    update_after_pivot<Real>(w, work);
    return 0;
  }
  recompute<Real>(w, work);
  return 1;
}

template <class Real>
int dbbar_price_step(SimplexWork& w, double* work) {
  DualPricing<Real>& dp = pricing<Real>(w);
  int recomputed = dbbar_dual_pricing<Real>(w, work);
  if (!dp.FullPricing && dp.SortedCount == 0 && w.Status == 1 && w.FactorWord == 0) {
    sopt_dual_pricing_end<Real>(w);
    if (w.Recheck == 1 && w.Status == 1) {
      recomputed = dbbar_dual_pricing<Real>(w, work);
      if (dp.SortedCount == 0 && w.Status == 1 && w.FactorWord == 0) {
        sopt_dual_pricing_end<Real>(w);
        if (w.Recheck == 1 && w.PerturbState == 0) {
          w.FactorWord = 4;
          w.Recheck = 0;
        }
      }
    }
  }
  w.LeaveRow = -1;  // the basis change is fully applied
  if (!recomputed || w.FactorWord != 0 || w.Status != 1) return 0;

  // Objective of the current basis.
  const int m = w.Rows, n = w.Cols, nm = n + m;
  const BasisFactor<Real>& f = *w.factor<Real>();
  const WorkBank<Real>& bank = w.bank<Real>();
  const Real* x = bank.BasicValue;
  const Real* d = bank.RedCost;
  Real pinf = 0;
  for (int i = 0; i < m; ++i) {
    const int j = f.Header[i];
    if (x[i] < Real(w.Lower[j])) pinf += Real(w.Lower[j]) - x[i];
    if (w.Upper[j] < w.InfBound && x[i] > Real(w.Upper[j])) pinf += x[i] - Real(w.Upper[j]);
  }
  w.PrimalInfeas = static_cast<double>(pinf);
  Real S = 0;
  const bool shifted = w.PerturbState != 0;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    const Real c = Real(j < n ? w.Obj[j] : 0.0) + (shifted ? dp.CostShift[j] : Real(0));
    if (c == Real(0)) continue;
    S += c * (s >= 0 ? x[s] : Real(dbbar_nonbasic_value(w, j)));
  }
  Real dinf = 0;
  if (w.ArtBoundCount > 0)
    for (int j = 0; j < nm; ++j)
      if (dbbar_on_infinite_bound(w, j) && d[j] > Real(w.OptTol)) dinf += d[j];
  w.DualInfeas = static_cast<double>(dinf);
  if (w.DualSuperCount != 0) {
    // The dual objective: b'y plus the reduced costs times the bounds the nonbasic
    // variables rest on (true reduced costs: stored ones negated at upper bounds).
    S = 0;
    for (int j = 0; j < nm; ++j) {
      const int s = w.VarStatus[j];
      if (s >= 0) continue;
      const double b = dbbar_nonbasic_value(w, j);
      if (b == 0.0) continue;
      const Real dj = (s == -2 || s == -5) ? -d[j] : d[j];
      S += dj * Real(b);
    }
    for (int i = 0; i < m; ++i) {
      const int s = w.VarStatus[n + i];
      const Real di = (s == -2 || s == -5) ? -d[n + i] : d[n + i];
      S -= di * Real(w.Rhs[i]);
    }
  }
  S += Real(w.ObjShift);
  if (pwdual_active(w)) S += Real(w.Pwl->ObjOffset);
  const double value = static_cast<double>(S) / w.ObjScale + w.ObjConst;
  if (w.ObjTracked) w.ObjJumpMax = std::max(w.ObjJumpMax, std::fabs(value - w.ObjValue) / std::max(1.0, std::fabs(value)));
  w.ObjTracked = w.ArtBoundCount == 0 && w.DualSuperCount == 0;
  w.ObjValue = value;
  w.ObjErrorSum = 0;
  w.DropTol = std::max(w.DropTol, 1e-13);
  if (w.ObjTracked && w.PerturbState < 2 && w.TempFixCount == 0 && value > w.ObjBound) w.ObjBound = value;
  sopt_dual_cutoff_check<Real>(w, value);
  return w.Status == 6 ? 6 : 0;
}

#define DBBAR_INSTANTIATE(R)                                                                                  \
  template int dbbar_price_step<R>(SimplexWork&, double*);                                                    \
  template int dbbar_dual_pricing<R>(SimplexWork&, double*);                                                  \
  template void dbbar_choose_row<R>(SimplexWork&);                                                            \
  template void dbbar_build_sorted_list<R>(SimplexWork&);                                                     \
  template void dbbar_merge_sorted_list<R>(SimplexWork&);                                                     \
  template void dbbar_update_dse_weights<R>(int, const SparseVector<R>&, const R*, R*, double, double);       \
  template void dbbar_update_devex_weights<R>(SimplexWork&);                                                  \
  template void dbbar_flush_weights<R>(SimplexWork&);                                                         \
  template void dbbar_reset_reference<R>(SimplexWork&);                                                       \
  template void dbbar_reprice_positions<R>(SimplexWork&, int, const int*);                                    \
  template void dbbar_reclassify<R>(SimplexWork&, int);                                                       \
  template void dbbar_move_to_other_bound<R>(SimplexWork&, int);                                              \
  template int sopt_dual_pricing_end<R>(SimplexWork&);                                                        \
  template void sopt_dual_cutoff_check<R>(SimplexWork&, double);
DBBAR_INSTANTIATE(double)
DBBAR_INSTANTIATE(Quad)
#undef DBBAR_INSTANTIATE
