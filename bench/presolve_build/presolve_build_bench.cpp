// Times preputil_build_working_model (LP form and MIP form) on the largest MPS models
// of a data folder and prints the fastest build and the bytes the working model takes.
//
//   bench_presolve_build <data folder> [models] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "presolve/preputil.h"
#include "presolve/preputil_build.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace fs = std::filesystem;

// Gathers the .mps and .mps.gz files below a folder, keeps the largest ones and builds the
// presolve working model of each several times, first with is_mip 0 and then with 1. One started
// environment reads all models, and a model that fails to read is reported and skipped. Each build
// is freed before the next, so the repeats don't pile up in memory. Each form gives one table line
// with its fastest time, its bytes and its nonzeros.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [models] [repeats]\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 8;
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 5;
  if (!fs::is_directory(data)) {
    std::printf("data folder %s not found: nothing to time\n", data.c_str());
    return 0;
  }
  std::vector<std::pair<std::uintmax_t, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (name.ends_with(".mps") || name.ends_with(".mps.gz")))
      files.emplace_back(e.file_size(), e.path());
  }
  // Sorting through reverse iterators puts the largest size first, so the resize below drops the
  // small files. The size is the one on disk, so a .mps.gz file ranks by its compressed bytes.
  std::sort(files.rbegin(), files.rend());
  if (static_cast<int>(files.size()) > count) files.resize(static_cast<std::size_t>(count));
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  // A memory limit turns the allocator's byte count on.
  QRXsetdblparam(env, "MemLimit", 1e6);
  if (QRXstartenv(env) != 0) return 1;
  std::printf("%-28s %5s %10s %12s %12s\n", "model", "mode", "best ms", "bytes", "nonzeros");
  for (const auto& [size, path] : files) {
    QRXmodel* model = nullptr;
    if (QRXreadmodel(env, path.c_str(), &model) != 0 || QRXupdatemodel(model) != 0) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), QRXgeterrormsg(env));
      QRXfreemodel(model);
      continue;
    }
    QRXenv* menv = QRXgetenv(model);
    for (int is_mip : {0, 1}) {
      double best = 1e100;
      std::int64_t bytes = 0, nnz = 0;
      for (int r = 0; r < repeat; ++r) {
        // Both readings of the byte count lie outside the timed span. Their difference is what the
        // finished working model still holds, not the peak during the build, and the second
        // reading has to come before the free.
        const std::int64_t before = malloc_bytes_in_use(menv);
        PresolveWork* w = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = preputil_build_working_model(model, nullptr, is_mip, nullptr, &w);
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
          std::fprintf(stderr, "%s: build error %d\n", path.c_str(), rc);
          break;
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        bytes = malloc_bytes_in_use(menv) - before;
        nnz = w->nnz;
        preputil_free_working_model(menv, &w);
      }
      std::printf("%-28s %5s %10.2f %12lld %12lld\n", path.filename().c_str(), is_mip ? "MIP" : "LP", best,
                  static_cast<long long>(bytes), static_cast<long long>(nnz));
    }
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
  return 0;
}
