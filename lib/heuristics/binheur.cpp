// The binary heuristic (see binheur.h). One call:
//   1. entry tests (all columns binary; in mode 1 at least twice as many rows as
//      columns) and the shared work meter;
//   2. preferences (from the relaxation point, else random bits) and a random order;
//   3. the dive: each free column is decided at its safe value, else at its preference
//      with one retry at the other value; a second failure completes the assignment
//      ignoring conflicts;
//   4. the search: rows steer the choices; a failure flips the newest level's first
//      decision; no level left proves the node infeasible.
// Decisions: a safe value joins the newest level unpropagated; any other value opens a
// level and propagates the rows its fixing touched.
#include "heuristics/binheur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr double kFixTol = 1e-4;
constexpr double kOpenTol = 1e-5;

void charge(BinaryPropagation* bp, double w) {
  if (bp->work) *bp->work += w;
}

bool open_at_most(const BinaryPropagation* bp, int r) { return bp->max_excess[r] > kOpenTol; }
bool open_at_least(const BinaryPropagation* bp, int r) {
  return bp->equality[r] && bp->min_excess[r] < -kOpenTol;
}

// Allocates one element more than asked, so a size of zero still gets memory.
// binheur_build_propagation() relies on the zero fill: it counts row lengths straight into
// row_start.
template <class T>
T* alloc(SolverEnv* env, std::size_t n) {
  return static_cast<T*>(malloc_calloc(env, n + 1, sizeof(T)));
}

}  // namespace

// Also runs on a half-built struct, and again from PropOwner after a failed build. Clearing the
// struct at the end keeps that second run from freeing anything twice.
void binheur_free_propagation(SolverEnv* env, BinaryPropagation* bp) {
  intstack_free(env, &bp->pending_rows);
  malloc_free(env, bp->column_state);
  malloc_free(env, bp->row_conflicts);
  malloc_free(env, bp->min_excess);
  malloc_free(env, bp->max_excess);
  malloc_free(env, bp->row_max_coef);
  malloc_free(env, bp->equality);
  malloc_free(env, bp->level_start);
  malloc_free(env, bp->fixed_list);
  malloc_free(env, bp->trial_value);
  malloc_free(env, bp->row_start);
  malloc_free(env, bp->row_col);
  malloc_free(env, bp->row_val);
  *bp = {};
}

