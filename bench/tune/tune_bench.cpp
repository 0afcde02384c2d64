// Benchmark of the tuner: one model tuned from a slow baseline, the best set written as
// a parameter file and read into a fresh environment, then the model's solve time under
// the baseline and under the file (medians of several solves), and the run's wall time
// against its TuneTimeLimit.
//
// bench_tune MODEL TRIALS LIMIT REPEATS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_slow(QRXenv* env) {
  QRXsetintparam(env, "Presolve", 0);
  QRXsetintparam(env, "ScaleFlag", 0);
  QRXsetintparam(env, "Method", 0);
}

// Median solve time of the model under the parameters of env; the objective in *obj.
double median_solve(QRXenv* env, const char* path, int repeats, double* obj) {
  std::vector<double> t;
  for (int r = 0; r < repeats; ++r) {
    QRXmodel* m = nullptr;
    if (QRXreadmodel(env, path, &m) != 0) return -1;
    const double t0 = now();
    const int rc = QRXoptimize(m);
    t.push_back(now() - t0);
    if (rc != 0 || QRXgetdblattr(m, "ObjVal", obj) != 0) *obj = 1e100;
    QRXfreemodel(m);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

QRXenv* quiet_env() {
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) return nullptr;
  QRXsetintparam(env, "OutputFlag", 0);
  QRXstartenv(env);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_tune MODEL TRIALS LIMIT REPEATS\n");
    return 2;
  }
  const char* path = argv[1];
  const int trials = std::atoi(argv[2]);
  const double limit = std::atof(argv[3]);
  const int repeats = std::max(1, std::atoi(argv[4]));
  const std::string prm = "bench_tune_best.prm";

  QRXenv* env = quiet_env();
  QRXmodel* model = nullptr;
  if (!env || QRXreadmodel(env, path, &model) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  QRXenv* menv = QRXgetenv(model);
  QRXsetintparam(menv, "TuneTrials", trials);
  QRXsetdblparam(menv, "TuneTimeLimit", limit);
  QRXsetintparam(menv, "TuneOutput", 0);
  set_slow(QRXgettuneenv(menv, 0));
  const double t0 = now();
  const int rc = QRXtunemodel(model);
  const double wall = now() - t0;
  int count = 0;
  QRXgetintattr(model, "TuneResultCount", &count);
  std::printf("model %s  trials %d  TuneTimeLimit %.0fs  wall %.2fs (%.2f of the limit)  results %d\n", path, trials,
              limit, wall, wall / limit, count);
  if (rc != 0 || count < 1) {
    std::printf("no improved set (rc %d)\n", rc);
    QRXfreemodel(model);
    QRXfreeenv(env);
    return rc != 0;
  }
  QRXgettuneresult(model, 0);
  QRXwriteparams(menv, prm.c_str());
  QRXfreemodel(model);
  QRXfreeenv(env);

  QRXenv* base = quiet_env();
  set_slow(base);
  QRXenv* tuned = quiet_env();
  QRXreadparams(tuned, prm.c_str());
  double obj_base = 0, obj_tuned = 0;
  const double tb = median_solve(base, path, repeats, &obj_base);
  const double tt = median_solve(tuned, path, repeats, &obj_tuned);
  std::printf("baseline median %.3fs  obj %.10g\n", tb, obj_base);
  std::printf("tuned    median %.3fs  obj %.10g\n", tt, obj_tuned);
  std::printf("ratio tuned/baseline %.3f (aim <= 0.5)\n", tb > 0 ? tt / tb : 0.0);
  std::remove(prm.c_str());
  QRXfreeenv(base);
  QRXfreeenv(tuned);
  return 0;
}
