// The set-partitioning search (see setpart.h). One call:
//   1. the worker's record, built from the global bounds when it has none or it belongs
//      to another MIP state;
//   2. iterations under the budget: the open row with the fewest free columns (a scan
//      only when the cached row may not be the best); no open row: submit the cover;
//      a row without free columns: backtrack to the newest 1 and take its 0 branch, or
//      record the node infeasible when nothing is left to pop; else a column of the
//      row (from the worker's start position, cyclically) to 1.
// A column in no row takes 0, or 1 when its cost is negative and its bounds allow.
#include "heuristics/setpart.h"

#include <cmath>

#include "mip/context.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"

namespace {

void charge(double* work, double w) {
  if (work) *work += w;
}

int build(MipNode* node, WorkerContext* worker, SetPartitionSearch** out, double* work) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  auto* sp = static_cast<SetPartitionSearch*>(malloc_calloc(env, 1, sizeof(SetPartitionSearch)));
  if (!sp) return 10001;
  sp->owner = s;
  sp->row_count = m;
  sp->column_count = n;
  sp->col_start = d->ColStart;
  sp->col_len = d->ColLen;
  sp->col_row = d->RowIndex;
  sp->row_start = static_cast<std::int64_t*>(malloc_calloc(env, m + 2u, sizeof(std::int64_t)));
  sp->row_col = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(d->NumNZs) + 1, sizeof(int)));
  sp->row_open_count = static_cast<int*>(malloc_calloc(env, m + 1u, sizeof(int)));
  sp->column_value = static_cast<signed char*>(malloc_calloc(env, n + 1u, 1));
  sp->fix_stack = static_cast<int*>(malloc_calloc(env, n + 1u, sizeof(int)));
  if (!sp->row_start || !sp->row_col || !sp->row_open_count || !sp->column_value || !sp->fix_stack) {
    binheur_free_work(env, &sp);
    return 10001;
  }
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++sp->row_start[d->RowIndex[q] + 1];
  for (int i = 0; i < m; ++i) sp->row_start[i + 1] += sp->row_start[i];
  // Filled with row_open_count as the cursor, then counts set to the row lengths.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      sp->row_col[sp->row_start[i] + sp->row_open_count[i]++] = j;
    }
  for (int j = 0; j < n; ++j) sp->column_value[j] = -1;
  sp->cached_count = n + 1;
  sp->cached_row = -1;
  sp->count_floor = 0;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  for (int j = 0; glb && gub && j < n; ++j) {
    if (sp->column_value[j] != -1) continue;
    if (glb[j] > 0.5) binheur_setpart_fix(sp, j, 1, work);
    else if (gub[j] < 0.5) binheur_setpart_fix(sp, j, 0, work);
  }
  sp->base_length = sp->stack_length;
  sp->start_fraction = binheur_start_fraction(worker ? worker->index : 0);
  charge(work, 3.0 * m + 2.0 * n);
  *out = sp;
  return 0;
}

}  // namespace

double binheur_start_fraction(int k) {
  double f = 0.5, b = 2;
  for (int i = 0; i < k; ++i) {
    f += 2 / b;
    if (f >= 1) {
      b *= 2;
      f = 1 / b;
    }
  }
  return f;
}

void binheur_free_work(SolverEnv* env, SetPartitionSearch** slot) {
  if (!slot || !*slot) return;
  SetPartitionSearch* sp = *slot;
  malloc_free(env, sp->row_start);
  malloc_free(env, sp->row_col);
  malloc_free(env, sp->row_open_count);
  malloc_free(env, sp->column_value);
  malloc_free(env, sp->fix_stack);
  malloc_free(env, sp);
  *slot = nullptr;
}

void binheur_setpart_fix(SetPartitionSearch* sp, int j, int value, double* work) {
  sp->column_value[j] = static_cast<signed char>(value);
  sp->fix_stack[sp->stack_length++] = j;
  const std::int64_t b = sp->col_start[j], e = b + sp->col_len[j];
  if (value == 1) {
    charge(work, 4.0 * static_cast<double>(e - b));
    for (std::int64_t q = b; q < e; ++q) {
      const int r = sp->col_row[q];
      if (sp->row_open_count[r] > 1) {
        charge(work, 2.0 * static_cast<double>(sp->row_start[r + 1] - sp->row_start[r]));
        for (std::int64_t p = sp->row_start[r]; p < sp->row_start[r + 1]; ++p) {
          const int k = sp->row_col[p];
          if (k != j && sp->column_value[k] == -1) binheur_setpart_fix(sp, k, 0, work);
        }
      }
      sp->row_open_count[r] = -1;
      if (r == sp->cached_row) sp->cached_row = -1, sp->cached_count = sp->column_count + 1;
    }
    return;
  }
  charge(work, 2.0 * static_cast<double>(e - b));
  for (std::int64_t q = b; q < e; ++q) {
    const int r = sp->col_row[q];
    if (sp->row_open_count[r] <= 0) continue;
    const int c = --sp->row_open_count[r];
    sp->count_floor = std::min(sp->count_floor, c);
    if (c < sp->cached_count) sp->cached_count = c, sp->cached_row = r;
  }
}

