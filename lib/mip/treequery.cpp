// Queries of a MIP state: incumbent and pool, cutoff, best bounds in three kinds,
// node and iteration counts; the objective step and grid; the re-run of an
// unfinished root. Figures "over the search" add the root's registered helper states.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/root.h"
#include "mip/scenserv.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "mip/boundset.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {
constexpr int kRowNoSolCutoff = param_row("QUOR_PAR_NOSOLCUTOFF");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowObjGcd = param_row("QUOR_PAR_OBJGCD");
constexpr int kRowTargetGap = param_row("QUOR_PAR_TARGETMIPGAP");
constexpr int kRowPoolGap = param_row("PoolGap");
constexpr int kRowPoolGapAbs = param_row("PoolGapAbs");
// PoolSearchMode that keeps searching for PoolSolutions solutions after optimality.
constexpr int kPoolCompletionMode = 2;

// Objective coefficients at or below this magnitude do not count.
constexpr double kTinyObjective = 1e-10;

// Sum of f over the root and its helper states, plus the state itself when it is
// neither.
template <typename F>
double over_search(const MipState* s, F f) {
  // The root must be set, since it is read at once. The seen flag keeps the state from counting
  // twice: asked from the root or a registered helper, its share is already in v; asked from
  // another state, it is added at the end.
  const MipState* r = s->root;
  double v = f(r);
  bool seen = s == r;
  for (int k = 0; k < r->num_helpers; ++k) {
    v += f(r->helpers[k]);
    seen |= r->helpers[k] == s;
  }
  if (!seen) v += f(s);
  return v;
}
}  // namespace

double tree_incumbent_objective(const MipState* state) {
  const SolutionPool* p = state->root->pool;
  return p && p->count > 0 ? p->entries[0].obj : kSolverInfinity;
}

// Non-zero during a worker round, when shared state must not be written. Writers test it first, as
// tree_note_lp_values does to turn to the worker's own copy.
int tree_defers_global_changes(const MipState* state) { return state->root->sync_flag; }

const double* tree_local_lower_bounds(const MipState* state) { return state->domain->lb; }
const double* tree_local_upper_bounds(const MipState* state) { return state->domain->ub; }

// Null state and missing pool both count as 0 entries, so the index checks in the queries below
// also cover those cases.
int tree_pool_entry_count(const MipState* state) { return state && state->pool ? state->pool->count : 0; }

int tree_pool_entry_has_vector(const MipState* state, int i) {
  return i >= 0 && i < tree_pool_entry_count(state) && state->pool->entries[i].x ? 1 : 0;
}

const double* tree_pool_entry_vector(const MipState* state, int i) {
  return i >= 0 && i < tree_pool_entry_count(state) ? state->pool->entries[i].x : nullptr;
}

int tree_pool_has_vector(const MipState* state) { return state->pool ? state->pool->has_vector : 0; }

// A start vector need not be a solution: best_candidate is the clipped vector tree_submit_solution
// keeps while the pool has none, and it may violate rows.
int tree_has_start_vector(const MipState* state) {
  return tree_pool_has_vector(state) || state->best_candidate ? 1 : 0;
}

// Entries may lack a vector, so this takes the first that has one. It can therefore belong to a
// later entry than entry 0, whose objective tree_incumbent_objective reports.
const double* tree_incumbent_vector(const MipState* state) {
  for (int k = 0; k < tree_pool_entry_count(state); ++k)
    if (state->pool->entries[k].x) return state->pool->entries[k].x;
  return nullptr;
}

double tree_incumbent_found_at_node(const MipState* state) {
  return tree_pool_entry_count(state) > 0 ? state->pool->entries[0].nodes : -1.0;
}

// Differs from the query above only for an empty pool: infinity compares as later than any node
// count, where -1 compares as earlier.
double tree_incumbent_found_at_node_or_inf(const MipState* state) {
  return tree_pool_entry_count(state) > 0 ? state->pool->entries[0].nodes : kSolverInfinity;
}

void tree_lower_pool_threshold(MipState* state, double x) {
  SolutionPool* p = state->root->pool;
  if (p && x < p->best_objective) p->best_objective = x;
}

