// The start-basis factorization (the rank-revealing LU of crossover and the dual crash
// check) against the simplex LU on the same bases: for every MPS model of a folder the
// optimal basis of a solve without presolve is handed to the rank-revealing LU as its
// candidates, once with the Markowitz phase and once with the ordered phase, under the
// pivot tolerance crossover uses (0.1); the basis it installs is then factored by the
// simplex LU. Times are the best of `reps` repetitions.
//
//   bench_startbasis <data folder> [model name filter] [reps, 3]
// Output, one line per model:
//   name rows kept(markowitz) ms(markowitz) kept(ordered) ms(ordered) ms(simplex LU) ratio(markowitz/LU)
// then the geometric means of the two ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lp/crossover.h"
#include "model/model.h"
#include "presolve/dependrow.h"
#include "quorix_c.h"
#include "simplex/lpini.h"
#include "simplex/lufac.h"
#include "simplex/work.h"

namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Factors the work area's current header; -1 on failure.
double simplex_lu_ms(SimplexWork& w) {
  BasisFactor<double>& f = *w.Factor;
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    f.Arena.Used = 0;
    f.SpaceRequest = f.SpaceSize - 1;
    f.SpaceUsed = 0;
    const int r = lufac_factor<double>(w, f, nullptr);
    if (r != -1) return r >= 0 ? ms_since(t0) : -1;
    if (lufac_grow_space<double>(w, f) != 0) return -1;
  }
}

struct Timing {
  int kept = 0;
  double ms = 1e300, lu_ms = 1e300;
};

// One start-basis factorization of the candidates under the strategy, then the simplex
// LU on the basis it installed.
bool time_once(QRXmodel* model, const std::vector<int>& cand0, int strategy, Timing* t) {
  if (lpini_build_work(model, -1, nullptr) != 0) return false;
  SimplexWork& w = *work_model_simplex(model);
  const int n = w.Cols, m = w.Rows;
  std::vector<int> cand(cand0);
  for (int v = 0; v < n + m; ++v) w.VarStatus[v] = -1;
  w.PivotTol = 0.1;
  CrossoverBasisRequest req{model->Data, &w, static_cast<int>(cand.size()), cand.data(), 0, strategy};
  double work = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (dependrow_lu(nullptr, &req, model->Env, nullptr, kDepRowStartBasis, &work, 1.0) != 0) return false;
  t->ms = std::min(t->ms, ms_since(t0));
  t->kept = 0;
  for (int v : cand0) t->kept += w.VarStatus[v] >= 0;
  const double lu = simplex_lu_ms(w);
  if (lu < 0) return false;
  t->lu_ms = std::min(t->lu_ms, lu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_startbasis <data folder> [model name filter] [reps]\n");
    return 2;
  }
  const std::string filter = argc > 2 ? argv[2] : "";
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    const std::string name = e.path().filename().string();
    if (name.find(".mps") != std::string::npos && name.find(filter) != std::string::npos) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0 || QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXstartenv(env) != 0) return 1;
  std::printf("%-12s %7s %8s %10s %8s %10s %10s %8s\n", "name", "rows", "kept(M)", "ms(M)", "kept(O)", "ms(O)",
              "ms(LU)", "M/LU");
  double logsum_m = 0, logsum_o = 0;
  int counted = 0;
  for (const fs::path& path : files) {
    std::string name = path.filename().string();
    name = name.substr(0, name.find('.'));
    QRXmodel* model = nullptr;
    if (QRXreadmodel(env, path.c_str(), &model) != 0) continue;
    QRXsetintparam(QRXgetenv(model), "Presolve", 0);
    int n = 0, m = 0, status = 0;
    QRXgetintattr(model, "NumVars", &n);
    QRXgetintattr(model, "NumConstrs", &m);
    if (QRXoptimize(model) != 0 || QRXgetintattr(model, "Status", &status) != 0 || status != QRX_OPTIMAL) {
      std::printf("%-12s %7d   (no optimal basis)\n", name.c_str(), m);
      QRXfreemodel(model);
      continue;
    }
    std::vector<int> vb(static_cast<std::size_t>(n)), cb(static_cast<std::size_t>(m)), cand;
    QRXgetintattrarray(model, "VBasis", 0, n, vb.data());
    QRXgetintattrarray(model, "CBasis", 0, m, cb.data());
    for (int j = 0; j < n; ++j)
      if (vb[j] == 0) cand.push_back(j);
    for (int i = 0; i < m; ++i)
      if (cb[i] == 0) cand.push_back(n + i);
    Timing mk, od;
    bool ok = true;
    for (int r = 0; r < reps && ok; ++r) ok = time_once(model, cand, 0, &mk) && time_once(model, cand, 1, &od);
    if (!ok) {
      std::printf("%-12s %7d   (factorization failed)\n", name.c_str(), m);
      QRXfreemodel(model);
      continue;
    }
    const double lu = std::min(mk.lu_ms, od.lu_ms);
    std::printf("%-12s %7d %8d %10.3f %8d %10.3f %10.3f %8.2f\n", name.c_str(), m, mk.kept, mk.ms, od.kept, od.ms, lu,
                mk.ms / std::max(lu, 1e-6));
    logsum_m += std::log(std::max(mk.ms, 1e-6) / std::max(lu, 1e-6));
    logsum_o += std::log(std::max(od.ms, 1e-6) / std::max(lu, 1e-6));
    ++counted;
    QRXfreemodel(model);
  }
  if (counted > 0)
    std::printf("geometric mean of the time ratio to the simplex LU: Markowitz %.2f, ordered %.2f (%d models)\n",
                std::exp(logsum_m / counted), std::exp(logsum_o / counted), counted);
  QRXfreeenv(env);
  return 0;
}