int binheur_setpart_search(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, double budget) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  WorkTimer local{};
  if (!work) work = &local;
  double* w = &work->work;
  SetPartitionSearch* scratch = nullptr;
  SetPartitionSearch** slot = worker ? &worker->setpart : &scratch;
  struct ScratchFree {
    SolverEnv* env;
    SetPartitionSearch** slot;
    ~ScratchFree() { binheur_free_work(env, slot); }
  } scratch_free{env, &scratch};
  if (*slot && (*slot)->owner != s) binheur_free_work(env, slot);
  if (!*slot)
    if (int rc = build(node, worker, slot, w); rc != 0) return rc;
  SetPartitionSearch* sp = *slot;
  const int m = sp->row_count, n = sp->column_count;
  WorkMeter meter;
  meter_init_start(&meter, w, 0);
  meter_set_limit(&meter, budget);
  for (;;) {
    if (meter_limit_reached(&meter, w) || misc_check_limits(env, work) != 0) return 0;
    // Row choice.
    int best_row = sp->cached_row, best_count = sp->cached_count;
    int second_row = -1, second_count = n + 1;
    if (m > 0 && sp->count_floor < sp->cached_count) {
      bool complete = true;
      for (int r = 0; r < m; ++r) {
        charge(w, 1);
        const int c = sp->row_open_count[r];
        if (c < 0 || r == best_row) continue;
        if (c < best_count) {
          second_row = best_row, second_count = best_count;
          best_row = r, best_count = c;
        } else if (c < second_count) {
          second_row = r, second_count = c;
        }
        if (best_count <= sp->count_floor) {
          complete = r == m - 1;
          break;
        }
      }
      if (complete) sp->count_floor = second_count;
    }
    sp->cached_row = second_row, sp->cached_count = second_count;
    if (best_row < 0) {
      // Every row covered: the cover as a solution.
      EnvBuffer<double> x;
      if (!x.alloc_zeroed(env, n + 1u)) return 10001;
      const double* obj = model->Data->Obj;
      const double* gub = tree_local_upper_bounds(s);
      for (int j = 0; j < n; ++j) {
        const int v = sp->column_value[j];
        // A column in no row: 1 only when that pays and its bound allows.
        x[j] = v >= 0 ? v : (obj[j] < 0 && (!gub || gub[j] >= 1) ? 1.0 : 0.0);
      }
      charge(w, 2.0 * n);
      const double z = quality_objective_value(model, x.data());
      int accepted = 0;
      const int rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), z, kHeurSetPartition, &accepted, work);
      if (rc == 0) {
        if (accepted) *best = z;
        binheur_free_work(env, slot);
      }
      return rc;
    }
    if (best_count == 0) {
      // Dead end: back to the newest 1, which takes its 0 branch.
      int flipped = -1;
      while (sp->stack_length > sp->base_length) {
        const int j = sp->fix_stack[--sp->stack_length];
        const int v = sp->column_value[j];
        sp->column_value[j] = -1;
        charge(w, 4 + 2.0 * sp->col_len[j]);
        for (std::int64_t q = sp->col_start[j]; q < sp->col_start[j] + sp->col_len[j]; ++q) {
          const int r = sp->col_row[q];
          sp->row_open_count[r] = sp->row_open_count[r] < 0 ? 1 : sp->row_open_count[r] + 1;
        }
        if (v == 1) {
          flipped = j;
          break;
        }
      }
      if (flipped >= 0) binheur_setpart_fix(sp, flipped, 0, w);
      if (sp->cached_row >= 0) sp->cached_count = sp->row_open_count[sp->cached_row];
      if (flipped < 0) {
        // Nothing left to try under these bounds: a contradiction on column 0 closes
        // the subtree.
        const int a = sideeffect_record_bound_change(node, 0, '<', 0.0);
        const int b = sideeffect_record_bound_change(node, 0, '>', 1.0);
        binheur_free_work(env, slot);
        return a != 0 ? a : b;
      }
      continue;
    }
    // Branch: the row's first free column from the worker's start position.
    const std::int64_t rb = sp->row_start[best_row];
    const int L = static_cast<int>(sp->row_start[best_row + 1] - rb);
    const int first = static_cast<int>(std::floor(L * sp->start_fraction));
    for (int k = 0; k < L; ++k) {
      const int j = sp->row_col[rb + (first + k) % L];
      if (sp->column_value[j] == -1) {
        binheur_setpart_fix(sp, j, 1, w);
        break;
      }
      charge(w, 2);
    }
  }
}
