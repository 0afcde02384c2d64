// What the MIP state keeps for the primal heuristics.
//
// LP value ranges: per column the smallest and largest value of the fractional
// relaxation solutions seen so far. Outside worker rounds the root loop and the node
// solve fold their solutions straight into the state; inside a round each worker folds
// into its own copy, taken from the state at the round's start, and the merge folds the
// copies back in worker order. Min and max do not depend on the order, and nothing
// writes the state's arrays during a round, so every reader sees the same values
// whatever the thread timing.
//
// Repair levels: a column that no '=' row holds and whose every row of one coefficient
// sign is already levelled gets a direction (the way it may move without breaking a row
// of its level or above); the rows it helps get the level of its sweep. Sweep 1 takes
// the columns free to move one way in every row; each later sweep those whose blocking
// rows were all levelled in the sweep before. The rounding repairs violated rows from
// the highest level down, moving only columns of the row's level in their direction,
// which can break only rows of lower levels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/context.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

int columns_of(const MipState* s) { return s->model->Data->NumVars; }

// Counts of the rows of a column by the way they block it: '=' rows, rows that moving
// up can break (positive coefficient in a '<' row), and rows that moving down can.
struct DirCounts {
  EnvBuffer<int> eq, pos, neg;
};

}  // namespace

int tree_setup_lp_ranges(MipState* s) {
  SolverEnv* env = s->model->Env;
  const std::size_t n = static_cast<std::size_t>(columns_of(s));
  s->lp_min = static_cast<double*>(malloc_alloc(env, sizeof(double) * (n + 1)));
  s->lp_max = static_cast<double*>(malloc_alloc(env, sizeof(double) * (n + 1)));
  if (!s->lp_min || !s->lp_max) return 10001;
  std::fill(s->lp_min, s->lp_min + n, kLpRangeEmpty);
  std::fill(s->lp_max, s->lp_max + n, -kLpRangeEmpty);
  return 0;
}

void tree_note_lp_values(MipState* s, const WorkerContext* worker, const double* x) {
  if (!s->lp_min || !x) return;
  const int n = columns_of(s);
  double* lo = s->lp_min;
  double* hi = s->lp_max;
  if (tree_defers_global_changes(s)) {
    // Other workers read the state's arrays in a round: only the worker's own copy
    // may change (none before the round set it up: the values are then left out).
    MipState* r = s->root ? s->root : s;
    if (!worker || !s->lp_range_copy || r != s || worker->index < 0 || worker->index >= r->workers_created) return;
    lo = s->lp_range_copy + static_cast<std::size_t>(worker->index) * 2 * static_cast<std::size_t>(n);
    hi = lo + n;
  }
  for (int j = 0; j < n; ++j) {
    lo[j] = std::min(lo[j], x[j]);
    hi[j] = std::max(hi[j], x[j]);
  }
}

int tree_lp_ranges_start_round(MipState* s) {
  if (!s->lp_min || s->workers_created <= 0) return 0;
  const std::size_t n = static_cast<std::size_t>(columns_of(s));
  const std::size_t nw = static_cast<std::size_t>(s->workers_created);
  if (!s->lp_range_copy) {
    s->lp_range_copy = static_cast<double*>(malloc_alloc(s->model->Env, sizeof(double) * (2 * n * nw + 1)));
    if (!s->lp_range_copy) return 10001;
  }
  for (std::size_t k = 0; k < nw && n > 0; ++k) {
    double* lo = s->lp_range_copy + k * 2 * n;
    std::memcpy(lo, s->lp_min, sizeof(double) * n);
    std::memcpy(lo + n, s->lp_max, sizeof(double) * n);
  }
  return 0;
}

void tree_lp_ranges_merge(MipState* s, int index) {
  if (!s->lp_min || !s->lp_range_copy || index < 0 || index >= s->workers_created) return;
  const int n = columns_of(s);
  const double* lo = s->lp_range_copy + static_cast<std::size_t>(index) * 2 * static_cast<std::size_t>(n);
  const double* hi = lo + n;
  for (int j = 0; j < n; ++j) {
    s->lp_min[j] = std::min(s->lp_min[j], lo[j]);
    s->lp_max[j] = std::max(s->lp_max[j], hi[j]);
  }
}

