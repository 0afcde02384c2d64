// Multilevel vertex separator.
//
// Coarsening: nodes in ascending degree (equal degrees shuffled) are matched with
// an unmatched neighbour, pairs become one coarse node, until fewer than 100 nodes
// remain, nothing shrinks, or 19 steps were taken. Refinement, coarsest level
// first: every coarsest node starts in the separator; sweeps of gain-driven moves
// of separator nodes to a side (pulling that node's neighbours on the other side
// into the separator) minimise WS / (W0 x W1), keeping the best prefix of moves;
// the flags are then projected one level finer.
//
// Invariant after every move and every undo: no edge joins side 0 and side 1, and
// for each separator node c0 and c1 are the weights of its neighbours on each side.
// Work: 0.75 x (3 x degree + 2) per member node coarsened, 0.75 x (6 x degree + 10)
// per node pulled into the separator, 0.75 x (3 x degree + 4) per pulled node
// returned by an undo.
#include "barrier/barsep.h"

#include <algorithm>
#include <array>

#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/timer.h"

namespace {

constexpr int kMaxLevels = kSeparatorMaxLevels;
constexpr int kCoarseEnough = 100;      // stop coarsening below this many nodes
constexpr int kMaxSweeps = 10;          // refinement sweeps per level
constexpr int kStallCap = 500;          // fruitless moves allowed in a sweep
constexpr int kStallPerSeparator = 5;   // ... or this many per separator node, if fewer
constexpr int kWaveFirstNeighbour = 3;  // the wave that matches by list order
constexpr double kBalanceBase = 5.0;    // balance bound beta = 5 + 5u
constexpr double kBalanceSpread = 5.0;

constexpr double kWorkCoarsenPerDegree = 0.75 * 3;
constexpr double kWorkCoarsenPerNode = 0.75 * 2;
constexpr double kWorkPullPerDegree = 0.75 * 6;
constexpr double kWorkPullPerNode = 0.75 * 10;
constexpr double kWorkUndoPerDegree = 0.75 * 3;
constexpr double kWorkUndoPerNode = 0.75 * 4;

constexpr int kSide0 = 0, kSide1 = 1, kSeparator = 2;
// Cost of a state with an empty side: this multiple of the total weight, so any
// state with two non-empty sides is cheaper.
constexpr double kEmptySidePenalty = 100.0;

double cost(std::int64_t w0, std::int64_t w1, std::int64_t ws) {
  if (w0 != 0 && w1 != 0) return static_cast<double>(ws) / (static_cast<double>(w0) * w1);
  return kEmptySidePenalty * static_cast<double>(ws + w0 + w1);
}

struct GraphLevel {
  int n = 0;
  const std::int64_t* start = nullptr;
  const int* adj = nullptr;
  const int* weight = nullptr;  // NULL: every weight is 1 (the input level)
  EnvBuffer<std::int64_t> ownStart;
  EnvBuffer<int> ownAdj, ownWeight;
  EnvBuffer<std::int64_t> memberStart;  // n + 1: members on the level below
  EnvBuffer<int> members;
  EnvBuffer<int> flags;
  int w(int i) const { return weight ? weight[i] : 1; }
  int degree(int i) const { return static_cast<int>(start[i + 1] - start[i]); }
};

class Separator {
 public:
  Separator(SolverEnv* env, int wave, std::uint64_t* rand, WorkTimer* work)
      : env_(env), wave_(wave), rand_(rand), work_(work) {}
  ~Separator() {
    heap_free_int(env_, &heap_[0]);
    heap_free_int(env_, &heap_[1]);
  }
  int run(int n, const std::int64_t* starts, const int* neighbours, int* flags,
          SeparatorTrace* trace);

 private:
  int coarsen(int l);
  int refine(GraphLevel& g);
  int repulled_ = 0;
  void charge(double units) {
    if (work_) work_->work += units;
  }
  void side_sums(const GraphLevel& g, int i, int* c0, int* c1) const {
    int a = 0, b = 0;
    for (std::int64_t q = g.start[i]; q < g.start[i + 1]; ++q) {
      const int j = g.adj[q];
      if (g.flags[j] == kSide0)
        a += g.w(j);
      else if (g.flags[j] == kSide1)
        b += g.w(j);
    }
    *c0 = a;
    *c1 = b;
  }

