// Seeded cone families of a given size solved through the public interface with one
// thread, each against its closed-form optimum:
//   ball       min c'x; ||x|| <= r                      -> -r ||c||
//   distance   min t; ||x - p|| <= t; a'x = b           -> |a'p - b| / ||a||
//   portfolio  max mu'x; x' L L' x <= s^2 (L bidiagonal) -> s ||L^-1 mu||
// Usage: bench_socp <family> <n> [seed] [SOCPOUTER (default 0: the barrier)] [TimeLimit (default 600)].
// Prints "<family> <n> <status> <objective> <closed form> <relative error> <seconds>
// <passes or iterations>", the time being the processor time of QRXoptimize alone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "quorix_c.h"

namespace {

// Generates one random cone problem, solves it and compares the objective with an optimum computed
// independently of the solver. The builder fills an empty model through the library's calls and
// returns the expected value from the same random data, so problem and formula have to be changed
// together. The main function sets the parameters, times the solve alone and prints one result
// line.
constexpr double kInf = 1e100;

// The seed fixes all random data for a given family and n. A family name other than ball or
// distance falls through to the portfolio problem.
double build(QRXmodel* m, const char* family, int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<double> nd;
  const auto N = static_cast<std::size_t>(n);
  if (std::strcmp(family, "ball") == 0) {
    std::vector<double> c(N), lb(N, -kInf);
    double cc = 0;
    for (double& v : c) v = nd(g), cc += v * v;
    QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, c.data(), lb.data(), nullptr, nullptr, nullptr);
    std::vector<int> q(N);
    std::vector<double> qv(N, 1.0);
    for (int j = 0; j < n; ++j) q[static_cast<std::size_t>(j)] = j;
    const double r = 1.5;
    // Passing q as both row and column index gives only squared terms, so the constraint is the
    // sum of x_j^2 <= 2.25. The minimum lies at x = -r c / ||c||, which gives the value returned
    // below.
    QRXaddqconstr(m, 0, nullptr, nullptr, n, q.data(), q.data(), qv.data(), '<', r * r, nullptr);
    return -r * std::sqrt(cc);
  }
  if (std::strcmp(family, "distance") == 0) {
    // The columns are x in 0 to n-1, the differences y = x - p in n to 2n-1, and t last at 2n.
    // Each two-entry row below ties one y_j to its x_j.
    std::vector<double> a(N), p(N), obj(2 * N + 1, 0.0), lb(2 * N + 1, -kInf);
    double ap = 0, aa = 0;
    for (std::size_t j = 0; j < N; ++j) a[j] = nd(g), p[j] = nd(g), ap += a[j] * p[j], aa += a[j] * a[j];
    obj[2 * N] = 1;
    // The cone row says that the sum of y_j^2 is at most t^2, which a negative t would satisfy
    // too. This bound keeps the half with t >= 0; without it t could fall without limit.
    lb[2 * N] = 0;
    QRXaddvars(m, 2 * n + 1, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), nullptr, nullptr, nullptr);
    std::vector<int> idx(N), q;
    std::vector<double> qv;
    for (int j = 0; j < n; ++j) {
      int ind[] = {j, n + j};
      double val[] = {1, -1};
      QRXaddconstr(m, 2, ind, val, '=', p[static_cast<std::size_t>(j)], nullptr);
      idx[static_cast<std::size_t>(j)] = j;
      q.push_back(n + j), qv.push_back(1.0);
    }
    QRXaddconstr(m, n, idx.data(), a.data(), '=', 1.0, nullptr);
    q.push_back(2 * n), qv.push_back(-1.0);
    QRXaddqconstr(m, 0, nullptr, nullptr, n + 1, q.data(), q.data(), qv.data(), '<', 0.0, nullptr);
    return std::fabs(ap - 1.0) / std::sqrt(aa);
  }
  std::vector<double> mu(N), d(N), e(N, 0.0), lb(N, -kInf);
  for (std::size_t j = 0; j < N; ++j) {
    mu[j] = 0.5 + std::fabs(nd(g));
    d[j] = 1.0 + std::fabs(nd(g));
    // e[j] is the entry of L left of the diagonal in row j, so row 0 has none and e[0] stays 0.
    if (j > 0) e[j] = 0.3 * nd(g);
  }
  QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, mu.data(), lb.data(), nullptr, nullptr, nullptr);
  QRXsetintattr(m, "ModelSense", -1);
  std::vector<int> qr, qc;
  std::vector<double> qv;
  for (std::size_t j = 0; j < N; ++j) {
    // These are the entries of L L'. An off-diagonal product is stored once, hence the factor 2.
    // For d = (1, 2) and e[1] = 0.5 the entries are 1 at (0,0), 4.25 at (1,1) and 1 at (0,1).
    qr.push_back(static_cast<int>(j)), qc.push_back(static_cast<int>(j)), qv.push_back(d[j] * d[j] + e[j] * e[j]);
    if (j > 0) qr.push_back(static_cast<int>(j) - 1), qc.push_back(static_cast<int>(j)), qv.push_back(2 * e[j] * d[j - 1]);
  }
  const double s = 0.8;
  QRXaddqconstr(m, 0, nullptr, nullptr, static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data(), '<', s * s,
                nullptr);
  double norm2 = 0, prev = 0;
  for (std::size_t j = 0; j < N; ++j) {
    // Forward substitution for L z = mu, where each row needs only the previous z. With the same d
    // and e and mu = (1, 1), z is (1, 0.25), norm2 is 1.0625 and the optimum is about 0.825.
    const double z = (mu[j] - e[j] * prev) / d[j];
    norm2 += z * z;
    prev = z;
  }
  return s * std::sqrt(norm2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ball|distance|portfolio n [seed] [socpouter] [timelimit]\n", argv[0]);
    return 2;
  }
  const char* family = argv[1];
  const int n = std::atoi(argv[2]);
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;
  const int outer = argc > 4 ? std::atoi(argv[4]) : 0;
  const double limit = argc > 5 ? std::atof(argv[5]) : 600.0;
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  if (QRXemptyenv(&env) != 0 || QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXsetintparam(env, "Threads", 1) != 0 ||
      QRXsetintparam(env, "QUOR_PAR_SOCPOUTER", outer) != 0 || QRXsetdblparam(env, "TimeLimit", limit) != 0 ||
      QRXstartenv(env) != 0 || QRXnewmodel(env, &m, family, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "set-up failed: %s\n", QRXgeterrormsg(env));
    return 1;
  }
  const double expect = build(m, family, n, seed);
  // std::clock adds up the processor time of all threads of the process, so the figure is
  // comparable to elapsed time only because Threads is set to 1.
  const std::clock_t t0 = std::clock();
  const int rc = QRXoptimize(m);
  const double secs = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
  int status = 0, iters = 0;
  // Starts as NaN so that a solve without an objective value prints nan, for the error as well,
  // and not a plausible number.
  double obj = NAN;
  QRXgetintattr(m, "Status", &status);
  QRXgetintattr(m, "BarIterCount", &iters);
  QRXgetdblattr(m, "ObjVal", &obj);
  if (rc != 0) std::fprintf(stderr, "error %d: %s\n", rc, QRXgeterrormsg(env));
  std::printf("%s %d %d %.10e %.10e %.3e %.3f %d\n", family, n, rc != 0 ? -rc : status, obj, expect,
              std::fabs(obj - expect) / std::max(1.0, std::fabs(expect)), secs, iters);
  QRXfreemodel(m);
  QRXfreeenv(env);
  return rc != 0;
}
