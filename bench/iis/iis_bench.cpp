// Benchmark of the IIS computation: each netlib model of tests/data made infeasible by
// the objective cut c'x <= opt - 0.01 |opt| - 1 (opt the published optimum of
// optima.tsv), its IIS computed under the IISMethod values given. Prints the IIS size,
// whether it is minimal, the solves the computation ran (simplex runs of the LP IIS,
// test solves of the general IIS), the IIS time and its ratio to the time of one solve
// of the original model.
//
// With --infeas DIR, the models of DIR are taken as they are read (infeasible ones, no
// cut, no optimum needed) and the solve column is the time of the first solve that finds
// them infeasible.
//
// With --verify, the IIS is re-solved alone and once without each member (row deleted,
// bound made infinite): "inf" is 1 when the first is infeasible, "irr" 1 when besides
// every other is feasible (checked only where the IIS is marked minimal, else -1).
//
// bench_iis [--netlib DIR] [--optima FILE] [--infeas DIR] [--methods -1,1] [--limit SECONDS] [--model NAME]
//           [--verify] [--threads T]  (Threads of the solves, default 1)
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

#include "barrier/subsolve.h"
#include "model_files.h"
#include "quorix_c.h"

namespace {

// Every solve the library starts inside itself passes the sub-solve table: counted.
int (*g_solve)(SolverModel*, WorkTimer*) = nullptr;
long g_solves = 0;
int counting_solve(SolverModel* model, WorkTimer* timer) {
  ++g_solves;
  return g_solve(model, timer);
}

std::map<std::string, double> read_optima(const std::string& path) {
  std::map<std::string, double> opt;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string set, name, rows, cols, nz, value;
    if (!std::getline(s, set, '\t') || set != "netlib") continue;
    if (std::getline(s, name, '\t') && std::getline(s, rows, '\t') && std::getline(s, cols, '\t') &&
        std::getline(s, nz, '\t') && std::getline(s, value, '\t'))
      opt[name] = std::strtod(value.c_str(), nullptr);
  }
  return opt;
}

// Status of the IIS's subsystem with one member left out (drop_row, drop_lb, drop_ub:
// -1 none).
int subsystem_status(QRXmodel* m, const std::vector<int>& rows, const std::vector<int>& lb, const std::vector<int>& ub,
                     int drop_row, int drop_lb, int drop_ub) {
  QRXmodel* c = QRXcopymodel(m);
  if (!c) return -1;
  QRXenv* ce = QRXgetenv(c);
  QRXsetintparam(ce, "OutputFlag", 0);
  const int n = static_cast<int>(lb.size()), nr = static_cast<int>(rows.size());
  std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
  QRXsetdblattrarray(c, "Obj", 0, n, zero.data());
  for (int j = 0; j < n; ++j) {
    if (!lb[static_cast<std::size_t>(j)] || j == drop_lb) QRXsetdblattrelement(c, "LB", j, -1e100);
    if (!ub[static_cast<std::size_t>(j)] || j == drop_ub) QRXsetdblattrelement(c, "UB", j, 1e100);
  }
  std::vector<int> gone;
  for (int i = 0; i < nr; ++i)
    if (!rows[static_cast<std::size_t>(i)] || i == drop_row) gone.push_back(i);
  if (!gone.empty()) QRXdelconstrs(c, static_cast<int>(gone.size()), gone.data());
  QRXoptimize(c);
  int status = -1;
  QRXgetintattr(c, "Status", &status);
  QRXfreemodel(c);
  // With a zero objective nothing is unbounded: the answer is infeasibility.
  return status == QRX_INF_OR_UNBD ? QRX_INFEASIBLE : status;
}

// 1 when every subsystem one member smaller is feasible; the first that is not is named
// on stderr.
int irreducible(QRXmodel* m, const std::vector<int>& rows, const std::vector<int>& lb, const std::vector<int>& ub) {
  auto feasible = [&](int r, int l, int u) {
    const int st = subsystem_status(m, rows, lb, ub, r, l, u);
    if (st == QRX_OPTIMAL) return true;
    std::fprintf(stderr, "  without row %d, lb %d, ub %d: status %d\n", r, l, u, st);
    return false;
  };
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    if (rows[static_cast<std::size_t>(i)] && !feasible(i, -1, -1)) return 0;
  for (int j = 0; j < static_cast<int>(lb.size()); ++j) {
    if (lb[static_cast<std::size_t>(j)] && !feasible(-1, j, -1)) return 0;
    if (ub[static_cast<std::size_t>(j)] && !feasible(-1, -1, j)) return 0;
  }
  return 1;
}

