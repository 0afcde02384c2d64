// Scenario services of the tree search (see scenserv.h).
#include "mip/scenserv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/boundset.h"
#include "mip/mipops.h"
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
#include "model/lifecycle.h"
#include "model/poll_model.h"
#include "presolve/prepops.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

// Serves as "no value" throughout: an incumbent objective of kInf means no solution yet, a bound
// of -kInf means nothing proven yet, and a scenario bound of kInf means there is nothing left to
// find in it.
constexpr double kInf = 1e100;
constexpr double kOne = 0.5;          // an indicator above this counts as 1
constexpr double kReached = 1e-10;    // a bound this close to the incumbent reaches it
// These rows are fixed at compile time because they are passed as template arguments to param_int
// and param_dbl.
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowNoSolCutoff = param_row("QUOR_PAR_NOSOLCUTOFF");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSingleScenario = param_row("QUOR_PAR_SINGLESCENARIO");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowMIPGapAbs = param_row("MIPGapAbs");
constexpr int kRowVTimeSoftLimit = param_row("QUOR_PAR_VTIMESOFTLIMIT");
constexpr int kRowThreads = param_row("Threads");
// Solutions passed on to another scenario carry their source plus this.
constexpr int kTransferOffset = 10000;
// Solutions of the single-scenario sub-models.
constexpr int kSourceSingleScenario = 41;
// A transferred candidate's rows must hold within this.
constexpr double kTransferTol = 1e-6;
// Slots are released from a scenario at most this many times before it is left alone.
constexpr int kMaxTries = 2;
// The smallest slice, and the share of the root's work added once a sub-model waits
// for its first solve.
constexpr double kMinSlice = 1e8;
constexpr double kFirstSliceShare = 0.2;
// The automatic fraction: 0.8 g + 0.1 below g = 1, else this.
constexpr double kMaxFraction = 0.9;
// Sub-model statuses.
constexpr int kSubLoaded = 1;
constexpr int kSubOptimal = 2;
constexpr int kSubInfeasible = 3;
constexpr int kSubUnbounded = 5;
constexpr int kSubSoftLimit = 99;

// Scenario records live on the root state only, so a lookup from a sub-state goes through its
// root. NULL means the search has no scenarios, and callers answer with a neutral value.
const ScenarioSearch* records(const MipState* state) {
  return state && state->root ? state->root->scen : nullptr;
}

// Openness has no flag of its own. A scenario is open while the root's upper bound on its
// indicator is above 0.5, so closing one means bringing that bound down to 0.
bool open_globally(const MipState* r, const ScenarioSearch* sc, int k) {
  return tree_local_upper_bounds(r)[sc->first + k] > kOne;
}

// The search's own bound, without the cap by the scenarios' incumbents.
double tree_bound(const MipState* r) {
  // Without a node store nothing is proven, so the answer is -kInf and every comparison against an
  // incumbent fails.
  const NodeStore* store = r->nodes;
  return store ? store->global_bound : -kInf;
}

// Lowers the root pool's pruning value to what the scenario records now imply.
void lower_cutoff(MipState* r) {
  // The pruning value only moves down here. Nodes are pruned only when it really drops, so calling
  // this after a change that had no effect costs just the evaluation.
  SolutionPool* p = r->pool;
  if (!p) return;
  const double c = tree_pool_cutoff_value(r);
  if (c < p->cutoff) {
    p->cutoff = c;
    nodeset_prune_by_cutoff(r, c);
  }
}

}  // namespace

// Builds the record once, on a state without a parent. A model without a scenario marker, or whose
// marked range does not fit in its columns, returns 0 with no record, and the other services then
// do nothing. state->scen is set as the last step, so a failed allocation never leaves a
// half-built record attached.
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
  // Zeroed, because a NULL entry means that the scenario has no vector yet.
  // scenarios_record_solution, scenarios_save_results and the release all rely on this.
  sc->x = static_cast<double**>(malloc_calloc(env, c, sizeof(double*)));
  // The release copes with a partly built record: x is tested before it is walked, and slots is
  // still 0, so the sub-model loop does not run.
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
  // slots becomes positive only after allocate_slots has all four slot arrays, so this loop sees
  // either complete arrays or none. The sub-models and pending vectors must go before the arrays
  // that hold their pointers.
  for (int t = 0; t < sc->slots; ++t) {
    if (sc->sub) model_free(&sc->sub[t]);
    if (sc->pending) malloc_free(env, sc->pending[t]);
  }
  malloc_free(env, sc->sub);
  malloc_free(env, sc->pending);
  malloc_free(env, sc->slot_scen);
  malloc_free(env, sc->tries);
  malloc_free(env, sc->obj);
  malloc_free(env, sc->bound);
  malloc_free(env, sc);
  *slot = nullptr;
}

// Reads the model's marker rather than the search record, so it works on a model that has no
// search. With first 10 and count 3, columns 10, 11 and 12 give 1.
int scenarios_is_indicator_col(const SolverModel* model, int j) {
  int first = -1;
  const int count = scenarios_marker(model, &first);
  return count > 0 && j >= first && j < first + count ? 1 : 0;
}

// Counted afresh from the root's bounds at each call, so a scenario closed by any bound change is
// seen at once.
int scenarios_count_open(const MipState* state) {
  const ScenarioSearch* sc = records(state);
  if (!sc) return 0;
  int open = 0;
  for (int k = 0; k < sc->count; ++k) open += open_globally(state->root, sc, k) ? 1 : 0;
  return open;
}

