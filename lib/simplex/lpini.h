#pragma once
// Building the simplex work area of a model, installing starts, the bad-bounds check,
// the basis snapshot, and the change of number type.
#include "simplex/work.h"

// Gives the work area the bank of quadruple (double) precision vectors and frees the
// other bank; values are not carried over. 0, or 10001 (what was allocated stays for
// work_release).
[[nodiscard]] int lpini_to_quad(SimplexWork& w);
[[nodiscard]] int lpini_to_double(SimplexWork& w);

// Offers the current basis as the snapshot of a progress line; side 0 primal, 1 dual.
void lpini_save_snapshot(SimplexWork& w, int side);
