#pragma once
// Parallel quadratic constraints: the quadratic modes of the parallel pass.
#include "presolve/prepwork.h"

// Mode 4: quadratic constraints whose linear and bilinear parts are multiples of each
// other are compared like parallel rows (the looser or redundant one removed, opposite
// ones meeting made one equality). Mode 5: constraints whose bilinear parts alone are
// multiples state the common form once, through an equality that defines it or through
// a new free column linked to it by a new constraint; the quadratic pass then runs on
// the changed model. 0, 3 (infeasible; bad_row / bad_row2 hold the two constraints as
// num_rows + index), 10001, the progress poll's code or the quadratic pass's code.
[[nodiscard]] int preppar_quadratic_modes(PresolveWork* w, SolverEnv* env, int mode);