// Returns the first scenario whose indicator is above 0.5, which tolerates rounding: indicator
// values 0, 0.9999, 0 give 1. Without records, without a vector or with no indicator set, the
// answer is -1.
int scenarios_active_of_solution(const MipState* state, const double* x) {
  const ScenarioSearch* sc = records(state);
  if (!sc || !x) return -1;
  for (int k = 0; k < sc->count; ++k)
    if (x[sc->first + k] > kOne) return k;
  return -1;
}

// Keeps the best solution per scenario, with v in minimisation terms. The vector is allocated at
// the scenario's first solution and overwritten afterwards.
int scenarios_record_solution(MipState* state, const double* x, double v) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc) return 0;
  const int k = scenarios_active_of_solution(r, x);
  // A tie is not recorded. Writing the test as a negated "less than" also turns away a NaN
  // objective.
  if (k < 0 || !(v < sc->obj[k])) return 0;
  if (!sc->x[k]) {
    sc->x[k] = static_cast<double*>(malloc_alloc(r->model->Env, sizeof(double) * static_cast<std::size_t>(sc->n)));
    if (!sc->x[k]) return 10001;
  }
  std::memcpy(sc->x[k], x, sizeof(double) * static_cast<std::size_t>(sc->n));
  // Set only after the vector is in place, so a finite objective always has its vector, even when
  // the allocation above fails. The cutoff depends on the worst incumbent among open scenarios, so
  // it is refreshed right after.
  sc->obj[k] = v;
  lower_cutoff(r);
  return 0;
}

double scenarios_best_bound(const MipState* state, int k) {
  const ScenarioSearch* sc = records(state);
  if (!sc || k < 0 || k >= sc->count) return -kInf;
  // Both values are lower bounds for the scenario, so the larger one holds: a tree bound of 40 and
  // a sub-model bound of 45 give 45.
  return std::max(tree_bound(state->root), sc->bound[k]);
}

// Closes each open scenario whose bound has met its incumbent, by lowering the indicator's upper
// bound at the root to 0, and reports how many were closed. Later steps of the search see the
// result through the root's bounds.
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
    // A scenario that never had a solution has e = kInf, so c >= e closes it only once its bound
    // is kInf too, as after a sub-model was found infeasible. Without a pool search level is -kInf
    // and never holds a scenario back.
    if (!(c >= e || tree_gap_reached(env, e, c)) || level > c) continue;
    // The open count is taken once, before the first indicator is tightened, so the message can
    // subtract from a fixed number. With 5 open and two closing, it reports 4 left and then 3.
    if (open < 0) open = scenarios_count_open(r);
    (void)boundset_tighten_bound(r, sc->first + k, '<', work, 0.0);
    char gap[64] = "";
    if (e - c > kReached) std::snprintf(gap, sizeof gap, " (gap %.4f%%)", 100.0 * quality_mip_gap(1, c, e));
    log_printf(env, "Scenario %d has been solved%s. %d/%d scenarios left.\n", k, gap, open - closed - 1, sc->count);
    ++closed;
  }
  // Goes over all scenarios, not just those closed above, so one that was closed elsewhere by a
  // bound change also ends with a bound of kInf.
  for (int k = 0; k < sc->count; ++k)
    if (!open_globally(r, sc, k)) sc->bound[k] = kInf;
  if (work) *work += 2.0 * sc->count;
  // The fixed indicators may imply further bounds, and a closed scenario no longer counts towards
  // the worst incumbent, so propagation comes first and the cutoff is recomputed after it.
  if (closed > 0) {
    (void)boundset_propagate(r, work);
    lower_cutoff(r);
  }
  if (solved) *solved = closed;
  return 0;
}

// Takes the largest incumbent among the open scenarios: with 10 and 25 open and 40 closed, the
// result is 25. One open scenario without a solution makes it kInf, so no solution cutoff applies
// yet. With none open it is -kInf.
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
  // With no open scenario left the value stays -kInf and skips the conversion, so any node with a
  // finite bound lies above the cutoff.
  return w <= -kInf ? -kInf : solutionset_cutoff_for_objective(r, w);
}

// Tells whether the node still has to decide on a scenario: no indicator is fixed at 1 and at
// least one can still become 1. A single lower bound above 0.5 means the choice is already made.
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

// Chooses the scenario with the worst incumbent that the node could still improve. With a node
// bound of 20 and incumbents 18, 30 and 30 it picks scenario 1: 18 is already reached, and the
// strict comparison keeps the lower index on a tie. A scenario without a solution counts as kInf
// and so comes first. -1 means a scenario is already fixed or none is worth branching on.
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

