// Switched flow networks and the dominated-arc fixing at nodes (see switchnet.h).
#include "mip/switchnet.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mip/boundset.h"
#include "mip/boundstr.h"
#include "mip/node.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");

constexpr double kZeroTol = 1e-10;
// Fewer switches or arcs than this many plus one make no network.
constexpr int kLeastCount = 4;
// Share of the columns that arcs whose capacity never binds must pass.
constexpr double kUncapShare = 0.1;
// A path no dearer than the arc by more than this dominates it.
constexpr double kCostMargin = 1e-10;

template <class T>
T* alloc_array(SolverEnv* env, std::int64_t count, T fill) {
  // Asks for at least one element, so count 0 does not become a request for zero bytes.
  auto* p = static_cast<T*>(malloc_alloc(env, static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) * sizeof(T)));
  if (p) std::fill(p, p + count, fill);
  return p;
}

bool unit(double v) { return std::fabs(std::fabs(v) - 1.0) <= kZeroTol; }

// Detection on one model; the work arrays go on every exit.
int detect(MipState* s, SwitchNetwork** out) {
  *out = nullptr;
  // Returns 0 with *out null when the model holds no such network. A failure can leave a partly
  // filled network in *out, which switchnet_detect() releases; it also turns a thrown bad_alloc
  // into 10001.
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const char* types = s->col_types;
  // The structure and the capacities are read on the model's bounds: what propagation
  // derives from the rows holds for any flow that meets the rows.
  const double* glb = d->Lb;
  const double* gub = d->Ub;
  // A cheap look at the columns before any row copy is made.
  int candidates = 0;
  for (int j = 0; j < n; ++j)
    if (types[j] == 'B' && d->ColLen[j] == 1 && d->Obj[j] >= 0) ++candidates;
  if (candidates <= kLeastCount) return 0;
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, d, types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const NodePropRows* pr = s->prop_rows;
  if (pr->m < m) return 0;

  // Counts go one slot late, so that after the running sum column j owns cstart[j] up to cstart[j
  // + 1]. rstart below and in the node fixing is built the same way.
  EnvVector<int> cstart(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  for (int i = 0; i < m; ++i)
    for (std::int64_t q = pr->start[i]; q < pr->start[i + 1]; ++q) ++cstart[static_cast<std::size_t>(pr->ind[q]) + 1];
  for (int j = 0; j < n; ++j) cstart[j + 1] += cstart[j];
  EnvVector<int> crow(static_cast<std::size_t>(cstart[n]), 0, EnvAllocator<int>(env));
  EnvVector<double> cval(static_cast<std::size_t>(cstart[n]), 0.0, EnvAllocator<double>(env));
  {
    // A moving copy of the starts; cstart itself is read again later.
    EnvVector<int> fill(cstart.begin(), cstart.end() - 1, EnvAllocator<int>(env));
    for (int i = 0; i < m; ++i)
      for (std::int64_t q = pr->start[i]; q < pr->start[i + 1]; ++q) {
        const int k = fill[pr->ind[q]]++;
        crow[k] = i;
        cval[k] = pr->val[q];
      }
  }
  auto row_len = [&](int i) { return pr->start[i + 1] - pr->start[i]; };

  // 1. Switches and their rows x - M y <= 0.
  EnvVector<int> row_switch(static_cast<std::size_t>(m), -1, EnvAllocator<int>(env));
  int switches = 0;
  for (int j = 0; j < n; ++j) {
    // A switch has one row and a cost of at least 0, so closing it touches no row but its own and
    // never raises the cost.
    if (types[j] != 'B' || cstart[j + 1] - cstart[j] != 1 || d->Obj[j] < 0) continue;
    if (std::fabs(glb[j]) > kZeroTol || std::fabs(gub[j] - 1.0) > kZeroTol) continue;
    const int i = crow[cstart[j]];
    if (pr->sense[i] != '<' || std::fabs(pr->rhs[i]) > kZeroTol || row_len(i) != 2 || cval[cstart[j]] >= 0) continue;
    row_switch[i] = j;
    ++switches;
  }
  if (switches <= kLeastCount) return 0;

  // 2. Arcs: +-1 in two node rows and a positive entry in a switch row.
  EnvVector<int> sw_of(static_cast<std::size_t>(n), -1, EnvAllocator<int>(env));
  EnvVector<double> cap(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env));
  EnvVector<int> r1(static_cast<std::size_t>(n), -1, EnvAllocator<int>(env)), r2 = r1;
  EnvVector<double> c1(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env)), c2 = c1;
  EnvVector<int> arcs{EnvAllocator<int>(env)};
  for (int j = 0; j < n; ++j) {
    if (types[j] != 'C' || d->Obj[j] < 0 || cstart[j + 1] - cstart[j] != 3) continue;
    if (std::fabs(glb[j]) > kZeroTol || gub[j] <= glb[j]) continue;
    int srow = -1, nodes = 0;
    int nr[2] = {-1, -1};
    double nc[2] = {0, 0};
    bool ok = true;
    for (int k = cstart[j]; k < cstart[j + 1] && ok; ++k) {
      const int i = crow[k];
      if (!unit(cval[k])) ok = false;
      else if (row_switch[i] >= 0) {
        if (srow >= 0 || cval[k] < 0) ok = false;
        srow = i;
      } else if (nodes < 2) {
        nr[nodes] = i;
        nc[nodes++] = cval[k] > 0 ? 1.0 : -1.0;
      }
    }
    if (!ok || srow < 0 || nodes != 2 || nr[0] == nr[1]) continue;
    const int y = row_switch[srow];
    // The arc's own entry is +1, so the capacity is y's coefficient with its sign turned: x - 50y
    // <= 0 gives 50.
    double my = 0;
    for (std::int64_t q = pr->start[srow]; q < pr->start[srow + 1]; ++q)
      if (pr->ind[q] == y) my = -pr->val[q];
    sw_of[j] = y;
    cap[j] = my;
    r1[j] = nr[0], r2[j] = nr[1];
    c1[j] = nc[0], c2[j] = nc[1];
    arcs.push_back(j);
  }
  if (static_cast<int>(arcs.size()) <= kLeastCount) return 0;

  // 3. Orientation of the node rows, component by component, breadth first: every arc
  // leaves one node row and enters the other (oriented coefficients -1 and +1).
  EnvVector<int> rstart(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<int>(env));
  for (int a : arcs) ++rstart[r1[a] + 1], ++rstart[r2[a] + 1];
  for (int i = 0; i < m; ++i) rstart[i + 1] += rstart[i];
  EnvVector<int> rarcs(static_cast<std::size_t>(rstart[m]), 0, EnvAllocator<int>(env));
  {
    EnvVector<int> fill(rstart.begin(), rstart.end() - 1, EnvAllocator<int>(env));
    for (int a : arcs) rarcs[fill[r1[a]]++] = a, rarcs[fill[r2[a]]++] = a;
  }
  EnvVector<signed char> orient(static_cast<std::size_t>(m), 0, EnvAllocator<signed char>(env));
  EnvVector<signed char> state(static_cast<std::size_t>(n), 0, EnvAllocator<signed char>(env));  // 1 queued, 2 kept, 3 dropped
  EnvVector<int> queue{EnvAllocator<int>(env)};
  for (int start : arcs) {
    if (state[start] != 0) continue;
    // Only r1 of the first arc is set by choice. Its other arcs are not queued here but come up
    // later as starts with one end known, which is why both ends are tested for 0.
    if (orient[r1[start]] == 0 && orient[r2[start]] == 0) orient[r1[start]] = 1;
    queue.clear();
    queue.push_back(start);
    state[start] = 1;
    for (std::size_t h = 0; h < queue.size(); ++h) {
      const int a = queue[h];
      const int o1 = orient[r1[a]], o2 = orient[r2[a]];
      if (o1 != 0 && o2 != 0) {
        // Both ends are fixed by earlier arcs; the arc stays only if its oriented coefficients are
        // opposite.
        state[a] = o1 * c1[a] + o2 * c2[a] == 0 ? 2 : 3;
        continue;
      }
      if (o1 == 0 && o2 == 0) return 0;  // nothing to agree with: no network
      const int row = o1 == 0 ? r1[a] : r2[a];
      const double e_known = o1 == 0 ? o2 * c2[a] : o1 * c1[a];
      const double c_free = o1 == 0 ? c1[a] : c2[a];
      // Picks the sign that makes the free end opposite to the known one: a known +1 and a free
      // coefficient of +1 give orientation -1.
      orient[row] = static_cast<signed char>(-e_known * c_free > 0 ? 1 : -1);
      state[a] = 2;
      for (int q = rstart[row]; q < rstart[row + 1]; ++q)
        if (state[rarcs[q]] == 0) state[rarcs[q]] = 1, queue.push_back(rarcs[q]);
    }
  }

  // 4. Total demand when every node row is an equation over kept arcs alone.
  double demand = 0.0;
  // Turns -1, meaning unknown, at the first oriented row that is not an equation or holds a column
  // other than a kept arc. Otherwise it adds up the positive oriented right sides: -7, 3 and 4
  // give 7.
  for (int i = 0; i < m && demand >= 0; ++i) {
    if (orient[i] == 0) continue;
    if (pr->sense[i] != '=') demand = -1.0;
    for (std::int64_t q = pr->start[i]; q < pr->start[i + 1] && demand >= 0; ++q)
      if (state[pr->ind[q]] != 2) demand = -1.0;
    if (demand >= 0) demand += std::max(orient[i] * pr->rhs[i], 0.0);
  }

  // 5, 6. Pairing, and the arcs whose capacity never binds.
  int kept = 0, uncapacitated = 0;
  for (int a : arcs) {
    if (state[a] != 2) continue;
    ++kept;
    // A flow without cycles carries at most the total demand through one arc, so a capacity of at
    // least that need not bind. With demand 100 a capacity of 100 counts and 99 does not.
    if (demand >= 0 && std::min(gub[a], cap[a]) >= demand - 1e-9 * (1 + demand)) ++uncapacitated;
  }
  // With an unknown demand uncapacitated is 0 and the test returns, so a network that gets past
  // here has demand >= 0.
  if (kept <= kLeastCount || uncapacitated <= kUncapShare * n) return 0;

  // Zeroed and handed to *out before its arrays are allocated, so that a failure among them still
  // leaves the caller something to release.
  auto* net = static_cast<SwitchNetwork*>(malloc_calloc(env, 1, sizeof(SwitchNetwork)));
  if (!net) return 10001;
  *out = net;
  net->rows = m;
  net->demand = demand;
  net->col_mark = alloc_array<signed char>(env, n, 0);
  net->pair = alloc_array<int>(env, n, -1);
  net->tail = alloc_array<int>(env, n, -1);
  net->head = alloc_array<int>(env, n, -1);
  net->cap = alloc_array<double>(env, n, 0.0);
  net->arc_list = alloc_array<int>(env, kept, -1);
  if (!net->col_mark || !net->pair || !net->tail || !net->head || !net->cap || !net->arc_list) return 10001;
  for (int a : arcs) {
    if (state[a] != 2) continue;
    const int y = sw_of[a];
    // An oriented coefficient of +1 means that flow enters the row, so that row is the head and
    // the other the tail.
    const bool enters_r1 = orient[r1[a]] * c1[a] > 0;
    net->arc_list[net->arcs++] = a;
    // Marks: 1 a switch, 2 an arc, 3 an arc whose capacity never binds; columns outside the
    // network keep 0.
    net->col_mark[a] = demand >= 0 && std::min(gub[a], cap[a]) >= demand - 1e-9 * (1 + demand) ? 3 : 2;
    net->pair[a] = y;
    net->tail[a] = enters_r1 ? r2[a] : r1[a];
    net->head[a] = enters_r1 ? r1[a] : r2[a];
    net->cap[a] = cap[a];
    if (net->col_mark[y] != 1) ++net->switches;
    net->col_mark[y] = 1;
    // pair links both ways, from arc to switch and back.
    net->pair[y] = a;
  }
  return 0;
}

