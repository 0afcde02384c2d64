#pragma once
// GUB cover cuts. A GUB is a set-packing row over binaries (members possibly
// complemented): at most one member is 1. The binary items of a knapsack row are
// grouped by GUBs, one cover item is chosen per group and the cover cut is lifted group
// by group, so that items of one GUB never count twice.
struct MipNode;
struct MipState;
struct SolverModel;
struct SolverEnv;

// Row classes of the structure.
inline constexpr char kGubRowGub = 1;        // set-packing row
inline constexpr char kGubRowKnapsack = 2;   // knapsack row, every non-binary with an implied bound
inline constexpr char kGubRowKnapsackFree = 3;  // knapsack row with other non-binary columns
inline constexpr char kGubRowOther = 4;

// The GUB rows of a model and the column-to-GUB index.
struct GubStructure {
  int count;          // GUBs
  char* row_class;    // per model row, kGubRow*
  int* start;         // count + 1: members of GUB g in start[g] .. start[g+1]-1
  int* members;       // column j, or ~j for a member stored complemented (coefficient -1)
  int* col_start;     // columns + rows + 2: GUBs of column j in col_start[j] .. col_start[j+1]-1
  int* col_gub;
};

// Builds the structure from the model rows; *out NULL when the model has no GUB row or
// no knapsack row. implied_lower/implied_upper: best implied bound per column (-1 none;
// NULL: none at all). 0 or 10001 (then *out NULL).
[[nodiscard]] int gubcov_build_structure(SolverModel* model, const int* implied_lower, const int* implied_upper,
                                         const char* types, const double* lb, const double* ub, const double* rhs,
                                         GubStructure** out);
void gubcov_free_structure(SolverEnv* env, GubStructure** slot);

// Adds the cuts it finds to the node and raises *cut_count by their number. Without a
// structure on a model with more than 1000 columns per row the family is switched off
// for the state. 0, 10001 or the error of adding a cut.
[[nodiscard]] int gubcov_separate(MipNode* node, MipState* state, const double* x, GubStructure* gub,
                                  const int* implied_lower, const int* implied_upper, const int* subst_lower,
                                  const int* subst_upper, const int* table_ind, const double* table_val,
                                  int* cut_count, double* work);

// The lifted GUB cover cut of the knapsack sum w_i x_(col_i) <= a (count items) at the
// point x, when it is violated by at least vmin; tau widens the capacity. Writes the cut
// sum cut_val x_(cut_ind) <= *cut_rhs (at most count terms) and its length (0 for none).
// 0 or 10001.
[[nodiscard]] int gubcov_lift_cut(SolverEnv* env, const GubStructure* gub, int count, const int* cols,
                                  const double* w, double a, double vmin, double tau, const double* x, int* cut_len,
                                  int* cut_ind, double* cut_val, double* cut_rhs, double* work);