// The objective cut c'x <= opt - 0.01 |opt| - 1 that makes a solved model infeasible.
void add_cut(QRXmodel* m, int n, double o) {
  std::vector<double> c(static_cast<std::size_t>(n));
  QRXgetdblattrarray(m, "Obj", 0, n, c.data());
  std::vector<int> ind;
  std::vector<double> val;
  for (int j = 0; j < n; ++j)
    if (c[static_cast<std::size_t>(j)] != 0) ind.push_back(j), val.push_back(c[static_cast<std::size_t>(j)]);
  // The published optimum includes the objective constant; the cut row does not.
  double objcon = 0;
  QRXgetdblattr(m, "ObjCon", &objcon);
  QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), '<', o - 0.01 * std::fabs(o) - 1 - objcon,
               "cut");
  QRXupdatemodel(m);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::string(QRX_TEST_DATA_DIR) + "/netlib";
  std::string optima = std::string(QRX_TEST_DATA_DIR) + "/optima.tsv";
  std::vector<int> methods{-1, 1};
  double limit = 300;
  std::string only;
  bool verify = false;
  int threads = 1;
  std::string infeas;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--netlib") && a + 1 < argc) dir = argv[++a];
    else if (!std::strcmp(argv[a], "--optima") && a + 1 < argc) optima = argv[++a];
    else if (!std::strcmp(argv[a], "--limit") && a + 1 < argc) limit = std::strtod(argv[++a], nullptr);
    else if (!std::strcmp(argv[a], "--model") && a + 1 < argc) only = argv[++a];
    else if (!std::strcmp(argv[a], "--infeas") && a + 1 < argc) infeas = argv[++a];
    else if (!std::strcmp(argv[a], "--verify")) verify = true;
    else if (!std::strcmp(argv[a], "--threads") && a + 1 < argc) threads = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--methods") && a + 1 < argc) {
      methods.clear();
      std::istringstream s(argv[++a]);
      std::string t;
      while (std::getline(s, t, ',')) methods.push_back(std::atoi(t.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_iis [--netlib DIR] [--optima FILE] [--infeas DIR] [--methods -1,1] [--limit S] [--model NAME] [--verify] [--threads T]\n");
      return 2;
    }
  }
  const auto opt = read_optima(optima);
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXsetintparam(env, "Threads", threads) ||
      QRXstartenv(env)) {
    std::fprintf(stderr, "no environment\n");
    return 1;
  }
  g_solve = subsolve_ops.solve_model;
  subsolve_ops.solve_model = counting_solve;
  std::printf("%-10s %6s %7s %9s %6s %6s %4s %4s %4s %7s %9s %9s %9s\n", "model", "rows", "method", "status", "cons",
              "bounds", "min", "inf", "irr", "solves", "solve s", "IIS s", "ratio");
  double total_s = 0;
  for (const auto& path : bench_model_files(infeas.empty() ? dir : infeas, only)) {
    std::string name = path.filename().string();
    name = name.substr(0, name.find('.'));
    const auto it = opt.find(name);
    if (infeas.empty() && it == opt.end()) continue;
    for (const int method : methods) {
      QRXmodel* m = nullptr;
      if (QRXreadmodel(env, path.string().c_str(), &m) != 0) {
        std::printf("%-10s unreadable\n", name.c_str());
        break;
      }
      QRXenv* me = QRXgetenv(m);
      int n = 0, rows = 0;
      QRXgetintattr(m, "NumVars", &n);
      QRXgetintattr(m, "NumConstrs", &rows);
      auto t0 = std::chrono::steady_clock::now();
      QRXoptimize(m);
      const double solve_s = seconds_since(t0);
      if (infeas.empty()) add_cut(m, n, it->second);
      QRXsetintparam(me, "IISMethod", method);
      QRXsetdblparam(me, "TimeLimit", limit);
      g_solves = 0;
      t0 = std::chrono::steady_clock::now();
      const int rc = QRXcomputeIIS(m);
      const double iis_s = seconds_since(t0);
      const long solves = g_solves;
      total_s += iis_s;
      int minimal = 0, cons = 0, bounds = 0, inf = -1, irr = -1, nrows = 0;
      QRXgetintattr(m, "NumConstrs", &nrows);
      char status[16];
      if (rc == 0 && QRXgetintattr(m, "IISMinimal", &minimal) == 0) {
        std::vector<int> a(static_cast<std::size_t>(nrows)), l(static_cast<std::size_t>(n)), u(static_cast<std::size_t>(n));
        if (nrows > 0) QRXgetintattrarray(m, "IISConstr", 0, nrows, a.data());
        QRXgetintattrarray(m, "IISLB", 0, n, l.data());
        QRXgetintattrarray(m, "IISUB", 0, n, u.data());
        for (int v : a) cons += v;
        for (int j = 0; j < n; ++j) bounds += l[static_cast<std::size_t>(j)] + u[static_cast<std::size_t>(j)];
        if (verify) {
          inf = subsystem_status(m, a, l, u, -1, -1, -1) == QRX_INFEASIBLE ? 1 : 0;
          if (inf && minimal) irr = irreducible(m, a, l, u);
        }
        std::snprintf(status, sizeof status, "ok");
      } else {
        std::snprintf(status, sizeof status, rc ? "error %d" : "none", rc);
      }
      std::printf("%-10s %6d %7d %9s %6d %6d %4d %4d %4d %7ld %9.3f %9.3f %9.1f\n", name.c_str(), rows, method, status,
                  cons, bounds, minimal, inf, irr, solves, solve_s, iis_s, solve_s > 0 ? iis_s / solve_s : 0.0);
      std::fflush(stdout);
      QRXfreemodel(m);
    }
  }
  std::printf("total IIS time %.3f s\n", total_s);
  QRXfreeenv(env);
  return 0;
}
