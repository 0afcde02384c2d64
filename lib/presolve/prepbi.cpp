// Blocks on one articulation column, solved for both of its values.
//
// The column graph links the columns of every row of two or more entries in a cycle, so
// a row never falls apart between blocks. An iterative depth-first search numbers the
// columns and keeps low values (the smallest number one back link reaches from a
// subtree). Returning from child c to parent p, where p is not its tree's root,
// low(c) >= disc(p) and p is an integral column with ub = lb + 1, the columns
// discovered from c on are a block hanging on p. After each tree its blocks are handled
// in the order found (inner blocks first; columns they settled drop out of the outer).
#include "presolve/prepbi.h"

#include <algorithm>
#include <cmath>

#include "model/lifecycle.h"
#include "presolve/prepcomp.h"
#include "presolve/prepred.h"
#include "presolve/preputil_ops.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Values closer than this are one value.
constexpr double kSameValue = 1e-10;
// Status of a side not solved yet.
constexpr int kNotSolved = 1;

// A block: the discovery numbers of its columns.
struct Block {
  int begin, end;
};

// Column adjacency, duplicates merged: adj[start[j] .. end[j]).
struct Graph {
  EnvBuffer<int> start, end, adj;
};

bool build_graph(SolverEnv* env, const PresolveWork* w, Graph* g) {
  const int n = w->num_cols, m = w->num_rows;
  const std::size_t ncap = static_cast<std::size_t>(n) + 1;
  if (!g->start.alloc_zeroed(env, ncap) || !g->end.alloc_zeroed(env, ncap)) return false;
  int* start = g->start.data();
  // Each row of k >= 2 live entries links consecutive columns and the last with the first.
  auto links = [&](auto&& put) {
    for (int i = 0; i < m; ++i) {
      if (w->row_len[i] < 2) continue;
      int first = -1, prev = -1;
      for (const MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        if (prev >= 0) put(prev, e->col);
        if (first < 0) first = e->col;
        prev = e->col;
      }
      if (prev != first) put(prev, first);
    }
  };
  links([&](int a, int b) {
    ++start[a + 1];
    ++start[b + 1];
  });
  for (int j = 0; j < n; ++j) start[j + 1] += start[j];
  if (!g->adj.alloc_zeroed(env, static_cast<std::size_t>(std::max(start[n], 1)))) return false;
  int* end = g->end.data();
  std::copy(start, start + n, end);
  links([&](int a, int b) {
    g->adj[static_cast<std::size_t>(end[a]++)] = b;
    g->adj[static_cast<std::size_t>(end[b]++)] = a;
  });
  for (int j = 0; j < n; ++j) {
    int* first = g->adj.data() + start[j];
    std::sort(first, g->adj.data() + end[j]);
    end[j] = static_cast<int>(std::unique(first, g->adj.data() + end[j]) - g->adj.data());
  }
  return true;
}

struct BlockPass {
  PresolveWork* w = nullptr;
  SolverEnv* env = nullptr;
  WorkMeter* meter = nullptr;
  double inf = 0.0;
  EnvBuffer<int> local;     // working column -> sub-model column, -1 outside
  EnvBuffer<char> row_mark;
  EnvBuffer<int> rows, cols;
  EnvBuffer<double> hinge_coef, x0, x1;

  bool alloc() {
    const std::size_t n = static_cast<std::size_t>(std::max(w->num_cols, 1));
    const std::size_t m = static_cast<std::size_t>(std::max(w->num_rows, 1));
    if (!local.alloc_zeroed(env, n) || !row_mark.alloc_zeroed(env, m) || !rows.alloc_zeroed(env, m) ||
        !cols.alloc_zeroed(env, n) || !hinge_coef.alloc_zeroed(env, m) || !x0.alloc_zeroed(env, n) ||
        !x1.alloc_zeroed(env, n))
      return false;
    std::fill(local.data(), local.data() + w->num_cols, -1);
    return true;
  }

