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

}  // namespace
