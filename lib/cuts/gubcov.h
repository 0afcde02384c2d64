#pragma once
// GUB cover cuts on the GUB structure of the model rows.
// Not built yet: the structure is never made and the separator finds no cut.
struct MipNode;
struct MipState;
struct SolverModel;
struct SolverEnv;

// Set-packing rows by column; what the GUB cover separator reads.
struct GubStructure {
  int count;
  int* start;
  int* cols;
  int* row_of;
  int* col_gub;
  double* weight;
};

// Builds the structure from the model rows (out NULL when there is none). 0 or 10001.
[[nodiscard]] int gubcov_build_structure(SolverModel* model, const int* implied_lower, const int* implied_upper,
                                         const char* types, const double* lb, const double* ub, const double* rhs,
                                         GubStructure** out);
void gubcov_free_structure(SolverEnv* env, GubStructure** slot);
// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int gubcov_separate(MipNode* node, MipState* state, const double* x, GubStructure* gub,
                                  const int* implied_lower, const int* implied_upper, const int* subst_lower,
                                  const int* subst_upper, const int* table_ind, const double* table_val,
                                  int* cut_count, double* work);
