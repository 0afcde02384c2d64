// Transitive reduction of precedence rows, in three steps over the precedence graph:
// merge the columns of each strongly connected component (Tarjan, iterative, roots in
// index order), order the rest topologically (Kahn), then walk the order backwards
// measuring path lengths from each column and delete the rows of arcs that a longer
// path already implies.
//
// Path lengths: d(u) - d(s) is always the length of some path s -> u, so an arc s -> u
// with d(u) > d(s) + 1 has a path of two or more arcs beside it and its row is implied.
#include "presolve/preptransred.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "presolve/prepdom.h"
#include "presolve/preputil_ops.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kUnset = -1;
// The reduction step's work allowance: per entry, a fixed part and per row deleted.
constexpr double kWorkPerEntry = 100.0;
constexpr double kWorkFixed = 1e7;
constexpr double kWorkPerDeleted = 1000.0;

void charge(PresolveWork* w, WorkTimer* timer, double units) {
  if (timer) timer->work += units * w->work_weight;
}

// The arc of row i, or false: a '<' row with two live entries +1 on a and -1 on b, rhs
// exactly 0, both columns with bounds exactly [0, 1].
bool precedence_arc(const PresolveWork* w, int i, int* a, int* b) {
  if (w->row_len[i] != 2 || w->sense[i] != '<' || w->rhs[i] != 0.0) return false;
  int from = -1, to = -1;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col < 0) continue;
    if (n->value == 1.0 && from < 0) from = n->col;
    else if (n->value == -1.0 && to < 0) to = n->col;
    else return false;
  }
  if (from < 0 || to < 0) return false;
  for (int j : {from, to})
    if (w->lb[j] != 0.0 || w->ub[j] != 1.0) return false;
  *a = from;
  *b = to;
  return true;
}

struct Reducer {
  PresolveWork* w;
  SolverEnv* env;
  PrecedenceGraph g;
  int n;

  Reducer(PresolveWork* w_, SolverEnv* env_) : w(w_), env(env_), g(env_), n(w_->num_cols) {}

  template <class T>
  EnvVector<T> vec(std::size_t len, T v) {
    return EnvVector<T>(len, v, EnvAllocator<T>(env));
  }
  const int* succ(int j) const { return g.nbr.data() + g.succ_start[static_cast<std::size_t>(j)]; }
  const int* succ_row(int j) const { return g.row.data() + g.succ_start[static_cast<std::size_t>(j)]; }
  const int* pred(int j) const { return g.nbr.data() + g.pred_start[static_cast<std::size_t>(j)]; }

  // Tarjan's components over the successor lists; merges each one into its root.
  // *merged: columns substituted.
  int merge_cycles(int* merged) {
    auto index = vec<int>(static_cast<std::size_t>(n), kUnset);
    auto low = vec<int>(static_cast<std::size_t>(n), 0);
    auto on_stack = vec<char>(static_cast<std::size_t>(n), 0);
    auto next_arc = vec<int>(static_cast<std::size_t>(n), 0);
    auto comp = vec<int>(0, 0);
    auto call = vec<int>(0, 0);
    comp.reserve(static_cast<std::size_t>(n));
    call.reserve(static_cast<std::size_t>(n));
    int counter = 0;
    double work = 0;
    for (int root = 0; root < n; ++root) {
      work += 3;
      if (index[static_cast<std::size_t>(root)] != kUnset || g.out_deg[static_cast<std::size_t>(root)] == 0) continue;
      auto enter = [&](int v) {
        index[static_cast<std::size_t>(v)] = low[static_cast<std::size_t>(v)] = counter++;
        on_stack[static_cast<std::size_t>(v)] = 1;
        comp.push_back(v);
        call.push_back(v);
      };
      enter(root);
      while (!call.empty()) {
        const int v = call.back();
        const auto vi = static_cast<std::size_t>(v);
        if (next_arc[vi] < g.out_deg[vi]) {
          const int u = succ(v)[next_arc[vi]++];
          const auto ui = static_cast<std::size_t>(u);
          if (index[ui] == kUnset) {
            work += 10;
            enter(u);
          } else {
            work += 2;
            if (on_stack[ui]) low[vi] = std::min(low[vi], index[ui]);
          }
          continue;
        }
        call.pop_back();
        work += 4;
        if (!call.empty()) {
          const auto pi = static_cast<std::size_t>(call.back());
          low[pi] = std::min(low[pi], low[vi]);
        }
        if (low[vi] != index[vi]) continue;
        // v is the component's root: the member the search reached first.
        std::size_t first = comp.size() - 1;
        while (comp[first] != v) --first;
        for (std::size_t p = first; p < comp.size(); ++p) on_stack[static_cast<std::size_t>(comp[p])] = 0;
        for (std::size_t p = first + 1; p < comp.size(); ++p) {
          const int m = comp[p];
          if (w->col_flags && w->col_flags[m] != 0) continue;
          if (int rc = merge(v, m); rc != 0) return rc;
          ++*merged;
        }
        comp.resize(first);
      }
    }
    prepwork_add_work(w, work);
    return 0;
  }