// Derives the cutoff afresh from the pool, whereas tree_cutoff_value reads the stored one. In
// completion mode with PoolSolutions = 10, nine entries give no cutoff from solutions; at ten,
// entries[9] sets it, so that the search goes on until the pool is filled.
double tree_pool_cutoff_value(const MipState* state) {
  const MipState* r = state->root;
  // Over scenarios the search prunes only what improves no open scenario.
  if (r->scen) return scenarios_cutoff(r);
  const SolverEnv* env = r->model->Env;
  const SolutionPool* p = r->pool;
  double c = kSolverInfinity;
  if (p && p->count > 0 && param_int<kRowNoSolCutoff>(env) == 0) {
    const int want = param_int<kRowPoolSolutions>(env);
    if (r->pool_mode < kPoolCompletionMode)
      c = solutionset_cutoff_for_objective(r, p->entries[0].obj);
    else if (p->count == want)
      c = solutionset_cutoff_for_objective(r, p->entries[want - 1].obj);
  }
  // Applies even when QUOR_PAR_NOSOLCUTOFF has switched off the part above. The minimum means a
  // gap limit can only tighten the cutoff.
  if (param_dbl<kRowPoolGap>(env) < kSolverInfinity || param_dbl<kRowPoolGapAbs>(env) < kSolverInfinity)
    c = std::min(c, solutionset_pool_gap_limit(r));
  return c;
}

// The global bound only moves up here; a smaller x is ignored, so callers need not compare first.
void tree_raise_best_bound(MipState* state, double x) {
  NodeStore* store = state->root->nodes;
  if (store && x > store->global_bound) store->global_bound = x;
}

double tree_sum_work_timers(MipState* state, const double* base) {
  double w = 0.0;
  for (int k = 0; k < kMipSearchMeters; ++k) w += meter_current_work(&state->meters[k], base);
  // The workers of a round only read the state.
  if (!tree_defers_global_changes(state)) state->summed_work = w;
  return w;
}

// Unlike the other sums over the search, this one also works for a state whose root is not set
// yet, and then counts its own meters only.
double tree_search_meter_work(const MipState* state, const double* base) {
  const auto own = [base](const MipState* s) {
    double w = 0.0;
    for (int k = 0; k < kMipSearchMeters; ++k) w += meter_current_work(&s->meters[k], base);
    return w;
  };
  return state->root ? over_search(state, own) : own(state);
}

double tree_statistic(const MipState* state, int slot) {
  return over_search(state, [slot](const MipState* s) { return s->stats[slot]; });
}

// The two bits are independent: completion mode gives 1, scenarios give 2, both together 3.
int tree_pool_mode_bits(const MipState* state) {
  const MipState* r = state->root;
  return (r->pool_mode >= kPoolCompletionMode ? 1 : 0) | (r->model->Data->NumScenarios > 0 || r->scen ? 2 : 0);
}

// Needs bit 0x4 set, bit 0x40 clear and the two-bit field at bit 12 other than 1. So 0x4 and
// 0x2004 pass, while 0x44 and 0x1004 fail.
int tree_row_class_test(int w) { return (w & 0x4) && !(w & 0x40) && ((w >> 12) & 0x3) != 1 ? 1 : 0; }

// The margin is relative to 1 + |bound|, so it does not vanish at a bound of 0. A bound of 100
// with a target of 0.01 gives 100 + 0.01 * 101 = 101.01. Without a target or a finite lower bound
// the result is infinite.
double node_bound_plus_margin(const MipState* state) {
  const double t = param_dbl<kRowTargetGap>(state->model->Env);
  const double v = tree_best_bound(state, 2);
  if (t >= kSolverInfinity || v <= -kSolverInfinity) return kSolverInfinity;
  return v + t * (1.0 + std::fabs(v));
}

// Once a sample is taken, a new one replaces it only when the store holds more than
// kMipRestartSamples nodes. Draws are with replacement and advance the model's seed, so an extra
// call changes later random choices.
void tree_sample_open_nodes(MipState* root) {
  const NodeStore* store = root->nodes;
  if (!store || store->count <= root->sample_count) return;
  for (int k = 0; k < kMipRestartSamples; ++k) {
    const MipNode* n = store->open[static_cast<unsigned>(misc_rand_next(&root->model->Seed)) % static_cast<unsigned>(store->count)];
    // A node's depth counts from its owner's start; the offset makes depths from different owners
    // comparable.
    root->sample_depth[k] = n->depth + n->owner->depth_offset;
    root->sample_bound[k] = n->lower_bound;
  }
  root->sample_count = kMipRestartSamples;
}

