// Solves one min-cost-flow MPS file through the public interface with one thread and
// prints "<status> <objective> <seconds> <iterations>": the network simplex
// (mode "net": NetworkAlg -1, Method 0, Presolve 0) or the dual simplex (mode "dual":
// Method 1, Presolve 0). The time is the processor time of QRXoptimize alone, as clp
// reports its own. A third argument "log" turns the solver's log on.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "quorix_c.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "net") != 0 && std::strcmp(argv[2], "dual") != 0)) {
    std::fprintf(stderr, "usage: bench_network <model file> net|dual\n");
    return 2;
  }
  const bool net = std::strcmp(argv[2], "net") == 0;
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "OutputFlag", argc > 3 && std::strcmp(argv[3], "log") == 0 ? 1 : 0);
  if (rc == 0) rc = QRXsetintparam(env, "Threads", 1);
  if (rc == 0) rc = QRXsetintparam(env, "Presolve", 0);
  if (rc == 0) rc = QRXsetintparam(env, "Method", net ? 0 : 1);
  if (rc == 0) rc = QRXsetintparam(env, "NetworkAlg", net ? -1 : 0);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, argv[1], &model);
  double seconds = 0;
  if (rc == 0) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    rc = QRXoptimize(model);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
  }
  int status = 0;
  double obj = 0, iters = 0;
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0 && status == QRX_OPTIMAL) QRXgetdblattr(model, "ObjVal", &obj);
  if (rc == 0) QRXgetdblattr(model, "IterCount", &iters);
  if (rc == 0)
    std::printf("%d %.12g %.6f %.0f\n", status, obj, seconds, iters);
  else
    std::printf("error %d %s\n", rc, model ? QRXgetmerrormsg(model) : QRXgeterrormsg(env));
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