// Clears the slot at the end, so a second call returns at once.
void free_network(SolverEnv* env, SwitchNetwork** slot) {
  SwitchNetwork* net = *slot;
  if (!net) return;
  malloc_free(env, net->col_mark);
  malloc_free(env, net->pair);
  malloc_free(env, net->tail);
  malloc_free(env, net->head);
  malloc_free(env, net->cap);
  malloc_free(env, net->arc_list);
  malloc_free(env, net);
  *slot = nullptr;
}

}  // namespace

void switchnet_free(SolverEnv* env, MipState* state) {
  if (state) free_network(env, &state->switchnet);
}

int switchnet_detect(MipState* state) {
  // An earlier network goes first, so the exits below leave the state without one unless detection
  // succeeds.
  switchnet_free(state->model->Env, state);
  state->switch_count = 0;
  SolverModel* model = state->model;
  const ModelData* d = model->Data;
  // detect() looks at linear rows and linear costs only, so a model with other parts that could
  // tie up a column is turned away beforehand.
  if (!state->col_types || !d->ColStart || d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumSOS > 0 ||
      d->NumGenConstrs > 0 || d->NumPWLInUse > 0 || d->NumBilinear > 0 || misc_model_has_aux_parts(model) ||
      misc_model_has_semi_columns(model))
    return 0;
  SwitchNetwork* net = nullptr;
  int rc = 0;
  try {
    rc = detect(state, &net);
  } catch (const std::bad_alloc&) {
    rc = 10001;
  }
  if (rc != 0) {
    free_network(model->Env, &net);
    return rc;
  }
  state->switchnet = net;
  if (net) state->switch_count = net->switches;
  return 0;
}