// A node is exhausted when no scenario still allowed in it has an incumbent above the node's
// bound. This includes a node where every indicator is capped at 0. Without records or bounds the
// answer is 0, so the node is kept.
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
  // The old vectors are freed by the old count, so this must run before ScenCount is cleared.
  // Clearing pointers and count together leaves an empty, consistent record if the allocations
  // below fail.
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
  // The count is set before the vectors are copied. If a copy fails midway, the remaining entries
  // are NULL and the next call can still release everything through this count.
  st->ScenCount = sc->count;
  st->ScenFirstCol = sc->first;
  for (int k = 0; k < sc->count; ++k) {
    // The objective is stored in the search's minimisation terms, and is kInf for a scenario
    // without a solution. The vector is added only if there is one and the column counts agree.
    st->ScenObjs[k] = sc->obj[k];
    if (!sc->x[k] || n != sc->n) continue;
    st->ScenVectors[k] = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(n) + 1)));
    if (!st->ScenVectors[k]) return 10001;
    std::memcpy(st->ScenVectors[k], sc->x[k], sizeof(double) * static_cast<std::size_t>(n));
  }
  return 0;
}

// Here kInf says that nothing is left to prove for the scenario. It is also the answer when there
// is no record or k is out of range.
double scenarios_kept_bound(const SolverModel* model, int k) {
  const MipState* s = tree_model_mip(model);
  const ScenarioSearch* sc = records(s);
  if (!sc || k < 0 || k >= sc->count) return kInf;
  // A finished search has proven every scenario it did not close explicitly.
  if (s->root->status == kMipOptimal || s->root->status == kMipInfeasible || !open_globally(s->root, sc, k))
    return kInf;
  return scenarios_best_bound(s, k);
}

// ---- Closing, pruning, mapping and passing solutions on ----

void scenarios_close_root_entries(MipState* state) {
  MipState* r = state->root;
  ScenarioSearch* sc = r ? r->scen : nullptr;
  if (!sc || !sc->bound || !r->domain) return;
  for (int k = 0; k < sc->count; ++k)
    if (!open_globally(r, sc, k)) sc->bound[k] = kInf;
}

// Drops from a node the scenarios it can no longer improve, by capping their indicators at 0
// there. With a node bound of 20 and incumbents 15 and 30, scenario 0 is capped and scenario 1
// stays. *count is the number of caps recorded; *changed is 1 when the node's relaxation solution
// used a capped indicator and so no longer fits the node.
int scenarios_prune_node(MipNode** slot, int* changed, int* count, double* work) {
  *changed = 0;
  *count = 0;
  MipNode* node = *slot;
  MipState* r = node->owner->root;
  const ScenarioSearch* sc = r->scen;
  if (!sc || tree_solution_count(r) == 0) return 0;
  const double b = node->lower_bound;
  // The smallest incumbent is a cheap first test: if the node's bound is below it, no scenario can
  // be dropped and the bounds need not be read.
  double best = kInf;
  for (int k = 0; k < sc->count; ++k) best = std::min(best, sc->obj[k]);
  if (b < best) return 0;
  const double* ub = node_upper_bounds(node);
  if (!ub) return 0;
  SolverEnv* env = r->model->Env;
  // Under a pool search the node stays whole while the pool still takes solutions
  // below its bound.
  if (param_int<kRowPoolSearchMode>(env) >= 1 && tree_pool_worst_objective(r, 0) > b) return 0;
  const double* x = node->result ? node->result->solution : nullptr;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  BoundChangeList* list = nullptr;
  int rc = 0;
  for (int k = 0; k < sc->count && rc == 0; ++k) {
    const int j = sc->first + k;
    if (!(ub[j] > kOne) || sc->obj[k] > b) continue;
    const double zero = 0.0;
    const char sense = '<';
    rc = node_record_bound_changes(node, &list, 1, &j, &zero, &sense, 1, work);
    ++*count;
    if (x && x[j] > tol) *changed = 1;
  }
  if (work) *work += 2.0 * sc->count;
  // The caps are gathered first and applied in one call, which receives the slot rather than the
  // node, so node is not used after it. The list is released on success and failure alike.
  if (rc == 0 && list) rc = node_apply_bound_change_list(slot, list, work);
  node_free_bound_change_list(env, &list);
  return rc;
}

namespace {

int first_indicator(const SolverModel* model) {
  int first = -1;
  return scenarios_marker(model, &first) > 0 ? first : -1;
}

}  // namespace

// Translates a scenario number of this state into the root's numbering by way of columns. With
// first 5 here and 20 at the root, scenario 2 is column 7; if that maps to root column 22, the
// result is 2. *out stays -1 if either model has no marker or the column has no image.
int scenarios_map_up(const MipState* state, int k, int* out) {
  *out = -1;
  const int first = first_indicator(state->model);
  const MipState* r = state->root ? state->root : state;
  const int outer_first = first_indicator(r->model);
  if (first < 0 || outer_first < 0) return 0;
  int up = -1;
  if (int rc = tree_map_column_up(state, first + k, &up); rc != 0) return rc;
  *out = up < 0 ? -1 : up - outer_first;
  return 0;
}

// The inverse of scenarios_map_up, found by trying each indicator of this state. A state without a
// parent uses the root's numbering already, so k comes back unchanged. -1 means the scenario has
// no counterpart here.
int scenarios_map_down(const MipState* state, int k, int* out) {
  *out = k;
  if (!state->parent) return 0;
  *out = -1;
  const int first = first_indicator(state->model);
  if (first < 0) return 0;
  const int count = scenarios_marker(state->model, nullptr);
  // The state's indicator whose image is outer scenario k.
  for (int q = 0; q < count; ++q) {
    int up = -1;
    if (int rc = scenarios_map_up(state, q, &up); rc != 0) return rc;
    if (up == k) {
      *out = q;
      return 0;
    }
  }
  return 0;
}