namespace {

// The sweep that hands out directions and levels (see the file comment).
struct LevelSweep {
  SolverEnv* env;
  const ModelData* d;
  const double* glb;
  const double* gub;
  int n, m, nq;
  DirCounts c;
  EnvBuffer<std::int64_t> row_start;   // row-wise copy of the linear rows
  EnvBuffer<int> row_col;
  EnvBuffer<double> row_val;
  EnvBuffer<int> q_start, q_list;      // per column the quadratic constraints holding it
  EnvBuffer<int> queue;
  int queued = 0;
  int* level = nullptr;                // m + nq
  int* dir = nullptr;                  // n
  double* work = nullptr;

  bool alloc() {
    const std::size_t nn = static_cast<std::size_t>(n) + 1;
    return c.eq.alloc_zeroed(env, nn) && c.pos.alloc_zeroed(env, nn) && c.neg.alloc_zeroed(env, nn) &&
           queue.alloc_zeroed(env, nn) && row_start.alloc_zeroed(env, static_cast<std::size_t>(m) + 2) &&
           q_start.alloc_zeroed(env, nn + 1);
  }
  // Sign of a term's effect on a row read as "at most": +1 up breaks it, -1 down
  // breaks it, 0 for an '=' row, 2 for a zero coefficient. Linear '>' rows are stored
  // negated already; quadratic ones are held as written.
  static int linear_sign(char sense, double a, bool as_written = false) {
    if (sense == '=') return 0;
    const double v = as_written && sense == '>' ? -a : a;
    return v > 0 ? 1 : v < 0 ? -1 : 2;
  }
  void count(int j, int sg, int delta) {
    if (sg == 0) c.eq[j] += delta;
    else if (sg == 1) c.pos[j] += delta;
    else if (sg == -1) c.neg[j] += delta;
  }
  // A product term c x_i x_k seen from x_i: up breaks it when c times a bound of x_k
  // is positive, down when one is negative (a square term by the sign of c).
  void product_signs(char sense, double coef, int i, int k, bool* up, bool* down) const {
    const double v = sense == '>' ? -coef : coef;
    if (i == k) {
      *up = v > 0;
      *down = v < 0;
      return;
    }
    const double a = v * glb[k], b = v * gub[k];
    *up = std::max(a, b) > 0;
    *down = std::min(a, b) < 0;
  }
  void release(int j, int sg, int l) {
    if (sg == 1) {
      if (--c.pos[j] == 0) assign(j, l + 1);
    } else if (sg == -1) {
      if (--c.neg[j] == 0) assign(j, -(l + 1));
    }
  }
  void assign(int j, int direction) {
    if (c.eq[j] > 0 || dir[j] != 0) return;
    dir[j] = direction;
    queue[queued++] = j;
  }
  void count_quadratic(int q, int delta) {
    const char sn = d->QCSense[q];
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k)
      count(d->QCLinInd[k], linear_sign(sn, d->QCLinVal[k], true), delta);
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
      const int a = d->QCQuadRow[k], b = d->QCQuadCol[k];
      for (int side = 0; side < (a == b ? 1 : 2); ++side) {
        const int i = side == 0 ? a : b, o = side == 0 ? b : a;
        if (sn == '=') {
          count(i, 0, delta);
          continue;
        }
        bool up = false, down = false;
        product_signs(sn, d->QCQuadVal[k], i, o, &up, &down);
        if (up) count(i, 1, delta);
        if (down) count(i, -1, delta);
      }
    }
    if (work) *work += 2.0 * (d->QCLinStart[q + 1] - d->QCLinStart[q] + d->QCQuadStart[q + 1] - d->QCQuadStart[q]);
  }
  // Releases the columns of quadratic constraint q other than c, reached at level l.
  void release_quadratic(int q, int c0, int l) {
    const char sn = d->QCSense[q];
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k)
      if (d->QCLinInd[k] != c0) release(d->QCLinInd[k], linear_sign(sn, d->QCLinVal[k], true), l);
    if (sn == '=') return;
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
      const int a = d->QCQuadRow[k], b = d->QCQuadCol[k];
      for (int side = 0; side < (a == b ? 1 : 2); ++side) {
        const int i = side == 0 ? a : b, o = side == 0 ? b : a;
        if (i == c0) continue;
        bool up = false, down = false;
        product_signs(sn, d->QCQuadVal[k], i, o, &up, &down);
        // Both counts reaching 0 in one release: the positive direction wins.
        const bool pos_zero = up && c.pos[i] == 1, neg_zero = down && c.neg[i] == 1;
        if (up) --c.pos[i];
        if (down) --c.neg[i];
        if (pos_zero) assign(i, l + 1);
        else if (neg_zero) assign(i, -(l + 1));
      }
    }
  }

  int run() {
    if (!alloc()) return 10001;
    // Linear rows: counts and the row-wise copy.
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
        const int r = d->RowIndex[k];
        count(j, linear_sign(d->Sense[r], d->ColValue[k]), 1);
        row_start[r + 1] += 1;
      }
    for (int r = 0; r < m; ++r) row_start[r + 1] += row_start[r];
    const std::size_t nz = static_cast<std::size_t>(row_start[m]);
    if (!row_col.alloc_zeroed(env, nz + 1) || !row_val.alloc_zeroed(env, nz + 1)) return 10001;
    {
      EnvBuffer<std::int64_t> fill;
      if (!fill.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
      for (int r = 0; r < m; ++r) fill[r] = row_start[r];
      for (int j = 0; j < n; ++j)
        for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
          const std::int64_t p = fill[d->RowIndex[k]]++;
          row_col[p] = j;
          row_val[p] = d->ColValue[k];
        }
    }
    if (work) *work += 3.0 * static_cast<double>(nz);
    // Quadratic constraints: counts and per column the constraints holding it (once each).
    EnvBuffer<int> seen;
    if (!seen.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    std::fill(seen.data(), seen.data() + n, -1);
    auto for_cols = [&](int q, auto&& f) {
      for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) f(d->QCLinInd[k]);
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
        f(d->QCQuadRow[k]);
        f(d->QCQuadCol[k]);
      }
    };
    for (int q = 0; q < nq; ++q) {
      count_quadratic(q, 1);
      for_cols(q, [&](int j) {
        if (seen[j] != q) q_start[j + 1] += 1;
        seen[j] = q;
      });
    }
    for (int j = 0; j < n; ++j) q_start[j + 1] += q_start[j];
    if (!q_list.alloc_zeroed(env, static_cast<std::size_t>(q_start[n]) + 1)) return 10001;
    {
      EnvBuffer<int> fill;
      if (!fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
      for (int j = 0; j < n; ++j) fill[j] = q_start[j];
      std::fill(seen.data(), seen.data() + n, -1);
      for (int q = 0; q < nq; ++q)
        for_cols(q, [&](int j) {
          if (seen[j] != q) q_list[fill[j]++] = q;
          seen[j] = q;
        });
    }

    // Sweep 1.
    for (int j = 0; j < n; ++j) {
      if (c.eq[j] > 0) continue;
      if (c.pos[j] == 0) assign(j, 1);
      else if (c.neg[j] == 0) assign(j, -1);
    }
    if (queued == 0) return 0;
    std::fill(level, level + m + nq, kRepairLevelNone);
    int seg_begin = 0, seg_end = queued;
    for (int l = 1; seg_begin < seg_end; ++l) {
      for (int t = seg_begin; t < seg_end; ++t) {
        const int c0 = queue[t];
        for (std::int64_t k = d->ColStart[c0]; k < d->ColStart[c0] + d->ColLen[c0]; ++k) {
          const int r = d->RowIndex[k];
          if (level[r] != kRepairLevelNone) continue;
          level[r] = l;
          for (std::int64_t p = row_start[r]; p < row_start[r + 1]; ++p)
            if (row_col[p] != c0) release(row_col[p], linear_sign(d->Sense[r], row_val[p]), l);
          if (work) *work += static_cast<double>(row_start[r + 1] - row_start[r]);
        }
        for (int k = q_start[c0]; k < q_start[c0 + 1]; ++k) {
          const int q = q_list[k];
          if (level[m + q] != kRepairLevelNone) continue;
          level[m + q] = l;
          release_quadratic(q, c0, l);
        }
      }
      seg_begin = seg_end;
      seg_end = queued;
    }
    return 0;
  }
};

}  // namespace

int tree_setup_repair_levels(MipState* s, double* work) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs, nq = d->NumQConstrs;
  LevelSweep sw{env, d, tree_local_lower_bounds(s), tree_local_upper_bounds(s), n, m, nq, {}, {}, {}, {}, {}, {}, {}};
  if (!sw.glb) sw.glb = d->Lb, sw.gub = d->Ub;
  int* level = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(m) + nq + 1)));
  int* dir = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(int)));
  if (!level || !dir) {
    malloc_free(env, level);
    malloc_free(env, dir);
    return 10001;
  }
  sw.level = level;
  sw.dir = dir;
  sw.work = work;
  const int rc = sw.run();
  if (rc != 0 || sw.queued == 0) {
    malloc_free(env, level);
    malloc_free(env, dir);
    return rc;
  }
  s->repair_row_level = level;
  s->repair_col_dir = dir;
  return 0;
}
