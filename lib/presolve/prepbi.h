#pragma once
// Blocks of the working model that hang on one integral column a with two values: each
// is solved as a sub-model with a at each value. An infeasible side fixes a at the
// other; with both optimal, every column of the block is fixed (equal values) or becomes
// affine in a, taking its first value at lb_a and its second at lb_a + 1.
#include "presolve/prepwork.h"

struct WorkMeter;

// Nothing on models with SOS, piecewise-linear costs, a quadratic objective, quadratic
// rows or general constraints. 0, 3 (a fixing proved the model infeasible), 10001, or
// the first error of the model interface or of a nested solve; reductions made stay.
[[nodiscard]] int prepbi_biconnected_blocks(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
