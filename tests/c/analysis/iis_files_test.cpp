// QRXcomputeIIS on models read from tests/data: hand-worked cases whose IIS is unique,
// and infeasible netlib models whose IIS must be nonempty, infeasible and, where marked
// minimal, irreducible. The subsystems are checked by solving them alone as fresh
// copies (objective zero, the other bounds made infinite, the other rows deleted) under
// default settings, a road apart from the IIS computation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Subsystem {
  std::vector<int> rows, lb, ub;
  int minimal = -1;
};

Subsystem read_iis(QRXmodel* m) {
  Subsystem s;
  int n = 0, rows = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  EXPECT_EQ(QRXgetintattr(m, "NumConstrs", &rows), 0);
  s.rows.assign(static_cast<std::size_t>(rows), -1);
  s.lb.assign(static_cast<std::size_t>(n), -1);
  s.ub.assign(static_cast<std::size_t>(n), -1);
  EXPECT_EQ(QRXgetintattr(m, "IISMinimal", &s.minimal), 0);
  if (rows > 0) {
    EXPECT_EQ(QRXgetintattrarray(m, "IISConstr", 0, rows, s.rows.data()), 0);
  }
  EXPECT_EQ(QRXgetintattrarray(m, "IISLB", 0, n, s.lb.data()), 0);
  EXPECT_EQ(QRXgetintattrarray(m, "IISUB", 0, n, s.ub.data()), 0);
  return s;
}

// Status of the subsystem with one member left out (drop_row, drop_lb, drop_ub: -1
// none); INF_OR_UNBD reads as infeasible, since nothing is unbounded at objective zero.
int subsystem_status(QRXmodel* m, const Subsystem& s, int drop_row, int drop_lb, int drop_ub) {
  QRXmodel* c = QRXcopymodel(m);
  EXPECT_NE(c, nullptr);
  if (!c) return -1;
  EXPECT_EQ(QRXsetintparam(QRXgetenv(c), "OutputFlag", 0), 0);
  const int n = static_cast<int>(s.lb.size()), nr = static_cast<int>(s.rows.size());
  std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
  EXPECT_EQ(QRXsetdblattrarray(c, "Obj", 0, n, zero.data()), 0);
  for (int j = 0; j < n; ++j) {
    if (!s.lb[static_cast<std::size_t>(j)] || j == drop_lb) {
      EXPECT_EQ(QRXsetdblattrelement(c, "LB", j, -1e100), 0);
    }
    if (!s.ub[static_cast<std::size_t>(j)] || j == drop_ub) {
      EXPECT_EQ(QRXsetdblattrelement(c, "UB", j, 1e100), 0);
    }
  }
  std::vector<int> gone;
  for (int i = 0; i < nr; ++i)
    if (!s.rows[static_cast<std::size_t>(i)] || i == drop_row) gone.push_back(i);
  if (!gone.empty()) {
    EXPECT_EQ(QRXdelconstrs(c, static_cast<int>(gone.size()), gone.data()), 0);
  }
  EXPECT_EQ(QRXoptimize(c), 0);
  int status = -1;
  EXPECT_EQ(QRXgetintattr(c, "Status", &status), 0);
  QRXfreemodel(c);
  return status == QRX_INF_OR_UNBD ? QRX_INFEASIBLE : status;
}

// ---------------------------------------------------------------- hand-worked cases