// Sets up the state that fixing, propagating and undoing keep current: for each row the least and
// greatest activity the free columns allow, minus the right side, in min_excess and max_excess. On
// failure everything is freed here and 10001 returned.
int binheur_build_propagation(BinaryPropagation* bp, MipNode* node, double* work) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  *bp = {};
  bp->model = model;
  bp->work = work;
  bp->n = n;
  bp->m = m;
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  bp->column_state = alloc<int>(env, n);
  bp->row_conflicts = alloc<int>(env, m);
  bp->min_excess = alloc<double>(env, m);
  bp->max_excess = alloc<double>(env, m);
  bp->row_max_coef = alloc<double>(env, m);
  bp->equality = alloc<char>(env, m);
  bp->level_start = alloc<int>(env, n + 1);
  bp->fixed_list = alloc<int>(env, n);
  bp->trial_value = alloc<int>(env, n);
  bp->row_start = alloc<std::int64_t>(env, m + 1);
  bp->row_col = alloc<int>(env, nz);
  bp->row_val = alloc<double>(env, nz);
  // The pending stack holds i for the at-most side of row i and ~i for the at-least side of an
  // equality, so its range must reach down to -m.
  if (!bp->column_state || !bp->row_conflicts || !bp->min_excess || !bp->max_excess || !bp->row_max_coef ||
      !bp->equality || !bp->level_start || !bp->fixed_list || !bp->trial_value || !bp->row_start || !bp->row_col ||
      !bp->row_val || intstack_create(env, -m, m, &bp->pending_rows, nullptr) != 0) {
    binheur_free_propagation(env, bp);
    return 10001;
  }
  // The row-wise copy, each row by decreasing |a| (stable).
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++bp->row_start[d->RowIndex[q] + 1];
  for (int i = 0; i < m; ++i) bp->row_start[i + 1] += bp->row_start[i];
  {
    std::int64_t* fill = alloc<std::int64_t>(env, m);
    if (!fill) {
      binheur_free_propagation(env, bp);
      return 10001;
    }
    for (int i = 0; i < m; ++i) fill[i] = bp->row_start[i];
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
        const std::int64_t at = fill[d->RowIndex[q]]++;
        bp->row_col[at] = j;
        bp->row_val[at] = d->ColValue[q];
      }
    malloc_free(env, fill);
  }
  // binheur_propagate_row() stops at the first free column whose coefficient is too small to force
  // it, and row_max_coef is read from the first entry; both depend on this order.
  for (int i = 0; i < m; ++i) {
    // Insertion by magnitude keeps equal magnitudes in column order.
    for (std::int64_t a = bp->row_start[i] + 1; a < bp->row_start[i + 1]; ++a) {
      const int c = bp->row_col[a];
      const double v = bp->row_val[a];
      std::int64_t b = a;
      for (; b > bp->row_start[i] && std::fabs(bp->row_val[b - 1]) < std::fabs(v); --b) {
        bp->row_col[b] = bp->row_col[b - 1];
        bp->row_val[b] = bp->row_val[b - 1];
      }
      bp->row_col[b] = c;
      bp->row_val[b] = v;
    }
  }
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  if (!lb || !ub) lb = tree_local_lower_bounds(s), ub = tree_local_upper_bounds(s);
  for (int j = 0; j < n; ++j) {
    bp->trial_value[j] = -1;
    bp->column_state[j] = -1;
    // Columns fixed by bounds enter the list before any level opens, so binheur_undo_level() never
    // frees them.
    if (lb[j] > 0.5 || ub[j] < 0.5) {
      bp->column_state[j] = lb[j] > 0.5 ? 1 : 0;
      bp->fixed_list[bp->fixed_count++] = j;
    }
  }
  for (int i = 0; i < m; ++i) {
    const std::int64_t b = bp->row_start[i], e = bp->row_start[i + 1];
    bp->row_max_coef[i] = e > b ? std::fabs(bp->row_val[b]) : 0.0;
    // Only '=' is told apart; each other row is handled as an at-most row.
    bp->equality[i] = d->Sense[i] == '=';
    // With 3x + 2y - z <= 4 and all three free, lo is -4 - 1 = -5 and hi is -4 + 5 = 1. With x
    // fixed at 1, lo is -2 and hi stays 1.
    double lo = -d->Rhs[i], hi = -d->Rhs[i];
    for (std::int64_t q = b; q < e; ++q) {
      const double a = bp->row_val[q];
      const int st = bp->column_state[bp->row_col[q]];
      if (st == -1) (a > 0 ? hi : lo) += a;
      else if (st == 1) lo += a, hi += a;
    }
    bp->min_excess[i] = lo;
    bp->max_excess[i] = hi;
    if (lo > kOpenTol || (bp->equality[i] && hi < -kOpenTol)) bp->infeasible = 1;
  }
  charge(bp, 3.0 * n + 5.0 * static_cast<double>(nz) + 7.0 * m);
  return 0;
}

// Finds a value that cannot cause a conflict, or -1. Each at-most row that can still be exceeded
// asks for the value that lowers its activity. Coefficients 2 and 5 both ask for 0; 2 and -1
// disagree and give -1. When no row asks, the sign of the objective coefficient decides.
int binheur_safe_value(BinaryPropagation* bp, int col) {
  const ModelData* d = bp->model->Data;
  int ask = -1;
  double w = 0;
  for (std::int64_t q = d->ColStart[col]; q < d->ColStart[col] + d->ColLen[col]; ++q) {
    const int i = d->RowIndex[q];
    // An equality can be missed on either side, so a column in one has no safe value.
    if (bp->equality[i]) {
      charge(bp, w);
      return -1;
    }
    w += 7;
    if (bp->max_excess[i] < 1e-6) continue;
    const int want = d->ColValue[q] > 0 ? 0 : 1;
    if (ask >= 0 && ask != want) {
      charge(bp, w);
      return -1;
    }
    ask = want;
  }
  charge(bp, w);
  if (ask >= 0) return ask;
  return d->Obj[col] > 0 ? 0 : 1;
}

