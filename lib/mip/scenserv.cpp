// Scenario services of the tree search (see scenserv.h).
#include "mip/scenserv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "model/scenarios.h"

namespace {

constexpr double kInf = 1e100;
constexpr double kOne = 0.5;          // an indicator above this counts as 1
constexpr double kReached = 1e-10;    // a bound this close to the incumbent reaches it
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowNoSolCutoff = param_row("QUOR_PAR_NOSOLCUTOFF");

const ScenarioSearch* records(const MipState* state) {
  return state && state->root ? state->root->scen : nullptr;
}

bool open_globally(const MipState* r, const ScenarioSearch* sc, int k) {
  return tree_local_upper_bounds(r)[sc->first + k] > kOne;
}

// The search's own bound, without the cap by the scenarios' incumbents.
double tree_bound(const MipState* r) {
  const NodeStore* store = r->nodes;
  return store ? store->global_bound : -kInf;
}

// Lowers the root pool's pruning value to what the scenario records now imply.
void lower_cutoff(MipState* r) {
  SolutionPool* p = r->pool;
  if (!p) return;
  const double c = tree_pool_cutoff_value(r);
  if (c < p->cutoff) {
    p->cutoff = c;
    nodeset_prune_by_cutoff(r, c);
  }
}

}  // namespace

int scenarios_setup_search(MipState* state) {
  if (state->parent || state->scen) return 0;
  int first = -1;
  const int count = scenarios_marker(state->model, &first);
  const int n = state->model->Data->NumVars;
  if (count <= 0 || first < 0 || first + count > n) return 0;
  SolverEnv* env = state->model->Env;
  auto* sc = static_cast<ScenarioSearch*>(malloc_calloc(env, 1, sizeof(ScenarioSearch)));
  if (!sc) return 10001;
  const auto c = static_cast<std::size_t>(count);
  sc->count = count;
  sc->first = first;
  sc->n = n;
  sc->open_at_root = count;
  sc->obj = static_cast<double*>(malloc_alloc(env, sizeof(double) * c));
  sc->bound = static_cast<double*>(malloc_alloc(env, sizeof(double) * c));
  sc->x = static_cast<double**>(malloc_calloc(env, c, sizeof(double*)));
  if (!sc->obj || !sc->bound || !sc->x) {
    scenarios_free_search(env, &sc);
    return 10001;
  }
  std::fill(sc->obj, sc->obj + count, kInf);
  std::fill(sc->bound, sc->bound + count, -kInf);
  state->scen = sc;
  return 0;
}

void scenarios_free_search(SolverEnv* env, ScenarioSearch** slot) {
  if (!slot || !*slot) return;
  ScenarioSearch* sc = *slot;
  for (int k = 0; sc->x && k < sc->count; ++k) malloc_free(env, sc->x[k]);
  malloc_free(env, sc->x);
  malloc_free(env, sc->obj);
  malloc_free(env, sc->bound);
  malloc_free(env, sc);
  *slot = nullptr;
}

int scenarios_is_indicator_col(const SolverModel* model, int j) {
  int first = -1;
  const int count = scenarios_marker(model, &first);
  return count > 0 && j >= first && j < first + count ? 1 : 0;
}

int scenarios_count_open(const MipState* state) {
  const ScenarioSearch* sc = records(state);
  if (!sc) return 0;
  int open = 0;
  for (int k = 0; k < sc->count; ++k) open += open_globally(state->root, sc, k) ? 1 : 0;
  return open;
}

int scenarios_active_of_solution(const MipState* state, const double* x) {
  const ScenarioSearch* sc = records(state);
  if (!sc || !x) return -1;
  for (int k = 0; k < sc->count; ++k)
    if (x[sc->first + k] > kOne) return k;
  return -1;
}

int scenarios_record_solution(MipState* state, const double* x, double v) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc) return 0;
  const int k = scenarios_active_of_solution(r, x);
  if (k < 0 || !(v < sc->obj[k])) return 0;
  if (!sc->x[k]) {
    sc->x[k] = static_cast<double*>(malloc_alloc(r->model->Env, sizeof(double) * static_cast<std::size_t>(sc->n)));
    if (!sc->x[k]) return 10001;
  }
  std::memcpy(sc->x[k], x, sizeof(double) * static_cast<std::size_t>(sc->n));
  sc->obj[k] = v;
  lower_cutoff(r);
  return 0;
}

double scenarios_best_bound(const MipState* state, int k) {
  const ScenarioSearch* sc = records(state);
  if (!sc || k < 0 || k >= sc->count) return -kInf;
  return std::max(tree_bound(state->root), sc->bound[k]);
}

