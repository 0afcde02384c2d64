// Solves one LP file through the public interface with one thread and prints one
// line: "<status> <objective> <seconds> <iterations> <wall seconds>", the time being the
// processor time of QRXoptimize alone (reading excluded), as clp reports its own: on a
// loaded machine wall time would charge us for the waits of a shared processor; the
// wall time follows for the runs on two threads. Method (default 1) may be given
// second, Presolve (default -1) third, PreDual (default -1) fourth, Sifting (default -1)
// fifth, Threads (default 1) sixth and QUOR_PAR_SPXCONCURRENT (default 0) seventh.
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "quorix_c.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_lp <model file> [method] [presolve] [predual] [sifting] [threads] [concurrent]\n");
    return 2;
  }
  const int method = argc > 2 ? std::atoi(argv[2]) : 1;
  const int presolve = argc > 3 ? std::atoi(argv[3]) : -1;
  const int predual = argc > 4 ? std::atoi(argv[4]) : -1;
  const int sifting = argc > 5 ? std::atoi(argv[5]) : -1;
  const int threads = argc > 6 ? std::atoi(argv[6]) : 1;
  const int concurrent = argc > 7 ? std::atoi(argv[7]) : 0;
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXsetintparam(env, "OutputFlag", 0);
  if (rc == 0) rc = QRXsetintparam(env, "Threads", threads);
  if (rc == 0) rc = QRXsetintparam(env, "Method", method);
  if (rc == 0) rc = QRXsetintparam(env, "Presolve", presolve);
  if (rc == 0) rc = QRXsetintparam(env, "PreDual", predual);
  if (rc == 0) rc = QRXsetintparam(env, "Sifting", sifting);
  if (rc == 0) rc = QRXsetintparam(env, "QUOR_PAR_SPXCONCURRENT", concurrent);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc == 0) rc = QRXreadmodel(env, argv[1], &model);
  double seconds = 0, wall = 0;
  if (rc == 0) {
    timespec t0{}, t1{}, w0{}, w1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    clock_gettime(CLOCK_MONOTONIC, &w0);
    rc = QRXoptimize(model);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    clock_gettime(CLOCK_MONOTONIC, &w1);
    seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    wall = static_cast<double>(w1.tv_sec - w0.tv_sec) + 1e-9 * static_cast<double>(w1.tv_nsec - w0.tv_nsec);
  }
  int status = 0;
  double obj = 0, iters = 0;
  if (rc == 0) rc = QRXgetintattr(model, "Status", &status);
  if (rc == 0 && status == QRX_OPTIMAL) QRXgetdblattr(model, "ObjVal", &obj);
  if (rc == 0) QRXgetdblattr(model, "IterCount", &iters);
  if (rc == 0)
    std::printf("%d %.12g %.6f %.0f %.6f\n", status, obj, seconds, iters, wall);
  else
    std::printf("error %d %s\n", rc, model ? QRXgetmerrormsg(model) : QRXgeterrormsg(env));
  QRXfreemodel(model);
  QRXfreeenv(env);
  return rc == 0 ? 0 : 1;
}
