// One ordering run.
//
// The graph is the A A' pattern (rows first, dense-column nodes after them), the
// factor's explicit pattern, or for the augmented estimate the graph of columns,
// cones and rows. Node levels: non-row nodes last (3), rows far above the average
// degree second (2), the rest first (1). Nested dissection repeatedly splits every
// connected component of the level-1 nodes that is larger than the component limit
// and moves its separator to level 2; the minimum-degree run then orders each level.
#include "barrier/barnd.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kernels/baramd.h"
#include "barrier/barfactor.h"
#include "barrier/barorder.h"
#include "barrier/barsep.h"
#include "barrier/barstate.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/timer.h"

namespace {

// Rows whose degree exceeds max(kDenseFloor, min(kDenseAverage x average degree,
// kDenseSqrt x sqrt(n))) go to level 2 (the same bound as the minimum degree's).
constexpr int kDenseFloor = 100;
constexpr double kDenseAverage = 50.0;
constexpr double kDenseSqrt = 10.0;
// Components above this many nodes are split; large graphs use a share of n.
constexpr int kComponentLimit = 600;
constexpr int kComponentShareFrom = 60000;
constexpr int kComponentShare = 100;

constexpr int kLevelFirst = -1, kLevelSecond = -2, kLevelLast = -3;
constexpr int kSeparatorFlag = 2;

struct OwnedGraph {
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> adj;
};

// The augmented graph: columns 0..c-1, cones c..c+k-1, rows c+k... 0 or 10001.
int build_augmented(SolverModel* model, const BarrierState* state, OwnedGraph* g, int* n_out) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int c = d->NumVars, m = d->NumConstrs;
  const int k = state ? state->NumCones : 0;
  const int* colCone = k > 0 ? state->ColCone : nullptr;
  const int n = c + k + m;
  *n_out = n;
  EnvBuffer<std::int64_t> rstart;
  EnvBuffer<int> rcols, coneMark;
  if (!rstart.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !g->start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !coneMark.alloc_zeroed(env, static_cast<std::size_t>(k) + 1))
    return 10001;
  // Row lists of columns (transpose of the column-wise matrix).
  std::int64_t nz = 0;
  for (int j = 0; j < c; ++j) {
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      ++rstart[d->RowIndex[q] + 1];
    nz += d->ColLen[j];
  }
  for (int r = 0; r < m; ++r) rstart[r + 1] += rstart[r];
  if (!rcols.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nz, 1)))) return 10001;
  {
    EnvBuffer<std::int64_t> fill;
    if (!fill.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
    std::copy(rstart.data(), rstart.data() + m, fill.data());
    for (int j = 0; j < c; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
        rcols[fill[d->RowIndex[q]]++] = j;
  }
  // Degrees, then lists.
  std::int64_t* st = g->start.data();
  for (int j = 0; j < c; ++j) st[j + 1] = d->ColLen[j];
  for (int q = 0; q < k; ++q) st[c + q + 1] = state->ConePatStart[q + 1] - state->ConePatStart[q];
  std::fill(coneMark.data(), coneMark.data() + k + 1, -1);
  for (int r = 0; r < m; ++r) {
    std::int64_t deg = rstart[r + 1] - rstart[r];
    for (std::int64_t q = rstart[r]; q < rstart[r + 1]; ++q) {
      const int cone = colCone ? colCone[rcols[q]] : -1;
      if (cone >= 0 && coneMark[cone] != r) {
        coneMark[cone] = r;
        ++deg;
      }
    }
    st[c + k + r + 1] = deg;
  }
  for (int i = 0; i < n; ++i) st[i + 1] += st[i];
  if (!g->adj.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(st[n], 1)))) return 10001;
  int* adj = g->adj.data();
  for (int j = 0; j < c; ++j) {
    std::int64_t p = st[j];
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      adj[p++] = c + k + d->RowIndex[q];
  }
  for (int q = 0; q < k; ++q) {
    std::int64_t p = st[c + q];
    for (std::int64_t e = state->ConePatStart[q]; e < state->ConePatStart[q + 1]; ++e)
      adj[p++] = c + k + state->ConePatRow[e];
  }
  std::fill(coneMark.data(), coneMark.data() + k + 1, -1);
  for (int r = 0; r < m; ++r) {
    std::int64_t p = st[c + k + r];
    for (std::int64_t q = rstart[r]; q < rstart[r + 1]; ++q) {
      const int j = rcols[q];
      adj[p++] = j;
      const int cone = colCone ? colCone[j] : -1;
      if (cone >= 0 && coneMark[cone] != r) {
        coneMark[cone] = r;
        adj[p++] = c + cone;
      }
    }
  }
  return 0;
}

