// Fill-reducing ordering benchmark: for the A A' pattern of every LP of a folder and
// for generated 2-D and 3-D grids and banded random patterns, the predicted factor
// nonzeros and operations, time and peak tracked memory of the minimum degree alone
// and of the ordering driver (BarOrder 1), beside SuiteSparse's AMD and METIS's
// nested dissection when built with them. Every fill is counted by the same
// symbolic routine (elimination tree and row subtrees) from the permutation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernels/baramd.h"
#include "barrier/barfactor.h"
#include "barrier/barorder.h"
#include "barrier/barpattern.h"
#include "barrier/barstate.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

#ifdef QRX_BENCH_AMD
#include <amd.h>
#endif
#ifdef QRX_BENCH_METIS
#include <metis.h>
#endif

namespace {

// Symmetric adjacency in compressed form: the neighbours of node v are adj[start[v]] up to
// adj[start[v + 1] - 1], so start holds n + 1 offsets. Each edge must appear in the lists of both
// its ends, because symbolic() looks only at the neighbours that come earlier in the elimination
// order.
struct Pattern {
  std::string name;
  int n = 0;
  std::vector<std::int64_t> start{0};
  std::vector<int> adj;
};

struct Counts {
  // Below-diagonal nonzeros of the factor, and the sum over columns of the squared column length
  // with the diagonal included.
  double nnz = 0, ops = 0;
};

// Column counts of the factor of P A P' (pos = position of each node): row k of L
// holds the nodes met walking up the elimination tree from each neighbour below k.
Counts symbolic(const Pattern& p, const std::vector<int>& pos) {
  const int n = p.n;
  std::vector<int> node(static_cast<std::size_t>(n)), parent(static_cast<std::size_t>(n), -1),
      mark(static_cast<std::size_t>(n), -1);
  std::vector<std::int64_t> cnt(static_cast<std::size_t>(n), 0);
  // pos must be a permutation of 0..n-1; node is its inverse, giving the node eliminated at step
  // k.
  for (int i = 0; i < n; ++i) node[pos[i]] = i;
  for (int k = 0; k < n; ++k) {
    // Marking k itself ends each walk at the root of the row subtree, so the diagonal is not
    // counted.
    mark[k] = k;
    const int v = node[k];
    for (std::int64_t q = p.start[v]; q < p.start[v + 1]; ++q) {
      int j = pos[p.adj[q]];
      if (j >= k) continue;
      // A walk stops at the first node already seen for this k, so each entry of row k is counted
      // once. For the path a-b-c in natural order, the columns get 1, 1 and 0 entries: nnz 2, ops
      // 4 + 4 + 1 = 9. With b eliminated first they get 2, 1 and 0: nnz 3, ops 9 + 4 + 1 = 14, the
      // extra entry being fill.
      while (mark[j] != k) {
        mark[j] = k;
        ++cnt[j];
        // Since k only grows, the first row to reach j is the smallest one below its diagonal,
        // which is the parent of j in the elimination tree.
        if (parent[j] < 0) parent[j] = k;
        j = parent[j];
      }
    }
  }
  Counts c;
  for (int k = 0; k < n; ++k) {
    c.nnz += static_cast<double>(cnt[k]);
    c.ops += static_cast<double>(cnt[k] + 1) * static_cast<double>(cnt[k] + 1);
  }
  return c;
}

// Turns an edge list into a symmetric Pattern without loops or repeats. The caller's list is
// reordered and shortened in the process.
Pattern from_edges(std::string name, int n, std::vector<std::pair<int, int>>& e) {
  // With the smaller end first, (7,3) and (3,7) become equal, so the sort and unique below merge
  // them.
  for (auto& [a, b] : e)
    if (a > b) std::swap(a, b);
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end()), e.end());
  Pattern p;
  p.name = std::move(name);
  p.n = n;
  std::vector<std::int64_t> deg(static_cast<std::size_t>(n) + 1, 0);
  for (auto [a, b] : e)
    if (a != b) {
      // Degrees are counted one slot ahead so that the running sum turns them into offsets. Edges
      // (0,1) and (1,2) give 0,1,2,1, then starts 0,1,3,4 and lists {1}, {0,2}, {1}.
      ++deg[a + 1];
      ++deg[b + 1];
    }
  for (int i = 0; i < n; ++i) deg[i + 1] += deg[i];
  p.start = deg;
  p.adj.resize(static_cast<std::size_t>(deg[n]));
  // One write cursor per node, kept apart from start, which has to stay intact. As the edges are
  // sorted, each neighbour list comes out ascending.
  std::vector<std::int64_t> fill(deg.begin(), deg.end() - 1);
  for (auto [a, b] : e)
    if (a != b) {
      p.adj[fill[a]++] = b;
      p.adj[fill[b]++] = a;
    }
  return p;
}

