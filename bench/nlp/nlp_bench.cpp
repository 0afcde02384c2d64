// Seeded convex families of a given size solved by the local nonlinear solver
// (QUOR_PAR_FORCENLP 1) through the public interface with one thread, each against its
// closed-form optimum:
//   ball       min c'x; |x|^2 <= r^2                -> -r |c|
//   distance   min |x - p|^2; a'x = b               -> (a'p - b)^2 / |a|^2
//   portfolio  max mu'x; sum d_j x_j^2 <= s^2       -> s sqrt(sum mu_j^2 / d_j)
// Usage: bench_nlp <family> <n> [seed].
// Prints "<family> <n> <status> <objective> <closed form> <relative error> <seconds>
// <iterations>", the time being the wall-clock time of QRXoptimize alone.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "quorix_c.h"

namespace {

constexpr double kInf = 1e100;

double build(QRXmodel* m, const char* family, int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1), pos(0.5, 2);
  const auto N = static_cast<std::size_t>(n);
  std::vector<double> obj(N), lb(N, -kInf), diag(N, 1.0);
  std::vector<int> idx(N);
  for (int j = 0; j < n; ++j) idx[static_cast<std::size_t>(j)] = j;
  if (std::strcmp(family, "distance") == 0) {
    std::vector<double> a(N);
    double ap = 0, aa = 0, pp = 0;
    for (std::size_t j = 0; j < N; ++j) {
      const double p = u(g);
      a[j] = u(g);
      obj[j] = -2 * p;
      pp += p * p;
      ap += a[j] * p;
      aa += a[j] * a[j];
    }
    const double b = 0.5;
    QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), nullptr, nullptr, nullptr);
    QRXaddconstr(m, n, idx.data(), a.data(), '=', b, nullptr);
    QRXaddqpterms(m, n, idx.data(), idx.data(), diag.data());
    QRXsetdblattr(m, "ObjCon", pp);
    return (ap - b) * (ap - b) / aa;
  }
  double closed = 0, r2 = 0;
  if (std::strcmp(family, "ball") == 0) {
    double cc = 0;
    for (double& v : obj) v = u(g), cc += v * v;
    r2 = 4;
    closed = -2 * std::sqrt(cc);
  } else if (std::strcmp(family, "portfolio") == 0) {
    double sum = 0;
    for (std::size_t j = 0; j < N; ++j) obj[j] = pos(g), diag[j] = pos(g), sum += obj[j] * obj[j] / diag[j];
    r2 = 2.25;
    closed = 1.5 * std::sqrt(sum);
  } else {
    return std::nan("");
  }
  QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), nullptr, nullptr, nullptr);
  QRXaddqconstr(m, 0, nullptr, nullptr, n, idx.data(), idx.data(), diag.data(), '<', r2, nullptr);
  if (std::strcmp(family, "portfolio") == 0) QRXsetintattr(m, "ModelSense", QRX_MAXIMIZE);
  return closed;
}

int iterations = -1;

int on_log(char* msg, void*) {
  int status = 0, iters = 0;
  if (std::sscanf(msg, "NLP: status %d, iters %d", &status, &iters) == 2) iterations = iters;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <ball|distance|portfolio> <n> [seed]\n", argv[0]);
    return 2;
  }
  const char* family = argv[1];
  const int n = std::atoi(argv[2]);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXsetintparam(env, "LogToConsole", 0) ||
      QRXsetintparam(env, "Threads", 1) || QRXstartenv(env) ||
      QRXnewmodel(env, &m, "nlp", 0, nullptr, nullptr, nullptr, nullptr, nullptr))
    return 1;
  QRXenv* menv = QRXgetenv(m);
  QRXsetlogcallbackfuncenv(menv, on_log, nullptr);
  const double closed = build(m, family, n, seed);
  if (std::isnan(closed)) {
    std::fprintf(stderr, "unknown family %s\n", family);
    return 2;
  }
  QRXupdatemodel(m);
  QRXsetintparam(menv, "QUOR_PAR_FORCENLP", 1);
  QRXsetintparam(menv, "QUOR_PAR_NLPNOISE", 1);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = QRXoptimize(m);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int status = 0;
  double obj = std::nan("");
  QRXgetintattr(m, "Status", &status);
  QRXgetdblattr(m, "ObjVal", &obj);
  std::printf("%s %d %d %.10g %.10g %.2e %.3f %d%s\n", family, n, status, obj, closed,
              std::fabs(obj - closed) / (1 + std::fabs(closed)), seconds, iterations, rc ? " error" : "");
  QRXfreemodel(m);
  QRXfreeenv(env);
  return rc == 0 && status == 13 ? 0 : 1;
}