// Splits the level-1 components above the limit until none splits (method 1) or
// once (method 2). Separator nodes get level 2. 0, 10001, or 0 with *stopped set
// when a limit stopped the run.
int dissect(SolverModel* model, int n, const std::int64_t* starts, const int* adj, int* level,
            int method, int wave, std::uint64_t* rand, WorkTimer* work, int task,
            WorkMeter* timer, double* last, bool* stopped) {
  SolverEnv* env = model->Env;
  const int limit = n >= kComponentShareFrom ? n / kComponentShare : kComponentLimit;
  EnvBuffer<int> comp, stack, members, local, flags;
  EnvBuffer<std::int64_t> lstart;
  EnvBuffer<int> ladj;
  const std::size_t sz = static_cast<std::size_t>(n) + 1;
  if (!comp.alloc_zeroed(env, sz) || !stack.alloc_zeroed(env, sz) ||
      !members.alloc_zeroed(env, sz) || !local.alloc_zeroed(env, sz) ||
      !flags.alloc_zeroed(env, sz) || !lstart.alloc_zeroed(env, sz))
    return 10001;
  for (;;) {
    bool split = false;
    std::fill(comp.data(), comp.data() + n, -1);
    std::fill(local.data(), local.data() + n, -1);
    int ncomp = 0;
    for (int s = 0; s < n; ++s) {
      if (level[s] != kLevelFirst || comp[s] >= 0) continue;
      // Depth-first collection of the component of s.
      int top = 0, cnt = 0;
      stack[top++] = s;
      comp[s] = ncomp;
      while (top > 0) {
        const int v = stack[--top];
        members[cnt++] = v;
        for (std::int64_t q = starts[v]; q < starts[v + 1]; ++q) {
          const int u = adj[q];
          if (level[u] == kLevelFirst && comp[u] < 0) {
            comp[u] = ncomp;
            stack[top++] = u;
          }
        }
      }
      ++ncomp;
      if (cnt <= limit) continue;

      // Local graph, local numbers in increasing node order.
      std::sort(members.data(), members.data() + cnt);
      std::int64_t nz = 0;
      for (int t = 0; t < cnt; ++t) {
        local[members[t]] = t;
        const int v = members[t];
        for (std::int64_t q = starts[v]; q < starts[v + 1]; ++q)
          if (level[adj[q]] == kLevelFirst) ++nz;
      }
      if (!ladj.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nz, 1)))) return 10001;
      nz = 0;
      for (int t = 0; t < cnt; ++t) {
        lstart[t] = nz;
        const int v = members[t];
        for (std::int64_t q = starts[v]; q < starts[v + 1]; ++q)
          if (level[adj[q]] == kLevelFirst) ladj[nz++] = local[adj[q]];
      }
      lstart[cnt] = nz;
      if (int rc = barorder_second_method(env, cnt, lstart.data(), ladj.data(), flags.data(), wave,
                                          rand, work);
          rc != 0)
        return rc;
      for (int t = 0; t < cnt; ++t) {
        local[members[t]] = -1;
        if (flags[t] == kSeparatorFlag) {
          level[members[t]] = kLevelSecond;
          split = true;
        }
      }
      if (task == 0) baramd_progress(env, timer, last, work);
      if (int rc = misc_check_limits(env, work); rc != 0) {
        std::atomic_ref<int>(model->Status).store(rc, std::memory_order_relaxed);
        *stopped = true;
        return 0;
      }
    }
    if (!split || method != kOrderNestedDissection) break;
  }
  return 0;
}

}  // namespace

int barorder_graph_size(const BarrierState* state, const CholeskyFactor* factor) {
  if (state && state->AatStart) return state->AatNodes;
  return factor->n;
}

int barorder_run_once(SolverModel* model, BarrierState* state, CholeskyFactor* factor, int method,
                      std::uint64_t* rand_state, int* perm, std::int64_t* nonzeros,
                      double* operations, WorkTimer* work, int task, int wave, WorkMeter* timer,
                      double* last_progress) {
  SolverEnv* env = model->Env;
  *nonzeros = 0;
  *operations = 0;
  int n = 0, rows = 0;
  const std::int64_t* starts = nullptr;
  const int* adj = nullptr;
  OwnedGraph aug;
  if (method == kOrderAugmented) {
    if (int rc = build_augmented(model, state, &aug, &n); rc != 0) return rc;
    rows = n;
    starts = aug.start.data();
    adj = aug.adj.data();
  } else if (state && state->AatStart) {
    n = state->AatNodes;
    rows = state->NumRows;
    starts = state->AatStart;
    adj = state->AatIndex;
  } else {
    n = factor->n;
    rows = n;
    starts = factor->PatStart;
    adj = factor->PatIndex;
  }
  if (n <= 0) return 0;

  EnvBuffer<int> mark, own;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(n))) return 10001;
  int* level = perm;
  if (method == kOrderAugmented) {
    if (!own.alloc_zeroed(env, static_cast<std::size_t>(n))) return 10001;
    level = own.data();
  }

  const double e = static_cast<double>(starts[n]);
  const double t = std::max(static_cast<double>(kDenseFloor),
                            std::min(std::floor(kDenseAverage * e / n),
                                     std::floor(kDenseSqrt * std::sqrt(static_cast<double>(n)))));
  for (int i = 0; i < n; ++i) {
    if (i >= rows)
      level[i] = kLevelLast;
    else if (static_cast<double>(starts[i + 1] - starts[i]) > t)
      level[i] = kLevelSecond;
    else
      level[i] = kLevelFirst;
  }

  if (method != kOrderMinDegree) {
    bool stopped = false;
    if (int rc = dissect(model, n, starts, adj, level, method, wave, rand_state, work, task, timer,
                         last_progress, &stopped);
        rc != 0 || stopped)
      return rc;
  }
  return baramd_order(env, model, n, starts, adj, mark.data(), level, nonzeros, operations,
                      rand_state, task != 0, timer, last_progress, work);
}