// Five-point grid of a * a nodes. Each node links only to its next row and next column; from_edges
// adds the reverse direction. For a = 100 this makes 19800 edges and 39600 adjacency entries.
Pattern grid2d(int a) {
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j) {
      if (i + 1 < a) e.push_back({i * a + j, (i + 1) * a + j});
      if (j + 1 < a) e.push_back({i * a + j, i * a + j + 1});
    }
  return from_edges("grid2d-" + std::to_string(a), a * a, e);
}

Pattern grid3d(int a) {
  std::vector<std::pair<int, int>> e;
  auto id = [a](int i, int j, int k) { return (i * a + j) * a + k; };
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j)
      for (int k = 0; k < a; ++k) {
        if (i + 1 < a) e.push_back({id(i, j, k), id(i + 1, j, k)});
        if (j + 1 < a) e.push_back({id(i, j, k), id(i, j + 1, k)});
        if (k + 1 < a) e.push_back({id(i, j, k), id(i, j, k + 1)});
      }
  return from_edges("grid3d-" + std::to_string(a), a * a * a, e);
}

// Each node joined to three random nodes within a band of 100: random but local,
// so the factor stays within reach of the symbolic count at 10^6 nodes.
Pattern banded_random(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i < n; ++i)
    for (int t = 0; t < 3; ++t) {
      // The offset runs from -50 to 50; the cast comes before the subtraction so that it is done
      // in signed arithmetic. Targets outside 0..n-1 are dropped, and offset 0 or a repeated
      // target vanishes in from_edges, so a node may draw fewer than three edges.
      const int j = i + static_cast<int>(rng() % 101) - 50;
      if (j >= 0 && j < n) e.push_back({i, j});
    }
  return from_edges("random-" + std::to_string(n), n, e);
}

