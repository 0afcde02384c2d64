// The fixed-charge network heuristic (see fixedcharge.h).
//
// Recognition: integer columns sit only in two-entry inequality rows with right-hand
// side 0 and one coefficient sign; the rows whose columns are all continuous, and the
// rows with an integer column whose excess is positive, are the flow rows, each an
// equation; the continuous columns are the arcs, each with lower bound 0. Rows are
// oriented breadth-first so that an arc carries opposite signs at its two ends; an arc
// with one plus and one minus end is a network arc.
//
// Search: the arcs strictly inside their bounds form the start basis (all made
// nonbasic when they hold a cycle), completed to a spanning tree by the arcs nearest a
// bound; each nonbasic arc then enters in turn, its cycle in the tree closed by walking
// both ends up to their meeting node, and the move is made when flow cost plus fixed
// charges fall by more than 1e-5. In an oriented row an arc's unit of flow counts +1 at
// its plus node and -1 at its minus node, so moving flow from a node to its neighbour
// lowers a tree arc whose plus end is the node and raises it otherwise.
#include "heuristics/fixedcharge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Recognises a fixed-charge flow network in a mixed-integer model and improves a given point by
// pivoting arcs through a spanning tree. The build step copies the structure into a network
// object; a caller then writes a start point into its solution vector, runs the search and reads
// the improved point back from the same vector. During the search the arc flows are the working
// state, and the full solution is rebuilt from them after a move. The node heuristic starts from
// the relaxation and submits what it finds, the improvement entry starts from a caller's point,
// and detection only records whether the structure exists.
constexpr int kRowFixedCharge = param_row("QUOR_PAR_FIXEDCHARGE");
constexpr std::int64_t kMaxNonzeros = 2000000000;
constexpr double kExcessTol = 1e-6;
constexpr double kUnitTol = 1e-10;
constexpr double kFlowTol = 1e-8;
constexpr double kStepTol = 1e-10;
constexpr double kGainTol = 1e-5;
constexpr double kVioTol = 1e-6;
constexpr double kVubCap = 1e9;
// Arc states.
constexpr int kBasic = 0, kAtLower = -1, kAtCapacity = -2;
// Moves allowed per node.
constexpr int kMovesPerNode = 10;

// These vectors draw on the environment's allocator, so each one is constructed with it
// explicitly; a failed allocation surfaces as std::bad_alloc, which the outer functions turn into
// 10001.
template <class T>
using Vec = EnvVector<T>;

}  // namespace

// Holds the recognised network, the current flows and the search tree. Nodes are flow rows, arcs
// are continuous columns, and both are renumbered from 0, so arc_column is needed to get back to
// the model.
struct FixedChargeNetwork {
  explicit FixedChargeNetwork(SolverEnv* e)
      : env(e), arc_capacity(A<double>()), arc_minus_node(A<int>()), arc_plus_node(A<int>()), node_sign(A<int>()),
        node_start(A<int>()), node_arc(A<int>()), node_coef(A<double>()), arc_start(A<int>()), arc_node(A<int>()),
        arc_coef(A<double>()), arc_binary(A<int>()), arc_state(A<int>()), node_rhs(A<double>()),
        arc_column(A<int>()), column_arc(A<int>()), column_binary(A<int>()), tree_parent(A<int>()),
        tree_arc(A<int>()), tree_depth(A<int>()), arc_flow(A<double>()), solution(A<double>()) {}
  template <class T>
  EnvAllocator<T> A() const {
    return EnvAllocator<T>(env);
  }
  // Must stay declared ahead of the vectors: the constructor builds their allocators from it, and
  // members are initialised in declaration order.
  SolverEnv* env;
  int node_count = 0;
  int arc_count = 0;
  // Upper bound of the arc's column. As build accepts only lower bounds of 0, an arc's room is
  // flow downwards and capacity minus flow upwards.
  Vec<double> arc_capacity;
  // Either both ends are set or both are -1; an arc without ends never enters the tree or a cycle,
  // so the search leaves its flow at the start value.
  Vec<int> arc_minus_node, arc_plus_node;
  Vec<int> node_sign;             // +1 / -1 oriented, 0 never, -2 conflicting
  Vec<int> node_start, node_arc;  // flow rows restricted to arcs
  // Raw row coefficients, not multiplied by node_sign.
  Vec<double> node_coef;
  Vec<int> arc_start, arc_node;   // the same, arc-wise
  Vec<double> arc_coef;
  // Column index of the integer column that pays the arc's fixed charge, or -1 when the arc has
  // none.
  Vec<int> arc_binary;
  Vec<int> arc_state;
  Vec<double> node_rhs;
  Vec<int> arc_column;
  Vec<int> column_arc;
  // Borrowed from the model, as lower and upper are borrowed from the model or the tree; the
  // network must not be used after those arrays go away.
  const double* objective = nullptr;
  Vec<int> column_binary;
  const double* lower = nullptr;
  const double* upper = nullptr;
  Vec<int> tree_parent;           // parent node, -1 at the root and unreached nodes
  Vec<int> tree_arc;              // the tree arc to the parent
  Vec<int> tree_depth;            // -1 while unreached
  // Authoritative during the search; solution is derived from it by evaluate.
  Vec<double> arc_flow;
  // Carries the start point into the search and the rebuilt point out of it, one entry per model
  // column.
  Vec<double> solution;
};