  // x_m = x_r. Both lie in [0, 1], so r's bounds imply m's and no bound moves.
  int merge(int r, int m) {
    assert(w->lb[r] >= w->lb[m] && w->ub[r] <= w->ub[m]);
    if (w->vtype && w->vtype[r] != w->vtype[m]) {
      // The counts of binaries and integers gate later passes: keep them in step.
      if (w->vtype[r] == 'C') ++w->num_integer;
      if (w->vtype[r] != 'B') ++w->num_binary;
      w->vtype[r] = 'B';
    }
    int elim = 0, fill = 0;
    return preputil_substitute_column_affine(w, env, nullptr, r, m, nullptr, &elim, &fill, 1.0, 0.0);
  }

  // Kahn's order of the columns with arcs; false when an arc goes against it (a cycle is
  // left).
  bool topological_order(EnvVector<int>* queue) {
    auto level = vec<int>(static_cast<std::size_t>(n), 0);
    auto remaining = g.in_deg;
    double work = 0;
    for (int j = 0; j < n; ++j) {
      work += 2;
      if (g.in_deg[static_cast<std::size_t>(j)] == 0 && g.out_deg[static_cast<std::size_t>(j)] > 0)
        queue->push_back(j);
    }
    for (std::size_t q = 0; q < queue->size(); ++q) {
      const int a = (*queue)[q];
      const auto ai = static_cast<std::size_t>(a);
      for (int e = 0; e < g.out_deg[ai]; ++e) {
        work += 5;
        const auto bi = static_cast<std::size_t>(succ(a)[e]);
        level[bi] = std::max(level[bi], level[ai] + 1);
        if (--remaining[bi] == 0) queue->push_back(static_cast<int>(bi));
      }
    }
    bool ordered = true;
    for (int a = 0; a < n && ordered; ++a)
      for (int e = 0; e < g.out_deg[static_cast<std::size_t>(a)]; ++e) {
        work += 4;
        if (level[static_cast<std::size_t>(succ(a)[e])] <= level[static_cast<std::size_t>(a)]) {
          ordered = false;
          break;
        }
      }
    prepwork_add_work(w, work);
    return ordered;
  }

