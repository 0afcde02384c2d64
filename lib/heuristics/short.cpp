// The shortest-row fixing heuristic (see short.h). One call:
//   1. an engine over the global domain; unfixed counts per row in a heap (fewest
//      unfixed first), kept current from the engine's change stacks;
//   2. per row taken: tentative values from the relaxation (rounded, clamped), up to
//      three sweeps of repair (cheapest single-column steps toward the right-hand side)
//      and fixing in order of each column's share of the row's slack;
//   3. dual tightening and, once the target of fixed columns is reached, the sub-MIP.
#include "heuristics/short.h"

#include <algorithm>
#include <cmath>

#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/env.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"

namespace {

// A column whose bounds are closer together than this counts as fixed.
constexpr double kFixed = 1e-10;

// Its destructor releases the engine and the heap on every return path. The box handed to the
// sub-MIP lies in the engine, so this owner has to outlive that call.
struct Owners {
  SolverEnv* env;
  PropagationSet* e = nullptr;
  IndexedHeap* heap = nullptr;
  ~Owners() {
    propset_free(env, &e);
    heap_free_int(env, &heap);
  }
};

}  // namespace

// The second term wins when there are few rows: n = 1000 and m = 3 gives max(950, 970) = 970,
// while m = 20 gives max(950, 800) = 950.
int short_target(int n, int m) {
  return std::max(static_cast<int>(0.95 * n), static_cast<int>(static_cast<double>(n) - 10.0 * m));
}

