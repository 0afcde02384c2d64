// Benchmark of the simplex drivers on the netlib LP models of the shared data folder:
// each model is read with the MPS reader, its work area built on the starting side, and
// that driver run from the slack basis. Prints time, iterations, status, the hand-overs
// between the drivers and the objective against the known optimum (optima.tsv).
//
// bench_simplex [--method M] [--netlib DIR] [--optima FILE] [--quad] [--pricing K] [--model NAME]
//   --method M   the driver that starts: 1 dual (default), 0 primal
//   --quad       run in quadruple precision (Quad 1)
//   --pricing K  SimplexPricing K (-1 automatic, 0 unit, 1 steepest edge, 2 devex,
//                3 reference-framework steepest edge)
#include <dirent.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/timer.h"
#include "simplex/duallp.h"
#include "simplex/putility.h"
#include "simplex/lpini.h"
#include "simplex/work.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::map<std::string, double> read_optima(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string set, name, rows, cols, nz, opt;
    if (!std::getline(s, set, '\t') || set != "netlib") continue;
    std::getline(s, name, '\t');
    std::getline(s, rows, '\t');
    std::getline(s, cols, '\t');
    std::getline(s, nz, '\t');
    std::getline(s, opt, '\t');
    out[name] = std::atof(opt.c_str());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::string(QRX_SHARED_DATA_DIR) + "/netlib";
  std::string optima = std::string(QRX_SHARED_DATA_DIR) + "/optima.tsv";
  std::string only;
  int quad = 0, pricing = -1, method = 1;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--method") && a + 1 < argc) method = std::atoi(argv[++a]) == 0 ? 0 : 1;
    else if (!std::strcmp(argv[a], "--netlib") && a + 1 < argc) dir = argv[++a];
    else if (!std::strcmp(argv[a], "--optima") && a + 1 < argc) optima = argv[++a];
    else if (!std::strcmp(argv[a], "--quad")) quad = 1;
    else if (!std::strcmp(argv[a], "--pricing") && a + 1 < argc) pricing = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--model") && a + 1 < argc) only = argv[++a];
    else {
      std::fprintf(stderr, "usage: bench_simplex [--method M] [--netlib DIR] [--optima FILE] [--quad] [--pricing K] [--model NAME]\n");
      return 2;
    }
  }
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string f = e->d_name;
      if (f.size() > 7 && f.compare(f.size() - 7, 7, ".mps.gz") == 0) files.push_back(f);
    }
    closedir(d);
  }
  if (files.empty()) {
    std::printf("no netlib models in %s: nothing to run\n", dir.c_str());
    return 0;
  }
  std::sort(files.begin(), files.end());
  const auto known = read_optima(optima);
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXstartenv(env)) {
    std::fprintf(stderr, "cannot start an environment\n");
    return 1;
  }
  std::printf("%-10s %6s %6s %9s %8s %7s %22s %22s %10s\n", "model", "rows", "cols", "time(s)", "iters", "status",
              "objective", "known optimum", "rel.error");
  int failures = 0;
  for (const std::string& f : files) {
    const std::string name = f.substr(0, f.size() - 7);
    if (!only.empty() && name != only) continue;
    QRXmodel* model = nullptr;
    if (int rc = QRXreadmodel(env, (dir + "/" + f).c_str(), &model); rc != 0) {
      std::printf("%-10s read error %d\n", name.c_str(), rc);
      ++failures;
      continue;
    }
    QRXenv* menv = QRXgetenv(model);
    QRXsetintparam(menv, "Quad", quad);
    QRXsetintparam(menv, "SimplexPricing", pricing);
    WorkTimer timer;
    timer_init(&timer, 0);
    const double t0 = now();
    int rc = lpini_build_work(model, method, &timer.work);
    SimplexWork* w = work_model_simplex(model);
    int runs = 0, side = method;
    // The run loop is the LP solve entry's: here a request for the other method flips
    // between the drivers, one for quadruple precision switches the work area.
    while (rc == 0 && w->Status == 1 && runs < 25) {
      ++runs;
      rc = side == 0 ? sopt_dispatch_primal(model, &timer) : sopt_dispatch_dual(model, &timer);
      if (rc) break;
      if (w->Status == -1002) {
        rc = lpini_switch_to_quad(*w, &side);
      } else if (w->Status == -1004) {
        side = 1 - side;
        w->Status = 1;
      }
    }
    const double t = now() - t0;
    const double obj = w ? w->DataSense * w->ObjValue : 0;
    auto it = known.find(name);
    const double opt = it != known.end() ? it->second : NAN;
    const double err = std::fabs(obj - opt) / std::max(1.0, std::fabs(opt));
    const int status = w ? w->Status : -1;
    if (rc != 0 || status != 2 || !(err < 1e-6)) ++failures;
    char st[16];
    std::snprintf(st, sizeof st, rc ? "rc%d" : "%d", rc ? rc : status);
    const std::string note = runs > 1 ? "  (runs " + std::to_string(runs) + ")" : "";
    std::printf("%-10s %6d %6d %9.3f %8.0f %7s %22.12g %22.12g %10.2e%s\n", name.c_str(), w ? w->Rows : 0,
                w ? w->Cols : 0, t, w ? w->Iters + w->PriorIters : 0, st, obj, opt, err, note.c_str());
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
  return failures == 0 ? 0 : 1;
}
