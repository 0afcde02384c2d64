// Solves one MIP file through the public interface and prints one line:
// "<status> <objective> <bound> <seconds> <nodes> <iterations> <work> <first> <first node>
// <solutions> <root bound> <relaxation>",
// the time being that of QRXoptimize alone (reading excluded), <first> the seconds until
// the first solution (-1 when none) and <first node> the explored node count it came at
// (-1 when none), <solutions> the SolCount, <root bound> the objective bound the search
// reported when it left the root (its last report before the tree; -1e100 when none) and
// <relaxation> the optimum of the model's continuous relaxation, solved after the timed
// solve when QRX_BENCH_ROOT is set (1e100 otherwise or when it has none). Optional arguments: threads (default
// 1), time limit in seconds (default 60), MIPGap (default 1e-6). QRX_BENCH_PARAMS may
// hold further "name=value" settings separated by spaces (e.g. "Cuts=0" for plain
// branch and bound). QRX_BENCH_READ names a file read into the model before the solve
// (a .mst start, say) and QRX_BENCH_WRITE one written after it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "quorix_c.h"

namespace {
struct FirstSolution {
  std::chrono::steady_clock::time_point t0;
  double seconds = -1;
  double nodes = -1;
  // The bound of the last report made before the search phase (the root's cut loop and
  // restarts included), in the model's own objective sense.
  double root_bound = -1e100;
};
int first_solution(QRXmodel*, void* cbdata, int where, void* usrdata) {
  auto* f = static_cast<FirstSolution*>(usrdata);
  if (where == QRX_CB_MIP) {
    int phase = 0;
    double nodes = 0, bound = 0;
    if (QRXcbget(cbdata, where, QRX_CB_MIP_PHASE, &phase) == 0 && phase == 1 &&
        QRXcbget(cbdata, where, QRX_CB_MIP_NODCNT, &nodes) == 0 && nodes == 0 &&
        QRXcbget(cbdata, where, QRX_CB_MIP_OBJBND, &bound) == 0)
      f->root_bound = bound;
  }
  if (where == QRX_CB_MIPSOL && f->seconds < 0) {
    f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - f->t0).count();
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_NODCNT, &f->nodes) != 0) f->nodes = -1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mip <model file> [threads] [time limit] [gap]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const double limit = argc > 3 ? std::atof(argv[3]) : 60;
  const double gap = argc > 4 ? std::atof(argv[4]) : 1e-6;
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "OutputFlag", 0);
  if (rc == 0) rc = QRXsetintparam(env, "Threads", threads);
  if (rc == 0) rc = QRXsetdblparam(env, "TimeLimit", limit);
  if (rc == 0) rc = QRXsetdblparam(env, "MIPGap", gap);
  if (const char* extra = std::getenv("QRX_BENCH_PARAMS")) {
    std::istringstream in(extra);
    for (std::string item; rc == 0 && in >> item;) {
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0) {
        // A setting dropped here would measure another configuration than asked.
        std::printf("error %d QRX_BENCH_PARAMS: expected name=value, got \"%s\"\n", QRX_ERROR_INVALID_ARGUMENT,
                    item.c_str());
        QRXfreeenv(env);
        return 1;
      }
      rc = QRXsetparam(env, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
    }
  }
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, argv[1], &model);
  if (const char* in = std::getenv("QRX_BENCH_READ"); rc == 0 && in && *in) rc = QRXread(model, in);
  double seconds = 0;
  FirstSolution first;
  if (rc == 0) rc = QRXsetcallbackfunc(model, first_solution, &first);
  if (rc == 0) {
    const auto t0 = std::chrono::steady_clock::now();
    first.t0 = t0;
    rc = QRXoptimize(model);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (const char* out = std::getenv("QRX_BENCH_WRITE"); rc == 0 && out && *out) rc = QRXwrite(model, out);
  int status = 0, solcount = 0;
  double obj = 1e100, bound = -1e100, nodes = 0, iters = 0, work = 0;
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0) QRXgetintattr(model, "SolCount", &solcount);
  if (rc == 0 && solcount > 0) QRXgetdblattr(model, "ObjVal", &obj);
  if (rc == 0) QRXgetdblattr(model, "ObjBound", &bound);
  if (rc == 0) QRXgetdblattr(model, "NodeCount", &nodes);
  if (rc == 0) QRXgetdblattr(model, "IterCount", &iters);
  if (rc == 0) QRXgetdblattr(model, "Work", &work);
  double relaxation = 1e100;
  if (const char* root = std::getenv("QRX_BENCH_ROOT"); rc == 0 && root && *root && *root != '0') {
    // The continuous relaxation's optimum, the base of the root gap a search closes.
    QRXmodel* relaxed = nullptr;
    int rstatus = 0;
    if (QRXrelaxmodel(model, &relaxed) == 0 && QRXsetdblparam(QRXgetenv(relaxed), "TimeLimit", limit) == 0 &&
        QRXoptimize(relaxed) == 0 && QRXgetintattr(relaxed, "Status", &rstatus) == 0 && rstatus == QRX_OPTIMAL)
      QRXgetdblattr(relaxed, "ObjVal", &relaxation);
    QRXfreemodel(relaxed);
  }
  if (rc == 0)
    std::printf("%d %.12g %.12g %.6f %.0f %.0f %.6f %.6f %.0f %d %.12g %.12g\n", status, solcount > 0 ? obj : 1e100,
                bound, seconds, nodes, iters, work, first.seconds, first.nodes, solcount, first.root_bound, relaxation);
  else
    std::printf("error %d %s\n", rc, model ? QRXgetmerrormsg(model) : QRXgeterrormsg(env));
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
