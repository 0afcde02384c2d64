#pragma once
// Sparsification of the main presolve: multiples of equality rows (long inequality rows
// through a slack column) are added to other rows where that cancels more entries than
// it creates.
#include "presolve/prepwork.h"

// meter: the pass's work meter (may be null). state1, state2: numbers of the MIP search
// (0 without one); their sum admits non-binary models and state2 sets the row limit and
// the trial's threshold in the automatic mode (PreSparsify -1). Row operations and slack
// columns push no records. 0, 10001 or the code that stops the presolve.
[[nodiscard]] int prepsparsify_sparsify(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int state1, int state2);
