// The primal network simplex. In order: the structure test; set-up (arc ends,
// incidence lists, lower-bound shift, big M, the start tree of artificial arcs, the
// shortest-path start for a single source and sink, the log state); the pivot loop
// (block pricing over a shrinking candidate list refreshed by full sweeps, the cycle
// through the apex with the strongly-feasible choice of the leaving arc, the re-hanging
// of the stem and the potential update of the moved subtree); termination and the
// basis and values for the ordinary simplex.
//
// Invariants: the tree spans nodes 0..m and the root m; a tree arc has ArcState 0, its
// reduced cost is 0 and its flow lies within [0, Cap]; every node can send a positive
// amount of flow towards the root along the tree (strong feasibility), which makes
// degenerate pivots finite. Nothing is allocated after set-up.
#include "lp/netopt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "model/model.h"
#include "simplex/soptlog.h"
#include "lp/soptrun.h"
#include "runtime/env.h"
#include "quorix_c.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParIterationLimit = param_row("IterationLimit");
constexpr int kParDisplayInterval = param_row("DisplayInterval");

constexpr int kNetRunning = 1;
constexpr int kNetOptimal = 2;
constexpr int kNetInfeasible = 3;
constexpr int kNetUnbounded = 5;
constexpr int kNetIterLimit = 7;

// A right-hand side above this makes a node a demand node for the structure test.
constexpr double kDemandThreshold = 1e-10;
// Beyond this many matrix entries the arc lists no longer fit 32-bit positions.
constexpr double kMaxEntries = 2e9;
// Below this many nodes every operation counts once; above, the factor grows slowly.
constexpr int kWorkFactorNodes = 15000;
// Pricing keeps noted arcs whose reduced cost is below this share of the best one.
constexpr double kKeepShare = 0.85;
// A progress line, callback and limit check every this many iterations ...
constexpr int kCheckEvery = 100;
// ... once the work grew by this much since the last line.
constexpr double kLogWorkStep = 1e7;

// Calls f(array, count) for every array of the state, so allocation and release walk
// the same list.
template <class F>
void each_array(NetworkState& s, F&& f) {
  const std::size_t n = static_cast<std::size_t>(s.Arcs), m = static_cast<std::size_t>(s.Nodes);
  const std::size_t nm = n + m, m1 = m + 1;
  f(s.Tail, nm);
  f(s.Head, nm);
  f(s.Cap, nm);
  f(s.Cost, nm);
  f(s.Supply, m1);
  f(s.Parent, m1);
  f(s.FirstChild, m1);
  f(s.NextSibling, m1);
  f(s.PrevSibling, m1);
  f(s.SubtreeSize, m1);
  f(s.PredArc, m1);
  f(s.PredDir, m1);
  f(s.ArcState, nm);
  f(s.CycleNodes, m1);
  f(s.Flow, nm);
  f(s.Potential, m1);
  f(s.OutStart, m + 2);
  f(s.InStart, m1);
  f(s.ArcList, 2 * n);
  f(s.Candidates, nm);
  f(s.CandRedCost, nm);
  f(s.Queue, m1);
}

void add_work(NetworkState& s, double ops) {
  if (s.Timer) s.Timer->work += ops * s.WorkFactor;
}

double reduced_cost(const NetworkState& s, int a) {
  return s.ArcState[a] * (s.Cost[a] + s.Potential[s.Tail[a]] - s.Potential[s.Head[a]]);
}

// Room for more flow along arc a.
double room_along(const NetworkState& s, int a) {
  return s.Cap[a] >= kNetInfinity ? kNetInfinity : s.Cap[a] - s.Flow[a];
}

bool is_big_m_arc(const NetworkState& s, int a) { return a >= s.Arcs && s.Cost[a] > 0; }

