#pragma once
// PSD cuts: for a small set of columns whose pairwise products the model defines (or
// the clique tables fix), the bordered moment matrix M = [[1, x'], [x, X]] at the LP
// point must be positive semidefinite; an eigenvector v of a negative eigenvalue gives
// v'Mv >= 0 written linearly through the definitions of the squares and products,
// which cuts the point off ('<' cut of type 26). Reached through the BQP separator.
#include "runtime/malloc.h"

struct MipNode;
struct CutList;
struct ModelData;
struct SolverEnv;
struct ProductTermSet;

inline constexpr int kPsdCutType = 26;

// The relation of a pair of members: a product reference (bilinear constraint p of the
// model, or entry p - NumBilinear of the product-term set) or a clique code.
enum PsdRelationCode : int {
  kPsdProduct = 0,
  kPsdZero = 1,         // x_k + x_l <= 1: product 0
  kPsdEqualsFirst = 2,  // x_k <= x_l: product x_k
  kPsdEqualsSecond = 3, // x_l <= x_k: product x_l
  kPsdSumMinusOne = 4,  // x_k + x_l >= 1: product x_k + x_l - 1
};
struct PsdRelation {
  int code;
  int product;  // product reference, for kPsdProduct
};

// What one call reads: the model's bilinear constraints with the senses the search keeps
// (quadratic constraints first, then bilinear; NULL: their own), bounds and point.
struct PsdInput {
  const ModelData* d;
  const ProductTermSet* ps;  // may be NULL
  const char* senses;
  const double* lb;
  const double* ub;
  const double* x;
  const int* square_col;     // per column: a column z with x_z standing for f x^2, -1 none
  const double* square_fac;  // f
};

// The cut a call finds: sum val x <= rhs.
struct PsdCut {
  explicit PsdCut(SolverEnv* env) : ind(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)) {}
  EnvVector<int> ind;
  EnvVector<double> val;
  double rhs = 0;
  bool made = false;
};

// The implied value of the product, its sense, for product reference p: bilinear
// constraint p states x_i x_j (sense) (r - c'x) / q, '<' and '>' exchanged when q < 0;
// an entry of the product-term set its own side and sense.
double psdcuts_product_value(const PsdInput& in, int p, char* sense);

// The cut of the node set (m columns, relations of all pairs k < l in row order), or
// none (out->made false). May throw std::bad_alloc.
void psdcuts_find_cut(const PsdInput& in, int m, const int* cols, const PsdRelation* rel, PsdCut* out,
                      double* work);

// Fills square_col, square_fac over the model's columns from quadratic constraints
// g z + q x_k^2 (sense) 0 and bilinear constraints of the same form, kept only where the
// sense makes z / f an upper bound on x_k^2 ('=', '<' with q > 0, '>' with q < 0).
void psdcuts_build_square_map(const ModelData* d, int* square_col, double* square_fac);

// psdcuts_find_cut for the node's search, the cut added to list (type 26, rank 1);
// *counter (may be NULL) raised per cut. 0, 10001 or the error of adding the cut.
[[nodiscard]] int psdcuts_separate(MipNode* node, const double* x, const int* square_col, const double* square_fac,
                                   int m, const int* cols, const PsdRelation* rel, CutList* list, int* counter,
                                   double* work);