// The A A' pattern of an LP read through the library.
bool lp_pattern(QRXenv* env, const std::string& path, Pattern* out) {
  QRXmodel* m = nullptr;
  if (QRXreadmodel(env, path.c_str(), &m) != 0 || QRXupdatemodel(m) != 0) {
    if (m) QRXfreemodel(m);
    return false;
  }
  SolverModel* sm = reinterpret_cast<SolverModel*>(m);
  BarrierState s{};
  s.NumRows = sm->Data->NumConstrs;
  s.NumCols = sm->Data->NumVars;
  WorkTimer work{0, -1, 0, 0};
  const bool ok = bar_build_aat_pattern(sm, &s, &work) == 0;
  // The arrays belong to the barrier state, so they are copied out before it is freed. The state
  // and the model are released whether or not the build succeeded.
  if (ok) {
    out->n = s.AatNodes;
    out->start.assign(s.AatStart, s.AatStart + s.AatNodes + 1);
    out->adj.assign(s.AatIndex, s.AatIndex + s.AatNnz);
  }
  bar_free_aat_pattern(sm->Env, &s);
  QRXfreemodel(m);
  return ok;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak tracked bytes of a measured block, from a peak reset to the bytes in use.
struct PeakScope {
  SolverEnv* env;
  std::int64_t base;
  explicit PeakScope(SolverEnv* e) : env(e), base(malloc_bytes_in_use(e)) {
    std::atomic_ref<std::int64_t>(e->PeakBytes).store(base);
  }
  double mb() const { return static_cast<double>(malloc_peak_bytes(env) - base) / 1048576.0; }
};

struct Result {
  Counts c;
  double seconds = 0, mb = 0;
  bool ok = false;
};

// Times the library's minimum degree by itself. The work vectors are set up before the clock
// starts and the symbolic count runs after it stops, so neither enters the time.
Result run_amd(SolverEnv* env, const Pattern& p) {
  Result r;
  std::vector<int> level(static_cast<std::size_t>(p.n), -1), mark(static_cast<std::size_t>(p.n));
  std::int64_t nnz = 0;
  double ops = 0;
  PeakScope peak(env);
  const double t0 = now();
  r.ok = baramd_order(env, nullptr, p.n, p.start.data(), p.adj.data(), mark.data(), level.data(), &nnz,
                      &ops, nullptr, 1, nullptr, nullptr, nullptr) == 0;
  r.seconds = now() - t0;
  r.mb = peak.mb();
  r.c = symbolic(p, level);
  // Both sides are whole numbers held in doubles, so they can be compared exactly while below
  // 2^53. On a mismatch only a note is printed; the table keeps the symbolic counts.
  if (r.c.nnz != static_cast<double>(nnz) || r.c.ops != ops)
    std::printf("  note: %s minimum-degree prediction %.0f/%.4g, symbolic %.0f/%.4g\n", p.name.c_str(),
                static_cast<double>(nnz), ops, r.c.nnz, r.c.ops);
  return r;
}

Result run_driver(QRXenv* env, const Pattern& p, int threads) {
  Result r;
  QRXmodel* m = nullptr;
  // The empty model only carries the environment and the BarOrder setting; the graph to order
  // reaches the driver through f.
  if (QRXnewmodel(env, &m, "order", 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) return r;
  QRXsetintparam(QRXgetenv(m), "BarOrder", 1);
  SolverModel* sm = reinterpret_cast<SolverModel*>(m);
  CholeskyFactor f{};
  f.n = p.n;
  f.Threads = threads;
  // The factor borrows the pattern's arrays, which stay owned by p and are read again by
  // symbolic() and by the later runs.
  f.PatStart = const_cast<std::int64_t*>(p.start.data());
  f.PatIndex = const_cast<int*>(p.adj.data());
  WorkMeter meter;
  meter_init(&meter, 1);
  WorkTimer work{0, -1, 0, 0};
  std::int64_t nnz = 0;
  double ops = 0;
  PeakScope peak(sm->Env);
  const double t0 = now();
  r.ok = barorder_choose(sm, nullptr, &f, 1, &nnz, &ops, &meter, &work) == 0 && f.Perm;
  r.seconds = now() - t0;
  r.mb = peak.mb();
  // Perm is used as the position of each node, the direction symbolic() expects. It is freed
  // through the model's environment, so that must happen before the model goes.
  if (r.ok) r.c = symbolic(p, std::vector<int>(f.Perm, f.Perm + p.n));
  malloc_free(sm->Env, f.Perm);
  QRXfreemodel(m);
  return r;
}

#ifdef QRX_BENCH_AMD
Result run_suitesparse_amd(const Pattern& p) {
  Result r;
  // This AMD interface takes int offsets, hence the narrowed copy of start.
  std::vector<int> ap(p.start.begin(), p.start.end()), perm(static_cast<std::size_t>(p.n));
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  const double t0 = now();
  // AMD reports errors as negative codes; a positive one still comes with a valid ordering.
  r.ok = amd_order(p.n, ap.data(), p.adj.data(), perm.data(), control, info) >= AMD_OK;
  r.seconds = now() - t0;
  r.mb = info[AMD_MEMORY] / 1048576.0;
  std::vector<int> pos(static_cast<std::size_t>(p.n));
  // AMD returns the node eliminated at step k, so the result is inverted into positions for
  // symbolic().
  for (int k = 0; k < p.n; ++k) pos[perm[k]] = k;
  if (r.ok) r.c = symbolic(p, pos);
  return r;
}
#endif

#ifdef QRX_BENCH_METIS
Result run_metis(const Pattern& p) {
  Result r;
  idx_t n = p.n;
  std::vector<idx_t> xadj(p.start.begin(), p.start.end()), adj(p.adj.begin(), p.adj.end());
  std::vector<idx_t> perm(static_cast<std::size_t>(p.n)), iperm(static_cast<std::size_t>(p.n));
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  const double t0 = now();
  r.ok = p.n == 0 || METIS_NodeND(&n, xadj.data(), adj.data(), nullptr, options, perm.data(),
                                  iperm.data()) == METIS_OK;
  r.seconds = now() - t0;
  // METIS fills both directions; iperm is the one that gives each node's position, so no inversion
  // is needed.
  std::vector<int> pos(iperm.begin(), iperm.end());
  if (r.ok) r.c = symbolic(p, pos);
  return r;
}
#endif

// Geometric mean of ratios, under which 2 and 0.5 average to 1. Zero, infinite and NaN ratios are
// left out, so a failed driver run with zero counts does not enter; with no ratio at all the mean
// is 0.
struct Geo {
  double sum = 0;
  int count = 0;
  void add(double ratio) {
    if (ratio > 0 && std::isfinite(ratio)) {
      sum += std::log(ratio);
      ++count;
    }
  }
  double mean() const { return count ? std::exp(sum / count) : 0; }
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = std::string(QRX_SHARED_DATA_DIR) + "/netlib";
  int maxNodes = 1000000, threads = 4;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--max-nodes") && i + 1 < argc)
      maxNodes = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else
      folder = argv[i];
  }
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  QRXsetdblparam(env, "MemLimit", 1e6);  // turns the byte count on
  if (QRXstartenv(env) != 0) return 1;

  std::vector<Pattern> patterns;
  if (std::filesystem::is_directory(folder)) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().string().find(".mps") != std::string::npos) files.push_back(e.path().string());
    // Directory iteration has no fixed order; sorting keeps the table rows in the same order
    // between runs.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Pattern p;
      p.name = std::filesystem::path(f).filename().string();
      // Cutting at the first dot turns a name such as "model.mps.gz" into "model".
      p.name = p.name.substr(0, p.name.find('.'));
      if (lp_pattern(env, f, &p))
        patterns.push_back(std::move(p));
      else
        std::printf("skipped %s (not read)\n", f.c_str());
    }
  } else {
    std::printf("no LP folder at %s: generated patterns only\n", folder.c_str());
  }
  // The node limit applies to the generated patterns only; LPs from the folder are taken at any
  // size.
  for (int a : {100, 316, 1000})
    if (a * a <= maxNodes) patterns.push_back(grid2d(a));
  for (int a : {20, 40, 60})
    if (a * a * a <= maxNodes) patterns.push_back(grid3d(a));
  for (int n : {10000, 100000, 1000000})
    if (n <= maxNodes) patterns.push_back(banded_random(n, 7));

  std::printf("%-14s %8s %10s | %-34s | %-34s", "pattern", "n", "nnz(A)", "minimum degree: L nnz, ops, s, MB",
              "driver: L nnz, ops, s, MB");