namespace {

int sign_of(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
// Accepts +1 and -1 alike, within 1e-10; other coefficients cannot orient a row or form an arc
// end.
bool unit(double c) { return std::fabs(std::fabs(c) - 1) <= kUnitTol; }

// Throws std::bad_alloc.
int build(MipState* s, int* found, FixedChargeNetwork** out) {
  *found = 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  // These cheap rejections come before anything is allocated. Not finding the structure is no
  // error: the function returns 0 with *found still 0.
  if (d->NumSOS > 0 || misc_model_is_qp(model) || d->NumNZs > kMaxNonzeros || m == 0) return 0;
  const char* types = s->col_types;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  // Both arrays are replaced when either is missing, so that lower and upper bounds come from the
  // same source.
  if (!lb || !ub) {
    lb = d->Lb;
    ub = d->Ub;
  }
  // Counts continuous and integer entries together, because a linking row must hold at most two
  // entries in total.
  Vec<int> row_len(static_cast<std::size_t>(m), 0, EnvAllocator<int>(env));
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) ++row_len[d->RowIndex[q]];
  // Integer columns: two-entry inequality rows with right-hand side 0, one sign.
  for (int j = 0; j < n; ++j) {
    if (types[j] == 'C') continue;
    // The sign is tracked per column, so two integer columns may differ in sign, but one column
    // may not mix signs across its rows.
    int sg = 0;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      if (d->Sense[i] == '=' || d->Rhs[i] != 0 || row_len[i] > 2) return 0;
      const int t = sign_of(d->ColValue[q]);
      if (sg == 0) sg = t;
      else if (t != sg) return 0;
    }
  }
  // Flow rows.
  Vec<char> has_int(static_cast<std::size_t>(m), 0, EnvAllocator<char>(env));
  // Largest activity the continuous columns can reach, plus the smallest the integer columns can,
  // minus the right-hand side. For x - 5y <= 0 with x in [0,5] and y in [0,1] it is 5 - 5 = 0, so
  // the row is a pure link; with x up to 8 it is 3.
  Vec<double> excess(static_cast<std::size_t>(m), 0.0, EnvAllocator<double>(env));
  for (int i = 0; i < m; ++i) excess[i] = -d->Rhs[i];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      const double a = d->ColValue[q];
      if (types[j] == 'C') {
        excess[i] += a * (a > 0 ? ub[j] : lb[j]);
      } else {
        has_int[i] = 1;
        excess[i] += a * (a > 0 ? lb[j] : ub[j]);
      }
    }
  // Raw environment memory with the object constructed in place, so it has to be released through
  // fixedcharge_free. The pointer is handed out right after construction, which lets the caller
  // free a partly built network after an early return or an exception.
  auto net = static_cast<FixedChargeNetwork*>(malloc_alloc(env, sizeof(FixedChargeNetwork)));
  if (!net) return 10001;
  new (net) FixedChargeNetwork(env);
  *out = net;
  Vec<int> row_node(static_cast<std::size_t>(m), -1, EnvAllocator<int>(env));
  int N = 0;
  for (int i = 0; i < m; ++i) {
    const bool marked = !has_int[i] || excess[i] > kExcessTol;
    if (!marked) continue;
    // Rows with an integer column were already required to be inequalities, so one with positive
    // excess ends recognition here: its link can still cut off flow when the integer column is at
    // its most permissive bound.
    if (d->Sense[i] != '=') return 0;
    row_node[i] = N++;
  }
  if (N == 0) return 0;
  // Arcs.
  net->column_arc.assign(static_cast<std::size_t>(n), -1);
  int A = 0;
  for (int j = 0; j < n; ++j) {
    if (types[j] != 'C') continue;
    // Flows are measured from 0, and the step length and the at-lower state both rely on that.
    if (lb[j] != 0) return 0;
    net->column_arc[j] = A++;
    net->arc_column.push_back(j);
    net->arc_capacity.push_back(ub[j]);
  }
  net->node_count = N;
  net->arc_count = A;
  net->objective = d->Obj;
  net->lower = lb;
  net->upper = ub;
  net->node_rhs.assign(static_cast<std::size_t>(N), 0.0);
  for (int i = 0; i < m; ++i)
    if (row_node[i] >= 0) net->node_rhs[row_node[i]] = d->Rhs[i];
  // Arc-wise form first (column order), then the node-wise transpose.
  net->arc_start.assign(static_cast<std::size_t>(A) + 1, 0);
  for (int a = 0; a < A; ++a) {
    const int j = net->arc_column[a];
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int v = row_node[d->RowIndex[q]];
      // Linking rows have no node number and drop out, so the arc lists hold flow rows only.
      if (v < 0) continue;
      net->arc_node.push_back(v);
      net->arc_coef.push_back(d->ColValue[q]);
    }
    net->arc_start[a + 1] = static_cast<int>(net->arc_node.size());
  }
  // Counting-sort transpose: counts go one slot to the right, and the running sum turns them into
  // offsets. Nodes with 2 and 3 entries give 0, 2, 5.
  net->node_start.assign(static_cast<std::size_t>(N) + 1, 0);
  for (int v : net->arc_node) ++net->node_start[v + 1];
  for (int v = 0; v < N; ++v) net->node_start[v + 1] += net->node_start[v];
  net->node_arc.assign(net->arc_node.size(), 0);
  net->node_coef.assign(net->arc_node.size(), 0.0);
  {
    // Write positions are a copy, because node_start itself must keep the offsets. Walking the
    // arcs in order leaves each node's arcs in ascending order.
    Vec<int> fill(net->node_start.begin(), net->node_start.end() - 1, EnvAllocator<int>(env));
    for (int a = 0; a < A; ++a)
      for (int p = net->arc_start[a]; p < net->arc_start[a + 1]; ++p) {
        const int k = fill[net->arc_node[p]]++;
        net->node_arc[k] = a;
        net->node_coef[k] = net->arc_coef[p];
      }
  }
  // Linked binaries: the implied-bound map, else the linking row itself.
  net->column_binary.assign(static_cast<std::size_t>(n), -1);
  // Runs first, so the row scan below fills only columns that are still -1.
  boundset_map_vub_binaries(s, net->column_binary.data(), n);
  for (int j = 0; j < n; ++j) {
    if (types[j] == 'C' || lb[j] != 0 || ub[j] != 1) continue;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      // Looks for the shape x - u*y <= 0: a negative coefficient on the binary and, below, a
      // positive one on the continuous column in the same two-entry row.
      if (row_len[i] != 2 || d->ColValue[q] >= 0) continue;
      for (int k = 0; k < n; ++k) {
        // The first binary found for a column is kept. Columns with an upper bound above 1e9 get
        // no link from this scan.
        if (k == j || types[k] != 'C' || net->column_binary[k] >= 0 || lb[k] != 0 || ub[k] > kVubCap) continue;
        for (std::int64_t r = d->ColStart[k]; r < d->ColStart[k] + d->ColLen[k]; ++r)
          if (d->RowIndex[r] == i && d->ColValue[r] > 0) net->column_binary[k] = j;
      }
    }
  }
  net->arc_binary.assign(static_cast<std::size_t>(A), -1);
  for (int a = 0; a < A; ++a) net->arc_binary[a] = net->column_binary[net->arc_column[a]];
  // Orientation.
  net->node_sign.assign(static_cast<std::size_t>(N), 0);
  // Set once a node's sign has passed the check against its neighbours; only such nodes are used
  // to test others.
  Vec<char> processed(static_cast<std::size_t>(N), 0, EnvAllocator<char>(env));
  Vec<int> queue{EnvAllocator<int>(env)};
  queue.reserve(static_cast<std::size_t>(N));
  auto& sg = net->node_sign;
  for (int v0 = 0; v0 < N; ++v0) {
    if (sg[v0] != 0) continue;
    int units = 0;
    for (int p = net->node_start[v0]; p < net->node_start[v0 + 1]; ++p) units += unit(net->node_coef[p]);
    // A row needs two unit entries to start a component. A row with fewer can still receive its
    // sign from a neighbour.
    if (units < 2) continue;
    sg[v0] = 1;
    queue.clear();
    queue.push_back(v0);
    for (std::size_t h = 0; h < queue.size(); ++h) {
      const int u = queue[h];
      // Two nodes sharing an arc must see it with opposite signed coefficients. Neighbours that
      // are queued but not yet processed are not tested now; they test themselves against this
      // node when their turn comes.
      bool conflict = false;
      for (int p = net->node_start[u]; p < net->node_start[u + 1] && !conflict; ++p) {
        if (!unit(net->node_coef[p])) continue;
        const int a = net->node_arc[p];
        for (int r = net->arc_start[a]; r < net->arc_start[a + 1]; ++r) {
          const int w = net->arc_node[r];
          if (w == u || !processed[w] || !unit(net->arc_coef[r])) continue;
          if (sign_of(net->node_coef[p] * sg[u]) * sg[w] * sign_of(net->arc_coef[r]) > 0) conflict = true;
        }
      }
      if (conflict) {
        // A conflicting node is not marked processed and does not spread its sign, so the rest of
        // the component carries on without it.
        sg[u] = -2;
        continue;
      }
      processed[u] = 1;
      for (int p = net->node_start[u]; p < net->node_start[u + 1]; ++p) {
        if (!unit(net->node_coef[p])) continue;
        const int a = net->node_arc[p];
        for (int r = net->arc_start[a]; r < net->arc_start[a + 1]; ++r) {
          const int w = net->arc_node[r];
          if (w == u || sg[w] != 0 || !unit(net->arc_coef[r])) continue;
          // Picks the sign that makes the shared arc opposite at w. With u at +1 and coefficient
          // 1, a coefficient of 1 at w gives -1, and a coefficient of -1 gives +1.
          sg[w] = -sign_of(net->node_coef[p] * sg[u]) * sign_of(net->arc_coef[r]);
          queue.push_back(w);
        }
      }
    }
  }
  // Ends.
  net->arc_plus_node.assign(static_cast<std::size_t>(A), -1);
  net->arc_minus_node.assign(static_cast<std::size_t>(A), -1);
  bool any = false;
  for (int a = 0; a < A; ++a) {
    int plus = -1, minus = -1;
    bool bad = false;
    for (int r = net->arc_start[a]; r < net->arc_start[a + 1]; ++r) {
      const int w = net->arc_node[r];
      if ((sg[w] != 1 && sg[w] != -1) || !unit(net->arc_coef[r])) continue;
      // The reference selects which end to fill; finding it already taken means two ends of the
      // same kind, and the arc is not a network arc.
      int& end = net->arc_coef[r] * sg[w] > 0 ? plus : minus;
      if (end >= 0) bad = true;
      end = w;
    }
    if (bad || plus < 0 || minus < 0) continue;
    net->arc_plus_node[a] = plus;
    net->arc_minus_node[a] = minus;
    any = true;
  }
  // Sizes the search arrays once; fixedcharge_network_search sets states and flows from the start
  // point before it reads them.
  net->arc_state.assign(static_cast<std::size_t>(A), kAtLower);
  net->arc_flow.assign(static_cast<std::size_t>(A), 0.0);
  net->tree_parent.assign(static_cast<std::size_t>(N), -1);
  net->tree_arc.assign(static_cast<std::size_t>(N), -1);
  net->tree_depth.assign(static_cast<std::size_t>(N), -1);
  net->solution.assign(static_cast<std::size_t>(n), 0.0);
  *found = any ? 1 : 0;
  return 0;
}

