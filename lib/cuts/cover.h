#pragma once
// Knapsack cover cuts (type 3) and the routines other families borrow: the
// bound-substitution table, which derives variable bounds of continuous and
// general-integer columns in binary columns from the model rows; the reduction of a
// mixed row to a knapsack row on binaries; the choice of a minimal cover at a point and
// its exact sequential lifting (up, down, up) over a table of least weights.
//
// A bound-substitution table: per column a lower and an upper position (-1 none) into
// two packed arrays. An entry at position p: int slot p holds the term count k, double
// slot p the constant c; slots p+1 .. p+k hold columns and coefficients. A lower entry
// of column j states x_j >= c + sum coef_t x_t, an upper entry x_j <= c + sum coef_t x_t.
struct SolverEnv;
struct MipNode;
struct MipState;
struct WorkerContext;

// Builds the bound-substitution table at the point x (mode 1: bounds of continuous and
// general-integer columns in binaries; mode 0, for the network cuts: bounds of
// continuous columns in binaries, or in binaries and general integers). pos_lower/
// pos_upper (one int per column) are filled; *packed_ind and *packed_val receive the
// packed arrays, NULL when there is no entry or the size limit was reached in the first
// sweep. 0, or 10001 (both packed arrays NULL).
[[nodiscard]] int cover_build_bound_substitution(MipState* state, const double* x, int mode,
                                                 const int* implied_lower, const int* implied_upper,
                                                 int* pos_lower, int* pos_upper, int** packed_ind,
                                                 double** packed_val, double* work);

// The cover family's separator: every model row (equations both ways, the negated one
// first) and, when use_conflicts is set and worker's conflict store belongs to state,
// every conflict row. keys (the reduced costs) may be NULL. 0 or an error code.
[[nodiscard]] int cover_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x,
                                 const double* keys, const int* implied_lower, const int* implied_upper,
                                 const int* subst_lower, const int* subst_upper, const int* table_ind,
                                 const double* table_val, int use_conflicts, int* cut_count, double* work);

// Scratch of one entry per column for cover_separate_row (the caller's, reused).
struct CoverScratch {
  double* xt;            // complemented values
  int* items;            // knapsack columns
  double* weight;        // knapsack weights by column
  int* flag;             // position map, then complement flags by column
  int* order;            // item order
  int* lifted;           // lifted coefficients by order position
  int* cut_ind;
  double* cut_val;
};

// One row (read as scale * val * x <= scale * rhs) to at most one cover cut of the
// given type and rank, added to node. lb/ub the global bounds; cut_count may be NULL.
// 0 or an error code.
[[nodiscard]] int cover_separate_row(MipNode* node, MipState* state, const double* lb, const double* ub,
                                     const double* x, const double* keys, const int* implied_lower,
                                     const int* implied_upper, const int* subst_lower, const int* subst_upper,
                                     double rhs, double scale, const int* table_ind, const double* table_val,
                                     int count, const int* ind, const double* val, CoverScratch* scratch,
                                     int cut_type, int cut_rank, int* cut_count, double* work);

// A mixed row (scale * val * x <= scale * rhs) as a row on binary columns: every other
// column replaced by a bound (simple, substituted from the table, or implied), merged
// per column through posmap (one int per column, stale values tolerated). x may be NULL;
// the table may be absent (subst arrays NULL). Writes *out_count terms and *out_rhs;
// *out_count 0 when a needed bound is infinite. Never fails.
void cover_substitute_row(const MipState* state, const char* types, const double* x, const double* lb,
                          const double* ub, const int* implied_lower, const int* implied_upper,
                          const int* subst_lower, const int* subst_upper, const int* table_ind,
                          const double* table_val, double rhs, double scale, int count, const int* ind,
                          const double* val, int* out_count, int* out_ind, double* out_val, double* out_rhs,
                          int* posmap, double* work);

// Chooses a minimal cover of the complemented knapsack sum weight_j x~_j <= b at the
// complemented values xt (arrays by column; flags 1 for complemented columns) and lifts
// it exactly (up, down, up). first_size: the first size of the lifting table. order and
// lifted: scratch of at least count ints. The cut sum coef x <= *out_rhs in the original
// columns has *out_len terms (0: no cut). 0, or 10001 when the table cannot be grown.
[[nodiscard]] int cover_find_and_lift(SolverEnv* env, int first_size, int count, const int* items,
                                      const double* weight, const int* flags, const double* xt, const double* keys,
                                      double b, double c, int* out_len, double* out_rhs, int* out_ind,
                                      double* out_val, int* order, int* lifted, double* work);

// A cover cut from a row given by the caller (val dense by column), returned instead of
// added; *out_len 0 means no cut. Scratch as cover_separate_row's. 0 or 10001.
[[nodiscard]] int cover_cut_from_row(MipState* state, int first_size, const char* types, const double* lb,
                                     const double* ub, const double* x, const double* keys,
                                     const int* implied_lower, const int* implied_upper, double rhs, double c,
                                     int count, const int* ind, const double* dense_val, CoverScratch* scratch,
                                     int* out_len, double* out_rhs, int* out_ind, double* out_val, double* work);