  // The block's live columns, its rows and the one column outside it they reach (-1
  // when none or several, or when that column is not a two-valued integer). *skip for
  // a block the pass leaves alone. Marks are cleared by release().
  void collect(const int* members, int count, int* ns, int* nr, int* hinge, bool* skip) {
    *ns = *nr = 0;
    *hinge = -1;
    *skip = false;
    for (int t = 0; t < count; ++t) {
      const int j = members[t];
      if (w->col_len[j] < 0) continue;
      if (w->col_flags[j] & ~kColProtected) *skip = true;
      local[static_cast<std::size_t>(j)] = *ns;
      cols[static_cast<std::size_t>((*ns)++)] = j;
    }
    if (*skip || *ns == 0 || *ns > w->num_cols / 4) {
      *skip = true;
      return;
    }
    for (int t = 0; t < *ns && !*skip; ++t) {
      for (const MatrixNode* e = w->col_head[cols[static_cast<std::size_t>(t)]]; e; e = e->next_in_col) {
        if (e->col < 0 || row_mark[static_cast<std::size_t>(e->row)]) continue;
        row_mark[static_cast<std::size_t>(e->row)] = 1;
        rows[static_cast<std::size_t>((*nr)++)] = e->row;
        for (const MatrixNode* f = w->row_head[e->row]; f; f = f->next_in_row) {
          if (f->col < 0 || local[static_cast<std::size_t>(f->col)] >= 0) continue;
          if (*hinge >= 0 && f->col != *hinge) *skip = true;
          *hinge = f->col;
        }
      }
    }
    if (*hinge < 0) *skip = true;
    if (*skip) return;
    // The affine form takes its two values at lb and lb + 1 of an integral column.
    const int a = *hinge;
    if (w->vtype[a] == 'C' || w->ub[a] != w->lb[a] + 1.0) *skip = true;
  }
  void release(int ns, int nr) {
    for (int t = 0; t < ns; ++t) local[static_cast<std::size_t>(cols[static_cast<std::size_t>(t)])] = -1;
    for (int t = 0; t < nr; ++t) row_mark[static_cast<std::size_t>(rows[static_cast<std::size_t>(t)])] = 0;
  }

  // Builds and solves the block's sub-model for both values of a; st0, st1 the statuses.
  int solve_pair(int ns, int nr, int a, int* st0, int* st1) {
    *st0 = *st1 = kNotSolved;
    SolverModel* sub = nullptr;
    if (int rc = prepcomp_new_submodel(env, w, cols.data(), ns, &sub); rc != 0) return rc;
    struct Owner {
      SolverModel* m;
      ~Owner() { model_free(&m); }
    } owner{sub};
    EnvBuffer<int> ind;
    EnvBuffer<double> val;
    int width = 1;
    std::int64_t nnz = 0;
    for (int t = 0; t < nr; ++t) {
      width = std::max(width, w->row_len[rows[static_cast<std::size_t>(t)]]);
      nnz += w->row_len[rows[static_cast<std::size_t>(t)]];
    }
    if (!ind.alloc_zeroed(env, static_cast<std::size_t>(width)) || !val.alloc_zeroed(env, static_cast<std::size_t>(width)))
      return QRX_ERROR_OUT_OF_MEMORY;
    for (int t = 0; t < nr; ++t) {
      const int i = rows[static_cast<std::size_t>(t)];
      int len = 0;
      double coef = 0.0;
      for (const MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        if (e->col == a) {
          coef += e->value;
          continue;
        }
        ind[static_cast<std::size_t>(len)] = local[static_cast<std::size_t>(e->col)];
        val[static_cast<std::size_t>(len++)] = e->value;
      }
      hinge_coef[static_cast<std::size_t>(t)] = coef;
      if (int rc = QRXaddconstr(sub, len, ind.data(), val.data(), w->sense[i], w->rhs[i], nullptr); rc != 0) return rc;
    }
    if (int rc = QRXupdatemodel(sub); rc != 0) return rc;
    prepcomp_setup_env(env, w, sub, meter, nnz, true);
    for (int side = 0; side < 2; ++side) {
      const double v = side == 0 ? w->lb[a] : w->ub[a];
      for (int t = 0; t < nr; ++t) {
        const double coef = hinge_coef[static_cast<std::size_t>(t)];
        if (coef == 0.0) continue;
        if (int rc = QRXsetdblattrelement(sub, "RHS", t, w->rhs[rows[static_cast<std::size_t>(t)]] - coef * v); rc != 0)
          return rc;
      }
      int* st = side == 0 ? st0 : st1;
      if (int rc = prepcomp_solve(env, w, sub, true, (side == 0 ? x0 : x1).data(), st); rc != 0) return rc;
      if (*st != 2) break;
    }
    return 0;
  }

  // Acts on the two sides' outcome.
  int settle(int ns, int a, int st0, int st1) {
    if (st0 == 3) return prepred_fix_column(env, w, a, 1, w->ub[a], inf);
    if (st1 == 3) return prepred_fix_column(env, w, a, 1, w->lb[a], inf);
    if (st0 != 2 || st1 != 2) return 0;
    const double M = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
    const auto min_scale = [&](int j) { return w->col_min_scale ? w->col_min_scale[j] : 1.0; };
    const auto max_scale = [&](int j) { return w->col_max_scale ? w->col_max_scale[j] : 1.0; };
    if (min_scale(a) < 1.0 / M || max_scale(a) > M) return 0;
    for (int t = 0; t < ns; ++t) {
      const int j = cols[static_cast<std::size_t>(t)];
      const double d = std::fabs(x1[static_cast<std::size_t>(t)] - x0[static_cast<std::size_t>(t)]);
      if (w->col_len[j] > 0 && d >= kSameValue && (d * min_scale(j) < 1.0 / M || d * max_scale(j) > M)) return 0;
    }
    const double lb = w->lb[a];
    for (int t = 0; t < ns; ++t) {
      const int j = cols[static_cast<std::size_t>(t)];
      if (w->col_len[j] <= 0) continue;
      const double v0 = x0[static_cast<std::size_t>(t)], v1 = x1[static_cast<std::size_t>(t)];
      if (std::fabs(v0 - v1) < kSameValue) {
        const double v = (v0 < 0.0) != (v1 < 0.0) && v0 != 0.0 && v1 != 0.0 ? 0.0 : 0.5 * (v0 + v1);
        if (int rc = prepred_fix_column(env, w, j, 1, v, inf); rc != 0) return rc;
      } else if (w->col_flags[j] == 0) {
        int elim = 0, fill = 0;
        const double slope = v1 - v0;
        if (int rc = preputil_substitute_column_affine(w, env, nullptr, a, j, nullptr, &elim, &fill, slope, v0 - lb * slope);
            rc != 0)
          return rc;
      }
    }
    return 0;
  }

