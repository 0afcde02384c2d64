// Solves one LP file with the barrier (Method 2) through the public interface with one
// thread and prints one line: "<status> <objective> <seconds> <barrier iterations>
// <factor nonzeros> <ordering seconds>", the time being the processor time of
// QRXoptimize alone. Crossover (default -1) may be given second and Presolve (default
// -1) third, QUOR_PAR_PRESYMMPASSES (default -1) fourth. The factor nonzeros
// and the ordering time are read from the log (the statistics block and the ordering
// line); -1 when the run printed none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quorix_c.h"

namespace {

struct Figures {
  double factor_nz = -1;
  double ordering = -1;
};

int collect(char* msg, void* data) {
  auto* f = static_cast<Figures*>(data);
  double v = 0;
  if (std::sscanf(msg, " Factor NZ  : %lf", &v) == 1) f->factor_nz = v;
  if (std::sscanf(msg, "Ordering time: %lfs", &v) == 1) f->ordering = v;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_barrier <model file> [crossover] [presolve] [symmetry passes]\n");
    return 2;
  }
  const int crossover = argc > 2 ? std::atoi(argv[2]) : -1;
  const int presolve = argc > 3 ? std::atoi(argv[3]) : -1;
  const int passes = argc > 4 ? std::atoi(argv[4]) : -1;
  Figures figures;
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "LogToConsole", 0);
  if (rc == 0) rc = QRXsetintparam(env, "Threads", 1);
  if (rc == 0) rc = QRXsetintparam(env, "Method", 2);
  if (rc == 0) rc = QRXsetintparam(env, "Crossover", crossover);
  if (rc == 0) rc = QRXsetintparam(env, "Presolve", presolve);
  if (rc == 0) rc = QRXsetintparam(env, "QUOR_PAR_PRESYMMPASSES", passes);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, argv[1], &model);
  if (rc == 0) rc = QRXsetlogcallbackfuncenv(QRXgetenv(model), collect, &figures);
  double seconds = 0;
  if (rc == 0) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    rc = QRXoptimize(model);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
  }
  int status = 0, iters = 0;
  double obj = 0;
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0 && status == QRX_OPTIMAL) QRXgetdblattr(model, "ObjVal", &obj);
  if (rc == 0) QRXgetintattr(model, "BarIterCount", &iters);
  if (rc == 0)
    std::printf("%d %.12g %.6f %d %.0f %.2f\n", status, obj, seconds, iters, figures.factor_nz, figures.ordering);
  else
    std::printf("error %d %s\n", rc, model ? QRXgetmerrormsg(model) : QRXgeterrormsg(env));
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
