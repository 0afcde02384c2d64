// The global domain: a propagation engine over the state's model (columns, then one
// slack per row), whose bound arrays the domain exposes. The engine propagates the
// model rows and SOS constraints at creation; objective propagation stays off until
// the search hands it a cutoff, a best bound and its lazy rows.
#include "mip/boundset.h"

#include "heuristics/propset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

int boundset_create_domain(MipState* state, double* work) {
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  auto* g = static_cast<GlobalDomain*>(malloc_calloc(env, 1, sizeof(GlobalDomain)));
  if (!g) return 10001;
  g->links = static_cast<PropsetLinks*>(malloc_calloc(env, 1, sizeof(PropsetLinks)));
  const std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1;
  EnvBuffer<double> lb(env), ub(env);
  if (!g->links || !lb.alloc_zeroed(env, len) || !ub.alloc_zeroed(env, len)) {
    boundset_free_domain(env, &g);
    return 10001;
  }
  propset_links_of_state(state, g->links);
  g->n = n;
  g->m = m;
  for (int j = 0; j < n; ++j) {
    lb.data()[j] = d->Lb[j];
    ub.data()[j] = d->Ub[j];
    if (d->Lb[j] == d->Ub[j]) ++g->fixed;
  }
  // Row slacks: nonnegative, zero for an equality.
  for (int i = 0; i < m; ++i) {
    lb.data()[n + i] = 0.0;
    ub.data()[n + i] = d->Sense[i] == '=' ? 0.0 : kSolverInfinity;
  }
  if (int rc = propset_create(env, g->links, state->model, lb.data(), ub.data(), 0, 2, 1, 0, 0, 0, &g->engine, work);
      rc != 0) {
    boundset_free_domain(env, &g);
    return rc;
  }
  g->lb = g->engine->lb;
  g->ub = g->engine->ub;
  // A model bound with lb > ub, or rows no point of the box meets.
  for (int j = 0; j < n; ++j)
    if (d->Lb[j] > d->Ub[j]) g->infeasible = 1;
  if (propset_is_infeasible(g->engine)) g->infeasible = 1;
  if (work) *work += n + m;
  state->domain = g;
  return 0;
}

void boundset_free_domain(SolverEnv* env, GlobalDomain** slot) {
  if (!slot || !*slot) return;
  propset_free(env, &(*slot)->engine);
  malloc_free(env, (*slot)->links);
  malloc_free(env, *slot);
  *slot = nullptr;
}

void boundset_map_vub_binaries(const MipState*, int* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = -1;
}

int boundset_is_infeasible(const GlobalDomain* domain) { return domain && domain->infeasible; }
