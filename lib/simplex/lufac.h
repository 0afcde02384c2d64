#pragma once
// LU factorization of the simplex basis and the factor record's storage.
#include "simplex/work.h"

// Creates the work area's factor record of type Real with all its arrays, the scratch
// arena and the factor space sized from the work area's data. 0, or 10001 when memory
// runs out (what was obtained stays attached and is released with the record).
template <class Real>
[[nodiscard]] int lufac_alloc(SimplexWork& w);

// Releases a factor record with every array it owns and clears the slot; null is accepted.
template <class Real>
void lufac_free(SolverEnv* env, BasisFactor<Real>*& slot);

// Replaces the factor space by a larger one: the size a factorization stated
// (SpaceRequest == SpaceSize), else 1.5 times the old one. 0, or 10001.
template <class Real>
[[nodiscard]] int lufac_grow_space(SimplexWork& w, BasisFactor<Real>& f);

// Factors the basis whose variables are f.Header into P·B·Q = L·U (layout in work.h).
// Returns 0; k > 0 when k columns are dependent (steps m-k..m-1 pair each of them,
// PivotPos, with a row that found no pivot, RowOfPos); -1 when the factor space is too
// small (grow it and call again); -10014 when no entry of a non-empty active part passed
// the pivot tests; 10001 or 10025 when scratch memory or index range runs out.
// Adds the work done, in work units, to *work when it is given. grid = false keeps small
// nuclei on the linked walks as well, and way 1 or 2 makes every linked elimination walk
// the rows of L or the columns of the pivot row, where 0 takes the shorter walk (the same
// factor each time; the references in tests).
template <class Real>
[[nodiscard]] int lufac_factor(SimplexWork& w, BasisFactor<Real>& f, double* work, bool grid = true, int way = 0);
