// Multi-scenario solves end to end: one result per scenario from the tree search over
// the extended model, checked against solving each scenario as a model of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

namespace {

// A small model in the user's terms; a scenario is a copy with some values changed.
struct Data {
  int sense = 1;
  std::vector<double> obj, lb, ub;
  std::vector<char> vtype;
  std::vector<std::vector<double>> rows;  // dense
  std::vector<char> rsense;
  std::vector<double> rhs;
};

// One scenario change: kind 'L', 'U', 'O' (column j) or 'R' (row j), new value v.
struct Change {
  int scenario;
  char kind;
  int j;
  double v;
};

Data apply(Data d, const std::vector<Change>& changes, int s) {
  for (const Change& c : changes) {
    if (c.scenario != s) continue;
    const auto j = static_cast<std::size_t>(c.j);
    if (c.kind == 'L') d.lb[j] = c.v;
    if (c.kind == 'U') d.ub[j] = c.v;
    if (c.kind == 'O') d.obj[j] = c.v;
    if (c.kind == 'R') d.rhs[j] = c.v;
  }
  return d;
}

class Scenarios : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
  }
  void TearDown() override {
    for (QRXmodel* m : models) QRXfreemodel(m);
    QRXfreeenv(env);
  }
  QRXmodel* build(const Data& d) {
    QRXmodel* m = nullptr;
    EXPECT_EQ(QRXnewmodel(env, &m, "s", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    models.push_back(m);
    const int n = static_cast<int>(d.obj.size());
    std::vector<double> obj = d.obj, lb = d.lb, ub = d.ub;
    std::vector<char> vt = d.vtype;
    EXPECT_EQ(QRXaddvars(m, n, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), vt.data(), nullptr),
              0);
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (d.rows[i][static_cast<std::size_t>(j)] != 0) {
          ind.push_back(j);
          val.push_back(d.rows[i][static_cast<std::size_t>(j)]);
        }
      EXPECT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), d.rsense[i], d.rhs[i], nullptr),
                0);
    }
    EXPECT_EQ(QRXsetintattr(m, "ModelSense", d.sense), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  }
  // The base model with the scenarios' changes as scenario attributes.
  QRXmodel* build_scenarios(const Data& d, int count, const std::vector<Change>& changes) {
    QRXmodel* m = build(d);
    QRXenv* menv = QRXgetenv(m);
    EXPECT_EQ(QRXsetintattr(m, "NumScenarios", count), 0);
    for (const Change& c : changes) {
      EXPECT_EQ(QRXsetintparam(menv, "ScenarioNumber", c.scenario), 0);
      const char* attr = c.kind == 'L'   ? "ScenNLB"
                         : c.kind == 'U' ? "ScenNUB"
                         : c.kind == 'O' ? "ScenNObj"
                                         : "ScenNRHS";
      EXPECT_EQ(QRXsetdblattrelement(m, attr, c.j, c.v), 0) << attr;
    }
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return m;
  }
  struct Result {
    double obj = 0, bound = 0;
    std::vector<double> x;
  };
  Result scenario(QRXmodel* m, int s, int n) {
    Result r;
    r.x.assign(static_cast<std::size_t>(n), -7);
    EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", s), 0);
    EXPECT_EQ(QRXgetdblattr(m, "ScenNObjVal", &r.obj), 0);
    EXPECT_EQ(QRXgetdblattr(m, "ScenNObjBound", &r.bound), 0);
    EXPECT_EQ(QRXgetdblattrarray(m, "ScenNX", 0, n, r.x.data()), 0);
    return r;
  }
  QRXenv* env = nullptr;
  testlog::LogLines log;
  std::vector<QRXmodel*> models;
};

