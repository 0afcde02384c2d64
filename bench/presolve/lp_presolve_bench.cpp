// Runs the LP presolve on every MPS model of a folder (integrality dropped) and prints,
// per model, the rows, columns and nonzeros it removes, its time, and the solve time and
// objective with Presolve -1 and with Presolve 0, with the iterations the postsolved
// basis needed to finish (the uncrush clean-up), then the rows the dependent-row
// factorization removes (presolve with PreDepRow 1 against PreDepRow 0) and the time it
// adds to the presolve.
//
//   bench_lp_presolve <data folder> [model name filter] [Presolve level of the "on" run, -1]
// Output, one line per model:
//   name rows cols nnz drows dcols dnnz status presolve_ms obj(-1) ms(-1) obj(0) ms(0) cleanup_iters
//   deprows deprow_ms
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/model.h"
#include "presolve/lpprep.h"
#include "quorix_c.h"
#include "../common/model_files.h"

namespace fs = std::filesystem;

namespace {

QRXmodel* read_relaxed(QRXenv* env, const fs::path& path) {
  QRXmodel* model = nullptr;
  if (QRXreadmodel(env, path.c_str(), &model) != 0 || QRXupdatemodel(model) != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), QRXgeterrormsg(env));
    QRXfreemodel(model);
    return nullptr;
  }
  int n = 0;
  QRXgetintattr(model, "NumVars", &n);
  std::vector<char> types(static_cast<std::size_t>(n), 'C');
  if (n > 0) QRXsetcharattrarray(model, "VType", 0, n, types.data());
  QRXupdatemodel(model);
  return model;
}

struct Solve {
  double obj = 0, ms = 0, iters = 0;
  int status = 0;
};

// Rows left by the LP presolve with the given PreDepRow, and its time.
int presolved_rows(QRXenv* env, const fs::path& path, int level, int deprow, double* ms) {
  QRXmodel* model = read_relaxed(env, path);
  if (!model) return -1;
  int rows = 0, status = -1;
  QRXgetintattr(model, "NumConstrs", &rows);
  QRXsetintparam(QRXgetenv(model), "Presolve", level);
  QRXsetintparam(QRXgetenv(model), "PreDepRow", deprow);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = lpprep_presolve_lp(model, nullptr, &status, 0);
  *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (rc == 0 && model->Presolved) QRXgetintattr(model->Presolved, "NumConstrs", &rows);
  QRXfreemodel(model);
  return rows;
}

Solve solve(QRXenv* env, const fs::path& path, int presolve) {
  Solve s;
  QRXmodel* model = read_relaxed(env, path);
  if (!model) return s;
  QRXsetintparam(QRXgetenv(model), "Presolve", presolve);
  const auto t0 = std::chrono::steady_clock::now();
  QRXoptimize(model);
  s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  QRXgetintattr(model, "Status", &s.status);
  QRXgetdblattr(model, "ObjVal", &s.obj);
  // The clean-up: a fresh copy started from the postsolved basis without presolve.
  if (presolve != 0 && s.status == QRX_OPTIMAL) {
    int n = 0, m = 0;
    QRXgetintattr(model, "NumVars", &n);
    QRXgetintattr(model, "NumConstrs", &m);
    std::vector<int> vb(static_cast<std::size_t>(n)), cb(static_cast<std::size_t>(m));
    if (QRXgetintattrarray(model, "VBasis", 0, n, vb.data()) == 0 &&
        QRXgetintattrarray(model, "CBasis", 0, m, cb.data()) == 0) {
      QRXmodel* copy = read_relaxed(env, path);
      if (copy) {
        QRXsetintparam(QRXgetenv(copy), "Presolve", 0);
        QRXsetintattrarray(copy, "VBasis", 0, n, vb.data());
        QRXsetintattrarray(copy, "CBasis", 0, m, cb.data());
        QRXoptimize(copy);
        QRXgetdblattr(copy, "IterCount", &s.iters);
        QRXfreemodel(copy);
      }
    }
  }
  QRXfreemodel(model);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [filter]\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  const std::string filter = argc > 2 ? argv[2] : "";
  const int level = argc > 3 ? std::atoi(argv[3]) : -1;
  if (!fs::is_directory(data)) {
    std::printf("data folder %s not found: nothing to presolve\n", data.c_str());
    return 0;
  }
  const std::vector<fs::path> files = bench_model_files(data, filter);
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  if (QRXstartenv(env) != 0) return 1;
  for (const fs::path& path : files) {
    QRXmodel* model = read_relaxed(env, path);
    if (!model) continue;
    int rows = 0, cols = 0, nnz = 0;
    QRXgetintattr(model, "NumConstrs", &rows);
    QRXgetintattr(model, "NumVars", &cols);
    QRXgetintattr(model, "NumNZs", &nnz);
    int status = -1;
    const auto t0 = std::chrono::steady_clock::now();
    QRXsetintparam(QRXgetenv(model), "Presolve", level);
    // BENCH_AGGREGATE / BENCH_PREPARALLEL switch the aggregator and the parallel pass.
    if (const char* v = std::getenv("BENCH_AGGREGATE")) QRXsetintparam(QRXgetenv(model), "Aggregate", std::atoi(v));
    if (const char* v = std::getenv("BENCH_PREPARALLEL"))
      QRXsetintparam(QRXgetenv(model), "QUOR_PAR_PREPARALLEL", std::atoi(v));
    const int rc = lpprep_presolve_lp(model, nullptr, &status, 0);
    const double pms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int prows = rows, pcols = cols, pnnz = nnz;
    if (rc == 0 && model->Presolved) {
      QRXgetintattr(model->Presolved, "NumConstrs", &prows);
      QRXgetintattr(model->Presolved, "NumVars", &pcols);
      QRXgetintattr(model->Presolved, "NumNZs", &pnnz);
    }
    QRXfreemodel(model);
    const Solve on = solve(env, path, level), off = solve(env, path, 0);
    std::string name = path.filename().string();
    name = name.substr(0, name.find('.'));
    double ms_without = 0, ms_with = 0;
    const int without = presolved_rows(env, path, level, 0, &ms_without);
    const int with = presolved_rows(env, path, level, 1, &ms_with);
    std::printf("%s %d %d %d %d %d %d %d %.2f %.10g %.2f %.10g %.2f %.0f %d %.2f\n", name.c_str(), rows, cols, nnz,
                rows - prows, cols - pcols, nnz - pnnz, rc != 0 ? -rc : status, pms, on.obj, on.ms, off.obj, off.ms,
                on.iters, without - with, ms_with - ms_without);
    std::fflush(stdout);
  }
  QRXfreeenv(env);
  return 0;
}