// Fixes a free column and updates its rows. For a positive coefficient, value 1 raises min_excess
// and value 0 lowers max_excess; a negative one swaps the two. Rows that may now force other
// columns are queued, and working through them is left to binheur_decide().
void binheur_fix_column(BinaryPropagation* bp, int col, int value) {
  const ModelData* d = bp->model->Data;
  int last_bad = -1;
  // A min_excess above the tolerance is a conflict. Otherwise the row is queued if its largest
  // coefficient no longer fits: min_excess -2 and a largest coefficient of 3 give 1, so a free
  // column of that size would be forced.
  auto raise_min = [&](int i, double a) {
    bp->min_excess[i] += a;
    if (bp->min_excess[i] > kFixTol) last_bad = i;
    else if (bp->min_excess[i] + bp->row_max_coef[i] > kFixTol && !intstack_contains(bp->pending_rows, i))
      intstack_push(bp->pending_rows, i);
  };
  auto lower_max = [&](int i, double a) {
    bp->max_excess[i] += a;
    if (!bp->equality[i]) return;
    if (bp->max_excess[i] < -kFixTol) last_bad = i;
    else if (bp->max_excess[i] - bp->row_max_coef[i] < -kFixTol && !intstack_contains(bp->pending_rows, ~i))
      intstack_push(bp->pending_rows, ~i);
  };
  // The loop goes on after a conflict, because binheur_undo_level() takes back every row of the
  // column and so needs every row updated.
  for (std::int64_t q = d->ColStart[col]; q < d->ColStart[col] + d->ColLen[col]; ++q) {
    const int i = d->RowIndex[q];
    const double a = d->ColValue[q];
    if (value == 1) {
      if (a > 0) raise_min(i, a);
      else lower_max(i, a);
    } else {
      if (a > 0) lower_max(i, -a);
      else raise_min(i, -a);
    }
  }
  charge(bp, 5.0 * d->ColLen[col]);
  bp->column_state[col] = value;
  bp->fixed_list[bp->fixed_count++] = col;
  if (last_bad >= 0) {
    bp->infeasible = 1;
    ++bp->row_conflicts[last_bad];
  }
}

// Forces the free columns of the row that no longer fit on one side: 1 for at most, -1 for at
// least. With slack 2 on side 1, a coefficient of 3 is forced to 0 and one of -3 to 1.
void binheur_propagate_row(BinaryPropagation* bp, int row, int side) {
  if (bp->max_excess[row] - bp->min_excess[row] < kOpenTol) return;
  // This slack stays right throughout the loop: each forced value changes the other excess of the
  // row and leaves this one alone.
  const double slack = side > 0 ? -bp->min_excess[row] : bp->max_excess[row];
  double w = 0;
  for (std::int64_t q = bp->row_start[row]; q < bp->row_start[row + 1]; ++q) {
    const int j = bp->row_col[q];
    w += 4;
    if (bp->column_state[j] != -1) continue;
    const double as = bp->row_val[q] * side;
    if (!(std::fabs(as) > slack + kFixTol)) break;
    binheur_fix_column(bp, j, as > 0 ? 0 : 1);
    if (bp->infeasible && !bp->ignore_conflicts) break;
  }
  charge(bp, w);
}

// The value passed in counts only when the column has no safe value or when no level is open yet,
// since a safe value needs a level to join.
void binheur_decide(BinaryPropagation* bp, int col, int value) {
  const int safe = binheur_safe_value(bp, col);
  if (safe != -1 && bp->level_count > 0) {
    binheur_fix_column(bp, col, safe);
    bp->level_start[bp->level_count] = bp->fixed_count;
    return;
  }
  bp->level_start[bp->level_count] = bp->fixed_count;
  binheur_fix_column(bp, col, value);
  if (bp->infeasible && !bp->ignore_conflicts) {
    intstack_clear(bp->pending_rows, bp->work);
  } else {
    for (int id = intstack_pop(bp->pending_rows); id != kIntStackEmpty; id = intstack_pop(bp->pending_rows)) {
      if (id >= 0) binheur_propagate_row(bp, id, 1);
      else binheur_propagate_row(bp, ~id, -1);
      if (bp->infeasible && !bp->ignore_conflicts) break;
    }
  }
  // The level is counted even after a conflict, so that the caller can take it back with
  // binheur_undo_level(). The slot after it marks where its fixings end.
  ++bp->level_count;
  bp->level_start[bp->level_count] = bp->fixed_count;
  intstack_clear(bp->pending_rows, bp->work);
}