  SolverEnv* env_;
  int wave_;
  std::uint64_t* rand_;
  WorkTimer* work_;
  std::array<GraphLevel, kMaxLevels> lv_;
  int nlevels_ = 0;
  double beta_ = 0;
  std::array<IndexedHeap*, 2> heap_{nullptr, nullptr};
  // Scratch over the input size
  // Scratch over the input size; f_ (the pulled nodes of a sweep) grows when a sweep
  // pulls nodes more than once.
  EnvBuffer<int> a_, b_, c_, d_, e_, f_;
};

// Builds level l + 1 from level l. 0 or 10001.
int Separator::coarsen(int l) {
  GraphLevel& g = lv_[l];
  GraphLevel& cg = lv_[l + 1];
  const int n = g.n;
  int* order = a_.data();
  int* cmap = b_.data();
  int* count = c_.data();  // n + 1 entries

  // Ascending degree, increasing index within a degree; then each run shuffled.
  std::fill(count, count + n + 1, 0);
  for (int i = 0; i < n; ++i) ++count[g.degree(i)];
  for (int d = 0, s = 0; d <= n; ++d) {
    const int k = count[d];
    count[d] = s;
    s += k;
  }
  for (int i = 0; i < n; ++i) order[count[g.degree(i)]++] = i;
  for (int s = 0; s < n;) {
    int e = s + 1;
    while (e < n && g.degree(order[e]) == g.degree(order[s])) ++e;
    for (int p = e - 1; p > s; --p) std::swap(order[p], order[s + misc_rand_next(rand_) % (p - s + 1)]);
    s = e;
  }

  // Matching in that order; coarse nodes numbered in visiting order.
  if (!cg.memberStart.alloc_zeroed(env_, static_cast<std::size_t>(n) + 1) ||
      !cg.members.alloc_zeroed(env_, static_cast<std::size_t>(n)))
    return 10001;
  std::fill(cmap, cmap + n, -1);
  int nc = 0, nm = 0;
  for (int t = 0; t < n; ++t) {
    const int v = order[t];
    if (cmap[v] >= 0) continue;
    int best = -1;
    for (std::int64_t q = g.start[v]; q < g.start[v + 1]; ++q) {
      const int u = g.adj[q];
      if (cmap[u] >= 0 || u == v) continue;
      if (wave_ == kWaveFirstNeighbour) {
        best = u;
        break;
      }
      if (best < 0 || g.degree(u) < g.degree(best)) best = u;
    }
    cg.memberStart[nc] = nm;
    cmap[v] = nc;
    cg.members[nm++] = v;
    if (best >= 0) {
      cmap[best] = nc;
      cg.members[nm++] = best;
    }
    ++nc;
  }
  cg.memberStart[nc] = nm;

  // Coarse adjacency and weights.
  const std::int64_t fineNnz = g.start[n];
  if (!cg.ownStart.alloc_zeroed(env_, static_cast<std::size_t>(nc) + 1) ||
      !cg.ownAdj.alloc_zeroed(env_, static_cast<std::size_t>(std::max<std::int64_t>(fineNnz, 1))) ||
      !cg.ownWeight.alloc_zeroed(env_, static_cast<std::size_t>(nc)))
    return 10001;
  int* mark = d_.data();
  std::fill(mark, mark + nc, -1);
  std::int64_t nz = 0;
  double units = 0;
  for (int c = 0; c < nc; ++c) {
    cg.ownStart[c] = nz;
    mark[c] = c;
    int wsum = 0;
    for (std::int64_t mq = cg.memberStart[c]; mq < cg.memberStart[c + 1]; ++mq) {
      const int m = cg.members[mq];
      wsum += g.w(m);
      units += kWorkCoarsenPerDegree * g.degree(m) + kWorkCoarsenPerNode;
      for (std::int64_t q = g.start[m]; q < g.start[m + 1]; ++q) {
        const int cu = cmap[g.adj[q]];
        if (mark[cu] != c) {
          mark[cu] = c;
          cg.ownAdj[nz++] = cu;
        }
      }
    }
    cg.ownWeight[c] = wsum;
  }
  cg.ownStart[nc] = nz;
  charge(units);
  if (nz > 0 && !cg.ownAdj.resize(static_cast<std::size_t>(nz))) return 10001;
  cg.n = nc;
  cg.start = cg.ownStart.data();
  cg.adj = cg.ownAdj.data();
  cg.weight = cg.ownWeight.data();
  return 0;
}

// Gain-driven sweeps on one level; flags must be set. 0 or 10001.
int Separator::refine(GraphLevel& g) {
  const int n = g.n;
  if (n == 0) return 0;
  int* c0 = a_.data();
  int* c1 = b_.data();
  int* stamp = c_.data();
  int* list = d_.data();
  int* moved = e_.data();
  int* pulled = f_.data();
  EnvBuffer<int> pullStart;
  if (!pullStart.alloc_zeroed(env_, static_cast<std::size_t>(n) + 1)) return 10001;
  int* flags = g.flags.data();

  std::int64_t W[3] = {0, 0, 0};
  int nsep = 0;
  for (int i = 0; i < n; ++i) {
    W[flags[i]] += g.w(i);
    if (flags[i] == kSeparator) {
      ++nsep;
      side_sums(g, i, &c0[i], &c1[i]);
    }
  }
  const int stall = std::min(kStallCap, kStallPerSeparator * nsep);
  if (stall < 1) return 0;
  int* cs[2] = {c0, c1};

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    heap_int_clear(heap_[0]);
    heap_int_clear(heap_[1]);
    int ns = 0;
    for (int i = 0; i < n; ++i)
      if (flags[i] == kSeparator) list[ns++] = i;
    for (int p = ns - 1; p >= 0; --p) std::swap(list[p], list[misc_rand_next(rand_) % (p + 1)]);
    for (int t = 0; t < ns; ++t) {
      const int v = list[t];
      heap_int_insert(heap_[0], v, g.w(v) - c1[v]);
      heap_int_insert(heap_[1], v, g.w(v) - c0[v]);
    }
    std::fill(stamp, stamp + n, -1);
    double best = cost(W[0], W[1], W[2]);
    int bestMove = -1;
    int moves = 0, npulled = 0;
    double units = 0;

    for (;;) {
      const int a = heap_int_top(heap_[0]);
      const int b = heap_int_top(heap_[1]);
      int k;
      if (a < 0) {
        if (b < 0) break;
        k = 1;
      } else if (b < 0) {
        k = 0;
      } else if (beta_ * static_cast<double>(W[0]) < static_cast<double>(W[1])) {
        k = 0;
      } else if (static_cast<double>(W[0]) > beta_ * static_cast<double>(W[1])) {
        k = 1;
      } else {
        const double fa = cost(W[0] + g.w(a), W[1] - c1[a], W[2] - g.w(a) + c1[a]);
        const double fb = cost(W[0] - c0[b], W[1] + g.w(b), W[2] - g.w(b) + c0[b]);
        k = fa < fb ? 0 : 1;
      }
      const int o = 1 - k;
      const int v = heap_int_pop(heap_[k], nullptr);
      heap_int_remove(heap_[o], v);
      const int m = moves;
      flags[v] = k;
      stamp[v] = m;
      moved[m] = v;
      pullStart[m] = npulled;
      W[k] += g.w(v);
      W[2] -= g.w(v);
      for (std::int64_t q = g.start[v]; q < g.start[v + 1]; ++q) {
        const int j = g.adj[q];
        if (flags[j] == kSeparator) {
          cs[k][j] += g.w(v);
          if (heap_int_contains(heap_[o], j)) heap_int_update(heap_[o], j, g.w(j) - cs[k][j]);
        } else if (flags[j] == o) {
          const int wj = g.w(j);
          flags[j] = kSeparator;
          W[o] -= wj;
          W[2] += wj;
          if (npulled >= static_cast<int>(f_.size())) {
            if (!f_.resize(f_.size() * 2)) return 10001;
            pulled = f_.data();
          }
          pulled[npulled++] = j;
          side_sums(g, j, &c0[j], &c1[j]);
          for (std::int64_t r = g.start[j]; r < g.start[j + 1]; ++r) {
            const int l = g.adj[r];
            if (flags[l] != kSeparator) continue;
            cs[o][l] -= wj;
            if (heap_int_contains(heap_[k], l)) heap_int_update(heap_[k], l, g.w(l) - cs[o][l]);
          }
          if (stamp[j] == -1) {
            heap_int_insert(heap_[k], j, wj - cs[o][j]);
            stamp[j] = -2;
          }
          units += kWorkPullPerDegree * g.degree(j) + kWorkPullPerNode;
        }
      }
      ++moves;
      const double now = cost(W[0], W[1], W[2]);
      if (now < best) {
        best = now;
        bestMove = m;
      }
      if (moves - bestMove > stall || moves >= n) break;
    }
    pullStart[moves] = npulled;
    if (npulled > n) repulled_ = 1;

    // Undo the moves after the best one, last first.
    for (int m = moves - 1; m > bestMove; --m) {
      const int v = moved[m];
      const int k = flags[v];
      const int o = 1 - k;
      for (int t = pullStart[m + 1] - 1; t >= pullStart[m]; --t) {
        const int j = pulled[t];
        const int wj = g.w(j);
        flags[j] = o;
        W[o] += wj;
        W[2] -= wj;
        for (std::int64_t r = g.start[j]; r < g.start[j + 1]; ++r) {
          const int l = g.adj[r];
          if (flags[l] == kSeparator) cs[o][l] += wj;
        }
        units += kWorkUndoPerDegree * g.degree(j) + kWorkUndoPerNode;
      }
      flags[v] = kSeparator;
      W[k] -= g.w(v);
      W[2] += g.w(v);
      side_sums(g, v, &c0[v], &c1[v]);
      for (std::int64_t q = g.start[v]; q < g.start[v + 1]; ++q) {
        const int l = g.adj[q];
        if (flags[l] == kSeparator) cs[k][l] -= g.w(v);
      }
    }
    charge(units);
    if (bestMove < 0) break;
  }
  return 0;
}