// Turns a vector into a start for scenario a, in place: only indicator a is set, then columns tied
// to it by two-entry rows are moved to satisfy those rows. An index out of range leaves x
// untouched.
void scenarios_adjust_start(const SolverModel* model, double* x, int a) {
  int first = -1;
  const int count = scenarios_marker(model, &first);
  if (count <= 0 || a < 0 || a >= count) return;
  for (int k = 0; k < count; ++k) x[first + k] = 0.0;
  const int ya = first + a;
  x[ya] = 1.0;
  const ModelData* d = model->Data;
  // Rows of y_a with one other column: bound rows of the scenario.
  for (std::int64_t p = d->ColStart[ya]; p < d->ColStart[ya] + d->ColLen[ya]; ++p) {
    const int i = d->RowIndex[p];
    const double dy = d->ColValue[p];
    int other = -1, entries = 0;
    double c = 0.0;
    // The matrix is stored by column, so finding a row's other entries means scanning all columns.
    // The scan ends once more than two entries are seen, since such a row is not a bound row.
    for (int j = 0; j < d->NumVars && entries <= 2; ++j) {
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
        if (d->RowIndex[q] != i) continue;
        ++entries;
        if (j != ya) other = j, c = d->ColValue[q];
      }
    }
    // The count includes y_a itself, so exactly two entries means one other column. Its
    // coefficient is the divisor below and must not be 0.
    if (entries != 2 || other < 0 || c == 0.0) continue;
    // c x <= r - d (or >=, or =) at y_a = 1: x moves onto the side the row allows.
    const double bound = (d->Rhs[i] - dy) / c;
    // Stored rows read a.x <= b ('>' rows negated) or a.x = b.
    const bool eq = d->Sense[i] == '=';
    // For x - 5 y <= 0 the bound is (0 + 5) / 1 = 5 and x is capped at 5. For -x + 3 y <= 0 it is
    // (0 - 3) / -1 = 3 and x is raised to at least 3. An equality does both, which puts x exactly
    // on the bound.
    const bool caps = eq || c > 0;
    const bool floors = eq || c < 0;
    if (caps) x[other] = std::min(x[other], bound);
    if (floors) x[other] = std::max(x[other], bound);
  }
}

// Tries a solution found for one scenario in every other open scenario by moving the 1 from its
// indicator to theirs. A source at or above the offset marks a solution that was itself
// transferred, and is not passed on again. Runs on the root only, and only for models whose rows
// and objective are linear, since just those are checked here.
int scenarios_transfer_incumbent(MipState* state, const double* x, int source, double v, WorkTimer* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc || source >= kTransferOffset || state != r) return 0;
  const ModelData* d = r->model->Data;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumSOS > 0 || d->NumBilinear > 0 || d->NumGenConstrs > 0) return 0;
  const int i = scenarios_active_of_solution(r, x);
  if (i < 0) return 0;
  SolverEnv* env = r->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const int yi = sc->first + i;
  // Adding g takes the source indicator's cost out of v. With v = 100, a cost of 10 for y_i and 4
  // for y_k, the candidate is worth 94 and is tried only if scenario k's incumbent is above that.
  const double g = -d->Obj[yi] * x[yi];
  EnvBuffer<double> cand, act;
  bool built = false;
  double* w = work ? &work->work : nullptr;
  for (int k = 0; k < sc->count; ++k) {
    if (k == i || !open_globally(r, sc, k)) continue;
    const int yk = sc->first + k;
    if (!(v + g + d->Obj[yk] < sc->obj[k])) continue;
    // The candidate with y_i at 0 and its row activities are the same for every target, so they
    // are built once, and only when some target passes the objective test.
    if (!built) {
      if (!cand.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
          !act.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))))
        return 10001;
      std::copy(x, x + n, cand.data());
      cand[static_cast<std::size_t>(yi)] = 0.0;
      for (int j = 0; j < n; ++j)
        for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
          act[static_cast<std::size_t>(d->RowIndex[p])] += d->ColValue[p] * cand[static_cast<std::size_t>(j)];
      built = true;
    }
    if (cand[static_cast<std::size_t>(yk)] + 1.0 > tree_local_upper_bounds(r)[yk] + kTransferTol) continue;
    // The move y_k + 1 and the rows it touches.
    bool holds = true;
    // Only rows containing y_k or y_i can differ from the original solution, so these two groups
    // are all that need checking before the costlier installation.
    for (std::int64_t p = d->ColStart[yk]; p < d->ColStart[yk] + d->ColLen[yk] && holds; ++p) {
      const int row = d->RowIndex[p];
      const double a = act[static_cast<std::size_t>(row)] + d->ColValue[p];
      const double slack = d->Rhs[row] - a;
      // Stored rows read a.x <= b ('>' rows negated) or a.x = b.
      holds = d->Sense[row] == '=' ? std::fabs(slack) <= kTransferTol : slack >= -kTransferTol;
    }
    if (w) *w += 3.0 * d->ColLen[yk];
    if (!holds) continue;
    // The row activities of the original vector with y_i at 0 must hold too.
    for (std::int64_t p = d->ColStart[yi]; p < d->ColStart[yi] + d->ColLen[yi] && holds; ++p) {
      const int row = d->RowIndex[p];
      double a = act[static_cast<std::size_t>(row)];
      for (std::int64_t q = d->ColStart[yk]; q < d->ColStart[yk] + d->ColLen[yk]; ++q)
        if (d->RowIndex[q] == row) a += d->ColValue[q];
      const double slack = d->Rhs[row] - a;
      // Stored rows read a.x <= b ('>' rows negated) or a.x = b.
      holds = d->Sense[row] == '=' ? std::fabs(slack) <= kTransferTol : slack >= -kTransferTol;
    }
    if (!holds) continue;
    cand[static_cast<std::size_t>(yk)] += 1.0;
    // The installation checks the candidate in full.
    int result = 0;
    const int rc = solutionset_install_incumbent(r, nullptr, cand.data(), 0, source + kTransferOffset, 0, 0, 0,
                                                 &result, work);
    // The candidate is shared by all targets, so y_k is put back before the return code is looked
    // at. A candidate that is turned down is no error, and the loop goes on.
    cand[static_cast<std::size_t>(yk)] -= 1.0;
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- Single-scenario sub-models ----

