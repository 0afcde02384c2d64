#pragma once
// Equal-magnitude groups, variable-bound rows and dual-redundant rows.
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

// Variable-bound rows ('<' rows on one binary b and one general x, exactly tight when x
// crosses its range): two on the same x and b tighten a bound of x (b pushes x either
// way) or lose the weaker one; rows of x whose binaries exclude each other through one
// clique row merge into one row. No records. 0, 10001 or a limit code.
[[nodiscard]] int prepsubexpr2_variable_bound_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// '<' rows that hold once a column sits at the bound its cost prefers, and that every row
// pulling the column the other way implies in combination, are removed, each with the
// record that recomputes the column from its rows. 0 or the error of a record push.
[[nodiscard]] int prepsubexpr2_dual_redundant_rows(PresolveWork* w, SolverEnv* env);
