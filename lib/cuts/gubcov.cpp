// GUB cover cuts. Not built yet (see gubcov.h).
#include "cuts/gubcov.h"

#include "runtime/malloc.h"

int gubcov_build_structure(SolverModel* model, const int* implied_lower, const int* implied_upper, const char* types,
                           const double* lb, const double* ub, const double* rhs, GubStructure** out) {
  (void)model, (void)implied_lower, (void)implied_upper, (void)types, (void)lb, (void)ub, (void)rhs;
  *out = nullptr;
  return 0;
}

void gubcov_free_structure(SolverEnv* env, GubStructure** slot) {
  if (!slot || !*slot) return;
  GubStructure* g = *slot;
  malloc_free(env, g->start);
  malloc_free(env, g->cols);
  malloc_free(env, g->row_of);
  malloc_free(env, g->col_gub);
  malloc_free(env, g->weight);
  malloc_free(env, g);
  *slot = nullptr;
}

int gubcov_separate(MipNode* node, MipState* state, const double* x, GubStructure* gub, const int* implied_lower,
                    const int* implied_upper, const int* subst_lower, const int* subst_upper, const int* table_ind,
                    const double* table_val, int* cut_count, double* work) {
  (void)node, (void)state, (void)x, (void)gub, (void)implied_lower, (void)implied_upper, (void)subst_lower;
  (void)subst_upper, (void)table_ind, (void)table_val, (void)cut_count, (void)work;
  return 0;
}
