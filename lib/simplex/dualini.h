#pragma once
// Set-up of a dual simplex run: the pricing state and mode, the starting basis (the
// work area's basis, the slack basis or a crash basis) with its factor, free columns
// pivoted into the basis, and the reference framework; and the loader of a dual start.
#include "simplex/work.h"

// Brings the model's work area into a state the dual loop can start from. basis is the
// work area's VarStatus (or null for the slack basis). 0, 10001, or the error of the
// factorization or of the user callback; 0 with Status other than 1 when the run is
// already decided (bad bounds, an unbounded free column, a limit).
template <class Real>
[[nodiscard]] int dualini_load_lp(SolverModel* model, const int* basis, double* work);

// Installs the starting basis (basis null: slack basis, then possibly a crash) and
// factors it; *installed is 1 when a start beyond the basis was installed. 0, 10001,
// or the factor update's code (100001/100002 for a singular warm basis).
template <class Real>
[[nodiscard]] int dualini_warm_start(SimplexWork& w, const int* basis, int* installed, double* work);

// A dual start for the next dual run on the installed basis: the reduced costs of the
// columns (n) and the duals of the rows (m) in the model data's terms, unscaled and in the
// caller's orientation of the columns (negated ones are turned here). Basic variables
// with a given value beyond 1e-10 become dual superbasic variables, which the run
// drives to zero first. 0 or 10001.
[[nodiscard]] int dualini_load_dual_start(SimplexWork& w, const double* rc, const double* pi);
