// The global domain as bound arrays (see boundset.h).
#include "mip/boundset.h"

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

int boundset_create_domain(MipState* state, double* work) {
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  auto* g = static_cast<GlobalDomain*>(malloc_calloc(env, 1, sizeof(GlobalDomain)));
  if (!g) return 10001;
  const std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1;
  g->lb = static_cast<double*>(malloc_alloc(env, len * sizeof(double)));
  g->ub = static_cast<double*>(malloc_alloc(env, len * sizeof(double)));
  if (!g->lb || !g->ub) {
    boundset_free_domain(env, &g);
    return 10001;
  }
  g->n = n;
  g->m = m;
  for (int j = 0; j < n; ++j) {
    g->lb[j] = d->Lb[j];
    g->ub[j] = d->Ub[j];
    if (g->lb[j] > g->ub[j]) g->infeasible = 1;
    if (g->lb[j] == g->ub[j]) ++g->fixed;
  }
  // Row slacks: nonnegative, zero for an equality.
  for (int i = 0; i < m; ++i) {
    g->lb[n + i] = 0.0;
    g->ub[n + i] = d->Sense[i] == '=' ? 0.0 : kSolverInfinity;
  }
  if (work) *work += n + m;
  state->domain = g;
  return 0;
}

void boundset_free_domain(SolverEnv* env, GlobalDomain** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->lb);
  malloc_free(env, (*slot)->ub);
  malloc_free(env, *slot);
  *slot = nullptr;
}

void boundset_map_vub_binaries(const MipState*, int* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = -1;
}

int boundset_is_infeasible(const GlobalDomain* domain) { return domain && domain->infeasible; }
