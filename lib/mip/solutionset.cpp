// The solution pool (see solutionset.h).
#include "mip/solutionset.h"

#include <cmath>
#include <cstring>

#include "mip/miplog.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/standin_quality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "solve/querycb.h"

namespace {
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kRowPoolGap = param_row("PoolGap");
constexpr int kRowPoolGapAbs = param_row("PoolGapAbs");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// The relative tolerance of an objective value.
double objective_tolerance(double v) { return (1.0 + std::fabs(v)) * 1e-10; }
// Hands an improving solution to the user callback (MIPSOL). The search runs on the
// model's own columns until presolve maps them, so both vectors are x.
int report_solution(MipState* s, const double* x, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  if (!env->UserCallback) return 0;
  MipState* r = s->root;
  CbMipState mip{};
  mip.model = r->model;
  mip.obj_best = tree_incumbent_objective(r);
  mip.bound = tree_best_bound(r, 2);
  mip.bound_raw = tree_best_bound(r, 1);
  mip.nodes = r->explored;
  mip.open_nodes = tree_unexplored_node_count(r);
  mip.iters = tree_iteration_count(r);
  mip.sol_count = r->pool->count;
  mip.phase = r->root_finished ? 2 : 1;
  mip.cutoff = r->pool->cutoff;
  CbReport report{};
  report.mip = &mip;
  report.search_x = x;
  report.model_x = x;
  return querycb_invoke(env, &report, kCbMipSol, work ? &work->work : nullptr);
}

}  // namespace

int solutionset_create_pool(MipState* state) {
  SolverEnv* env = state->model->Env;
  auto* p = static_cast<SolutionPool*>(malloc_calloc(env, 1, sizeof(SolutionPool)));
  if (!p) return 10001;
  p->entries = static_cast<PoolEntry*>(malloc_calloc(env, 1, sizeof(PoolEntry)));
  if (!p->entries) {
    malloc_free(env, p);
    return 10001;
  }
  p->cap = 1;
  p->limit = param_int<kRowPoolSolutions>(env);
  p->best_objective = param_dbl<kRowCutoff>(env);
  p->cutoff = param_dbl<kRowCutoff>(env);
  p->first_node = kSolverInfinity;
  state->pool = p;
  return 0;
}

void solutionset_free_pool(SolverEnv* env, SolutionPool** slot) {
  if (!slot || !*slot) return;
  SolutionPool* p = *slot;
  for (int k = 0; k < p->count; ++k) malloc_free(env, p->entries[k].x);
  malloc_free(env, p->entries);
  malloc_free(env, p);
  *slot = nullptr;
}

double solutionset_cutoff_for_objective(const MipState* state, double v) {
  const double cutoff = param_dbl<kRowCutoff>(state->model->Env);
  if (cutoff < v) return cutoff;
  if (v >= kSolverInfinity) return kSolverInfinity;
  return v - objective_tolerance(v);
}

double solutionset_pool_gap_limit(const MipState* state) {
  const SolverEnv* env = state->model->Env;
  const double gap = param_dbl<kRowPoolGap>(env), gap_abs = param_dbl<kRowPoolGapAbs>(env);
  const double z = tree_incumbent_objective(state);
  if ((gap >= kSolverInfinity && gap_abs >= kSolverInfinity) || z >= kSolverInfinity) return kSolverInfinity;
  double limit = kSolverInfinity;
  if (gap < kSolverInfinity) limit = std::fmin(kSolverInfinity, z + std::fabs(z) * gap + objective_tolerance(z));
  if (gap_abs < kSolverInfinity) limit = std::fmin(limit, z + gap_abs + objective_tolerance(z));
  return limit;
}

int solutionset_pool_insert(MipState* state, const double* x, const double*, int, int source, int tag,
                            WorkTimer*, double v) {
  SolverEnv* env = state->model->Env;
  SolutionPool* p = state->pool;
  const int n = state->model->Data->NumVars;
  double* copy = nullptr;
  if (x && n > 0) {
    copy = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
    if (!copy) return 10001;
    std::memcpy(copy, x, sizeof(double) * static_cast<std::size_t>(n));
  }
  if (p->count == p->cap) {
    const int cap = 2 * p->cap;
    auto* grown = static_cast<PoolEntry*>(malloc_realloc(env, p->entries, sizeof(PoolEntry) * static_cast<std::size_t>(cap)));
    if (!grown) {
      malloc_free(env, copy);
      return 10001;
    }
    p->entries = grown;
    p->cap = cap;
  }
  // Equal objectives keep the older entry first.
  int pos = 0;
  while (pos < p->count && p->entries[pos].obj <= v) ++pos;
  std::memmove(p->entries + pos + 1, p->entries + pos, sizeof(PoolEntry) * static_cast<std::size_t>(p->count - pos));
  const double explored = state->root->explored;
  p->entries[pos] = PoolEntry{explored, v, copy, source, tag};
  ++p->count;
  ++p->insertions;
  if (pos == 0 && v < p->best_objective) p->best_objective = v;
  if (explored < p->first_node) p->first_node = explored;
  const int limit = p->limit > 0 ? p->limit : 1;
  while (p->count > limit) {
    --p->count;
    malloc_free(env, p->entries[p->count].x);
  }
  p->has_vector = 0;
  for (int k = 0; k < p->count; ++k) p->has_vector |= p->entries[k].x != nullptr;
  return 0;
}

int solutionset_install_incumbent(MipState* state, MipNode* node, const double* x, int force, int source, int,
                                  int tag, int, int* result, WorkTimer* work) {
  if (result) *result = 0;
  SolverModel* model = state->model;
  SolverEnv* env = model->Env;
  if (!force) {
    double row = 0.0, integrality = 0.0;
    if (int rc = quality_violations(model, x, 0, &row, &integrality); rc != 0) return rc;
    if (row > param_dbl<kRowFeasTol>(env) || integrality > param_dbl<kRowIntFeasTol>(env)) return 0;
  }
  const double v = quality_objective_value(model, x);
  MipState* root = state->root;
  SolutionPool* p = root->pool;
  if (v >= p->cutoff) return 0;
  if (int rc = solutionset_pool_insert(root, x, nullptr, 0, source, tag, work, v); rc != 0) return rc;
  // The pruning value follows the new best; open nodes that cannot beat it go.
  double cutoff = solutionset_cutoff_for_objective(root, v);
  cutoff = std::fmin(cutoff, solutionset_pool_gap_limit(root));
  if (cutoff < p->cutoff) {
    p->cutoff = cutoff;
    nodeset_prune_by_cutoff(root, cutoff);
  }
  if (node && node->result)
    node->result->new_incumbent = 1;
  else
    miplog_print_heuristic_line(state, work);
  if (result) *result = 1;
  return report_solution(state, x, work);
}
