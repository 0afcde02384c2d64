#pragma once
// Common sub-expressions: a long expression that recurs, up to a factor, in many rows
// becomes a new continuous column y with a defining row d (sum v_j x_j) - y = 0, and
// each row that holds it keeps a single multiple of y.
#include <cstdint>

#include "presolve/prepwork.h"

// Sign of each term category (integer / continuous / other columns, positive and
// negative coefficients).
inline constexpr int kSubexprCategories = 6;
inline constexpr int kSubexprCategorySign[kSubexprCategories] = {1, -1, 1, -1, 1, -1};

// Category of a coefficient a on a column of type vtype: -1 when |a| <= 0.001; 2 / 3
// for 'I', 4 / 5 for 'C', 0 / 1 for other types (positive / otherwise).
int prepsubexpr_term_category(char vtype, double a);
// Hash of an expression: h = h x 961 + i x 31 (mod 2^32) plus 1e6 v rounded, saturated
// to unsigned 32 bits; 0 for an empty expression.
std::uint32_t prepsubexpr_vector_hash(int len, const int* idx, const double* val);
// 0 when both expressions have the same indices in order and values within 1e-10; else 1.
int prepsubexpr_vector_equal(int len1, const int* idx1, const double* val1, int len2, const int* idx2,
                             const double* val2);

// Extracts the worthwhile repeated expressions of the rows to revisit, then turns the
// rows left with one entry into bounds and (when Aggregate is on) aggregates the
// equations left with two. The meter's limit ends the search early. 0, 10001, an error
// of an append, of the progress and limit checks, of the singleton rows, or the error
// or status 3 (infeasible) of the equation aggregation.
[[nodiscard]] int prepsubexpr_extract_common_terms(SolverEnv* env, PresolveWork* w, WorkMeter* meter);