// Frees all columns fixed since the newest level opened, forced and safe ones included, by
// reversing the updates of binheur_fix_column(). At least one level must be open. The infeasible
// flag is left alone; clearing it is up to the caller.
void binheur_undo_level(BinaryPropagation* bp) {
  const ModelData* d = bp->model->Data;
  --bp->level_count;
  const int from = bp->level_start[bp->level_count];
  double w = 0;
  for (int p = from; p < bp->fixed_count; ++p) {
    const int j = bp->fixed_list[p];
    const int v = bp->column_state[j];
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      const double a = d->ColValue[q];
      if (v == 1) (a > 0 ? bp->min_excess[i] : bp->max_excess[i]) -= a;
      else (a > 0 ? bp->max_excess[i] : bp->min_excess[i]) += a;
    }
    bp->column_state[j] = -1;
    w += 3.0 * d->ColLen[j] + 2;
  }
  bp->fixed_count = from;
  charge(bp, w);
}

namespace {

struct PropOwner {
  SolverEnv* env;
  BinaryPropagation bp{};
  ~PropOwner() { binheur_free_propagation(env, &bp); }
};

// Submits the complete assignment of bp. 0 or the submission's error.
int submit(BinaryPropagation* bp, MipNode* node, WorkerContext* worker, double* x, double* best, WorkTimer* work,
           BinHeurTrace* trace) {
  for (int j = 0; j < bp->n; ++j) x[j] = bp->column_state[j];
  charge(bp, 2.0 * bp->n);
  const double z = quality_objective_value(bp->model, x);
  int accepted = 0;
  if (int rc = sideeffect_submit_heuristic_solution(node, worker, x, z, kHeurBinary, &accepted, work); rc != 0)
    return rc;
  if (trace) ++trace->submitted;
  if (accepted && z < *best) *best = z;
  return 0;
}

// The choice of the search in row r (see rules 1 to 5 of the search): the column, or
// -1 when the row has no free column; *value its value.
int choose_in_row(BinaryPropagation* bp, int r, const double* rx, const int* pref, int* value) {
  const double E = bp->max_excess[r], D = bp->min_excess[r];
  const bool eq = bp->equality[r];
  const std::int64_t b = bp->row_start[r], e = bp->row_start[r + 1];
  const double scan = 5.0 * static_cast<double>(e - b);
  auto low = [](double a) { return a > 0 ? 0 : 1; };
  auto high = [](double a) { return a > 0 ? 1 : 0; };
  // The low value takes |a| off max_excess, and once that is about 0 or less the row can no longer
  // be exceeded: with E = 2, a coefficient of 3 does it. closes_high is the mirror test on
  // min_excess, for equalities only.
  auto closes_low = [&](double a) { return std::fabs(a) > E - kOpenTol; };
  auto closes_high = [&](double a) { return eq && std::fabs(a) + D > -kOpenTol; };
  // Rule 1: candidates that close a side; a preferred one at once, else the best merit.
  charge(bp, scan);
  int best_col = -1, best_val = 0;
  double best_merit = 1e-4;
  for (std::int64_t q = b; q < e; ++q) {
    const int j = bp->row_col[q];
    if (bp->column_state[j] != -1) continue;
    const double a = bp->row_val[q];
    const double xj = rx ? rx[j] : 0.0;
    for (int side = 0; side < 2; ++side) {
      const bool ok = side == 0 ? closes_low(a) : closes_high(a);
      if (!ok) continue;
      const int v = side == 0 ? low(a) : high(a);
      if (v == pref[j]) {
        *value = v;
        return j;
      }
      // The merit is how close the relaxation value lies to v: at 0.2, value 0 has merit 0.8.
      // Without a relaxation it stays 0, below the starting 1e-4, and the choice falls to rule 2.
      double merit = 0;
      if (rx) merit = side == 0 ? (a > 0 ? 1 - xj : xj) : (a > 0 ? xj : 1 - xj);
      if (merit > best_merit) best_merit = merit, best_col = j, best_val = v;
    }
  }
  if (best_col >= 0) {
    *value = best_val;
    return best_col;
  }
  // Rule 2: the first column that passes either test.
  charge(bp, scan);
  for (std::int64_t q = b; q < e; ++q) {
    const int j = bp->row_col[q];
    if (bp->column_state[j] != -1) continue;
    const double a = bp->row_val[q];
    if (closes_low(a)) return *value = low(a), j;
    if (closes_high(a)) return *value = high(a), j;
  }
  // Rules 3 and 4: the value w that moves the row toward its open side.
  const bool use_low = !eq || -D > E;
  charge(bp, scan);
  int first = -1, first_val = 0;
  for (std::int64_t q = b; q < e; ++q) {
    const int j = bp->row_col[q];
    if (bp->column_state[j] != -1) continue;
    const double a = bp->row_val[q];
    // An equality with D = -5 and E = 1 takes the low value; with D = -1 and E = 5 it takes the
    // high one.
    const int w = use_low ? low(a) : high(a);
    if (w == pref[j]) return *value = w, j;
    if (first < 0) first = j, first_val = w;
  }
  if (first >= 0) charge(bp, scan);
  *value = first_val;
  return first;
}

}  // namespace