bool has_ends(const FixedChargeNetwork* net, int a) {
  return net->arc_plus_node[a] >= 0 && net->arc_minus_node[a] >= 0;
}

// The full vector from the flows; its violation and objective.
int evaluate(SolverModel* model, FixedChargeNetwork* net, double* vio, double* obj) {
  const int n = model->Data->NumVars;
  double* x = net->solution.data();
  // Starts from zero, so integer columns not linked to a flowing arc end at 0 unless they are
  // fixed elsewhere.
  std::fill(x, x + n, 0.0);
  for (int a = 0; a < net->arc_count; ++a) x[net->arc_column[a]] = net->arc_flow[a];
  // Needs the flows already written. A link opens at the column's upper bound rather than at 1, so
  // a binary fixed at 0 stays 0 and the violation check decides whether the point survives.
  for (int j = 0; j < n; ++j)
    if (net->column_binary[j] >= 0 && x[j] > kFlowTol) x[net->column_binary[j]] = net->upper[net->column_binary[j]];
  // Comes last so that fixed columns win: a binary fixed at 1 stays 1 even when its arc carries no
  // flow.
  for (int j = 0; j < n; ++j)
    if (net->lower[j] == net->upper[j]) x[j] = net->lower[j];
  double row = 0, integrality = 0;
  if (int rc = quality_violations(model, x, 0, &row, &integrality); rc != 0) return rc;
  *vio = std::max(row, integrality);
  *obj = quality_objective_value(model, x);
  return 0;
}

