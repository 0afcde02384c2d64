#pragma once
// Binary implication rows. A '<' row of a binary b and one other column a whose
// coefficients make b at one value put a at one of its bounds. Two implications on the
// same pair fix a, fix b, make a row a duplicate or give a = affine(b); a longer row
// made only of columns that one value of b pins to their bounds is lifted with a term
// in b, which makes their implication rows superfluous.
#include "presolve/prepwork.h"

// Works on the binaries to revisit; the substitutions it requests are applied together
// at the end. 0, 10001, or the code of a fix (3 infeasible), a limit check or the
// substitution engine; changes made before stay.
[[nodiscard]] int prepmergevubs_merge(SolverEnv* env, PresolveWork* w, WorkMeter* meter);

// Requests x_a = o + s x_b unless a already has a request. The three arrays of n
// entries are created on first use (target -1 everywhere). 0 or 10001.
[[nodiscard]] int prepmergevubs_record_substitution(SolverEnv* env, int n, int** target, double** scale,
                                                    double** offset, int a, int b, double s, double o);
