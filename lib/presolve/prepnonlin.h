#pragma once
// Reductions of SOS sets and semi-continuous columns.
// The piecewise-linear pass and the SOS reformulation are not built yet: they change
// nothing and return 0, and presolve then simply does not reduce what they would.
#include "presolve/prepwork.h"

struct SolverModel;

// SOS sets: members bounds hold at zero trimmed, members forced to zero by others
// fixed (kept as empty columns), type-2 sets of three or with one decided member made
// type 1, and with DualReductions two-member type-1 sets whose members can be repaired
// after the solve dropped with a type-16 record. Membership bits are exact afterwards.
// inf: the infinite-bound value of the fixes. 0, 3 (a set no point satisfies; bad_sos
// set) or the code of a fix or record push.
[[nodiscard]] int prepnonlin_sos_pass(SolverEnv* env, PresolveWork* w, double inf);
// Semi-continuous columns whose bounds decide whether they can be zero become plain
// columns (bound raised to the threshold) or are fixed at 0. 0 or the code of a fix.
[[nodiscard]] int prepnonlin_semicont_pass(SolverEnv* env, PresolveWork* w, double inf);

// Piecewise-linear reductions. 0 or an error code.
[[nodiscard]] int prepnonlin_pwl_reduce(PresolveWork* w, SolverEnv* env);
// Big-M rewriting of SOS constraints. 0 or an error code.
[[nodiscard]] int prepnonlin_sos_bigm(SolverEnv* env, PresolveWork* w, int restart, WorkMeter* meter);