TEST_F(Scenarios, LpScenariosKeepTheirOwnOptimum) {
  Data d;
  d.obj = {-1, -1};
  d.lb = {0, 0};
  d.ub = {4, 3};
  d.vtype = {'C', 'C'};
  d.rows = {{1, 1}};
  d.rsense = {'<'};
  d.rhs = {5};
  QRXmodel* m = build_scenarios(d, 2, {{1, 'U', 0, 1}});
  // The blind heuristic and the heuristic on the extended model before presolve would
  // settle both scenarios at the root, before the node log.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "QUOR_PAR_BLINDHEUR", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "QUOR_PAR_PREPREHEUR", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, -5, 1e-9);
  const Result s0 = scenario(m, 0, 2), s1 = scenario(m, 1, 2);
  EXPECT_NEAR(s0.obj, -5, 1e-9);
  EXPECT_NEAR(s0.bound, -5, 1e-9);
  EXPECT_NEAR(s0.x[0] + s0.x[1], 5, 1e-9);
  EXPECT_NEAR(s1.obj, -4, 1e-9);
  EXPECT_NEAR(s1.bound, -4, 1e-9);
  EXPECT_NEAR(s1.x[0], 1, 1e-9);
  EXPECT_NEAR(s1.x[1], 3, 1e-9);
  EXPECT_EQ(log.count("Scenario 0 has been solved. 1/2 scenarios left."), 1);
  EXPECT_EQ(log.count("Scenario 1 has been solved. 0/2 scenarios left."), 1);
  EXPECT_TRUE(log.has("    Nodes    |    Current Node    |    Scenario Obj. Bounds   |     Work"));
}

TEST_F(Scenarios, InfeasibleScenarioHasNoSolution) {
  // Scenario 1 asks x >= 6 against x + y <= 5.
  Data d;
  d.obj = {-1, -2};
  d.lb = {0, 0};
  d.ub = {10, 10};
  d.vtype = {'I', 'C'};
  d.rows = {{1, 1}};
  d.rsense = {'<'};
  d.rhs = {5};
  QRXmodel* m = build_scenarios(d, 2, {{1, 'L', 0, 6}});
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  const Result s0 = scenario(m, 0, 2);
  EXPECT_NEAR(s0.obj, -10, 1e-9);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", 1), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ScenNObjVal", &v), 0);
  EXPECT_GE(v, 1e100);
  double x = 0;
  EXPECT_EQ(QRXgetdblattrelement(m, "ScenNX", 0, &x), 10005);
}

TEST_F(Scenarios, UnsolvedScenarioKeepsItsOwnBound) {
  // Stopped before the root: no scenario is solved, and none claims a bound it has not
  // proven.
  Data d;
  d.obj = {-1, -1};
  d.lb = {0, 0};
  d.ub = {4, 3};
  d.vtype = {'I', 'C'};
  d.rows = {{1, 1}};
  d.rsense = {'<'};
  d.rhs = {5};
  QRXmodel* m = build_scenarios(d, 2, {{1, 'U', 0, 1}});
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(m), "TimeLimit", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, 9);
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "ScenarioNumber", s), 0);
    double v = 0, b = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ScenNObjVal", &v), 0);
    ASSERT_EQ(QRXgetdblattr(m, "ScenNObjBound", &b), 0);
    EXPECT_GE(v, 1e100);
    EXPECT_LE(b, -4) << "scenario " << s;
  }
}

// Objective scenarios: ScenNObj 3 on the base coefficient 1 of x, in both senses, over
// x + y against 4 (x, y in [0, 10]; objective x + 2y). Worked values below.
class ObjectiveScenarios : public Scenarios, public ::testing::WithParamInterface<int> {};

TEST_P(ObjectiveScenarios, ChangedCoefficientSolves) {
  const int sense = GetParam();
  Data d;
  d.sense = sense;
  d.obj = {1, 2};
  d.lb = {0, 0};
  d.ub = {10, 10};
  d.vtype = {'C', 'C'};
  d.rows = {{1, 1}};
  d.rsense = {sense > 0 ? '>' : '<'};
  d.rhs = {4};
  QRXmodel* m = build_scenarios(d, 2, {{1, 'O', 0, 3}});
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  // min: base x = 4 (4), scenario 1 min 3x + 2y: y = 4 (8).
  // max: base y = 4 (8), scenario 1 max 3x + 2y: x = 4 (12).
  const double z0 = sense > 0 ? 4 : 8, z1 = sense > 0 ? 8 : 12;
  const Result s0 = scenario(m, 0, 2), s1 = scenario(m, 1, 2);
  EXPECT_NEAR(s0.obj, z0, 1e-9);
  EXPECT_NEAR(s1.obj, z1, 1e-9);
  EXPECT_NEAR(s0.x[0] + 2 * s0.x[1], z0, 1e-9);
  EXPECT_NEAR(3 * s1.x[0] + 2 * s1.x[1], z1, 1e-9);
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, sense > 0 ? z0 : z1, 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Senses, ObjectiveScenarios, ::testing::Values(1, -1));

