#pragma once
// BQP cuts: the products x_i x_j the model defines (bilinear constraints and entries of
// the product-term set) give, at the LP
// point, implied values; with both columns scaled to [0, 1] the separator looks for
// violated triangle inequalities of the Boolean quadric polytope under every switching
// of the members, pairs of binaries in a common clique counting as products with a known
// value. The inequality is mapped back through the products' rows and the bounds and
// stored as a '<' cut of type 25. The same call hands single violated products and
// triangles without a BQP cut to the PSD separator (type 26).
//
// Not yet built: the extension of triangles to larger node sets (only triangles and
// single products are separated), which can only find fewer cuts.
struct MipNode;

inline constexpr int kBqpCutType = 25;

// Adds the cuts it finds to the node and raises *cut_count by their number. 0, 10001 or
// the error of the cut selection or of handing a cut over.
[[nodiscard]] int bqpcuts_separate(MipNode* node, const double* x, int bqp, int psd, int* cut_count, double* work);

// The pair term of members k < l with scaled values tk, tl whose product lies in
// [lower, upper], under the switching of k (sk) and l (sl), at the bound that makes the
// left-hand side of the switched clique inequality largest.
double bqpcuts_switched_pair_term(double tk, double tl, double lower, double upper, bool sk, bool sl);

// The switching mask of m members (scaled values t, pair bounds in row order
// (0,1), (0,2), .., (1,2), ..) whose clique inequality sum x~ - sum y~ <= 1 is most
// violated, and that violation (left-hand side minus 1).
void bqpcuts_max_violated_switching(int m, const double* t, const double* lower, const double* upper, int* mask,
                                    double* violation, double* work);