// Returns 0 without a sub-MIP when a gate fails, the engine turns infeasible, a limit is hit or
// too few columns end up fixed. A null best or work is replaced by a local, so the code below uses
// both unchecked.
int short_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, ShortTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {-1, 0};
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (misc_model_is_qcp(model) || m == 0) return 0;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  const double* x = res->solution;
  // The solution array holds n column values, then res->rows row entries, then the column entries
  // read here.
  const double* rc = res->solution + n + res->rows;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  WorkTimer local{};
  if (!work) work = &local;
  double* w = &work->work;
  // Work the search has already metered, summed before the heuristic starts; it becomes part of
  // the sub-MIP's budget at the end.
  double W = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) W += meter_current_work(&root->meters[k], w);

  Owners own{env};
  if (int r = propset_create(env, s->domain ? s->domain->links : nullptr, model, glb, gub, 1, 2, 1, 0, 0, 0, &own.e, w);
      r != 0)
    return r;
  PropagationSet* e = own.e;
  if (e->infeasible) return 0;
  if (trace) trace->rows_taken = 0;
  // The row-wise copy.
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  EnvBuffer<std::int64_t> rbeg, fill;
  EnvBuffer<int> rcol, unfixed, list;
  EnvBuffer<double> rval, coef, u, key;
  EnvBuffer<char> fixed, done, moved;
  if (!rbeg.alloc_zeroed(env, m + 2u) || !fill.alloc_zeroed(env, m + 1u) || !rcol.alloc_zeroed(env, nz + 1) ||
      !rval.alloc_zeroed(env, nz + 1) || !unfixed.alloc_zeroed(env, m + 1u) || !list.alloc_zeroed(env, n + 1u) ||
      !coef.alloc_zeroed(env, n + 1u) || !u.alloc_zeroed(env, n + 1u) || !key.alloc_zeroed(env, n + 1u) ||
      !fixed.alloc_zeroed(env, n + 1u) || !done.alloc_zeroed(env, n + 1u) || !moved.alloc_zeroed(env, n + 1u))
    return 10001;
  // Counts go one slot up so that the running sum turns them into starts: rows with 2 and 3
  // entries store 0, 2, 3 and end as 0, 2, 5.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++rbeg[d->RowIndex[q] + 1];
  // rbeg[i] is final when step i reads it, so fill can take its copy in the same pass.
  for (int i = 0; i < m; ++i) rbeg[i + 1] += rbeg[i], fill[i] = rbeg[i];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const std::int64_t at = fill[d->RowIndex[q]]++;
      rcol[at] = j;
      rval[at] = d->ColValue[q];
    }
  *w += 3.0 * static_cast<double>(nz);
  if (heap_create_int(env, m, &own.heap) != 0) return 10001;
  IndexedHeap* heap = own.heap;
  for (int j = 0; j < n; ++j) fixed[j] = e->ub[j] - e->lb[j] < kFixed;
  for (int i = 0; i < m; ++i) {
    for (std::int64_t q = rbeg[i]; q < rbeg[i + 1]; ++q) unfixed[i] += !fixed[rcol[q]];
    // Keys are negated counts, so the row with the fewest unfixed columns has the largest key.
    heap_int_insert(heap, i, -unfixed[i]);
  }
  // Columns the engine fixed since the last look lower their rows' counts.
  auto update_counts = [&]() {
    for (int side = 0; side < 2; ++side)
      for (int k = 0; k < e->stack_len[side]; ++k) {
        const int j = e->change_stack[side][k];
        // A column can be on both stacks or on one several times; the fixed mark lets it lower its
        // rows' counts once.
        if (j < 0 || j >= n || fixed[j] || !(e->ub[j] - e->lb[j] < kFixed)) continue;
        fixed[j] = 1;
        for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
          const int i = d->RowIndex[q];
          if (unfixed[i] > 1999999999) continue;
          --unfixed[i];
          // Rows already popped keep their count current but have no heap entry to update.
          if (heap_int_contains(heap, i)) heap_int_update(heap, i, -unfixed[i]);
        }
      }
  };
  // The counts are read from the change stacks, so they are updated before the engine commits.
  auto commit = [&]() {
    update_counts();
    propset_commit(e);
  };
  // max_act is compared with 0, so it is taken as already net of the right-hand side, and it means
  // something only when no infinite contribution remains.
  auto row_done = [&](int i) { return e->max_act[i] < 1e-6 && e->max_inf[i] == 0; };

  const int T = short_target(n, m);
  while (propset_change_count(e) < T && heap_int_count(heap) > 0) {
    int ignored = 0;
    const int i = heap_int_pop(heap, &ignored);
    if (trace) ++trace->rows_taken;
    const bool eq = d->Sense[i] == '=';
    int L = 0;
    double b = d->Rhs[i];
    for (std::int64_t q = rbeg[i]; q < rbeg[i + 1]; ++q) {
      const int j = rcol[q];
      // coef, u and key are indexed by column and overwritten per row, so they are valid just for
      // the columns in list.
      coef[j] = rval[q];
      list[L++] = j;
      double v = x[j];
      if (s->col_types[j] != 'C') v = std::floor(v + 0.5);
      u[j] = std::clamp(v, e->lb[j], e->ub[j]);
    }
    *w += 4.0 * L;
    for (int sweep = 0; sweep < 3 && !e->infeasible; ++sweep) {
      if (row_done(i) || L == 0) break;
      int k2 = 0;
      for (int k = 0; k < L; ++k) {
        const int j = list[k];
        // A fixed column moves into b and leaves the list, so later sweeps do not subtract it
        // again.
        if (e->ub[j] - e->lb[j] < kFixed) b -= coef[j] * e->lb[j];
        else list[k2++] = j;
      }
      L = k2;
      if (L == 0) break;
      // Repair toward the right-hand side, cheapest step first.
      double O = 0;
      for (int k = 0; k < L; ++k) O += coef[list[k]] * u[list[k]], moved[list[k]] = 0;
      for (;;) {
        const double D = b - O;
        // An activity above the right-hand side needs repair in any row, one below it just in an
        // equation.
        if (!(D < -1e-6 || (eq && D > 1e-6))) break;
        int pick = -1;
        double pick_step = 0, pick_cost = 1e300;
        for (int k = 0; k < L; ++k) {
          const int j = list[k];
          // One move per column and sweep bounds the repair at L steps, even when steps overshoot
          // in turn.
          if (moved[j]) continue;
          double st = D / coef[j];
          // Integer steps round away from zero to close the whole gap: D = -3 with coefficient 2
          // gives -1.5, hence -2. The 1e-5 keeps noise such as 2.000001 from becoming 3.
          if (s->col_types[j] != 'C') st = st > 0 ? std::ceil(st - 1e-5) : std::floor(st + 1e-5);
          st = std::clamp(u[j] + st, e->lb[j], e->ub[j]) - u[j];
          if (st == 0) continue;
          // Cost is the distance from the relaxation value in row activity, not from u, so a step
          // back toward x is cheap. The rc term mainly separates near ties.
          double cost = std::fabs(coef[j] * (u[j] + st - x[j]));
          if (std::fabs(rc[j]) > 1e-6) cost += 1e-6 * std::fabs(rc[j]);
          if (cost < pick_cost) pick = j, pick_step = st, pick_cost = cost;
        }
        *w += 6.0 * L;
        // No column can move any further; the fixing goes on with the row unrepaired.
        if (pick < 0) break;
        u[pick] += pick_step;
        O += coef[pick] * pick_step;
        moved[pick] = 1;
      }
      // Order: each column's share of the row's room.
      for (int k = 0; k < L; ++k) {
        const int j = list[k];
        const double a = coef[j];
        // With min_act = -10, coefficient 2 and a value 3 above its lower bound, c is 6 and the
        // key 0.6; larger keys are fixed first.
        const double c = a > 0 ? a * (u[j] - e->lb[j]) : a * (e->ub[j] - u[j]);
        double kv = 0;
        if (e->min_act[i] < -1e-6) kv = std::max(0.0, -c / e->min_act[i]);
        if (eq && e->max_act[i] > 1e-6) kv = std::max(kv, c / e->max_act[i]);
        key[j] = kv;
      }
      std::stable_sort(list.data(), list.data() + L, [&](int a, int c) { return key[a] > key[c]; });
      for (int k = 0; k < L && !e->infeasible; ++k) {
        const int j = list[k];
        if (e->ub[j] - e->lb[j] < kFixed || done[j]) continue;
        // Clamped again because fixings earlier in this loop may have tightened the bounds since u
        // was set.
        const double v = std::clamp(u[j], e->lb[j], e->ub[j]);
        propset_dual_tighten(e, j, w);
        commit();
        if (s->col_types[j] == 'C') {
          if (e->ub[j] - e->lb[j] >= kFixed) {
            // A continuous column is fixed in two halves, lower bound then upper. The commit
            // between them lets a conflict in the second half be undone without losing the first.
            if (propset_tighten(e, j, '>', w, v)) propset_undo(e, w);
            commit();
            if (propset_tighten(e, j, '<', w, std::clamp(v, e->lb[j], e->ub[j]))) propset_undo(e, w);
          }
        } else {
          bool failed = false;
          if (e->ub[j] - e->lb[j] > 1) {
            // A wide integer range first shrinks to two neighbouring values: bounds 0 to 5 with v
            // = 3 become 2 to 3, and with v = 0 they become 0 to 1.
            const double lo = v == e->lb[j] ? v : v - 1;
            if (lo > e->lb[j] && propset_tighten(e, j, '>', w, lo)) failed = true;
            if (!failed && e->lb[j] + 1 < e->ub[j] && propset_tighten(e, j, '<', w, e->lb[j] + 1)) failed = true;
          }
          if (!failed) {
            commit();
            if (e->ub[j] - e->lb[j] >= kFixed) {
              const double lo = e->lb[j], hi = e->ub[j];
              const bool up = v >= hi;
              const int inf = up ? propset_tighten(e, j, '>', w, hi) : propset_tighten(e, j, '<', w, lo);
              // The preferred end conflicts, so it is undone and the column goes to the other end.
              // That result is dropped because the infeasible flag is tested after the commit.
              if (inf) {
                propset_undo(e, w);
                if (up) (void)propset_tighten(e, j, '<', w, lo);
                else (void)propset_tighten(e, j, '>', w, hi);
              }
            }
          }
        }
        commit();
        if (e->infeasible) break;
        // A column still open after its attempt is not tried again, in this row or a later one.
        if (e->ub[j] - e->lb[j] >= kFixed) done[j] = 1;
        if (row_done(i)) break;
      }
    }
    if (e->infeasible) return 0;
    if (misc_check_limits(env, work) != 0) return 0;
  }
  // Dual tightening of the leftover columns can still lift the count to the target, which is why
  // it is tested again below.
  for (int j = 0; j < n; ++j)
    if (!fixed[j]) propset_dual_tighten(e, j, w);
  commit();
  if (e->infeasible || propset_change_count(e) < T) return 0;
  if (trace) trace->submip = 1;
  // Passing -1 lets submip_solve choose the cut mode, and 1 marks the solve as nested, which
  // leaves the copy's gap parameters at their reset values. The budget adds 1e4 per row and column
  // to W.
  return submip_solve(kHeurShort, node, worker, e->lb, e->ub, -1, 1, best, W + 1e4 * (n + m), nullptr, nullptr,
                      nullptr, work);
}
