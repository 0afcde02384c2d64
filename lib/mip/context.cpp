// Worker contexts (see context.h).
#include "mip/context.h"

#include <cmath>

#include "mip/boundstr.h"
#include "mip/cutset.h"
#include "mip/lazy.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/rc.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/solutionset.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {
constexpr int kRowNoSolCutoff = param_row("QUOR_PAR_NOSOLCUTOFF");
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSeed = param_row("Seed");
// The gate accepts violations up to this multiple of the tolerances.
constexpr double kGateViolationSlack = 10.0;
// The gate's distance of a near copy of the incumbent.
constexpr double kNearCopy = 0.001;

// 1 when x passes the gate's violation limits; its objective in *v.
// The merge screens a point against the lazy rows the first state holds (in its
// columns), and a lazy-constraint callback may refuse it there too: none of that shows
// in the state's own rows.
bool merge_may_refuse(const MipState* s, const double* x) {
  const MipState* first = s->root ? s->root : s;
  if (param_int<param_row("LazyConstraints")>(s->model->Env) != 0) return true;
  if (s == first) return lazy_point_violated(s, x, param_dbl<kRowFeasTol>(s->model->Env));
  const CutPool* pool = first->cuts;
  return pool && (pool->lazy.count > 0 || pool->direct.count > 0);
}

int passes_gate(const MipState* s, const double* x, bool* ok, double* v) {
  const SolverModel* model = s->model;
  double row = 0.0, integrality = 0.0;
  // Quadratic and bilinear rows count too: a point that breaks one must not become a
  // worker's cutoff, or the nodes it prunes are lost when the merge refuses it.
  if (int rc = quality_violations(model, x, 1, &row, &integrality); rc != 0) return rc;
  *ok = row <= kGateViolationSlack * param_dbl<kRowFeasTol>(model->Env) &&
        integrality <= kGateViolationSlack * param_dbl<kRowIntFeasTol>(model->Env) && !merge_may_refuse(s, x);
  *v = quality_objective_value(model, x);
  return 0;
}
// Lowers the worker's cutoff by y (objective v), which passes the gate's limits.
void lower_own_cutoff(WorkerContext* worker, const MipState* s, const double* y, double v) {
  // Over scenarios one solution settles only its own scenario: the merge decides.
  if (s->root->scen) return;
  // A near copy of the incumbent may be refused at the gate: the worker does not rely on it.
  if (const double* inc = tree_incumbent_vector(s)) {
    const int n = s->model->Data->NumVars;
    bool near = true;
    for (int j = 0; j < n && near; ++j) near = std::fabs(y[j] - inc[j]) <= kNearCopy;
    if (near) return;
  }
  worker->own_cutoff = std::fmin(worker->own_cutoff, solutionset_cutoff_for_objective(s, v));
}
}  // namespace

int context_create(MipState* state, int index, WorkerContext** out, WorkTimer* work) {
  *out = nullptr;
  auto* w = static_cast<WorkerContext*>(malloc_calloc(state->model->Env, 1, sizeof(WorkerContext)));
  if (!w) return 10001;
  w->owner = state;
  w->index = index;
  w->mode = 1;
  w->own_bound = kSolverInfinity;
  w->own_cutoff = kSolverInfinity;
  w->seed_offset = 2.0 * param_int<kRowSeed>(state->model->Env) + index;
  w->rins_switches = RinsSwitches{1, 1, 1, 1};
  w->pool_average_seen = -1.0;
  w->improved_obj = w->card_two_opt_obj = -kSolverInfinity;
  timer_copy(&w->own_timer, work);
  w->timer = index == 0 && work ? work : &w->own_timer;
  *out = w;
  return 0;
}

void context_clear_rins_switches(WorkerContext* worker, int events) {
  if (events & kNodeEventRins0) worker->rins_switches.rins0 = 0;
  if (events & kNodeEventRins1) worker->rins_switches.rins1 = 0;
  if (events & kNodeEventRins2) worker->rins_switches.third = 0;
  if (events & kNodeEventGuided) worker->rins_switches.guided = 0;
}

int context_list_push(SolverEnv* env, NodeList* list, MipNode* node) {
  if (list->n == list->cap) {
    const int cap = list->cap < 100 ? 100 : 2 * list->cap;
    auto* v = static_cast<MipNode**>(malloc_realloc(env, list->v, sizeof(MipNode*) * static_cast<std::size_t>(cap)));
    if (!v) return 10001;
    list->v = v;
    list->cap = cap;
  }
  list->v[list->n++] = node;
  return 0;
}

void context_list_free(SolverEnv* env, NodeList* list) {
  malloc_free(env, list->v);
  *list = NodeList{};
}