  // Backward walk of the order deleting implied arcs, within the work allowance.
  void delete_implied_arcs(const EnvVector<int>& queue) {
    const double* counter = w->work_counter ? &w->work_counter->work : nullptr;
    const double start = counter ? *counter : 0.0;
    auto d = vec<int>(static_cast<std::size_t>(n), kUnset);
    auto visited = vec<char>(static_cast<std::size_t>(n), 0);
    auto done = vec<char>(static_cast<std::size_t>(n), 0);
    auto seen = vec<int>(0, 0);
    auto stack = vec<int>(0, 0);
    int deleted = 0;
    for (std::size_t q = queue.size(); q-- > 0;) {
      int s = queue[q];
      if (done[static_cast<std::size_t>(s)]) continue;
      if (counter && *counter > start + kWorkPerEntry * static_cast<double>(w->nnz) + kWorkFixed +
                                     kWorkPerDeleted * deleted)
        return;
      double work = 0;
      d[static_cast<std::size_t>(s)] = n;
      visited[static_cast<std::size_t>(s)] = 1;
      seen.push_back(s);
      for (;;) {
        const auto si = static_cast<std::size_t>(s);
        stack.push_back(s);
        while (!stack.empty()) {
          const int v = stack.back();
          stack.pop_back();
          const auto vi = static_cast<std::size_t>(v);
          for (int e = 0; e < g.out_deg[vi]; ++e) {
            work += 4;
            const auto ui = static_cast<std::size_t>(succ(v)[e]);
            if (!visited[ui]) {
              visited[ui] = 1;
              seen.push_back(static_cast<int>(ui));
              stack.push_back(static_cast<int>(ui));
            }
            d[ui] = std::max(d[ui], d[vi] + 1);
          }
        }
        for (int e = 0; e < g.out_deg[si]; ++e) {
          work += 3;
          const int u = succ(s)[e];
          const int r = succ_row(s)[e];
          if (d[static_cast<std::size_t>(u)] > d[si] + 1 && w->row_len[r] >= 0) {
            prepdom_remove_row(w, r);
            ++deleted;
          }
        }
        done[si] = 1;
        int p = -1;
        for (int e = 0; e < g.in_deg[si]; ++e) {
          work += 3;
          if (!done[static_cast<std::size_t>(pred(s)[e])]) {
            p = pred(s)[e];
            break;
          }
        }
        if (p < 0) break;
        d[static_cast<std::size_t>(p)] = d[si] - 1;
        if (!visited[static_cast<std::size_t>(p)]) {
          visited[static_cast<std::size_t>(p)] = 1;
          seen.push_back(p);
        }
        s = p;
      }
      for (int v : seen) {
        work += 2;
        d[static_cast<std::size_t>(v)] = kUnset;
        visited[static_cast<std::size_t>(v)] = 0;
      }
      seen.clear();
      prepwork_add_work(w, work);
    }
  }

  int run() {
    if (int rc = preptransred_build_graph(env, w, &g, w->work_counter); rc != 0) return rc;
    if (g.arcs == 0) return 0;
    int merged = 0;
    if (int rc = merge_cycles(&merged); rc != 0) return rc;
    if (merged > 0) {
      if (int rc = preptransred_build_graph(env, w, &g, w->work_counter); rc != 0) return rc;
      if (g.arcs == 0) return 0;
    }
    auto queue = vec<int>(0, 0);
    queue.reserve(static_cast<std::size_t>(n));
    if (!topological_order(&queue)) return 0;
    delete_implied_arcs(queue);
    return 0;
  }
};

}  // namespace

int preptransred_build_graph(SolverEnv* env, PresolveWork* w, PrecedenceGraph* g, WorkTimer* timer) {
  (void)env;
  try {
    const int n = w->num_cols, m = w->num_rows;
    const auto nn = static_cast<std::size_t>(n);
    g->in_deg.assign(nn, 0);
    g->out_deg.assign(nn, 0);
    g->pred_start.assign(nn + 1, 0);
    g->succ_start.assign(nn + 1, 0);
    g->arcs = 0;
    double work = 0;
    for (int i = 0; i < m; ++i) {
      work += 5;
      if (w->row_len[i] == 2) work += 9.0 * 2;
      int a, b;
      if (!precedence_arc(w, i, &a, &b)) continue;
      ++g->out_deg[static_cast<std::size_t>(a)];
      ++g->in_deg[static_cast<std::size_t>(b)];
      ++g->arcs;
    }
    // Predecessor lists first, then successor lists, in one array.
    std::int64_t at = 0;
    for (std::size_t j = 0; j < nn; ++j) g->pred_start[j] = at, at += g->in_deg[j];
    for (std::size_t j = 0; j < nn; ++j) g->succ_start[j] = at, at += g->out_deg[j];
    work += 12.0 * nn;
    g->nbr.assign(static_cast<std::size_t>(at), 0);
    g->row.assign(static_cast<std::size_t>(at), 0);
    auto fill_pred = g->pred_start;
    auto fill_succ = g->succ_start;
    for (int i = 0; i < m; ++i) {
      work += 1;
      int a, b;
      if (!precedence_arc(w, i, &a, &b)) continue;
      work += 12;
      const auto p = static_cast<std::size_t>(fill_pred[static_cast<std::size_t>(b)]++);
      g->nbr[p] = a, g->row[p] = i;
      const auto s = static_cast<std::size_t>(fill_succ[static_cast<std::size_t>(a)]++);
      g->nbr[s] = b, g->row[s] = i;
    }
    charge(w, timer, work);
    return 0;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int preptransred_reduce(PresolveWork* w, SolverEnv* env) {
  try {
    Reducer r(w, env);
    return r.run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