int scenarios_report_solved(MipState* state, int* solved, double* work) {
  if (solved) *solved = 0;
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc) return 0;
  SolverEnv* env = r->model->Env;
  // Under a pool search a scenario stays open while the pool still takes solutions
  // below its bound.
  const double level = param_int<kRowPoolSearchMode>(env) < 1 ? -kInf : tree_pool_worst_objective(r, 0);
  int closed = 0, open = -1;
  for (int k = 0; k < sc->count; ++k) {
    if (!open_globally(r, sc, k)) continue;
    const double c = scenarios_best_bound(r, k);
    const double e = sc->obj[k];
    if (!(c >= e || tree_gap_reached(env, e, c)) || level > c) continue;
    if (open < 0) open = scenarios_count_open(r);
    (void)boundset_tighten_bound(r, sc->first + k, '<', work, 0.0);
    char gap[64] = "";
    if (e - c > kReached) std::snprintf(gap, sizeof gap, " (gap %.4f%%)", 100.0 * quality_mip_gap(1, c, e));
    log_printf(env, "Scenario %d has been solved%s. %d/%d scenarios left.\n", k, gap, open - closed - 1, sc->count);
    ++closed;
  }
  for (int k = 0; k < sc->count; ++k)
    if (!open_globally(r, sc, k)) sc->bound[k] = kInf;
  if (work) *work += 2.0 * sc->count;
  if (closed > 0) {
    (void)boundset_propagate(r, work);
    lower_cutoff(r);
  }
  if (solved) *solved = closed;
  return 0;
}

double scenarios_worst_objective(const MipState* state) {
  const ScenarioSearch* sc = records(state);
  if (!sc) return kInf;
  double w = -kInf;
  for (int k = 0; k < sc->count; ++k)
    if (open_globally(state->root, sc, k)) w = std::max(w, sc->obj[k]);
  return w;
}

double scenarios_cutoff(const MipState* state) {
  const MipState* r = state->root;
  const ScenarioSearch* sc = records(state);
  if (!sc) return kInf;
  // Without solution cutoffs only the Cutoff parameter prunes.
  if (param_int<kRowNoSolCutoff>(r->model->Env) != 0) return solutionset_cutoff_for_objective(r, kInf);
  const double w = scenarios_worst_objective(r);
  return w <= -kInf ? -kInf : solutionset_cutoff_for_objective(r, w);
}

int scenarios_node_has_choice(const MipNode* node) {
  const ScenarioSearch* sc = records(node->owner);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  if (!sc || !lb || !ub) return 0;
  int open = 0;
  for (int k = 0; k < sc->count; ++k) {
    if (lb[sc->first + k] > kOne) return 0;
    open += ub[sc->first + k] > kOne ? 1 : 0;
  }
  return open > 0 ? 1 : 0;
}

int scenarios_pick_branch(const MipNode* node) {
  const ScenarioSearch* sc = records(node->owner);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  if (!sc || !lb || !ub) return -1;
  int pick = -1;
  double best = -kInf;
  for (int k = 0; k < sc->count; ++k) {
    const int j = sc->first + k;
    if (lb[j] > kOne) return -1;
    // A scenario whose incumbent the node's bound has reached gains nothing here.
    if (ub[j] > kOne && sc->obj[k] > best && sc->obj[k] > node->lower_bound) {
      best = sc->obj[k];
      pick = k;
    }
  }
  return pick;
}

int scenarios_node_exhausted(const MipNode* node) {
  const ScenarioSearch* sc = records(node->owner);
  const double* ub = node_upper_bounds(node);
  if (!sc || !ub) return 0;
  for (int k = 0; k < sc->count; ++k)
    if (ub[sc->first + k] > kOne && sc->obj[k] > node->lower_bound) return 0;
  return 1;
}

int scenarios_save_results(SolverModel* model) {
  const MipState* s = tree_model_mip(model);
  const ScenarioSearch* sc = records(s);
  SavedSolutionStore* st = model->Saved;
  if (!sc || !st) return 0;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  for (int k = 0; k < st->ScenCount; ++k) malloc_free(env, st->ScenVectors[k]);
  malloc_free(env, st->ScenVectors);
  malloc_free(env, st->ScenObjs);
  st->ScenVectors = nullptr;
  st->ScenObjs = nullptr;
  st->ScenCount = 0;
  const auto c = static_cast<std::size_t>(sc->count);
  st->ScenVectors = static_cast<double**>(malloc_calloc(env, c, sizeof(double*)));
  st->ScenObjs = static_cast<double*>(malloc_alloc(env, sizeof(double) * c));
  if (!st->ScenVectors || !st->ScenObjs) {
    malloc_free(env, st->ScenVectors);
    malloc_free(env, st->ScenObjs);
    st->ScenVectors = nullptr;
    st->ScenObjs = nullptr;
    return 10001;
  }
  st->ScenCount = sc->count;
  st->ScenFirstCol = sc->first;
  for (int k = 0; k < sc->count; ++k) {
    st->ScenObjs[k] = sc->obj[k];
    if (!sc->x[k] || n != sc->n) continue;
    st->ScenVectors[k] = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(n) + 1)));
    if (!st->ScenVectors[k]) return 10001;
    std::memcpy(st->ScenVectors[k], sc->x[k], sizeof(double) * static_cast<std::size_t>(n));
  }
  return 0;
}

double scenarios_kept_bound(const SolverModel* model, int k) {
  const MipState* s = tree_model_mip(model);
  const ScenarioSearch* sc = records(s);
  if (!sc || k < 0 || k >= sc->count) return kInf;
  // A finished search has proven every scenario it did not close explicitly.
  if (s->root->status == kMipOptimal || s->root->status == kMipInfeasible || !open_globally(s->root, sc, k))
    return kInf;
  return scenarios_best_bound(s, k);
}