#ifdef QRX_BENCH_AMD
  std::printf(" | %-26s", "AMD: L nnz, ops, s");
#endif
#ifdef QRX_BENCH_METIS
  std::printf(" | %-26s", "METIS: L nnz, ops, s");
#endif
  std::printf("\n");
  Geo nnzVsAmd, opsVsAmd, timeVsAmd, drvNnzVsMetis, drvOpsVsMetis;
  for (const Pattern& p : patterns) {
    const Result a = run_amd(reinterpret_cast<SolverEnv*>(env), p);
    const Result d = run_driver(env, p, threads);
    // The nnz(A) column is the length of the adjacency, so it counts each edge twice and leaves
    // out the diagonal.
    std::printf("%-14s %8d %10lld | %10.4g %10.4g %6.2f %5.0f | %10.4g %10.4g %6.2f %5.0f", p.name.c_str(),
                p.n, static_cast<long long>(p.start.back()), a.c.nnz, a.c.ops, a.seconds, a.mb,
                d.c.nnz, d.c.ops, d.seconds, d.mb);
#ifdef QRX_BENCH_AMD
    const Result ss = run_suitesparse_amd(p);
    std::printf(" | %8.4g %8.4g %6.2f", ss.c.nnz, ss.c.ops, ss.seconds);
    // A pattern whose factor has no entries below the diagonal would divide by zero, so it is kept
    // out of the means.
    if (ss.ok && ss.c.nnz > 0) {
      nnzVsAmd.add(a.c.nnz / ss.c.nnz);
      opsVsAmd.add(a.c.ops / ss.c.ops);
      // Runs of 0.1 ms or less are too short for a meaningful time ratio.
      if (ss.seconds > 1e-4) timeVsAmd.add(a.seconds / ss.seconds);
    }
#endif
#ifdef QRX_BENCH_METIS
    const Result me = run_metis(p);
    std::printf(" | %8.4g %8.4g %6.2f", me.c.nnz, me.c.ops, me.seconds);
    if (me.ok && me.c.nnz > 0) {
      drvNnzVsMetis.add(d.c.nnz / me.c.nnz);
      drvOpsVsMetis.add(d.c.ops / me.c.ops);
    }
#endif
    std::printf("\n");
    // Flushing after each pattern keeps finished rows visible while a large one is still running.
    std::fflush(stdout);
  }
#ifdef QRX_BENCH_AMD
  std::printf("\nminimum degree / AMD, geometric means: nnz %.3f, ops %.3f, time %.3f "
              "(aim: nnz and ops within 1.10, time within 2)\n",
              nnzVsAmd.mean(), opsVsAmd.mean(), timeVsAmd.mean());
#else
  std::printf("\nSuiteSparse AMD not found at build time: no comparison column\n");
#endif
#ifdef QRX_BENCH_METIS
  std::printf("driver / METIS nested dissection, geometric means: nnz %.3f, ops %.3f\n",
              drvNnzVsMetis.mean(), drvOpsVsMetis.mean());
#endif
  QRXfreeenv(env);
  return 0;
}
