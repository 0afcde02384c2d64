#pragma once
// Piecewise-linear reduced costs of singleton columns. A row
//   a_m x_m + sum_k a_k s_k (+ slack) = rhs
// whose s_k appear in no other row ties its main column x_m to them: in positions
// p_k = alpha_k s_k (alpha_k = -a_k / a_m) the row reads x_m = rhs / a_m + sum_k p_k,
// and a piece costs u_k = d_k / alpha_k per unit of x_m. Ordered by u the pieces form a
// convex cost of moving x_m, steeper than x_m's own reduced cost says; against the gap
// g = cutoff - f it bounds how far x_m may move. Inequality rows are read in their '<'
// form, whose slack is one more piece.
//
// The set is built once at the root and cached on the searched model (RootCache); it
// holds only while the model keeps the row and nonzero counts it was built for.
#include <cstdint>

struct BoundChangeList;
struct MipNode;
struct MipState;
struct ModelData;
struct Relaxation;
struct SolverEnv;

struct PwlReducedCostSet {
  int rows;                     // usable rows
  int max_pieces;               // most positions of one row
  int total_pieces;
  std::int64_t model_rows;      // the model's row and nonzero counts at the build
  std::int64_t model_nonzeros;
  std::int64_t* offset;         // rows + 1: row r owns positions offset[r] .. offset[r+1]-1
  double* coef;                 // first position rhs / a_m, then alpha_k
  int* col;                     // first position m, then the piece's column (-1 the slack)
  int* row_id;                  // rows: the model row
};

// Column kinds of the build and of the scan.
inline constexpr int kPwlUsable = 0;    // a singleton column that may be a piece
inline constexpr int kPwlFixed = 1;
inline constexpr int kPwlUnusable = 2;  // free, not a singleton, a piecewise objective, quadratic or SOS terms

// Kind of column j (-1, the slack, is usable) under the bounds lb, ub.
int pwlrc_column_kind(const ModelData* d, int j, double lb, double ub);
// lo and hi times factor; an end beyond +-1e30 stays infinite; a negative factor swaps
// the ends.
void pwlrc_scale_range(double* lo, double* hi, double factor);

// Frees the model's old set and builds one from the state's global bounds (none when no
// row qualifies, or for a model with a quadratic objective or cones). 0 or 10001
// (nothing left built).
[[nodiscard]] int pwlrc_build(MipState* state, double* work);
// Bounds on the main columns from the node's relaxation result. With a list (a node)
// the changes go into it and the node's bounds; without (the root) they tighten the
// global domain and write cutoff records for later incumbents. rel (may be NULL) tells
// which adaptive rows its model holds locally. *count = bounds applied. 0 or 10001.
[[nodiscard]] int pwlrc_tighten_bounds(MipState* state, MipNode* node, BoundChangeList** list, Relaxation* rel,
                                       int* count, double* work);
// Frees the set in *slot (a model's RootCache) and clears the slot; NULL accepted.
void pwlrc_free(SolverEnv* env, void** slot);