struct FileCase {
  const char* name;
  const char* file;
  int method;
  std::vector<int> rows, lb, ub;
  int minimal;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class IisFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(IisFile, RightSubsystem) {
  const FileCase& c = GetParam();
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/iis/" + c.file).c_str(), &m), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "IISMethod", c.method), 0);
  ASSERT_EQ(QRXcomputeIIS(m), 0);
  const Subsystem s = read_iis(m);
  EXPECT_EQ(s.rows, c.rows);
  EXPECT_EQ(s.lb, c.lb);
  EXPECT_EQ(s.ub, c.ub);
  EXPECT_EQ(s.minimal, c.minimal);
  QRXfreemodel(m);
}

// iis_general_feasible_subsystem: c0: 3 x0 + x2 = 7, c1: x0 <= -1, c2: x0 - 3 x2 = 1,
// x0 in [-5, 4], x2 <= 10. c0 and c2 alone give x0 = 2.2, x2 = -0.4 (against c1); c1
// and c2 allow x0 = -2, x2 = -1; c0 and c1 allow x0 = -1, x2 = 10. So the three rows
// are infeasible without any bound and each pair is feasible: the IIS is {c0, c1, c2}.
// Under IISMethod 2 the bound pass does not run, so the bounds that survive the filters
// stay undecided and the answer is not minimal.
// iis_mip_minimal_not_irreducible: c0: 3 x = 10 has no integer solution (x = 10/3), so
// c0 alone is the IIS; x <= -2 (c1) is not needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, IisFile,
    ::testing::Values(
        FileCase{"general_default", "iis_general_feasible_subsystem.lp", -1, {1, 1, 1}, {0, 0}, {0, 0}, 1},
        FileCase{"general_method1", "iis_general_feasible_subsystem.lp", 1, {1, 1, 1}, {0, 0}, {0, 0}, 1},
        FileCase{"mip_default", "iis_mip_minimal_not_irreducible.lp", -1, {1, 0, 0}, {0, 0}, {0, 0}, 1},
        FileCase{"mip_method1", "iis_mip_minimal_not_irreducible.lp", 1, {1, 0, 0}, {0, 0}, {0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IisFile, MethodTwoKeepsTheRowsAndIsNotMinimal) {
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/iis/iis_general_feasible_subsystem.lp").c_str(), &m), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "IISMethod", 2), 0);
  ASSERT_EQ(QRXcomputeIIS(m), 0);
  const Subsystem s = read_iis(m);
  EXPECT_EQ(s.rows, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(s.minimal, 0);
  EXPECT_EQ(subsystem_status(m, s, -1, -1, -1), QRX_INFEASIBLE);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- infeasible netlib LPs

struct LpCase {
  std::string model;
  int method;
  bool solve_first = false;  // optimize first: the IIS starts from a model known infeasible
};

void PrintTo(const LpCase& c, std::ostream* os) { *os << c.model << " method " << c.method; }

class IisInfeasibleLp : public ::testing::TestWithParam<LpCase> {};

TEST_P(IisInfeasibleLp, NonemptyInfeasibleIrreducible) {
  const LpCase& c = GetParam();
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/infeas/" + c.model + ".mps.gz").c_str(), &m), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "IISMethod", c.method), 0);
  if (c.solve_first) {
    ASSERT_EQ(QRXoptimize(m), 0);
  }
  ASSERT_EQ(QRXcomputeIIS(m), 0);
  const Subsystem s = read_iis(m);
  int size = 0;
  for (const auto* v : {&s.rows, &s.lb, &s.ub})
    for (const int x : *v) size += x;
  ASSERT_GT(size, 0);
  ASSERT_EQ(subsystem_status(m, s, -1, -1, -1), QRX_INFEASIBLE);
  if (s.minimal == 1) {
    for (int i = 0; i < static_cast<int>(s.rows.size()); ++i) {
      if (s.rows[static_cast<std::size_t>(i)]) {
        EXPECT_EQ(subsystem_status(m, s, i, -1, -1), QRX_OPTIMAL) << "row " << i;
      }
    }
    for (int j = 0; j < static_cast<int>(s.lb.size()); ++j) {
      if (s.lb[static_cast<std::size_t>(j)]) {
        EXPECT_EQ(subsystem_status(m, s, -1, j, -1), QRX_OPTIMAL) << "lb " << j;
      }
      if (s.ub[static_cast<std::size_t>(j)]) {
        EXPECT_EQ(subsystem_status(m, s, -1, -1, j), QRX_OPTIMAL) << "ub " << j;
      }
    }
  }
  QRXfreemodel(m);
}

// The models of the infeasible netlib set whose IIS takes well under a second, under
// the LP IIS (-1) and the general IIS (1). klein1 and vol1 once gave an empty
// subsystem. The infeasibility of vol1 and cplex2 sits at the tolerances: the general
// IIS called a set minimal that a solve of it finds reducible (a member shown needed in
// a superset while the answer without it stays infeasible); cplex2's certificate names
// a set the solves call feasible, so its LP IIS ends in the general IIS too. Unsolved,
// vol1's whole set solves to numeric trouble and cplex2's to feasible at objective zero,
// so the general IIS of vol1 starts from the optimize that found it infeasible.
std::vector<LpCase> lp_cases() {
  std::vector<LpCase> v;
  for (const char* name : {"bgdbg1", "bgetam", "bgprtr", "box1", "chemcom", "ex72a", "ex73a", "forest6", "galenet",
                           "itest2", "itest6", "klein1", "klein2", "mondou2", "pang", "reactor", "woodinfe"})
    for (const int method : {-1, 1}) v.push_back({name, method});
  v.push_back({"vol1", -1});
  v.push_back({"vol1", 1, true});
  v.push_back({"cplex2", -1});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Netlib, IisInfeasibleLp, ::testing::ValuesIn(lp_cases()), [](const auto& info) {
  return info.param.model + (info.param.method < 0 ? "_lp" : "_general");
});

}  // namespace
