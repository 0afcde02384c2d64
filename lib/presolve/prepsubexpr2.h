#pragma once
// Equal-magnitude groups, variable-upper-bound lifting and dual redundancy.
// The last two are not built yet: they change nothing and return 0; presolve then simply
// does not reduce what they would.
#include <cstdint>

#include "presolve/prepwork.h"

struct SolverModel;

// Short groups of columns that carry one coefficient magnitude with a fixed sign
// pattern, s (x1 - x2 + x3 ...), recurring in enough rows, become new continuous columns
// y = x1 - x2 + x3 ... with defining rows; each row keeps s y. Rows left short go to the
// singleton-row and equation-aggregation reductions. 0, 10001, an error of an append, of
// the limit check or of the singleton rows, or the error or status 3 (infeasible) of the
// equation aggregation.
[[nodiscard]] int prepsubexpr2_extract_equal_magnitude_groups(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
// Hash of a sign pattern: h = h x 7 + (1048576 for +1, 1024 for -1) - column - 1, unsigned.
std::uint32_t prepsubexpr2_pattern_hash(int len, const int* cols, const signed char* signs);
// Magnitudes of one run: within this relative distance of the run's first magnitude.
bool prepsubexpr2_same_magnitude(double first, double m);
// The magnitude most of mags[0 .. len) carry exactly (the smallest of the most frequent);
// sorts mags. len > 0.
double prepsubexpr2_common_magnitude(int len, double* mags);

// Variable-upper-bound lifting. 0 or an error code.
[[nodiscard]] int prepsubexpr2_lift_vubs(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Rows made redundant by dual arguments. 0 or an error code.
[[nodiscard]] int prepsubexpr2_redundant_rows(PresolveWork* w, SolverEnv* env);
