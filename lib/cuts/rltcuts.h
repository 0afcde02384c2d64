#pragma once
// RLT cuts: a row a'x <= b (or a side of an equation) multiplied by a bound factor
// (x_k - l_k) or (u_k - x_k) of a column k; every product x_j x_k of the product is
// replaced by a linear expression that keeps the inequality valid: x_k^2 = x_k for a
// binary, the exact value for two binaries in a common clique, the best product row of
// the product-term set or of the model (a quadratic constraint with one product term, at level 2 or more, or a
// bilinear constraint), else tangents, secants and McCormick inequalities over the
// global bounds. Rows are multiplied only for columns whose product relation the point
// violates. The cuts of a call are selected together and handed to the node (type 23).
struct MipNode;

inline constexpr int kRltCutType = 23;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0, 10001,
// or the error of the cut selection or of handing a cut over.
[[nodiscard]] int rltcuts_separate(MipNode* node, const double* x, int* cut_count, double* work);

// The direction of x_i x_j against (r - c'x) / m that a constraint c'x + m x_i x_j
// (sense) r kept with that sense states: '<' over-estimator, '>' under-estimator, '='.
// A '>' row with m > 0 bounds the product from below.
char rltcuts_product_direction(char sense, double m);

// The under-estimator of x^2 for an integer column at value v in [l, u]: the secant
// through the two consecutive integers around v, x^2 >= slope x + intercept.
void rltcuts_integer_square_secant(double v, double l, double u, double* slope, double* intercept);
