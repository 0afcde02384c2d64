// Root probing with clique and strong CG cuts on, presolve off: on these two models the
// probing merge turned general integer columns binary in the global bounds and then
// read their mere move into [0, 1] as a fixing, storing clique edges that cut off the
// optimum (the solve ended "infeasible", or at a worse objective with heuristics on).
// Each solve must reach the optimum the cut-free search finds, and no cut made before
// an incumbent may cut off that search's solution.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "mip/cutcapture.h"
#include "quorix_c.h"

namespace {

struct Fixture {
  const char* file;
  double optimum;  // from the cut-free search, and the same with presolve on
};

const Fixture kFixtures[] = {{"rnd5021.mps.gz", -358.3268707653}, {"rnd5030.mps.gz", 25.6383715999}};

struct Capture {
  std::vector<cutharness::Cut> rows;
  static void hook(void* arg, const CutCaptureEvent* e) {
    if (e->had_incumbent) return;
    static_cast<Capture*>(arg)->rows.push_back({std::vector<int>(e->ind, e->ind + e->len),
                                                std::vector<double>(e->val, e->val + e->len), e->sense, e->rhs,
                                                e->type, e->rank});
  }
};

struct Result {
  int status = -1;
  double obj = NAN;
  std::vector<double> x;
};

Result solve(const std::string& path, const std::vector<std::pair<const char*, int>>& params, double heuristics,
             Capture* cap) {
  Result r;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  EXPECT_EQ(QRXreadmodel(env, path.c_str(), &model), 0);
  if (!model) {
    QRXfreeenv(env);
    return r;
  }
  QRXenv* me = QRXgetenv(model);
  EXPECT_EQ(QRXsetintparam(me, "Threads", 1), 0);
  EXPECT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  EXPECT_EQ(QRXsetdblparam(me, "MIPGap", 0), 0);
  EXPECT_EQ(QRXsetdblparam(me, "MIPGapAbs", 0), 0);
  if (heuristics >= 0) {
    EXPECT_EQ(QRXsetdblparam(me, "Heuristics", heuristics), 0);
  }
  for (auto [name, v] : params) {
    EXPECT_EQ(QRXsetintparam(me, name, v), 0) << name;
  }
  if (cap) cutcapture_install(&Capture::hook, cap);
  EXPECT_EQ(QRXoptimize(model), 0);
  if (cap) cutcapture_install(nullptr, nullptr);
  EXPECT_EQ(QRXgetintattr(model, "Status", &r.status), 0);
  int n = 0;
  EXPECT_EQ(QRXgetintattr(model, "NumVars", &n), 0);
  if (r.status == QRX_OPTIMAL) {
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &r.obj), 0);
    r.x.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(QRXgetdblattrarray(model, "X", 0, n, r.x.data()), 0);
  }
  QRXfreemodel(model);
  QRXfreeenv(env);
  return r;
}

TEST(ProbeCliques, CliqueAndStrongCGSolvesKeepTheOptimum) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::string path = std::string(QRX_TEST_DATA_DIR) + "/probecliq/" + f.file;
    const Result ref = solve(path, {{"Cuts", 0}}, 0.0, nullptr);
    ASSERT_EQ(ref.status, QRX_OPTIMAL);
    ASSERT_NEAR(ref.obj, f.optimum, 1e-6 * (1 + std::fabs(f.optimum)));
    for (double heur : {0.0, -1.0}) {
      SCOPED_TRACE(heur == 0.0 ? "heuristics off" : "heuristics default");
      Capture cap;
      const Result r = solve(path, {{"Cuts", 0}, {"CliqueCuts", 2}, {"StrongCGCuts", 2}}, heur, &cap);
      ASSERT_EQ(r.status, QRX_OPTIMAL);
      EXPECT_NEAR(r.obj, f.optimum, 1e-6 * (1 + std::fabs(f.optimum)));
      for (const cutharness::Cut& c : cap.rows) {
        const double act = cutharness::activity(c.ind, c.val, ref.x.data());
        const double viol = c.sense == '>' ? c.rhs - act : c.sense == '<' ? act - c.rhs : std::fabs(act - c.rhs);
        EXPECT_LE(viol, 1e-6 * (1 + std::fabs(c.rhs))) << "cut of type " << c.type << " with " << c.ind.size()
                                                       << " terms cuts off the optimum";
      }
    }
  }
}