int switchnet_node_fixing(MipNode** slot, double* work) {
  MipNode* node = *slot;
  MipState* s = node->owner;
  const SwitchNetwork* net = s->switchnet;
  if (!net || net->demand < 0) return 0;
  SolverEnv* env = s->model->Env;
  // The rule keeps a solution that is no dearer but may cut off other feasible ones, so it steps
  // aside when dual reductions are off or lazy constraints may still reject the solution it keeps.
  if (param_int<kRowDualReductions>(env) == 0 || param_int<kRowLazyConstraints>(env) != 0 || s->root->pool_mode > 0)
    return 0;
  // Symmetry handling keeps one solution of each orbit, which may be the one this
  // rule drops.
  if (symmetry_structure_of(s) || symmetry_structure_of(s->root)) return 0;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const double* obj = s->model->Data->Obj;

  const int m = net->rows;
  int rc = 0;
  BoundChangeList* list = nullptr;
  try {
    // The forest of open arcs whose capacity never binds, over the node rows.
    EnvVector<int> rstart(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<int>(env));
    int forest = 0;
    // An arc is open when the node has its switch at 1, so the switch cost is paid whatever flow
    // the arc carries.
    auto in_forest = [&](int a) { return net->col_mark[a] == 3 && lb[net->pair[a]] > 0.5; };
    for (int k = 0; k < net->arcs; ++k) {
      const int a = net->arc_list[k];
      if (!in_forest(a)) continue;
      ++rstart[net->tail[a] + 1], ++rstart[net->head[a] + 1];
      ++forest;
    }
    if (forest == 0) return 0;
    for (int i = 0; i < m; ++i) rstart[i + 1] += rstart[i];
    EnvVector<int> adj(static_cast<std::size_t>(rstart[m]), 0, EnvAllocator<int>(env));
    {
      EnvVector<int> fill(rstart.begin(), rstart.end() - 1, EnvAllocator<int>(env));
      for (int k = 0; k < net->arcs; ++k) {
        const int a = net->arc_list[k];
        if (in_forest(a)) adj[fill[net->tail[a]]++] = a, adj[fill[net->head[a]]++] = a;
      }
    }
    EnvVector<int> comp(static_cast<std::size_t>(m), -1, EnvAllocator<int>(env));
    EnvVector<int> parent(static_cast<std::size_t>(m), -1, EnvAllocator<int>(env)), parent_arc = parent, depth = parent;
    EnvVector<int> queue{EnvAllocator<int>(env)};
    int ncomp = 0;
    for (int i = 0; i < m; ++i) {
      // Rows that no forest arc touches keep comp -1 and are passed over later.
      if (comp[i] >= 0 || rstart[i] == rstart[i + 1]) continue;
      comp[i] = ncomp;
      depth[i] = 0;
      queue.assign(1, i);
      for (std::size_t h = 0; h < queue.size(); ++h) {
        const int u = queue[h];
        // The search ignores arc direction; the walk below checks it. An arc that closes a cycle
        // is left out, so one path per pair of rows is looked at.
        for (int q = rstart[u]; q < rstart[u + 1]; ++q) {
          const int a = adj[q];
          const int v = net->tail[a] == u ? net->head[a] : net->tail[a];
          if (comp[v] >= 0) continue;  // the tree arc back, or one closing a cycle
          comp[v] = ncomp;
          parent[v] = u;
          parent_arc[v] = a;
          depth[v] = depth[u] + 1;
          queue.push_back(v);
        }
      }
      ++ncomp;
    }
    if (work) *work += 4.0 * static_cast<double>(rstart[m]);

    // Arcs with a free switch joined forwards by a no dearer path of the forest.
    for (int k = 0; k < net->arcs && rc == 0; ++k) {
      const int a = net->arc_list[k];
      const int y = net->pair[a];
      // Only a switch still free at this node is a candidate.
      if (lb[y] > 0.5 || ub[y] < 0.5) continue;
      int u = net->tail[a], v = net->head[a];
      if (comp[u] < 0 || comp[u] != comp[v]) continue;
      double cost = 0.0;
      bool forward = true;
      int steps = 0;
      // Climbs from the deeper end until both meet; equal comp means a common root, so they do. It
      // stops early at the first arc pointing against the flow.
      while (u != v && forward) {
        ++steps;
        if (depth[u] >= depth[v]) {
          // Up from the arc's tail: the path runs child to parent.
          const int f = parent_arc[u];
          forward = net->tail[f] == u && net->head[f] == parent[u];
          cost += obj[f];
          u = parent[u];
        } else {
          // Up from the arc's head: the path runs parent to child.
          const int f = parent_arc[v];
          forward = net->tail[f] == parent[v] && net->head[f] == v;
          cost += obj[f];
          v = parent[v];
        }
      }
      if (work) *work += 3.0 * steps;
      // Flow on this arc can take the path instead, whose switches are open and whose capacities
      // never bind. An arc of cost 5 is closed by a path costing 2 + 3, as a tie is enough. Path
      // arcs have their switch at 1 and closed arcs do not, so one closing never takes away the
      // path of another.
      if (!forward || cost > obj[a] + kCostMargin) continue;
      const double zero = 0.0;
      const char sense = '<';
      // The fixings gather in list and are applied together after the loop.
      rc = node_record_bound_changes(node, &list, 1, &y, &zero, &sense, 0, work);
    }
  } catch (const std::bad_alloc&) {
    rc = 10001;
  }
  if (rc == 0 && list) rc = node_apply_bound_change_list(slot, list, work);
  // Reached after a failure as well, so the list is released on that path too.
  node_free_bound_change_list(env, &list);
  return rc;
}