// Breadth-first tree from node 0 over the basic arcs with both ends; false when some
// node stays unreached.
bool build_tree(FixedChargeNetwork* net) {
  const int N = net->node_count;
  // The whole tree is rebuilt from scratch, since one pivot can change the parents and depths of
  // many nodes.
  std::fill(net->tree_parent.begin(), net->tree_parent.end(), -1);
  std::fill(net->tree_arc.begin(), net->tree_arc.end(), -1);
  std::fill(net->tree_depth.begin(), net->tree_depth.end(), -1);
  Vec<int> queue{EnvAllocator<int>(net->env)};
  queue.reserve(static_cast<std::size_t>(N));
  net->tree_depth[0] = 0;
  queue.push_back(0);
  for (std::size_t h = 0; h < queue.size(); ++h) {
    const int u = queue[h];
    for (int p = net->node_start[u]; p < net->node_start[u + 1]; ++p) {
      const int a = net->node_arc[p];
      if (net->arc_state[a] != kBasic || !has_ends(net, a)) continue;
      // The node's list also holds arcs that meet it with a non-unit coefficient or without being
      // one of their two ends; those give -1 and are skipped.
      const int w = net->arc_plus_node[a] == u ? net->arc_minus_node[a] : net->arc_minus_node[a] == u ? net->arc_plus_node[a] : -1;
      if (w < 0 || net->tree_depth[w] >= 0) continue;
      net->tree_depth[w] = net->tree_depth[u] + 1;
      net->tree_parent[w] = u;
      net->tree_arc[w] = a;
      queue.push_back(w);
    }
  }
  // Each reached node is queued exactly once, so a queue of N nodes means the tree spans the
  // network.
  return static_cast<int>(queue.size()) == N;
}

