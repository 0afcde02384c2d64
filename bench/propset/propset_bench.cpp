// Propagates MPS models from their root boxes: each trial fixes a random unfixed column
// at a random value of its box, propagates, and undoes. Prints trials and work units per
// second and the tracked allocations made while propagating (expected: none).
//
//   bench_propset <folder of .mps/.mps.gz models> [trials per model]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "presolve/propset.h"
#include "model/model.h"
#include "quorix_c.h"
#include "../common/model_files.h"
#include "../common/counting_alloc.h"

namespace fs = std::filesystem;

namespace {

using namespace benchalloc;

}  // namespace

// Measures bound propagation on each model of a folder. An environment with counting allocation
// functions reads the model, one PropagationSet is created from its root bounds, and a loop of
// trials then fixes, propagates and undoes on that same set. The undo matters because the next
// trial draws its value from the set's current bounds. Models that fail to read or to give a set
// are reported and skipped.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model folder> [trials]\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  const int trials = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (!fs::is_directory(data)) {
    std::printf("data folder %s not found: nothing to time\n", data.c_str());
    return 0;
  }
  const std::vector<fs::path> files = bench_model_files(data);
  QRXenv* env = nullptr;
  if (QRXemptyenvadv(&env, -1, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, count_malloc,
                     count_calloc, count_realloc, count_free, nullptr, nullptr, nullptr) != 0)
    return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  if (QRXstartenv(env) != 0) return 1;
  std::printf("%-16s %7s %7s %10s %12s %14s %8s %7s\n", "model", "cols", "rows", "trials", "trials/s", "work/s",
              "empty", "allocs");
  for (const auto& path : files) {
    QRXmodel* qm = nullptr;
    if (QRXreadmodel(env, path.c_str(), &qm) != 0 || QRXupdatemodel(qm) != 0) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), QRXgeterrormsg(env));
      QRXfreemodel(qm);
      continue;
    }
    auto* m = reinterpret_cast<SolverModel*>(qm);
    const ModelData* d = m->Data;
    const int n = d->NumVars, rows = d->NumConstrs;
    // The bound arrays hold the n columns first and then one entry per row, from 0 to 0 for an
    // equality and from 0 to 1e100 otherwise. With n = 3 and senses '<' and '=', ub[3] is 1e100
    // and ub[4] is 0.
    std::vector<double> lb(d->Lb, d->Lb + n), ub(d->Ub, d->Ub + n);
    for (int r = 0; r < rows; ++r) {
      lb.push_back(0.0);
      ub.push_back(d->Sense[r] == '=' ? 0.0 : 1e100);
    }
    PropagationSet* e = nullptr;
    if (propset_create(QRXgetenv(qm), nullptr, m, lb.data(), ub.data(), 1, 2, 1, 0, 0, 0, &e, nullptr) != 0) {
      std::fprintf(stderr, "%s: engine creation failed\n", path.c_str());
      QRXfreemodel(qm);
      continue;
    }
    std::mt19937 g(20261213);
    double work = 0;
    int empty = 0;
    // Read after propset_create, so the allocations made while setting up are not counted.
    const long calls = g_calls.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < trials; ++t) {
      const int j = static_cast<int>(g() % static_cast<unsigned>(n));
      // The cap gives a column without a finite upper bound a range to draw from: a box from 0 to
      // 1e100 is sampled in 0 to 10000. Fixed columns and those with a lower bound of -1e30 or
      // less are passed over.
      const double lo = e->lb[j], hi = std::min(e->ub[j], lo + 1e4);
      if (lo == hi || lo <= -1e30) continue;
      double v = lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(g);
      // Columns that are not continuous get the nearest whole number, with halves going up: 2.4
      // becomes 2 and 2.5 becomes 3.
      if (d->VType[j] != 'C') v = std::floor(v + 0.5);
      // Moving the lower and then the upper bound to the same v fixes the column.
      propset_change_bound(e, j, '>', &work, v);
      propset_change_bound(e, j, '<', &work, v);
      empty += propset_propagate(e, &work);
      propset_undo(e, &work);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-16s %7d %7d %10d %12.0f %14.0f %8d %7ld\n", path.filename().c_str(), n, rows, trials,
                trials / secs, work / secs, empty, g_calls.load() - calls);
    propset_free(QRXgetenv(qm), &e);
    QRXfreemodel(qm);
  }
  QRXfreeenv(env);
  return 0;
}