// Two rows whose general-integer parts cancel: c0 and c5, the cut -x0 + x2 - x4 - x5 - x7
// <= -1 scaled by 1/sqrt(5) as a node's relaxation hands it on (its right-hand side one
// unit in the last place stronger than its coefficients). x5 is an integer column within
// [0, 1] that is not of type 'B'. With the rounding of the scaled values their sum came
// out as 4 x2 - x5 - x7 <= 2 - 2e-16, strengthened to 2 x2 - x5 - x7 <= -2e-16; and the
// row's cliques, read with x5 out of the order the clique table wants, gave
// {1 - x5, x2, 1 - x7}, lifted into x5 + x7 >= 1 + x2. Both cut off the feasible point p
// below (objective -1); where this model was a node's relaxed copy, the search came back
// infeasible.
TEST(ProbeCliques, RowPairsKeepTheIntegerPoints) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  // x0 int [0, 3], x1 bin, x2 bin, x3 [-10, 10], x4 int [-1, 1], x5 int [0, 1],
  // x6 int [-3, 3], x7 bin.
  double obj[8] = {2, 1, -5, 0.5, 0, 0, 0, 0};
  double lb[8] = {0, 0, 0, -10, -1, 0, -3, 0};
  double ub[8] = {3, 1, 1, 10, 1, 1, 3, 1};
  char vtype[8] = {'I', 'B', 'B', 'C', 'I', 'I', 'I', 'B'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "pairs", 8, obj, lb, ub, vtype, nullptr), 0);
  QRXenv* me = QRXgetenv(m);
  const double a = 1.0 / std::sqrt(5.0);
  struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    double rhs;
  };
  const Row rows[] = {{{0, 2, 4}, {1, 3, 1}, 3},
                      {{1, 3, 6, 7}, {-4, -1, -2, 4}, 0},
                      {{0, 5}, {-1, 1}, 0},
                      {{1, 2, 7}, {1, 1, -1}, 1},
                      {{0, 6}, {-1, 1}, 0},
                      {{0, 2, 4, 5, 7}, {-a, a, -a, -a, -a}, -std::nextafter(a, 1.0)}};
  for (const Row& r : rows) {
    std::vector<int> ind = r.ind;
    std::vector<double> val = r.val;
    ASSERT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), '<', r.rhs, nullptr), 0);
  }
  ASSERT_EQ(QRXsetintparam(me, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(me, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetdblparam(me, "Heuristics", 0), 0);
  // The row pairs at set-up, as in a sub-MIP (a top-level solve runs them later).
  ASSERT_EQ(QRXsetintparam(me, "QUOR_PAR_PAIRVARS", 0), 0);
  Capture cap;
  cutcapture_install(&Capture::hook, &cap);
  ASSERT_EQ(QRXoptimize(m), 0);
  cutcapture_install(nullptr, nullptr);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  // Rows learned from the pair (type 1) must hold at p exactly; every cut within 1e-9.
  const double p[8] = {0, 1, 0, -4, 1, 0, 0, 0};  // x4 = 1, the rest as listed
  int learned = 0;
  for (const cutharness::Cut& c : cap.rows) {
    const double act = cutharness::activity(c.ind, c.val, p);
    const double viol = c.sense == '>' ? c.rhs - act : c.sense == '<' ? act - c.rhs : std::fabs(act - c.rhs);
    learned += c.type == 1;
    EXPECT_LE(viol, c.type == 1 ? 0.0 : 1e-9) << "cut of type " << c.type << " with " << c.ind.size()
                                               << " terms cuts off p";
  }
  EXPECT_GT(learned, 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