// Seeded small MIPs with three scenarios changing bounds, right-hand sides and objective
// coefficients, in both
// senses and with one or two threads: each scenario's result equals the optimum of the
// scenario solved as a model of its own, and its vector is feasible there with that
// objective.
class ScenarioMips : public Scenarios, public ::testing::WithParamInterface<int> {};

TEST_P(ScenarioMips, EachScenarioMatchesItsOwnModel) {
  std::uint64_t st = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(GetParam() + 1);
  const auto rnd = [&st](int lo, int hi) {
    st ^= st << 13;
    st ^= st >> 7;
    st ^= st << 17;
    return lo + static_cast<int>(st % static_cast<std::uint64_t>(hi - lo + 1));
  };
  const int n = 6, rows = 3, S = 3;
  Data d;
  d.sense = GetParam() % 2 == 0 ? -1 : 1;
  for (int j = 0; j < n; ++j) {
    const double c = rnd(1, 9);
    d.obj.push_back(d.sense < 0 ? c : -c);  // both senses favour large values
    d.lb.push_back(0);
    d.ub.push_back(j % 3 == 0 ? 1 : rnd(2, 6));
    d.vtype.push_back(j % 3 == 0 ? 'B' : j % 3 == 1 ? 'I' : 'C');
  }
  for (int i = 0; i < rows; ++i) {
    std::vector<double> row;
    for (int j = 0; j < n; ++j) row.push_back(rnd(0, 2) == 0 ? 0 : rnd(1, 7));
    d.rows.push_back(row);
    d.rsense.push_back('<');
    d.rhs.push_back(rnd(8, 20));
  }
  std::vector<Change> changes = {
      {0, 'U', 1, 1},                                  // tighter bound
      {0, 'O', 2, -d.obj[2]},                          // the column no longer pays
      {2, 'O', 0, 2 * d.obj[0]},
      {1, 'R', 0, d.rhs[0] + 6}, {1, 'U', 2, d.ub[2] + 3},
      {2, 'L', 3, 1}, {2, 'R', 2, d.rhs[2] - 1}, {2, 'U', 4, d.ub[4] + 2},
  };
  QRXmodel* m = build_scenarios(d, S, changes);
  // The later seeds search in rounds of two worker threads.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Threads", GetParam() < 3 ? 1 : 2), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, 2);
  double best = d.sense * 1e100;
  for (int s = 0; s < S; ++s) {
    const Data ds = apply(d, changes, s);
    QRXmodel* own = build(ds);
    ASSERT_EQ(QRXoptimize(own), 0);
    int own_status = 0;
    ASSERT_EQ(QRXgetintattr(own, "Status", &own_status), 0);
    ASSERT_EQ(own_status, 2) << "scenario " << s;
    double z = 0;
    ASSERT_EQ(QRXgetdblattr(own, "ObjVal", &z), 0);
    const Result r = scenario(m, s, n);
    EXPECT_NEAR(r.obj, z, 1e-6 * (1 + std::fabs(z))) << "scenario " << s;
    EXPECT_NEAR(r.bound, r.obj, 1e-9) << "scenario " << s;
    double v = 0;
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      v += ds.obj[u] * r.x[u];
      EXPECT_GE(r.x[u], ds.lb[u] - 1e-6);
      EXPECT_LE(r.x[u], ds.ub[u] + 1e-6);
      if (ds.vtype[u] != 'C') {
        EXPECT_NEAR(r.x[u], std::round(r.x[u]), 1e-6);
      }
    }
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
      double a = 0;
      for (std::size_t j = 0; j < r.x.size(); ++j) a += d.rows[i][j] * r.x[j];
      EXPECT_LE(a, ds.rhs[i] + 1e-6) << "scenario " << s << " row " << i;
    }
    EXPECT_NEAR(v, r.obj, 1e-6 * (1 + std::fabs(v))) << "scenario " << s;
    best = d.sense > 0 ? std::min(best, z) : std::max(best, z);
  }
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, best, 1e-6 * (1 + std::fabs(best)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScenarioMips, ::testing::Range(0, 6));

}  // namespace