int binheur_heuristic(MipNode* node, WorkerContext* worker, int mode, double* best, WorkTimer* work,
                      BinHeurTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {1, 0, 0};
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (d->NumNZs > 1999999999 || n == 0) return 0;
  for (int j = 0; j < n; ++j)
    if (s->col_types[j] != 'B') return 0;
  if (mode == 1 && m < 2 * n) return 0;
  if (trace) trace->skipped = 0;
  WorkTimer local{};
  if (!work) work = &local;
  double* w = &work->work;
  const NodeLpResult* res = node->result;
  const double* rx = res && res->solution ? res->solution : nullptr;
  std::uint64_t own = model->Seed;
  // Mode 1 advances the model's own seed; the other modes draw from a copy and leave it unchanged.
  std::uint64_t* rng = mode == 1 ? &model->Seed : &own;
  WorkMeter meter;
  meter_init_start(&meter, w, 0);
  const double nz = static_cast<double>(d->NumNZs);
  // With 10000 nonzeros the limit is 1.01e7 work units when a relaxation point exists and 1.01e6
  // without one. Mode 3 is in effect unlimited.
  meter_set_limit(&meter, mode == 3 ? 1e100 : (rx ? nz * 1000 + 1e5 : nz * 100 + 1e4));

  EnvBuffer<int> pref, order;
  EnvBuffer<double> x, key;
  if (!pref.alloc_zeroed(env, n + 1u) || !order.alloc_zeroed(env, n + 1u) || !x.alloc_zeroed(env, n + 1u) ||
      !key.alloc_zeroed(env, n + 1u))
    return 10001;
  for (int j = 0; j < n; ++j) {
    if (rx) pref[j] = misc_rand_double(rng) < rx[j] ? 1 : 0;
    else pref[j] = misc_rand_next(rng) & 1;
    order[j] = j;
  }
  for (int j = 0; j < n; ++j) std::swap(order[j], order[misc_rand_next(rng) % n]);
  *w += 4.0 * n;

  // Phase 1: the dive.
  {
    PropOwner po{env};
    BinaryPropagation* bp = &po.bp;
    if (int rc = binheur_build_propagation(bp, node, w); rc != 0) return rc;
    double visited = 0;
    for (int p = 0; p < n; ++p) {
      const int j = order[p];
      ++visited;
      if (bp->column_state[j] != -1) continue;
      const int safe = binheur_safe_value(bp, j);
      if (safe != -1) {
        binheur_decide(bp, j, safe);
        continue;
      }
      binheur_decide(bp, j, pref[j]);
      if (misc_check_limits(env, work) != 0) break;
      // A failed decision still occupies a level, so it is taken back and the flag cleared before
      // the other value is tried.
      if (bp->infeasible && !bp->ignore_conflicts) {
        binheur_undo_level(bp);
        bp->infeasible = 0;
        binheur_decide(bp, j, 1 - pref[j]);
        if (bp->infeasible) {
          binheur_undo_level(bp);
          // The infeasible flag stays set from here on, so this assignment is not submitted. The
          // dive goes on because its values become the preferences of the search.
          bp->ignore_conflicts = 1;
          binheur_decide(bp, j, pref[j]);
        }
      }
    }
    *w += 3.0 * visited + 2.0 * n;
    bool complete = true;
    for (int j = 0; j < n; ++j) {
      x[j] = bp->column_state[j];
      complete &= bp->column_state[j] != -1;
    }
    if (complete && !bp->infeasible)
      if (int rc = submit(bp, node, worker, x.data(), best, work, trace); rc != 0) return rc;
    if (meter_limit_reached(&meter, w)) return 0;
  }

  // Phase 2: the search, preferences from the dive.
  for (int j = 0; j < n; ++j) {
    // A column the dive left free holds -1 and so gets preference 0.
    pref[j] = x[j] >= 0.5 ? 1 : 0;
    order[j] = j;
  }
  // Each column counts once, in z or in o, so every key is 1 + 0.1 u: a fresh random order.
  for (int j = 0; j < n; ++j) key[j] = 1.0 + 0.1 * misc_rand_double(rng);
  sort_index_by_dbl_desc(n, key.data(), order.data());
  *w += 2.0 * n + 1 + 8.0 * n;
  PropOwner po{env};
  BinaryPropagation* bp = &po.bp;
  if (int rc = binheur_build_propagation(bp, node, w); rc != 0) return rc;
  if (bp->fixed_count >= n) return 0;
  int remembered = -1;
  while (bp->fixed_count < n) {
    // Row choice.
    bool fresh = false;
    // The search stays with one row until neither side is open any more; the rows are scored again
    // only when a new one is needed.
    if (!(remembered >= 0 && (open_at_most(bp, remembered) || open_at_least(bp, remembered)))) {
      fresh = true;
      remembered = -1;
      double top = -1e100;
      for (int i = 0; i < m; ++i) {
        const bool up = open_at_most(bp, i), lo = open_at_least(bp, i);
        if (!up && !lo) continue;
        const double a0 = std::max(bp->row_max_coef[i], 1e-300);
        const double k2 = std::trunc(bp->max_excess[i] / a0);
        // k estimates how many of the largest coefficients it takes to close the row, so a small k
        // marks a tight row. With max_excess 7, largest coefficient 3 and one conflict, an at-most
        // row scores 1 - 10 - 2 = -11 and an equality 20 - 10 - 2 = 8.
        const double k = std::min<double>(m, std::trunc(up ? bp->max_excess[i] / a0 : -bp->min_excess[i] / a0));
        const double c = bp->row_conflicts[i];
        const double score = bp->equality[i] ? 10 * (c + 1) - 5 * k - k2 : c - 5 * k - k2;
        if (score > top) top = score, remembered = i;
      }
      *w += 5.0 * m;
    }
    int col = -1, value = 0;
    if (remembered >= 0) col = choose_in_row(bp, remembered, rx, pref.data(), &value);
    if (col < 0) {
      if (remembered >= 0 && fresh) remembered = -1;
      // With no open row, or no free column in the chosen one, the random order picks the column
      // and its preference the value.
      for (int p = 0; p < n; ++p) {
        *w += 2;
        if (bp->column_state[order[p]] == -1) {
          col = order[p];
          value = pref[col];
          break;
        }
      }
    }
    if (col < 0) break;
    // The first value tried is kept so that backtracking can tell whether the other one is still
    // due.
    bp->trial_value[col] = value;
    binheur_decide(bp, col, value);
    // Running out of budget proves nothing, so the node's status is not touched.
    if (meter_limit_reached(&meter, w) || misc_check_limits(env, work) != 0) return 0;
    while (bp->infeasible) {
      if (bp->level_count == 0) {
        bp->infeasible = 0;
        if (trace) trace->proved_infeasible = 1;
        node_set_status(node, NodeStatus::Infeasible);
        return 0;
      }
      const int c = bp->fixed_list[bp->level_start[bp->level_count - 1]];
      const int v = bp->column_state[c];
      binheur_undo_level(bp);
      // If the column was first tried at 1 and still stands at 1, value 0 comes next. If it stands
      // at 0, both values have failed; the flag stays set and the loop takes back the level below.
      if (v == bp->trial_value[c]) {
        // Cleared first, because binheur_decide() skips propagation while the flag is set.
        bp->infeasible = 0;
        binheur_decide(bp, c, 1 - v);
      }
    }
  }
  if (bp->fixed_count >= n && !bp->infeasible)
    if (int rc = submit(bp, node, worker, x.data(), best, work, trace); rc != 0) return rc;
  return 0;
}