namespace {

// The search's total work: the caller's counter.
double total_work(const WorkTimer* work) { return work ? work->work : 0.0; }

int sub_status(SolverModel* sub, int* status) {
  *status = 0;
  return QRXgetintattr(sub, "Status", status);
}

// Allocates the slot arrays at the first call and keeps them for the search. On failure all four
// are cleared and slots stays 0, so the record reads as having no slots.
int allocate_slots(MipState* r, ScenarioSearch* sc) {
  if (sc->slots > 0) return 0;
  SolverEnv* env = r->model->Env;
  // One slot per thread of the search: the slices of a step run side by side, slot 0
  // on the calling thread and the others on the model's pool.
  const int slots = std::max(r->thread_count, 1);
  sc->sub = static_cast<SolverModel**>(malloc_calloc(env, static_cast<std::size_t>(slots), sizeof(SolverModel*)));
  sc->pending = static_cast<double**>(malloc_calloc(env, static_cast<std::size_t>(slots), sizeof(double*)));
  sc->slot_scen = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(slots), sizeof(int)));
  sc->tries = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(sc->count), sizeof(int)));
  if (!sc->sub || !sc->pending || !sc->slot_scen || !sc->tries) {
    malloc_free(env, sc->sub);
    malloc_free(env, sc->pending);
    malloc_free(env, sc->slot_scen);
    malloc_free(env, sc->tries);
    sc->sub = nullptr;
    sc->pending = nullptr;
    sc->slot_scen = nullptr;
    sc->tries = nullptr;
    return 10001;
  }
  // Scenario numbers start at 0, so a free slot needs -1 and zeroed memory would not do.
  for (int t = 0; t < slots; ++t) sc->slot_scen[t] = -1;
  sc->slots = slots;
  return 0;
}

// A copy of the searched model as an ordinary model (no scenario marker), in a sub-MIP
// environment. Models with parts the copy does not carry get none (*out NULL).
int make_sub_model(MipState* r, double* work, SolverModel** out) {
  *out = nullptr;
  SolverModel* model = r->model;
  const ModelData* d = model->Data;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumSOS > 0 || d->NumBilinear > 0 || d->NumGenConstrs > 0 ||
      d->NumPWLInUse > 0)
    return 0;
  SolverEnv* env = model->Env;
  const int n = d->NumVars;
  EnvBuffer<char> types;
  EnvBuffer<double> lb, ub;
  if (!types.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !lb.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !ub.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))))
    return 10001;
  // The copy takes the root's current bounds, not the model's own, so scenarios already closed and
  // bounds tightened so far carry over into the sub-model.
  const double* glb = tree_local_lower_bounds(r);
  const double* gub = tree_local_upper_bounds(r);
  for (int j = 0; j < n; ++j) {
    types[static_cast<std::size_t>(j)] = r->col_types[j] == 'C' ? 'C' : r->col_types[j];
    lb[static_cast<std::size_t>(j)] = glb[j];
    ub[static_cast<std::size_t>(j)] = gub[j];
  }
  EnvBuffer<char> senses;
  if (!senses.alloc_zeroed(env, static_cast<std::size_t>(std::max(d->NumConstrs, 1)))) return 10001;
  for (int i = 0; i < d->NumConstrs; ++i) senses[static_cast<std::size_t>(i)] = d->Sense[i] == '=' ? '=' : '<';
  SolverModel* sub = nullptr;
  if (int rc = model_load_quiet(env, &sub, 1, 0, "scenario", n, d->NumConstrs, 1, d->ObjCon, d->Obj, senses.data(), d->Rhs,
                                d->ColStart, d->ColLen, d->RowIndex, d->ColValue, lb.data(), ub.data(), types.data(), 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  SolverEnv* senv = sub->Env;
  mip_ops.submip_setup_env(senv, env, 0, work, kInf, kInf, kInf);
  param_int<param_row("QUOR_PAR_PREPROBE")>(senv) = 1;
  param_int<param_row("QUOR_PAR_DUALDEGENMOVES")>(senv) = -1;
  param_int<param_row("QUOR_PAR_INFPROOF")>(senv) = -1;
  param_dbl<kRowMIPGap>(senv) = param_dbl<kRowMIPGap>(env);
  param_dbl<kRowMIPGapAbs>(senv) = param_dbl<kRowMIPGapAbs>(env);
  // Sub-models made at different times get different seeds.
  const double running = std::min(r->simplex_iters, 1e9);
  // The iteration count is capped at 1e9 and the sum is formed in 64 bits; the remainder then fits
  // an int. A seed of 5 after 3.2e9 iterations gives 1000000005.
  param_int<kRowSeed>(senv) = static_cast<int>((static_cast<long long>(param_int<kRowSeed>(env)) +
                                                static_cast<long long>(running)) % 2000000000LL);
  // Each slot's slice runs on one thread of its own.
  param_int<kRowThreads>(senv) = 1;
  *out = sub;
  return 0;
}

}  // namespace

