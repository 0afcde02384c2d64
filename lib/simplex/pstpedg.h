#pragma once
// Steepest-edge (PricingScheme 1, 3) and devex (2) pricing of the primal simplex:
// multipliers, full pricing, the kept candidate list of the top score class, the
// reference weights and the reduced-cost update along the pivot row. RedCost holds the
// true d_j of every nonbasic variable (0 for basic ones).
#include "simplex/work.h"

// Multipliers from scratch (y'B = c_B of the phase's costs; DualUpdate := 0), or with
// MultState 2 the change already transformed in RhoRow added; MultState := 1.
template <class Real>
void pstpedg_update_duals(SimplexWork& w, double* work);

// All reduced costs of the nonbasic variables (statuses -1, -2, -3; others 0) from
// Multipliers; costs count when objFlag is set. Sets ArtBoundCount, DualInfeas and
// DualInfeasMax over the attractive ones at tolerance tol.
template <class Real>
void pstpedg_full_pricing(SimplexWork& w, int objFlag, double tol, double* work);

// ChosenVar from the kept list (DualUpdate 1 and a nonempty list), else a rebuild.
template <class Real>
void pstpedg_choose_entering(SimplexWork& w);
template <class Real>
void pstpedg_rebuild_list(SimplexWork& w);
template <class Real>
void pstpedg_pick_from_list(SimplexWork& w);

// Weights after the basis change at LeaveRow (EnterVar entered, LeaveVar left, pivot
// PivotByCol; PivotCol still the entering column): the pivot row over the nonbasic
// variables goes to the bank's PivotRow (kept for pstpedg_update_reduced_costs) and
// MaxVal := its entry at the entering variable. 0 or an error code.
template <class Real>
[[nodiscard]] int pstpedg_update_weights(SimplexWork& w, double* work);

// d_j -= step * alpha_rj along the bank's PivotRow; raises DualResidual for basic
// entries; appends newly attractive entries to the kept list.
template <class Real>
void pstpedg_update_reduced_costs(SimplexWork& w, double step);

// out := rho'[N I] over the nonbasic variables from the row-wise copy.
template <class Real>
void pstpedg_pivot_row_nonbasic(SimplexWork& w, const SparseVector<Real>& rho, SparseVector<Real>& out,
                                double* work);

// The bank's PivotRow := RhoRow' [A I] over all n + m variables from the full row-wise
// matrix (cleared first when fromScratch).
template <class Real>
void pstpedg_pivot_row(SimplexWork& w, int fromScratch, double* work);

// The primal values after a turn of the loop under steepest edge and devex, keeping the
// reduced costs in step with phase-one cost changes. 0 or an error code.
template <class Real>
[[nodiscard]] int pstpedg_update_primal(SimplexWork& w, double* work);