  int handle(const int* members, int count) {
    int ns = 0, nr = 0, a = -1;
    bool skip = false;
    collect(members, count, &ns, &nr, &a, &skip);
    int rc = 0, st0 = kNotSolved, st1 = kNotSolved;
    if (!skip) rc = solve_pair(ns, nr, a, &st0, &st1);
      release(ns, nr);
    if (rc != 0 || skip) return rc;
    return settle(ns, a, st0, st1);
  }
};

bool model_has_blockers(const PresolveWork* w) {
  if (w->num_genconstrs > 0 || w->num_pwl_cols > 0) return true;
  if (w->sos_type)
    for (int s = 0; s < w->num_sos; ++s)
      if (w->sos_type[s] >= 1) return true;
  if (w->has_quad_rows)
    for (int q = 0; q < w->num_quad_rows; ++q)
      if (w->qrow_sense[q]) return true;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] < 0) continue;
    if ((w->q_diag && w->q_diag[j] != 0.0) || (w->q_len && w->q_len[j] > 0)) return true;
  }
  return false;
}

}  // namespace

int prepbi_biconnected_blocks(PresolveWork* w, SolverEnv* env, WorkMeter* meter) {
  if (model_has_blockers(w)) return 0;
  const int n = w->num_cols;
  if (n == 0) return 0;
  Graph g;
  BlockPass pass;
  pass.w = w;
  pass.env = env;
  pass.meter = meter;
  pass.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  EnvBuffer<int> disc, low, parent, next, order, stack;
  EnvBuffer<Block> blocks;
  const std::size_t ncap = static_cast<std::size_t>(n);
  if (!build_graph(env, w, &g) || !pass.alloc() || !disc.alloc_zeroed(env, ncap) || !low.alloc_zeroed(env, ncap) ||
      !parent.alloc_zeroed(env, ncap) || !next.alloc_zeroed(env, ncap) || !order.alloc_zeroed(env, ncap) ||
      !stack.alloc_zeroed(env, ncap) || !blocks.alloc_zeroed(env, ncap))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(disc.data(), disc.data() + n, -1);
  prepwork_add_work(w, static_cast<double>(g.start[static_cast<std::size_t>(n)]));
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  int counter = 0;
  for (int root = 0; root < n; ++root) {
    if (w->col_len[root] < 0 || disc[static_cast<std::size_t>(root)] >= 0) continue;
    int nblocks = 0, top = 0;
    const auto discover = [&](int v, int p) {
      const std::size_t k = static_cast<std::size_t>(v);
      disc[k] = low[k] = counter;
      order[static_cast<std::size_t>(counter++)] = v;
      parent[k] = p;
      next[k] = g.start[k];
      stack[static_cast<std::size_t>(top++)] = v;
    };
    discover(root, -1);
    while (top > 0) {
      const int v = stack[static_cast<std::size_t>(top - 1)];
      const std::size_t kv = static_cast<std::size_t>(v);
      if (next[kv] < g.end[kv]) {
        const int u = g.adj[static_cast<std::size_t>(next[kv]++)];
        if (disc[static_cast<std::size_t>(u)] < 0)
          discover(u, v);
        else if (u != parent[kv])
          low[kv] = std::min(low[kv], disc[static_cast<std::size_t>(u)]);
        continue;
      }
      --top;
      const int p = parent[kv];
      if (p < 0) continue;
      const std::size_t kp = static_cast<std::size_t>(p);
      low[kp] = std::min(low[kp], low[kv]);
      if (parent[kp] >= 0 && low[kv] >= disc[kp] && w->vtype[p] != 'C' && w->ub[p] == w->lb[p] + 1.0)
        blocks[static_cast<std::size_t>(nblocks++)] = {disc[kv], counter};
    }
    for (int b = 0; b < nblocks; ++b) {
      const Block& bl = blocks[static_cast<std::size_t>(b)];
      if (int rc = pass.handle(order.data() + bl.begin, bl.end - bl.begin); rc != 0) return rc;
      if (meter && meter_limit_reached(meter, base)) return 0;
    }
  }
  return 0;
}
