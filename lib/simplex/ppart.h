#pragma once
// Partial pricing of the primal simplex (PricingScheme 0): the multipliers, the
// candidate list (PartialMode 1) or the linked buckets (PartialMode 2), and the choice
// of the entering variable. With piecewise-linear terms (w.Pwl) both the build and the
// choice move a nonbasic column resting on a breakpoint to the neighbouring segment when
// only that side makes it attractive. Reduced costs of priced variables are kept in RedCost
// sign-adjusted: d_j at the lower bound, -d_j at the upper bound, so that a negative
// value is attractive. Phase one prices the composite objective: the true costs while
// Composite is set, plus -InfeasWeight at code 'B' and +InfeasWeight at code 'A'.
#include "simplex/work.h"

// Brings Multipliers up to date (MultState 2: adds B^-T of the cost changes in RhoRow;
// otherwise solves y'B = c_B from scratch); MultState := 1.
template <class Real>
void ppart_update_duals(SimplexWork& w, double* work);

// Prices and builds the candidate structure of the current PartialMode (mode 1 list,
// mode 2 buckets); sets ArtBoundCount, DualInfeas, DualInfeasMax. Returns the count
// of attractive variables.
template <class Real>
int ppart_price_candidates(SimplexWork& w, double* work);

// Chooses the entering variable into EnterVar (-1 none) with EnterDown, its reduced
// cost (true d_q, not sign-adjusted) into *redcost, and sets DualResidual.
template <class Real>
void ppart_price_segment(SimplexWork& w, double* redcost, double* work);

// Bucket of a candidate: j the variable, x = |adjusted reduced cost|, signed = the
// adjusted value (negative attractive). Wide: mode 2 (exponent clipped to [-15, 34]);
// narrow: mode 1 (exponent clipped to [-25, 25]). Status -3 is the caller's (bucket 100).
int ppart_bucket_wide(int j, int scaledCols, const int* colLen, double x, double signedValue);
int ppart_bucket_narrow(int j, int scaledCols, const int* colLen, double x, double signedValue);

// The primal values after a turn of the loop under partial pricing: recomputed from
// the factor or updated by the last iteration. 0 or an error code.
template <class Real>
[[nodiscard]] int ppart_update_primal(SimplexWork& w, double* work);