double tree_cutoff_value(const MipState* state) {
  const SolutionPool* p = state->root->pool;
  return p ? p->cutoff : kSolverInfinity;
}

int tree_solution_count(const MipState* state) {
  return state && state->pool ? state->pool->insertions : 0;
}

double tree_first_solution_node(const MipState* state) {
  return state && state->pool ? state->pool->first_node : kSolverInfinity;
}

// Infinity means the pool does not limit the search yet. With a positive pool mode that holds
// until PoolSolutions entries exist; otherwise best_objective is the limit.
double tree_pool_worst_objective(const MipState* state, int) {
  const MipState* r = state->root;
  const SolutionPool* p = r->pool;
  if (!p || param_int<kRowNoSolCutoff>(r->model->Env) != 0) return kSolverInfinity;
  // Over scenarios the search is settled once the worst open scenario is.
  if (r->scen) {
    const double w = scenarios_worst_objective(r);
    if (w > -kSolverInfinity) return w;
  }
  if (state->pool_mode <= 0) return p->best_objective;
  const int want = param_int<kRowPoolSolutions>(r->model->Env);
  return p->count >= want ? p->entries[want - 1].obj : kSolverInfinity;
}

double tree_round_to_objective_grid(const SolverEnv* env, double x, double step, double offset) {
  if (step <= 0) return x;
  // The tolerance is taken off before the ceiling, so that noise does not lift a bound a whole
  // step: 7.000001 on that grid rounds to 7, not 9. As 7 lies below x, x itself is returned.
  const double t = std::max({step * param_dbl<kRowIntFeasTol>(env), (1.0 + std::fabs(x)) * 1e-6,
                             param_dbl<kRowOptTol>(env)});
  const double g = offset + step * std::ceil((x - t - offset) / step);
  return g >= x ? g : x;
}

// Each kind builds on the one before: 0 caps x by the worst objective still of interest, 1 also
// applies the bound floors, 2 also rounds to the objective grid.
double tree_best_bound_of(const MipState* state, int kind, double x) {
  const MipState* r = state->root;
  const MipState* o = r->origin;
  const double b = tree_pool_worst_objective(state, 0);
  x = std::min(x, b);
  if (kind == 0) return x;
  // Infinite values skip the floors and the grid, so "no bound yet" stays recognisable.
  if (std::fabs(x) < kSolverInfinity) x = std::min(std::max({x, r->bound_floor, o->bound_floor}), b);
  if (kind == 1) return x;
  if (std::fabs(x) < kSolverInfinity) {
    x = tree_round_to_objective_grid(state->model->Env, x, state->obj_step, state->model->Data->ObjCon);
    // The search's root may know a step the asking state does not (it cuts off by it).
    if (r->obj_step > 0 && r->obj_step != state->obj_step)
      x = tree_round_to_objective_grid(r->model->Env, x, r->obj_step, r->model->Data->ObjCon);
    if (o->obj_step > 0 && o->obj_step != state->obj_step)
      x = tree_round_to_objective_grid(o->model->Env, x, o->obj_step, o->model->Data->ObjCon);
  }
  // Rounding can pass the cap: with b = 8, a bound of 7.3 rounded to 9 comes back as 8.
  return std::min(x, b);
}

double tree_best_bound(const MipState* state, int kind) {
  const NodeStore* store = state->root->nodes;
  return tree_best_bound_of(state, kind, store ? store->global_bound : -kSolverInfinity);
}

// Nodes held by workers have left the store, so they are added to its in-memory and file counts.
// Nodes assigned to workers are left to tree_unexplored_node_count.
double tree_open_node_count(const MipState* state) {
  const MipState* r = state->root;
  double v = 0.0;
  if (r->nodes) v += r->nodes->count + r->nodes->file_count;
  for (int k = 0; r->workers && k < r->workers_created; ++k) v += r->workers[k]->buffered + r->workers[k]->local;
  return v;
}

