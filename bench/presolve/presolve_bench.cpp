// Runs the main presolve on every MPS model of a folder and prints, per model, the
// rows, columns and nonzeros before and after, the presolve status and its time, then
// the probing pass alone on the model's working model (level 2): its time, the columns
// it fixed and the columns it substituted.
//
//   bench_presolve <data folder> [NAME=VALUE ...]
// Each NAME=VALUE sets an integer parameter first (for runs with passes switched off).
// Output, one line per model: name rows cols nnz rows' cols' nnz' status ms probe_ms probe_fixed probe_subst
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/model.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "presolve/prepqprobe.h"
#include "presolve/preputil.h"
#include "presolve/preputil_build.h"
#include "runtime/timer.h"
#include "quorix_c.h"
#include "../common/model_files.h"

namespace fs = std::filesystem;

namespace {

// The probing pass once on a fresh working model of the model: ms, fixed, substituted.
void probe_alone(QRXmodel* model, double* ms, long* fixed, long* subst) {
  *ms = -1;
  *fixed = *subst = 0;
  WorkTimer timer;
  timer_init(&timer, 0);
  PresolveWork* w = nullptr;
  if (preputil_build_working_model(model, nullptr, 1, &timer, &w) != 0) return;
  ProbeStats stats{};
  ProbeOptions opt;
  opt.stats = &stats;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = prepqprobe_probing_pass_with(model, nullptr, w, QRXgetenv(model), nullptr, 2, 0, 0, 0, 0, &opt);
  const auto t1 = std::chrono::steady_clock::now();
  if (rc == 0 || rc == 3) {
    *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    *fixed = stats.fixings;
    *subst = stats.substitutions;
  }
  preputil_free_working_model(QRXgetenv(model), &w);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  if (!fs::is_directory(data)) {
    std::printf("data folder %s not found: nothing to presolve\n", data.c_str());
    return 0;
  }
  const std::vector<fs::path> files = bench_model_files(data);
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  if (QRXstartenv(env) != 0) return 1;
  for (int a = 2; a < argc; ++a) {
    const std::string arg = argv[a];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos ||
        QRXsetintparam(env, arg.substr(0, eq).c_str(), std::atoi(arg.c_str() + eq + 1)) != 0) {
      std::fprintf(stderr, "bad parameter setting %s\n", argv[a]);
      return 2;
    }
  }
  for (const fs::path& path : files) {
    QRXmodel* model = nullptr;
    if (QRXreadmodel(env, path.c_str(), &model) != 0 || QRXupdatemodel(model) != 0) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), QRXgeterrormsg(env));
      QRXfreemodel(model);
      continue;
    }
    int rows = 0, cols = 0, nnz = 0;
    QRXgetintattr(model, "NumConstrs", &rows);
    QRXgetintattr(model, "NumVars", &cols);
    QRXgetintattr(model, "NumNZs", &nnz);
    int status = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = mipprep_presolve(model, 0, nullptr, nullptr, &status);
    const auto t1 = std::chrono::steady_clock::now();
    int prows = 0, pcols = 0, pnnz = 0;
    if (rc == 0 && model->Presolved) {
      QRXgetintattr(model->Presolved, "NumConstrs", &prows);
      QRXgetintattr(model->Presolved, "NumVars", &pcols);
      QRXgetintattr(model->Presolved, "NumNZs", &pnnz);
    }
    std::string name = path.filename().string();
    name = name.substr(0, name.find('.'));
    double probe_ms = 0;
    long probe_fixed = 0, probe_subst = 0;
    probe_alone(model, &probe_ms, &probe_fixed, &probe_subst);
    std::printf("%s %d %d %d %d %d %d %d %.2f %.2f %ld %ld\n", name.c_str(), rows, cols, nnz, prows, pcols, pnnz,
                rc != 0 ? -rc : status, std::chrono::duration<double, std::milli>(t1 - t0).count(), probe_ms,
                probe_fixed, probe_subst);
    std::fflush(stdout);
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
  return 0;
}
