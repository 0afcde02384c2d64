#pragma once
// Dual pricing: the choice of the leaving row by its bound violation relative to an
// edge weight, the weights of the four schemes (0 none, 1 dual steepest edge, 2 devex,
// 3 steepest edge over a reference framework) and their updates, the basic values
// after a basis change and their recomputation with accuracy checks, the meaning of
// an empty candidate list, the objective evaluation and the cutoff test.
//
// Row states (BasicBoundCode while the dual runs): 0 infeasible not listed (partial
// mode: in the sorted list), 1 listed (partial mode: newly infeasible, waiting for a
// rebuild), 2 feasible, 3 listed but feasible, 5 rejected by the ratio test.
//
// Reduced costs (RedCost) are stored negated for variables at an upper bound, so that
// a dual feasible value is never negative. A nonbasic variable "rests on an infinite
// bound" when its status puts it at a bound of magnitude InfBound or more: those are
// the artificial bounds of the run (ArtBoundCount).
#include "simplex/work.h"

inline constexpr char kRowInfeasible = 0;
inline constexpr char kRowListed = 1;
inline constexpr char kRowFeasible = 2;
inline constexpr char kRowListedFeasible = 3;
inline constexpr char kRowRejected = 5;

// Primal feasibility tolerance of the dual: FeasTol, widened while artificial bounds hold.
inline double dbbar_primal_tol(const SimplexWork& w) {
  return w.ArtBoundCount > 0 ? w.FeasTol * w.InfBound * 1e-5 : w.FeasTol;
}

// Value of nonbasic variable j: its lower bound (status -1, -4), its upper bound (-2,
// -5; the upper bound of an inequality's logical is InfBound), else 0.
inline double dbbar_nonbasic_value(const SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  if (s == -1 || s == -4) return w.Lower[j];
  if (s == -2 || s == -5) return w.Upper[j];
  return 0.0;
}

// 1 when nonbasic j rests on an infinite bound.
inline bool dbbar_on_infinite_bound(const SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  return (s == -1 && w.Lower[j] <= -w.InfBound) || (s == -2 && w.Upper[j] >= w.InfBound);
}

// The logical of row i belongs to a cut or adaptive row (priced and chosen a little lower).
inline bool dbbar_flagged_row(const SimplexWork& w, int i) {
  if (i >= w.CutBasisCount) return true;
  return w.AdaptFlags && i >= w.AdaptFirst && i < w.AdaptEnd && w.AdaptFlags[i - w.AdaptFirst];
}

// True while MarkowitzTol is untightened (at most 0.0078125).
inline bool sopt_markowitz_default(const SimplexWork& w) { return w.MarkowitzTol <= 0.0078125; }

// The pricing step of an iteration: basic values and candidates updated or recomputed,
// the objective evaluated after a recomputation, the cutoff test. Returns the outcome
// of the cutoff test (Status when it ended the run, else 0).
template <class Real>
int dbbar_price_step(SimplexWork& w, double* work);

// Updates the basic values, weights and candidates after a basis change, or recomputes
// them after a refactorization or with Recheck set. 1 after a recomputation, else 0.
template <class Real>
int dbbar_dual_pricing(SimplexWork& w, double* work);

// Sets LeaveRow (-1 none); calls sopt_dual_pricing_end when no row is left.
template <class Real>
void dbbar_choose_row(SimplexWork& w);

// Partial mode: every infeasible row sorted by pricing value, largest first; the
// rebuild of the list from the rows still listed and the newly infeasible ones.
template <class Real>
void dbbar_build_sorted_list(SimplexWork& w);
template <class Real>
void dbbar_merge_sorted_list(SimplexWork& w);

// Dual steepest-edge update: leaving position r, entering column (positions other than
// r, sparse), tau aligned with the column's entries, the pivot and the squared rho norm.
template <class Real>
void dbbar_update_dse_weights(int r, const SparseVector<Real>& col, const Real* tau, Real* weights, double pivot,
                              double rho2);
// Devex update from the work area's pivot column, pivot and reference norm.
template <class Real>
void dbbar_update_devex_weights(SimplexWork& w);
// Applies the weight update of the last basis change when it is still pending (before
// a refactorization renumbers the positions).
template <class Real>
void dbbar_flush_weights(SimplexWork& w);

// Reference framework reset: NonbasicFlag 1 for nonbasic, 0 for basic variables; every
// weight 1 (devex bookkeeping cleared).
template <class Real>
void dbbar_reset_reference(SimplexWork& w);

// Re-classifies and re-prices the listed positions after their basic values changed.
template <class Real>
void dbbar_reprice_positions(SimplexWork& w, int count, const int* positions);
// Re-classifies one position: state 0 with a fresh pricing value, or 2 (released rows).
template <class Real>
void dbbar_reclassify(SimplexWork& w, int position);

// Moves nonbasic j to its other bound: status -1 <-> -2, stored reduced cost negated,
// the signed row copy's column flipped.
template <class Real>
void dbbar_move_to_other_bound(SimplexWork& w, int j);

// No leaving row is left: 1 recheck, 2 optimal, 4 refactorize to confirm, 5 unbounded,
// or DualSuperCount when positive.
template <class Real>
int sopt_dual_pricing_end(SimplexWork& w);

// Cutoff test with objective z: sets Status 6 or FactorWord 2 (confirm after a
// refactorization) once the objective has stayed beyond Cutoff long enough.
template <class Real>
void sopt_dual_cutoff_check(SimplexWork& w, double z);