// Returns the sub-model's objective in minimisation terms: with ModelSense -1, an ObjVal of 30
// becomes -30. Having no solution is not an error and gives kInf, which compares as worse than any
// incumbent.
int scenarios_sub_objval(SolverModel* sub, double* value) {
  *value = kInf;
  double v = 0.0;
  const int rc = QRXgetdblattr(sub, "ObjVal", &v);
  if (rc == QRX_ERROR_DATA_NOT_AVAILABLE) return 0;
  if (rc != 0) return rc;
  int sense = 1;
  if (int e = QRXgetintattr(sub, "ModelSense", &sense); e != 0) return e;
  *value = v * sense;
  return 0;
}

int scenarios_set_sub_starts(MipState* state, SolverModel* sub, int a, double* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  SolverEnv* env = r->model->Env;
  const int n = sc->n;
  EnvBuffer<double> start;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  // The scenario's own solution is preferred. Otherwise the overall incumbent, which may belong to
  // another scenario, is adapted to this one. With neither, the sub-model is left without a start.
  if (sc->obj[a] < kInf && sc->x[a]) {
    std::copy(sc->x[a], sc->x[a] + n, start.data());
  } else if (const double* best = tree_incumbent_vector(r)) {
    std::copy(best, best + n, start.data());
    scenarios_adjust_start(r->model, start.data(), a);
  } else {
    return 0;
  }
  if (work) *work += n;
  if (int rc = QRXsetintattr(sub, "NumStart", 1); rc != 0) return rc;
  if (int rc = QRXupdatemodel(sub); rc != 0) return rc;
  param_int<param_row("StartNumber")>(sub->Env) = 0;
  if (int rc = QRXsetdblattrarray(sub, "Start", 0, n, start.data()); rc != 0) return rc;
  return QRXupdatemodel(sub);
}

// Frees the slot but keeps its sub-model for the next scenario. The indicator's lower bound must
// return to 0, or the next assignment would force two indicators to 1 at once.
int scenarios_release_slot(MipState* state, int slot) {
  ScenarioSearch* sc = state->root->scen;
  SolverModel* sub = sc->sub[slot];
  const int a = sc->slot_scen[slot];
  sc->slot_scen[slot] = -1;
  if (!sub || a < 0) return 0;
  if (int rc = model_reset_core(sub, 0); rc != 0) return rc;
  if (int rc = QRXsetdblattrelement(sub, "LB", sc->first + a, 0.0); rc != 0) return rc;
  return QRXupdatemodel(sub);
}

int scenarios_assign_sub_models(MipState* state, double* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc || sc->open_at_root <= 1) return 0;
  SolverEnv* env = r->model->Env;
  const double setting = param_dbl<kRowSingleScenario>(env);
  // A fraction of 0 is the off switch that scenarios_step_budget and scenarios_run_sub_models
  // test.
  if (setting == 0.0) {
    sc->fraction = 0.0;
    return 0;
  }
  if (int rc = allocate_slots(r, sc); rc != 0) return rc;
  // Slots whose scenario has been closed meanwhile are released first, so the next loop can hand
  // them out again in the same call.
  for (int t = 0; t < sc->slots; ++t) {
    const int a = sc->slot_scen[t];
    if (a >= 0 && !open_globally(r, sc, a))
      if (int rc = scenarios_release_slot(r, t); rc != 0) return rc;
  }
  for (int t = 0; t < sc->slots; ++t) {
    if (sc->slot_scen[t] >= 0) continue;
    // The next assignable scenario from the cursor on: open, not held, not tried out.
    int pick = -1;
    // Goes round from the cursor, so scenarios take turns: with 4 scenarios and the cursor at 3,
    // the order is 3, 0, 1, 2.
    for (int q = 0; q < sc->count && pick < 0; ++q) {
      const int k = (sc->cursor + q) % sc->count;
      bool held = false;
      for (int u = 0; u < sc->slots; ++u) held = held || sc->slot_scen[u] == k;
      if (!held && open_globally(r, sc, k) && sc->tries[k] <= kMaxTries) pick = k;
    }
    if (pick < 0) break;
    if (!sc->sub[t]) {
      if (int rc = make_sub_model(r, work, &sc->sub[t]); rc != 0) return rc;
      // No sub-model and no error means the model has parts that cannot be copied. That holds for
      // every slot, so the assignment ends here.
      if (!sc->sub[t]) return 0;
      if (t == 0)
        if (int rc = poll_forward_to_submodel(r->model, sc->sub[t]); rc != 0) return rc;
    }
    sc->cursor = (pick + 1) % sc->count;
    // Raising the lower bound of the indicator to 1 is what makes the general copy a
    // single-scenario model.
    if (int rc = QRXsetdblattrelement(sc->sub[t], "LB", sc->first + pick, 1.0); rc != 0) return rc;
    if (int rc = QRXupdatemodel(sc->sub[t]); rc != 0) return rc;
    if (int rc = scenarios_set_sub_starts(r, sc->sub[t], pick, work); rc != 0) return rc;
    sc->slot_scen[t] = pick;
  }
  sc->min_slice = kMinSlice;
  // One assigned sub-model that has not been solved yet is enough to raise the minimum for all.
  // With 5e9 work at the end of the root, it becomes 0.2 * 5e9 + 1e8 = 1.1e9.
  for (int t = 0; t < sc->slots; ++t) {
    int status = 0;
    if (sc->sub[t] && sc->slot_scen[t] >= 0 && sub_status(sc->sub[t], &status) == 0 && status == kSubLoaded)
      sc->min_slice = kFirstSliceShare * r->work_at_root_end + kMinSlice;
  }
  // Automatic (negative): decided at each slice, where the total work is known.
  sc->fraction = setting > 0 ? setting : -1.0;
  return 0;
}