void context_free(SolverEnv* env, WorkerContext** slot) {
  if (!slot || !*slot) return;
  // Nodes still listed belong to the store's clean-up; only the arrays go here.
  context_list_free(env, &(*slot)->local_nodes);
  context_list_free(env, &(*slot)->assigned_nodes);
  context_list_free(env, &(*slot)->parked);
  context_list_free(env, &(*slot)->handback);
  sideeffect_free_queue(env, &(*slot)->solutions);
  relsolve_free(env, &(*slot)->relax);
  context_drop_pseudocosts(env, *slot);
  boundstr_trail_free(env, &(*slot)->trail);
  boundstr_activity_free(env, &(*slot)->activity);
  boundstr_probe_scratch_free(env, &(*slot)->probe_scratch);
  context_free_conflicts(env, &(*slot)->conflicts);
  malloc_free(env, (*slot)->keep_scratch);
  rc_scratch_free(env, &(*slot)->rc_scratch);
  if ((*slot)->setpart && mip_ops.setpart_free) mip_ops.setpart_free(env, &(*slot)->setpart);
  malloc_free(env, (*slot)->infimp_point);
  scratch_release(env, &(*slot)->scratch);
  node_free_bound_change_list(env, &(*slot)->rc_changes);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int context_return_nodes(WorkerContext* worker) {
  MipState* r = worker->owner->root;
  SolverEnv* env = r->model->Env;
  const double cutoff = tree_cutoff_value(r);
  // The store takes each node that can still beat the cutoff; the rest are released.
  auto give = [&](NodeList& list, int from) -> int {
    for (int k = list.n - 1; k >= from; --k) {
      MipNode* n = list.v[k];
      if (n->lower_bound < cutoff) {
        if (int rc = nodeset_push_open_node(r, n); rc != 0) {
          list.n = k + 1;  // the nodes not yet given stay listed
          return rc;
        }
      } else {
        node_release(env, &n);
      }
    }
    list.n = from;
    return 0;
  };
  if (int rc = give(worker->handback, 0); rc != 0) return rc;
  if (int rc = give(worker->assigned_nodes, worker->assigned_next); rc != 0) return rc;
  worker->assigned_nodes.n = worker->assigned_next = 0;
  if (int rc = give(worker->local_nodes, 0); rc != 0) return rc;
  worker->buffered = 0;
  worker->local = 0;
  worker->assigned = 0;
  worker->own_bound = kSolverInfinity;
  return 0;
}

double context_best_bound(const WorkerContext* worker, const MipState* state) {
  const double c = tree_cutoff_value(state);
  const SolverEnv* env = state->model->Env;
  if (!worker || param_int<kRowPoolSearchMode>(env) != 0 || param_int<kRowNoSolCutoff>(env) != 0) return c;
  return std::fmin(c, worker->own_cutoff);
}

PseudocostTable* context_pseudocosts(const WorkerContext* worker, const MipState* state) {
  if (worker && worker->pcost) return worker->pcost;
  const MipState* r = state->root ? state->root : state;
  return r->pcost[0];
}

int context_refresh_pseudocosts(WorkerContext* worker, MipState* state) {
  MipState* r = state->root ? state->root : state;
  const PseudocostTable* main = r->pcost[0];
  if (!main) return 0;
  if (!worker->pcost) {
    if (pcostset_copy(r, main, &worker->pcost) != 0 || pcostset_copy(r, main, &worker->pcost_start) != 0) {
      context_drop_pseudocosts(r->model->Env, worker);
      return 10001;
    }
  } else {
    // Every slot the worker changed was merged into the table, which lists it touched.
    for (PseudocostTable* t : {worker->pcost, worker->pcost_start}) {
      pcostset_copy_touched(t, main);
      t->threshold = main->threshold;
      t->reliability = main->reliability;
    }
  }
  if (pcostset_reset_tracking(worker->pcost) != 0) return 10001;
  return pcostset_reset_tracking(worker->pcost_start);
}

void context_merge_pseudocosts(WorkerContext* worker, MipState* state) {
  MipState* r = state->root ? state->root : state;
  if (!worker->pcost || !r->pcost[0]) return;
  pcostset_merge(r->pcost[0], worker->pcost_start, worker->pcost);
  // Merged once: a second merge before the next refresh adds nothing.
  pcostset_copy_touched(worker->pcost_start, worker->pcost);
  (void)pcostset_reset_tracking(worker->pcost);
}

void context_drop_pseudocosts(SolverEnv* env, WorkerContext* worker) {
  pcostset_free(env, &worker->pcost);
  pcostset_free(env, &worker->pcost_start);
}

void context_reset_scenario_bounds(WorkerContext* worker, const MipState*) { worker->own_cutoff = kSolverInfinity; }

int context_note_node_solution(WorkerContext* worker, const MipNode* node) {
  const NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  const MipState* s = node->owner;
  const SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  const double* x = res->solution;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j) {
    double v = std::fmin(std::fmax(x[j], lb[j]), ub[j]);
    if (s->col_types[j] != 'C' && std::fabs(v - std::round(v)) <= tol) v = std::round(v);
    y[static_cast<std::size_t>(j)] = v;
  }
  bool ok = false;
  double v = kSolverInfinity;
  if (int rc = passes_gate(s, y.data(), &ok, &v); rc != 0) return rc;
  if (!ok) {
    if (int rc = passes_gate(s, x, &ok, &v); rc != 0) return rc;
  }
  if (!ok) return 0;
  lower_own_cutoff(worker, s, y.data(), v);
  return 0;
}

int context_check_candidate(const MipState* state, const double* x, int* passes, double* v) {
  bool ok = false;
  *v = kSolverInfinity;
  if (int rc = passes_gate(state, x, &ok, v); rc != 0) return rc;
  *passes = ok ? 1 : 0;
  return 0;
}

void context_trust_solution(WorkerContext* worker, const MipState* state, const double* x, double v) {
  lower_own_cutoff(worker, state, x, v);
}