int find_root(Vec<int>& parent, int v) {
  int r = v;
  while (parent[r] != r) r = parent[r];
  // Path compression: the nodes passed on the way are hung directly below the root, which keeps
  // later lookups short.
  while (parent[v] != r) {
    const int next = parent[v];
    parent[v] = r;
    v = next;
  }
  return r;
}

// The start basis: arcs strictly inside their bounds (none when they hold a cycle),
// completed to a spanning tree by the arcs nearest a bound. False when impossible.
bool build_basis(FixedChargeNetwork* net) {
  const int N = net->node_count, A = net->arc_count;
  SolverEnv* env = net->env;
  Vec<int> degree(static_cast<std::size_t>(N), 0, EnvAllocator<int>(env));
  Vec<char> left(static_cast<std::size_t>(A), 0, EnvAllocator<char>(env));
  int count = 0;
  for (int a = 0; a < A; ++a)
    if (net->arc_state[a] == kBasic && has_ends(net, a)) {
      left[a] = 1;
      ++count;
      ++degree[net->arc_plus_node[a]];
      ++degree[net->arc_minus_node[a]];
    }
  // Leaves off until nothing changes: what remains holds a cycle.
  for (bool changed = true; changed && count > 0;) {
    changed = false;
    for (int a = 0; a < A; ++a) {
      if (!left[a]) continue;
      const int u = net->arc_plus_node[a], w = net->arc_minus_node[a];
      if (degree[u] == 1 || degree[w] == 1) {
        left[a] = 0;
        --count;
        --degree[u];
        --degree[w];
        changed = true;
      }
    }
  }
  // Only the states change here, not the flows. An arc with flow 3 of capacity 5 becomes
  // at-capacity because 3 > 2, and the search still measures its step from the real flow of 3.
  if (count > 0)
    for (int a = 0; a < A; ++a)
      if (net->arc_state[a] == kBasic)
        net->arc_state[a] = net->arc_flow[a] > net->arc_capacity[a] - net->arc_flow[a] ? kAtCapacity : kAtLower;
  Vec<int> comp(static_cast<std::size_t>(N), 0, EnvAllocator<int>(env)), rank(static_cast<std::size_t>(N), 0,
                                                                           EnvAllocator<int>(env));
  for (int v = 0; v < N; ++v) comp[v] = v;
  int basic = 0;
  // Union by rank. Returns false when both ends are already connected, which is what keeps a cycle
  // out of the basis.
  auto unite = [&](int a) {
    int x = find_root(comp, net->arc_plus_node[a]), y = find_root(comp, net->arc_minus_node[a]);
    if (x == y) return false;
    if (rank[x] < rank[y]) std::swap(x, y);
    comp[y] = x;
    if (rank[x] == rank[y]) ++rank[x];
    return true;
  };
  for (int a = 0; a < A; ++a)
    if (net->arc_state[a] == kBasic && has_ends(net, a) && unite(a)) ++basic;
  Vec<double> key{EnvAllocator<double>(env)};
  Vec<int> cand{EnvAllocator<int>(env)};
  for (int a = 0; a < A; ++a)
    if (net->arc_state[a] != kBasic && has_ends(net, a)) {
      // Distance to the nearer bound: flow 3 of 10 gives 3, flow 9 of 10 gives 1, so the second is
      // taken first.
      key.push_back(std::min(net->arc_flow[a], net->arc_capacity[a] - net->arc_flow[a]));
      cand.push_back(a);
    }
  // Ascending keys, the lower arc number first on ties.
  Vec<int> order(cand.size(), 0, EnvAllocator<int>(env));
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(), [&](int p, int q) { return key[p] < key[q]; });
  for (std::size_t k = 0; k < order.size() && basic < N - 1; ++k) {
    const int a = cand[order[k]];
    if (unite(a)) {
      net->arc_state[a] = kBasic;
      ++basic;
    }
  }
  // A spanning tree has N - 1 arcs; fewer means the network arcs do not connect all nodes.
  return basic >= N - 1;
}

}  // namespace