int Separator::run(int n, const std::int64_t* starts, const int* neighbours, int* flags,
                   SeparatorTrace* trace) {
  const std::size_t sz = static_cast<std::size_t>(n) + 1;
  if (!a_.alloc_zeroed(env_, sz) || !b_.alloc_zeroed(env_, sz) || !c_.alloc_zeroed(env_, sz) ||
      !d_.alloc_zeroed(env_, sz) || !e_.alloc_zeroed(env_, sz) || !f_.alloc_zeroed(env_, 2 * sz))
    return 10001;
  if (heap_create_int(env_, n, &heap_[0]) != 0 || heap_create_int(env_, n, &heap_[1]) != 0)
    return 10001;
  GraphLevel& g0 = lv_[0];
  g0.n = n;
  g0.start = starts;
  g0.adj = neighbours;
  nlevels_ = 1;
  for (;;) {
    if (int rc = coarsen(nlevels_ - 1); rc != 0) return rc;
    ++nlevels_;
    const int nc = lv_[nlevels_ - 1].n;
    if (nc < kCoarseEnough || nc == lv_[nlevels_ - 2].n || nlevels_ == kMaxLevels) break;
  }
  if (trace) {
    trace->levels = nlevels_;
    for (int l = 0; l < nlevels_; ++l) trace->nodes[l] = lv_[l].n;
    const GraphLevel& g1 = lv_[1];
    std::uint64_t h = 1469598103934665603ULL;
    for (int t = 0; t < g1.n; ++t) {
      for (std::int64_t q = g1.memberStart[t]; q < g1.memberStart[t + 1]; ++q)
        h = (h ^ static_cast<std::uint64_t>(g1.members[q])) * 1099511628211ULL;
      h = (h ^ 0xffffffffULL) * 1099511628211ULL;
    }
    trace->first_matching = h;
  }
  beta_ = kBalanceBase + kBalanceSpread * misc_rand_double(rand_);

  GraphLevel& top = lv_[nlevels_ - 1];
  if (!top.flags.alloc_zeroed(env_, static_cast<std::size_t>(std::max(top.n, 1)))) return 10001;
  std::fill(top.flags.data(), top.flags.data() + top.n, kSeparator);
  for (int l = nlevels_ - 1; l >= 0; --l) {
    GraphLevel& g = lv_[l];
    if (int rc = refine(g); rc != 0) return rc;
    if (l == 0) break;
    GraphLevel& fine = lv_[l - 1];
    if (!fine.flags.alloc_zeroed(env_, static_cast<std::size_t>(std::max(fine.n, 1)))) return 10001;
    for (int c = 0; c < g.n; ++c)
      for (std::int64_t q = g.memberStart[c]; q < g.memberStart[c + 1]; ++q)
        fine.flags[g.members[q]] = g.flags[c];
    g.flags.reset();
  }
  std::copy(lv_[0].flags.data(), lv_[0].flags.data() + n, flags);
  if (trace) trace->repulled = repulled_;
  return 0;
}

}  // namespace

int barsep_split(SolverEnv* env, int n, const std::int64_t* starts, const int* neighbours,
                 int* flags, int wave, std::uint64_t* rand_state, WorkTimer* work,
                 SeparatorTrace* trace) {
  if (trace) *trace = SeparatorTrace{};
  if (n <= 0) return 0;
  Separator sep(env, wave, rand_state, work);
  return sep.run(n, starts, neighbours, flags, trace);
}

int barorder_second_method(SolverEnv* env, int n, const std::int64_t* starts,
                           const int* neighbours, int* flags, int wave,
                           std::uint64_t* rand_state, WorkTimer* work) {
  return barsep_split(env, n, starts, neighbours, flags, wave, rand_state, work, nullptr);
}