double tree_unexplored_node_count(const MipState* state) {
  const MipState* r = state->root;
  double v = tree_open_node_count(state);
  for (int k = 0; r->workers && k < r->workers_created; ++k) v += r->workers[k]->assigned;
  // Right after a restart the root steps count as nodes still to come.
  const double e = r->explored, e0 = r->explored_at_restart, steps = r->restart_steps;
  // The surcharge fades by one for every three nodes explored since the restart. With 10 steps and
  // a restart at 100, node 107 adds 10 - 2 = 8, node 129 adds 1, and from 130 on nothing is added.
  if (steps > 0 && e > 0 && e0 >= 0 && e >= e0 && e < e0 + 3 * steps)
    v += steps - std::floor(std::trunc(e - e0) / 3.0);
  return v;
}

double tree_explored_node_count(const MipState* state) { return state ? state->root->explored : 0.0; }

double tree_iteration_count(const MipState* state) {
  return over_search(state, [](const MipState* s) { return s->simplex_iters; });
}

double tree_barrier_iteration_count(const MipState* state) {
  return over_search(state, [](const MipState* s) { return s->barrier_iters; });
}

int tree_compute_objective_step(MipState* state) {
  const SolverModel* model = state->model;
  const ModelData* d = model->Data;
  // Reset first, so that each early return, the one for lack of memory included, leaves no grid.
  state->obj_step = 0.0;
  if (param_int<kRowObjGcd>(model->Env) == 0) return 0;
  const auto integral = [&](int j) { return state->col_types[j] != 'C'; };
  std::vector<double, EnvAllocator<double>> values{EnvAllocator<double>(model->Env)};
  try {
    for (int j = 0; j < d->NumVars; ++j) {
      const double c = std::fabs(d->Obj[j]);
      if (c <= kTinyObjective) continue;
      // A continuous column lets the objective take values between grid points, so no step holds;
      // -1 marks this case.
      if (!integral(j)) {
        state->int_obj_cols = -1;
        return 0;
      }
      values.push_back(c);
    }
    for (int k = 0; k < d->NumQNZs; ++k) {
      const double q = std::fabs(d->QVal[k]);
      if (q <= kTinyObjective) continue;
      if (!integral(d->QRow[k]) || !integral(d->QCol[k])) return 0;
      // Quadratic coefficients enter at half size: a lone term of 6 gives a step of 3.
      values.push_back(q / 2.0);
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  state->int_obj_cols = static_cast<int>(values.size());
  if (values.empty()) {
    // An empty objective is told apart from "no step" by -infinity, which also keeps the parent's
    // step below from being taken.
    state->obj_step = -kSolverInfinity;
  } else if (values.size() == 1) {
    state->obj_step = values[0];
  } else {
    const double g = misc_common_divisor(static_cast<int>(values.size()), values.data());
    const double largest = *std::max_element(values.begin(), values.end());
    // A divisor tiny beside the largest coefficient is more likely rounding noise than a real
    // step, so it is dropped.
    state->obj_step = g <= largest * param_dbl<kRowIntFeasTol>(model->Env) ? 0.0 : g;
  }
  // A parent's coarser step holds here too when the constants differ by a multiple.
  if (const MipState* p = state->parent; p && state->obj_step >= 0 && p->obj_step > state->obj_step) {
    // With a parent step of 2, constants 5 and 1 give a shift of 2 and the step is taken;
    // constants 4 and 1 give 1.5, the two grids do not meet, and the own step stays.
    const double shift = (d->ObjCon - p->model->Data->ObjCon) / p->obj_step;
    if (std::fabs(shift - std::round(shift)) <= 1e-10) state->obj_step = p->obj_step;
  }
  return 0;
}

int tree_redo_root(MipState* state, WorkTimer* work) {
  MipState* r = state->root;
  // Workers hand their nodes back first, so that the prune that follows finds them in the store.
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    if (int rc = context_return_nodes(r->workers[k]); rc != 0) return rc;
  }
  nodeset_prune_by_cutoff(r, -kSolverInfinity);
  MipNode* node = nullptr;
  if (int rc = node_create_child(state, nullptr, &node); rc != 0) return rc;
  state->root_node = node;
  // Stays 0 until the push succeeds, so after an error the flag does not claim that the new root
  // is in the store.
  state->root_queued = 0;
  // The node goes in by address, so the push reads state->root_node again instead of the local
  // pointer.
  if (int rc = root_process_root(&state->root_node, work); rc != 0) return rc;
  if (int rc = nodeset_push_open_node(state, state->root_node); rc != 0) return rc;
  state->root_queued = 1;
  return 0;
}