double* fixedcharge_solution(FixedChargeNetwork* net) { return net->solution.data(); }

void fixedcharge_free(FixedChargeNetwork** net) {
  if (!net || !*net) return;
  // Read before the destructor runs, because malloc_free still needs it afterwards. The caller's
  // pointer is then cleared, so a second call does nothing.
  SolverEnv* env = (*net)->env;
  (*net)->~FixedChargeNetwork();
  malloc_free(env, *net);
  *net = nullptr;
}

// *out may be non-null even when *found is 0 or 10001 is returned, so callers free it on every
// path.
int fixedcharge_build(MipState* state, int* found, FixedChargeNetwork** out) {
  *out = nullptr;
  try {
    return build(state, found, out);
  } catch (const std::bad_alloc&) {
    *found = 0;
    return 10001;
  }
}

int fixedcharge_detect(MipState* state) {
  FixedChargeNetwork* net = nullptr;
  int found = 0;
  const int rc = fixedcharge_build(state, &found, &net);
  fixedcharge_free(&net);
  state->fixed_charge = rc == 0 && found ? 1 : 0;
  return rc;
}

// The start point must already be in net->solution. *obj stays 1e100 unless the search runs to its
// end, so a return of 0 alone does not mean a point was found.
int fixedcharge_network_search(SolverModel* model, FixedChargeNetwork* net, double* obj) {
  *obj = 1e100;
  try {
    const int A = net->arc_count, N = net->node_count;
    const double* c = net->objective;
    for (int a = 0; a < A; ++a) {
      const double f = net->solution[net->arc_column[a]];
      net->arc_flow[a] = f;
      net->arc_state[a] = f < kFlowTol ? kAtLower : f > net->arc_capacity[a] - kFlowTol ? kAtCapacity : kBasic;
    }
    double vio = 0, z = 1e100;
    // Rebuilds the point from the flows, which resets the integer columns; a start that breaks a
    // row or bound by more than 1e-6 after that is given up.
    if (int rc = evaluate(model, net, &vio, &z); rc != 0) return rc;
    if (vio > kVioTol) return 0;
    if (!build_basis(net) || !build_tree(net)) return 0;
    Vec<int> cyc{EnvAllocator<int>(net->env)};
    Vec<int> dir{EnvAllocator<int>(net->env)};
    // A tree path has at most N - 1 arcs and the entering arc adds one, so pushes never
    // reallocate.
    cyc.reserve(static_cast<std::size_t>(N) + 1);
    dir.reserve(static_cast<std::size_t>(N) + 1);
    int moves = 0;
    // After an accepted move the scan restarts at arc 0 with the new tree; it ends when a full
    // pass finds no improving arc or the move limit is reached.
    for (bool moved = true; moved;) {
      moved = false;
      for (int e = 0; e < A && !moved; ++e) {
        if (net->arc_state[e] == kBasic || !has_ends(net, e)) continue;
        // An arc at its lower bound can only gain flow and one at capacity only lose it; all other
        // directions on the cycle follow from this sign.
        const int se = net->arc_state[e] == kAtLower ? 1 : -1;
        cyc.clear();
        dir.clear();
        cyc.push_back(e);
        dir.push_back(se);
        // Flow se enters at e's plus end and leaves at its minus end; the tree carries
        // it back from the plus end to the minus end.
        int x = net->arc_plus_node[e], y = net->arc_minus_node[e];
        // The deeper end climbs, x on equal depth, so both ends meet at their lowest common
        // ancestor at the latest after reaching the root.
        while (x != y) {
          if (net->tree_depth[x] >= net->tree_depth[y]) {
            const int f = net->tree_arc[x];
            cyc.push_back(f);
            // Keeps node x balanced: when e gains flow at its plus end x, a tree arc whose plus
            // end is also x has to lose the same amount.
            dir.push_back(se * (net->arc_plus_node[f] == x ? -1 : 1));
            x = net->tree_parent[x];
          } else {
            const int f = net->tree_arc[y], from = net->tree_parent[y];
            cyc.push_back(f);
            dir.push_back(se * (net->arc_plus_node[f] == from ? -1 : 1));
            y = from;
          }
        }
        // The largest step that keeps all cycle arcs within 0 and capacity, given by the arc with
        // the least room in its direction.
        double theta = 1e100;
        for (std::size_t k = 0; k < cyc.size(); ++k) {
          const int a = cyc[k];
          theta = std::min(theta, dir[k] > 0 ? net->arc_capacity[a] - net->arc_flow[a] : net->arc_flow[a]);
        }
        // A step of practically zero gains nothing, so the arc is skipped without changing the
        // basis.
        if (theta <= kStepTol) continue;
        double change = 0;
        for (std::size_t k = 0; k < cyc.size(); ++k) {
          const int a = cyc[k];
          const double f0 = net->arc_flow[a], f1 = f0 + dir[k] * theta;
          change += dir[k] * theta * c[net->arc_column[a]];
          const int b = net->arc_binary[a];
          if (b < 0) continue;
          // A fixed charge counts only when the flow crosses 1e-8. Moving 4 units onto an empty
          // arc with cost 1 and charge 10, off an arc with cost 4 that stays open, gives 4 + 10 -
          // 16 = -2, and the move is made.
          if (dir[k] > 0 && f0 < kFlowTol && f1 > kFlowTol) change += c[b];
          if (dir[k] < 0 && f0 > kFlowTol && f1 < kFlowTol) change -= c[b];
        }
        if (change >= -kGainTol) continue;
        for (std::size_t k = 0; k < cyc.size(); ++k) net->arc_flow[cyc[k]] += dir[k] * theta;
        // Only one blocked tree arc leaves, the last one on the cycle; others that also reached a
        // bound stay basic, because removing two would cut the tree apart.
        for (std::size_t k = cyc.size(); k-- > 1;) {
          const int a = cyc[k];
          if (net->arc_state[a] != kBasic) continue;
          if (dir[k] < 0 && net->arc_flow[a] < kFlowTol) {
            net->arc_state[a] = kAtLower;
            break;
          }
          if (dir[k] > 0 && net->arc_flow[a] > net->arc_capacity[a] - kFlowTol) {
            net->arc_state[a] = kAtCapacity;
            break;
          }
        }
        net->arc_state[e] = kBasic;
        build_tree(net);
        if (int rc = evaluate(model, net, &vio, &z); rc != 0) return rc;
        // Leaves *obj at 1e100, so gains from earlier moves are not reported either.
        if (vio > kVioTol) return 0;
        // The limit grows with the network: 50 nodes allow 500 moves.
        if (++moves >= kMovesPerNode * N) break;
        moved = true;
      }
      if (moves >= kMovesPerNode * N) break;
    }
    *obj = z;
    return 0;
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

int fixedcharge_node_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  MipState* s = node->owner;
  const NodeLpResult* r = node->result;
  // Without a relaxation point there is nothing to start from, and a parameter value of 0 turns
  // the heuristic off.
  if (!r || !r->solution || param_int<kRowFixedCharge>(s->model->Env) == 0) return 0;
  FixedChargeNetwork* net = nullptr;
  int found = 0;
  int rc = fixedcharge_build(s, &found, &net);
  // Frees the network on each return path below, including those taken on errors.
  struct Owner {
    FixedChargeNetwork** p;
    ~Owner() { fixedcharge_free(p); }
  } owner{&net};
  // No structure: the nodes stop asking. In a round the state is only read: the worker
  // stops asking for itself.
  if (rc == 0 && !found) {
    if (tree_defers_global_changes(s) && worker) worker->fixed_charge_off = s;
    else std::atomic_ref<int>(s->fixed_charge).store(0, std::memory_order_relaxed);
  }
  if (rc != 0 || !found) return rc;
  const int n = s->model->Data->NumVars;
  std::copy(r->solution, r->solution + n, net->solution.data());
  // With no stored solution the reference is 1e100, so any point the search returns beats it.
  const double ref = tree_pool_has_vector(s) ? tree_incumbent_objective(s) : 1e100;
  double z = 1e100;
  if ((rc = fixedcharge_network_search(s->model, net, &z)) != 0) return rc;
  // Submits only a point strictly better than the incumbent and strictly below the bound the
  // worker sees. *best is set after the submission succeeds, so until then the caller reads 1e100.
  if (z >= 1e100 || z >= ref || context_best_bound(worker, s) <= z) return 0;
  if ((rc = sideeffect_submit_heuristic_solution(node, worker, net->solution.data(), z, kHeurFixedCharge, nullptr,
                                                 work)) != 0)
    return rc;
  *best = z;
  return 0;
}

int fixedcharge_improve_solution(MipState* state, double* x, double* obj) {
  FixedChargeNetwork* net = nullptr;
  int found = 0;
  int rc = fixedcharge_build(state, &found, &net);
  struct Owner {
    FixedChargeNetwork** p;
    ~Owner() { fixedcharge_free(p); }
  } owner{&net};
  if (rc != 0 || !found) return rc;
  const int n = state->model->Data->NumVars;
  std::copy(x, x + n, net->solution.data());
  double z = 1e100;
  if ((rc = fixedcharge_network_search(state->model, net, &z)) != 0) return rc;
  // *obj is the value to beat on entry; x and *obj change together or not at all.
  if (z < *obj) {
    std::copy(net->solution.begin(), net->solution.end(), x);
    *obj = z;
  }
  return 0;
}