// The budget is the sub-models' share of the total work W minus what they have used. It can be
// negative, in which case scenarios_resolve_sub_model starts no slice.
double scenarios_step_budget(const MipState* state, double W) {
  const ScenarioSearch* sc = records(state);
  if (!sc || sc->fraction == 0.0) return 0.0;
  double fraction = sc->fraction;
  // With 10 scenarios, no sub-model work, none proven and W = 1e11, the estimated cost is 10 * 1e9
  // / 0.1 = 1e11. That gives g = 1 / (1 + 0.1) = 0.91 and a fraction of about 0.83. More proven
  // scenarios lower the cost per proof and raise the share.
  if (fraction < 0) {
    // The sub-models earn their share by the scenarios they prove.
    const double g = 1.0 / (sc->count * ((sc->sub_work + 1e9) / (sc->proven + 0.1)) / std::max(W - sc->sub_work, 1.0) + 0.1);
    fraction = g < 1.0 ? 0.8 * g + 0.1 : kMaxFraction;
  }
  return fraction * W - sc->sub_work;
}

// Runs one slice of one slot, possibly on a pool thread next to other slots. It writes only its
// own sub-model and its own pending entry; installing solutions and updating the scenario records
// is left to scenarios_collect_sub_models.
int scenarios_resolve_sub_model(MipState* state, int slot, double budget, WorkTimer* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc || slot >= sc->slots || sc->slot_scen[slot] < 0 || !sc->sub[slot]) return 0;
  SolverModel* sub = sc->sub[slot];
  int status = 0;
  if (int rc = sub_status(sub, &status); rc != 0) return rc;
  // A sub-model that has finished is not solved again; it waits for the collection to read its
  // result.
  if (status != kSubLoaded && status != kSubSoftLimit) return 0;
  if (sc->min_slice > budget) return 0;
  const double W = total_work(work);
  // The limit is an absolute work count, not a length: from W = 3e10 a budget of 5e9 stops the
  // slice at 3.5e10.
  param_dbl<kRowVTimeSoftLimit>(sub->Env) = W + budget;
  double old_obj = kInf;
  if (int rc = scenarios_sub_objval(sub, &old_obj); rc != 0) return rc;
  if (int rc = prep_ops.solve_model(sub, work); rc != 0) return rc;
  double new_obj = kInf;
  if (int rc = scenarios_sub_objval(sub, &new_obj); rc != 0) return rc;
  // The vector is kept only if this slice improved the sub-model's solution. Without any solution
  // both values are kInf, the difference is 0 and nothing is fetched.
  if (old_obj - new_obj > kReached) {
    SolverEnv* env = r->model->Env;
    double*& cell = sc->pending[slot];
    if (!cell) cell = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(sc->n) + 1)));
    if (!cell) return 10001;
    if (int rc = QRXgetdblattrarray(sub, "X", 0, sc->n, cell); rc != 0) return rc;
  }
  return 0;
}