void unlink_child(NetworkState& s, int x) {
  const int p = s.Parent[x], prev = s.PrevSibling[x], next = s.NextSibling[x];
  if (prev >= 0) s.NextSibling[prev] = next;
  else s.FirstChild[p] = next;
  if (next >= 0) s.PrevSibling[next] = prev;
}

void link_child(NetworkState& s, int x, int p) {
  const int first = s.FirstChild[p];
  s.NextSibling[x] = first;
  s.PrevSibling[x] = -1;
  if (first >= 0) s.PrevSibling[first] = x;
  s.FirstChild[p] = x;
  s.Parent[x] = p;
}

int alloc_state(SolverEnv* env, const ModelData* d, NetworkState** out) {
  auto* s = static_cast<NetworkState*>(malloc_calloc(env, 1, sizeof(NetworkState)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  s->env = env;
  s->Nodes = d->NumConstrs;
  s->Arcs = d->NumVars;
  *out = s;
  bool ok = true;
  each_array(*s, [&](auto*& p, std::size_t count) {
    using T = std::remove_reference_t<decltype(*p)>;
    if (ok) p = static_cast<T*>(malloc_calloc(env, count + 1, sizeof(T)));
    ok = ok && p != nullptr;
  });
  static_assert(std::is_trivially_default_constructible_v<SimplexWork>);
  s->LogWork = ok ? static_cast<SimplexWork*>(malloc_calloc(env, 1, sizeof(SimplexWork))) : nullptr;
  if (!ok || !s->LogWork) {
    netopt_free_state(env, out);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// Arc ends, costs, capacities and supplies with the lower bounds shifted out; the
// incidence lists (out-arcs first).
void build_network(NetworkState& s, const ModelData* d) {
  const int n = s.Arcs, m = s.Nodes;
  for (int j = 0; j < n; ++j) {
    const std::int64_t e = d->ColStart[j];
    const bool firstIsTail = d->ColValue[e] < 0;
    s.Tail[j] = d->RowIndex[firstIsTail ? e : e + 1];
    s.Head[j] = d->RowIndex[firstIsTail ? e + 1 : e];
    s.Cost[j] = d->Obj[j];
    s.Cap[j] = d->Ub[j] >= kNetInfinity ? kNetInfinity : d->Ub[j] - d->Lb[j];
  }
  for (int i = 0; i < m; ++i) s.Supply[i] = d->Rhs[i];
  s.ObjConst = d->ObjCon;
  s.ObjSense = d->ObjSense;
  for (int j = 0; j < n && s.LowerShift; ++j) {
    const double l = d->Lb[j];
    if (l == 0.0) continue;
    s.ObjConst += s.Cost[j] * l;
    s.Supply[s.Tail[j]] += l;
    s.Supply[s.Head[j]] -= l;
  }
  int* out = s.OutStart;
  int* in = s.InStart;
  for (int i = 0; i <= m + 1; ++i) out[i] = 0;
  for (int i = 0; i < m; ++i) in[i] = 0;
  // Degrees first: node i's out-degree in out[i + 1], its in-degree in in[i].
  for (int j = 0; j < n; ++j) ++out[s.Tail[j] + 1], ++in[s.Head[j]];
  int pos = 0;
  for (int i = 0; i < m; ++i) {
    const int outDeg = out[i + 1], inDeg = in[i];
    out[i] = pos;
    in[i] = pos + outDeg;
    pos += outDeg + inDeg;
  }
  out[m] = pos;
  // Fill with moving cursors kept in CycleNodes and Queue (rewritten before their use).
  for (int i = 0; i < m; ++i) s.CycleNodes[i] = out[i], s.Queue[i] = in[i];
  for (int j = 0; j < n; ++j) {
    s.ArcList[s.CycleNodes[s.Tail[j]]++] = j;
    s.ArcList[s.Queue[s.Head[j]]++] = j;
  }
}

// Every node hangs under the root by its artificial arc; real arcs at their lower bound.
void start_tree(NetworkState& s) {
  const int n = s.Arcs, m = s.Nodes, root = m;
  double largest = 0;
  for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(s.Cost[j]));
  // Any cycle through the root that takes flow off an M arc runs over fewer than m real
  // arcs, so this M makes the big-M optimum free of artificial flow whenever the flow
  // problem is feasible, negative costs included.
  s.BigM = (largest + 1.0) * (m + 1.0);
  s.WorkFactor = m < kWorkFactorNodes ? 1.0 : std::sqrt(std::log10(m / 1500.0));
  for (int j = 0; j < n; ++j) {
    s.ArcState[j] = 1;
    s.Flow[j] = 0;
  }
  s.Parent[root] = -1;
  s.PredArc[root] = -1;
  s.PredDir[root] = 0;
  s.SubtreeSize[root] = m + 1;
  s.Potential[root] = 0;
  s.FirstChild[root] = m > 0 ? 0 : -1;
  s.NextSibling[root] = s.PrevSibling[root] = -1;
  for (int i = 0; i < m; ++i) {
    const int a = n + i;
    const double b = s.Supply[i];
    s.Parent[i] = root;
    s.FirstChild[i] = -1;
    s.PrevSibling[i] = i - 1;
    s.NextSibling[i] = i + 1 < m ? i + 1 : -1;
    s.SubtreeSize[i] = 1;
    s.PredArc[i] = a;
    s.ArcState[a] = 0;
    // Infinite room on every artificial arc, transshipment nodes' too: with zero room a
    // node could not send flow to the root and the start tree would not be strongly
    // feasible, which the degenerate pivots rely on to end.
    s.Cap[a] = kNetInfinity;
    if (b <= 0) {
      s.Tail[a] = i, s.Head[a] = root;
      s.Flow[a] = -b;
      s.Cost[a] = 0;
      s.Potential[i] = 0;
      s.PredDir[i] = 1;
    } else {
      s.Tail[a] = root, s.Head[a] = i;
      s.Flow[a] = b;
      s.Cost[a] = s.BigM;
      s.Potential[i] = s.BigM;
      s.PredDir[i] = -1;
      ++s.ArtCount;
      s.ArtFlow += b;
      s.ObjValue += s.BigM * b;
    }
  }
}

// With one source and one sink, a cheapest path (Dijkstra over arcs with room for the
// whole supply) carries the supply from the start: the path becomes a chain of the tree
// under the source. 0 or 10001.
int path_start(NetworkState& s) {
  const int n = s.Arcs, m = s.Nodes;
  int source = -1, sink = -1;
  for (int i = 0; i < m; ++i) {
    const double b = s.Supply[i];
    if (b == 0) continue;
    if (b >= 1 && sink < 0) sink = i;
    else if (b <= -1 && source < 0) source = i;
    else return 0;  // more than one of a kind, or a fractional supply
  }
  if (source < 0 || sink < 0 || s.Supply[source] != -s.Supply[sink]) return 0;
  const double total = s.Supply[sink];
  IndexedHeap* heap = nullptr;
  if (heap_create_dbl(s.env, m, &heap) != 0) return QRX_ERROR_OUT_OF_MEMORY;
  // Scratch: distances in CandRedCost, predecessor arcs in CycleNodes, settled marks in
  // Queue (all rewritten before the run uses them).
  double* dist = s.CandRedCost;
  int* pred = s.CycleNodes;
  int* settled = s.Queue;
  for (int i = 0; i < m; ++i) dist[i] = kNetInfinity, pred[i] = -1, settled[i] = 0;
  dist[source] = 0;
  heap_dbl_insert(heap, source, 0.0);
  double ops = 0;
  while (heap_dbl_count(heap) > 0) {
    const int u = heap_dbl_pop(heap, nullptr);
    settled[u] = 1;
    if (u == sink) break;
    for (int k = s.OutStart[u]; k < s.InStart[u]; ++k) {
      const int a = s.ArcList[k];
      ++ops;
      if (s.Cap[a] < total) continue;
      const int v = s.Head[a];
      const double dv = dist[u] + s.Cost[a];
      if (settled[v] || dv >= dist[v]) continue;
      dist[v] = dv;
      pred[v] = a;
      if (heap_dbl_contains(heap, v)) heap_dbl_update(heap, v, -dv);
      else heap_dbl_insert(heap, v, -dv);
    }
  }
  heap_free_dbl(s.env, &heap);
  add_work(s, 4 * ops + m);
  if (!settled[sink]) return 0;
  // The path, source first, in Queue.
  int len = 0;
  for (int v = sink; v != source; v = s.Tail[pred[v]]) s.Queue[len++] = v;
  s.Queue[len++] = source;
  std::reverse(s.Queue, s.Queue + len);
  // Flow moves off the sink's M arc onto the path; the source's artificial arc stays in
  // the tree with no flow left.
  s.Flow[n + source] = 0;
  const int sinkArt = n + sink;
  s.ObjValue -= s.BigM * s.Flow[sinkArt];
  s.Flow[sinkArt] = 0;
  s.ArtCount = 0;
  s.ArtFlow = 0;
  for (int k = 1; k < len; ++k) {
    const int v = s.Queue[k], up = s.Queue[k - 1], a = pred[v];
    s.ArcState[n + v] = 1;  // its artificial arc leaves the tree for good
    s.Flow[n + v] = 0;
    unlink_child(s, v);
    link_child(s, v, up);
    s.PredArc[v] = a;
    s.PredDir[v] = -1;  // the arc points from the parent down to v
    s.ArcState[a] = 0;
    s.Flow[a] = total;
    s.Potential[v] = s.Potential[up] + s.Cost[a];
    s.ObjValue += s.Cost[a] * total;
  }
  for (int k = 0; k < len; ++k) s.SubtreeSize[s.Queue[k]] = len - k;
  s.ArtPhase = 1;
  s.PathStart = 1;
  return 0;
}

// First candidates: all real arcs after the path start, else each demand node's
// cheapest incident arc.
void first_candidates(NetworkState& s) {
  const int n = s.Arcs, m = s.Nodes;
  s.CandEnd = 0;
  if (!s.PathStart) {
    for (int i = 0; i < m; ++i) {
      if (s.Supply[i] < 1) continue;
      int best = -1;
      for (int k = s.OutStart[i]; k < s.OutStart[i + 1]; ++k) {
        const int a = s.ArcList[k];
        if (best < 0 || s.Cost[a] < s.Cost[best]) best = a;
      }
      if (best >= 0) s.Candidates[s.CandEnd++] = best;
    }
  }
  if (s.CandEnd == 0)
    for (int j = 0; j < n; ++j) s.Candidates[s.CandEnd++] = j;
  s.CandStart = 0;
}

void all_candidates(NetworkState& s) {
  for (int j = 0; j < s.Arcs; ++j) s.Candidates[j] = j;
  s.CandEnd = s.Arcs;
  s.CandStart = 0;
  s.Block = s.BlockBase;
  ++s.FullSweeps;
}

// The entering arc's cycle: the apex, the step and the leaving arc (the last blocking
// arc met when the cycle is walked in its direction from the apex, which keeps the tree
// strongly feasible). Then the flows, and the tree when a tree arc leaves.
void pivot(NetworkState& s) {
  const int e = s.EnterArc, m = s.Nodes;
  const int dir = s.ArcState[e];
  // Flow runs along the entering arc from send to recv, then through the tree back.
  const int recv = dir == 1 ? s.Head[e] : s.Tail[e];
  const int send = dir == 1 ? s.Tail[e] : s.Head[e];
  double theta = s.Cap[e];
  int block = -1;
  bool blockOnRecv = false;
  int u = recv, v = send, nr = 0, ns = 0;
  while (u != v) {
    if (s.SubtreeSize[u] <= s.SubtreeSize[v]) {
      // Receiving side, climbed towards the apex: the later of equal residuals wins.
      const int a = s.PredArc[u];
      const double r = s.PredDir[u] > 0 ? room_along(s, a) : s.Flow[a];
      if (r <= theta) theta = r, block = u, blockOnRecv = true;
      s.CycleNodes[nr++] = u;
      u = s.Parent[u];
    } else {
      // Sending side, walked downwards from the apex: the earlier residual from the
      // sending end is the later one in the walk, so only a smaller one replaces.
      const int a = s.PredArc[v];
      const double r = s.PredDir[v] > 0 ? s.Flow[a] : room_along(s, a);
      if (r < theta) theta = r, block = v, blockOnRecv = false;
      s.CycleNodes[m - ns++] = v;
      v = s.Parent[v];
    }
  }
  s.Apex = u;
  add_work(s, 7.0 * (nr + ns) + 2);
  if (theta >= kNetInfinity) {
    s.Status = kNetUnbounded;
    return;
  }
  s.Theta = theta;
  s.ObjValue += theta * s.EnterRedCost;
  s.Iters += 1;
  if (theta > 0) {
    s.Flow[e] += dir * theta;
    for (int k = 0; k < nr; ++k) {
      const int x = s.CycleNodes[k], a = s.PredArc[x];
      const double delta = s.PredDir[x] * theta;
      s.Flow[a] += delta;
      if (is_big_m_arc(s, a)) s.ArtFlow += delta;
    }
    for (int k = 0; k < ns; ++k) {
      const int x = s.CycleNodes[m - k], a = s.PredArc[x];
      const double delta = -s.PredDir[x] * theta;
      s.Flow[a] += delta;
      if (is_big_m_arc(s, a)) s.ArtFlow += delta;
    }
    if (s.ArtFlow < 0) s.ArtFlow = 0;
  }
  s.EnterBlocks = block < 0;
  if (block < 0) {
    s.ArcState[e] = static_cast<signed char>(-dir);
    s.Flow[e] = dir == 1 ? s.Cap[e] : 0;
    ++s.Flips;
    return;
  }

  // The parent arc of the blocking node leaves at its nearer bound.
  s.BlockNode = block;
  const int leave = s.PredArc[block];
  if (s.Flow[leave] < 0.5 * s.Cap[leave]) s.Flow[leave] = 0, s.ArcState[leave] = 1;
  else s.Flow[leave] = s.Cap[leave], s.ArcState[leave] = -1;
  if (is_big_m_arc(s, leave) && s.ArtCount > 0 && --s.ArtCount == 0) {
    s.ArtFlow = 0;
    s.ArtPhase = 2;
  }
  s.ArcState[e] = 0;
  s.FromNode = blockOnRecv ? recv : send;
  s.ToNode = blockOnRecv ? send : recv;
  const int apex = s.Apex;
  const int moved = s.SubtreeSize[block];
  for (int x = s.Parent[block]; x != apex; x = s.Parent[x]) s.SubtreeSize[x] -= moved;

  // Re-hang the stem FromNode .. BlockNode: each node takes the previous one as parent.
  int newParent = s.ToNode, newArc = e;
  int newDir = s.Tail[e] == s.FromNode ? 1 : -1;
  int below = 0, stem = 0;
  for (int x = s.FromNode;;) {
    const int oldParent = s.Parent[x], oldArc = s.PredArc[x], oldDir = s.PredDir[x];
    const int oldSize = s.SubtreeSize[x];
    unlink_child(s, x);
    link_child(s, x, newParent);
    s.PredArc[x] = newArc;
    s.PredDir[x] = static_cast<signed char>(newDir);
    s.SubtreeSize[x] = moved - below;
    below = oldSize;
    ++stem;
    if (x == block) break;
    newParent = x, newArc = oldArc, newDir = -oldDir;
    x = oldParent;
  }
  for (int x = s.ToNode; x != apex; x = s.Parent[x]) s.SubtreeSize[x] += moved;

  // Potentials of the moved subtree shift so that the entering arc's reduced cost is 0.
  // Reduced costs see only differences of potentials, so when the moved subtree is the
  // larger part the rest of the tree shifts the other way instead.
  const int from = s.FromNode;
  double delta = s.Potential[s.ToNode] - s.Potential[from] - s.Cost[e] * s.PredDir[from];
  int start = from, skip = -1;
  if (2 * moved > m + 1) start = m, skip = from, delta = -delta;
  int head = 0, tail = 0;
  s.Queue[tail++] = start;
  while (head < tail) {
    const int x = s.Queue[head++];
    s.Potential[x] += delta;
    for (int c = s.FirstChild[x]; c >= 0; c = s.NextSibling[c])
      if (c != skip) s.Queue[tail++] = c;
  }
  add_work(s, 12.0 * stem + 3.0 * tail);
}

// The progress line, the callback and the limits. 0 or the callback's error.
int check_progress(NetworkState& s, bool force) {
  SimplexWork* lw = s.LogWork;
  lw->Iters = s.Iters;
  lw->ObjValue = s.ObjValue;
  const double work = s.Timer ? s.Timer->work : 0.0;
  if (force || work - s.LastLogWork > kLogWorkStep) {
    s.LastLogWork = work;
    sopt_log_iteration(lw, kLogIteration, 0, s.Timer, (s.ObjValue + s.ObjConst) * s.ObjSense, std::max(0.0, s.ArtFlow),
                       std::max(0.0, s.DualInfeasEst));
  }
  SolverEnv* env = s.env;
  if (env->UserCallback) {
    CbSimplexProgress p{};
    p.iters = s.Iters;
    p.objval = s.ObjValue + s.ObjConst;
    p.sense = s.ObjSense;
    p.priminf = std::max(0.0, s.ArtFlow);
    p.dualinf = std::max(0.0, s.DualInfeasEst);
    if (int rc = querycb_simplex(s.Model, p, s.Timer ? &s.Timer->work : nullptr); rc != 0) return rc;
  }
  if (const int lim = misc_check_limits(env, s.Timer); lim != 0) s.Status = lim;
  else if (s.IterLimit <= s.Iters) s.Status = kNetIterLimit;
  return 0;
}

// Basis positions and values for the caller. 0 or 10001.
int produce_outputs(NetworkState& s, const ModelData* d, int** basis, double** values) {
  const int n = s.Arcs, m = s.Nodes;
  if (basis) {
    int* b = static_cast<int*>(malloc_alloc(s.env, sizeof(int) * (static_cast<std::size_t>(n) + m + 1)));
    if (!b) return QRX_ERROR_OUT_OF_MEMORY;
    int pos = 0;
    for (int a = 0; a < n + m; ++a) {
      if (s.ArcState[a] == 0) b[a] = pos++;
      else if (a < n && s.ArcState[a] == -1) b[a] = -2;
      else b[a] = -1;
    }
    *basis = b;
  }
  if (values) {
    auto* x = static_cast<double*>(malloc_alloc(s.env, sizeof(double) * (static_cast<std::size_t>(n) + m + 1)));
    if (!x) {
      if (basis) malloc_free(s.env, *basis), *basis = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    for (int j = 0; j < n; ++j) x[j] = s.Flow[j] + (s.LowerShift ? d->Lb[j] : 0.0);
    for (int i = 0; i < m; ++i) x[n + i] = s.Flow[n + i];
    *values = x;
  }
  return 0;
}

int run(NetworkState& s, const ModelData* d, int** basis, double** values) {
  SolverEnv* env = s.env;
  const int n = s.Arcs;
  build_network(s, d);
  start_tree(s);

  SimplexWork* lw = s.LogWork;
  lw->Env = env;
  lw->DisplayInterval = param_int<kParDisplayInterval>(env);
  lw->LogLevel = param_int<kParOutputFlag>(env);
  lw->LogObjSign = env->RootRelaxMark;
  lw->LastLogIter = -1;
  s.Status = kNetRunning;
  s.LastLogWork = s.Timer ? s.Timer->work : 0.0;
  if (int rc = check_progress(s, true); rc != 0) return rc;

  if (s.Status == kNetRunning)
    if (int rc = path_start(s); rc != 0) return rc;
  const double rootN = std::sqrt(static_cast<double>(n));
  s.BlockBase = s.PathStart ? std::max(10, static_cast<int>(std::min(3.0 * std::sqrt(static_cast<double>(s.Nodes)), rootN)))
                            : std::max(10, static_cast<int>(rootN));
  s.Block = s.BlockBase;
  s.EstScale = s.BlockBase * 0.1 / n;
  s.EstDecay = 1.0 / n;
  first_candidates(s);

  while (s.Status == kNetRunning) {
    if (!netopt_price(&s)) {
      all_candidates(s);
      if (!netopt_price(&s)) break;
      if (s.ArtPhase) {
        s.DualInfeasEst = n * s.DualInfeasEst / (s.CandStart + 1.0);
        s.ArtPhase = 0;
      }
    }
    pivot(s);
    if (s.Status != kNetRunning) break;
    // The iteration limit holds exactly; the clock and the callback are asked less often.
    if (s.IterLimit <= s.Iters) {
      s.Status = kNetIterLimit;
      break;
    }
    if (s.Iters - s.LastCheckIter >= kCheckEvery) {
      s.LastCheckIter = s.Iters;
      if (int rc = check_progress(s, false); rc != 0) return rc;
    }
  }

  if (s.Status == kNetRunning) {
    // No improving arc: optimal unless artificial flow remains.
    double art = 0;
    for (int a = n; a < n + s.Nodes; ++a)
      if (is_big_m_arc(s, a)) art += s.Flow[a];
    s.ArtFlow = art;
    bool negativeCost = false;
    for (int j = 0; j < n; ++j) negativeCost = negativeCost || s.Cost[j] < 0;
    if (art <= s.FeasTol) s.Status = kNetOptimal;
    // With negative costs the verdict is left to the ordinary simplex, whose answer
    // does not hang on the size of M.
    else s.Status = negativeCost ? kNetRunning : kNetInfeasible;
  }
  lw->Iters = s.Iters;
  return produce_outputs(s, d, basis, values);
}

}  // namespace

int netopt_is_network(const SolverModel* model) {
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n <= 0 || m <= 0 || 2.0 * n > kMaxEntries) return kNetEmpty;
  for (int i = 0; i < m; ++i)
    if (d->Sense[i] != '=') return kNetInequality;
  std::int64_t entries = 0;
  bool shifted = false;
  for (int j = 0; j < n; ++j) {
    if (d->Lb[j] <= -kNetInfinity) return kNetInfiniteLower;
    if (d->ColLen[j] != 2) return kNetColumnLength;
    const double a = d->ColValue[d->ColStart[j]], b = d->ColValue[d->ColStart[j] + 1];
    if (!((a == 1.0 && b == -1.0) || (a == -1.0 && b == 1.0))) return kNetCoefficients;
    entries += d->ColLen[j];
    shifted = shifted || d->Lb[j] != 0.0;
  }
  if (entries != 2 * static_cast<std::int64_t>(n) || d->NumNZs != entries) return kNetColumnLength;
  bool demand = false;
  double sum = 0;
  for (int i = 0; i < m; ++i) {
    demand = demand || d->Rhs[i] > kDemandThreshold;
    sum += d->Rhs[i];
  }
  if (!demand) return kNetNoDemand;
  if (std::fabs(sum) > param_dbl<kParFeasTol>(model->Env)) return kNetUnbalanced;
  return shifted ? kNetShifted : kNetPlain;
}

int netopt_price(NetworkState* sp) {
  NetworkState& s = *sp;
  const int* cand = s.Candidates;
  double* noted = s.CandRedCost;
  const double tol = -s.OptTol;
  int k = s.CandStart, first = -1;
  double best = 0;
  for (; k < s.CandEnd; ++k) {
    const double d = reduced_cost(s, cand[k]);
    if (d < tol) {
      first = k;
      best = d;
      break;
    }
  }
  if (first < 0) {
    add_work(s, 6.0 * (s.CandEnd - s.CandStart));
    s.CandStart = s.CandEnd;
    return 0;
  }
  int bestPos = first;
  noted[first] = best;
  const int limit = std::min(s.CandStart + s.Block, s.CandEnd);
  int e = first + 1;
  for (; e < limit; ++e) {
    const double d = reduced_cost(s, cand[e]);
    noted[e] = d;
    if (d < best) best = d, bestPos = e;
  }
  add_work(s, 6.0 * (e - s.CandStart));
  s.EnterArc = cand[bestPos];
  s.EnterRedCost = best;
  s.DualInfeasEst = (s.CandEnd + s.CandStart - e) * s.EstDecay * s.DualInfeasEst - best * s.EstScale;
  // The good arcs of this scan move just before e and open the next scan; the rest of
  // the scanned part waits for the next full sweep.
  int w = e;
  for (int p = e - 1; p >= first; --p)
    if (noted[p] < tol && noted[p] < kKeepShare * best) s.Candidates[--w] = cand[p];
  s.CandStart = w;
  return 1;
}

void netopt_free_state(SolverEnv* env, NetworkState** slot) {
  if (!slot || !*slot) return;
  NetworkState& s = **slot;
  each_array(s, [&](auto*& p, std::size_t) {
    malloc_free(env, p);
    p = nullptr;
  });
  malloc_free(env, s.LogWork);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int netopt_network_simplex(SolverModel* model, WorkTimer* timer, int* status, int** basis, double** values) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (basis) *basis = nullptr;
  if (values) *values = nullptr;
  int code;
  if (d->Kind == kModelKindNetwork) {
    code = kNetPlain;
    for (int j = 0; j < d->NumVars && code == kNetPlain; ++j)
      if (d->Lb[j] != 0.0) code = kNetShifted;
  } else {
    code = netopt_is_network(model);
  }
  if (code == kNetUnbalanced) {
    *status = kNetInfeasible;
    return 0;
  }
  // Bounds that leave a column no value are the simplex's to report.
  for (int j = 0; j < d->NumVars && code <= kNetShifted; ++j)
    if (d->Lb[j] >= kNetInfinity || d->Ub[j] < d->Lb[j]) code = kNetInequality;
  if (code > kNetShifted) {
    *status = kNetRunning;
    return 0;
  }
  if (!env->RootRelaxMark) log_printf(env, "Starting network simplex...\n");
  NetworkState* s = nullptr;
  if (int rc = alloc_state(env, d, &s); rc != 0) return rc;
  const double t0 = malloc_wallclock();
  s->Timer = timer;
  s->Model = model;
  s->FeasTol = param_dbl<kParFeasTol>(env);
  s->OptTol = param_dbl<kParOptTol>(env);
  s->IterLimit = param_dbl<kParIterationLimit>(env);
  s->LowerShift = code == kNetShifted;
  const int rc = run(*s, d, basis, values);
  if (rc == 0) {
    *status = s->Status;
    if (SolveStats* st = model->Stats) {
      st->IterCount = s->Iters;
      st->Dbl[kStatsRunTime] = timer && timer->start >= 0 ? malloc_wallclock() - timer->start
                                                              : malloc_wallclock() - t0;
      st->Int[kStatsHeaderMark] = s->LogWork->LogHeaderDone;
    }
  }
  netopt_free_state(env, &s);
  return rc;
}