int scenarios_collect_sub_models(MipState* state, double* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r->scen;
  if (!sc || sc->slots == 0) return 0;
  SolverEnv* env = r->model->Env;
  WorkTimer timer{};
  timer.work = work ? *work : 0.0;
  // Pending solutions go in before the sub-models are judged, because the judging compares the
  // scenario's incumbent with the sub-model's objective. Each vector is freed before the return
  // code is checked, so none can be installed twice.
  for (int t = 0; t < sc->slots; ++t) {
    if (!sc->pending[t]) continue;
    int result = 0;
    const int rc = solutionset_install_incumbent(r, nullptr, sc->pending[t], 0, kSourceSingleScenario, 0, 0, 0,
                                                 &result, &timer);
    malloc_free(env, sc->pending[t]);
    sc->pending[t] = nullptr;
    if (rc != 0) return rc;
  }
  if (work) *work = timer.work;
  for (int t = 0; t < sc->slots; ++t) {
    const int a = sc->slot_scen[t];
    if (a < 0 || !sc->sub[t]) continue;
    int status = 0;
    if (int rc = sub_status(sc->sub[t], &status); rc != 0) return rc;
    // Assigned but not solved yet, for example because the budget was below the minimum slice. The
    // slot keeps its scenario.
    if (status == kSubLoaded) continue;
    if (status == kSubOptimal || status == kSubInfeasible || status == kSubUnbounded || status == kSubSoftLimit) {
      double sub_obj = kInf;
      if (int rc = scenarios_sub_objval(sc->sub[t], &sub_obj); rc != 0) return rc;
      const double c = sc->obj[a];
      // The sub-model's bound is taken over only when the scenario's incumbent is at least as good
      // as the sub-model's own solution.
      if (c <= sub_obj) {
        double bound = -kInf;
        int sense = 1;
        if (QRXgetdblattr(sc->sub[t], "ObjBound", &bound) == 0 && QRXgetintattr(sc->sub[t], "ModelSense", &sense) == 0) {
          bound *= sense;
          // An infeasible sub-model has nothing left to find, so its bound becomes kInf, which
          // lets scenarios_report_solved close the scenario.
          if (status == kSubInfeasible) bound = kInf;
          sc->bound[a] = std::max(sc->bound[a], bound);
          // This count feeds the automatic fraction in scenarios_step_budget: proofs earn the
          // sub-models more work.
          if (c <= bound || tree_gap_reached(env, c, bound)) ++sc->proven;
        }
      }
      // A slice that only ran out of work keeps its slot, so the next step continues the same
      // sub-model. Other outcomes free the slot and count as a try.
      if (status == kSubSoftLimit && open_globally(r, sc, a)) continue;
    }
    if (int rc = scenarios_release_slot(r, t); rc != 0) return rc;
    ++sc->tries[a];
  }
  return 0;
}

namespace {

// One slot's slice on a thread of its own, counted on a copy of the caller's timer.
struct SliceTask {
  MipState* state;
  int slot;
  double budget;
  // A private copy, so slices running side by side never write to the caller's counter.
  WorkTimer timer;
  PoolTask* task;
  int rc;
};

void slice_main(void* arg) {
  auto* t = static_cast<SliceTask*>(arg);
  t->rc = scenarios_resolve_sub_model(t->state, t->slot, t->budget, &t->timer);
}

}  // namespace

// One step of the sub-models: assign scenarios to slots, run a slice for each busy slot in
// parallel, then collect the results on the calling thread.
int scenarios_run_sub_models(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  ScenarioSearch* sc = r ? r->scen : nullptr;
  if (!sc) return 0;
  double* w = work ? &work->work : nullptr;
  if (int rc = scenarios_assign_sub_models(r, w); rc != 0) return rc;
  if (sc->fraction == 0.0 || sc->slots == 0) return 0;
  // Every slice of the step starts from the same work and takes an equal part of the
  // step's budget, so the slices together stay within the sub-models' share; their
  // work is added in slot order afterwards, so the step does not depend on how the
  // threads run.
  int busy = 0;
  for (int t = 0; t < sc->slots; ++t) busy += sc->slot_scen[t] >= 0 && sc->sub[t] ? 1 : 0;
  if (busy == 0) return scenarios_collect_sub_models(r, w);
  const double start = total_work(work);
  // With a step budget of 6e9 and 3 busy slots, each slice gets 2e9. busy is at least 1 here
  // because of the return above.
  const double share = scenarios_step_budget(r, start) / busy;
  SolverEnv* env = r->model->Env;
  EnvBuffer<SliceTask> tasks;
  // Zeroed, so a slot that gets no slice has no task to wait for and a return code of 0.
  if (!tasks.alloc_zeroed(env, static_cast<std::size_t>(sc->slots))) return 10001;
  int rc = 0;
  for (int t = 0; t < sc->slots; ++t) {
    SliceTask& k = tasks[static_cast<std::size_t>(t)];
    k.state = r;
    k.slot = t;
    k.budget = share;
    timer_copy(&k.timer, work);
    k.timer.work = start;
  }
  // The other slots are submitted before slot 0 runs on this thread; the reverse order would keep
  // them waiting for it. A failed submission stops further ones.
  for (int t = 1; t < sc->slots && rc == 0; ++t) {
    SliceTask& k = tasks[static_cast<std::size_t>(t)];
    if (sc->slot_scen[t] < 0 || !sc->sub[t]) continue;
    k.task = thread_pool_submit(env, model_pool(r->model), slice_main, &k);
    if (!k.task) rc = 10001;
  }
  if (rc == 0) slice_main(&tasks[0]);
  // The wait covers every submitted slice, even after a failure, because the running tasks point
  // into the local buffer, which is gone once this function returns.
  for (int t = 0; t < sc->slots; ++t) {
    SliceTask& k = tasks[static_cast<std::size_t>(t)];
    if (k.task) thread_pool_wait(env, k.task);
    k.task = nullptr;
  }
  if (rc != 0) return rc;
  double used = 0.0;
  for (int t = 0; t < sc->slots; ++t) {
    const SliceTask& k = tasks[static_cast<std::size_t>(t)];
    if (k.rc != 0) return k.rc;
    used += std::max(k.timer.work - start, 0.0);
  }
  // With slices using 2e9 and 1.5e9 from a start of 3e10, the caller's counter ends at 3.35e10 and
  // sub_work grows by 3.5e9, which reduces the next step's budget.
  sc->sub_work += used;
  if (work) work->work = start + used;
  return scenarios_collect_sub_models(r, w);
}
