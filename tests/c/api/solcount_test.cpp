// SolCount of a continuous solve counts the point it ends with: every road that ends
// OPTIMAL with a readable X counts one solution, whether the point is a simplex vertex,
// the barrier's own interior point (no crossover), the quadratic simplex's point, or
// that of a multi-objective run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
using Env = testenv::QuietEnv;

// min -2x - 2y + (x^2 + y^2)/2, free: x = y = 2, objective -4.
const char* kQp = "Minimize\n - 2 x - 2 y + [ x ^2 + y ^2 ] / 2\nBounds\n x free\n y free\nEnd\n";

// Two levels: min x + y over x + y >= 2, x, y in [0, 3] gives 2; then, x + y held at 2,
// max x gives x = 2, y = 0. ObjVal reads objective 0: 2.
const char* kTwoLevels =
    "Minimize multi-objectives\n a: Priority=2 Weight=1 AbsTol=0 RelTol=0\n  x + y\n"
    " b: Priority=1 Weight=1 AbsTol=0 RelTol=0\n  - x\nSubject To\n c: x + y >= 2\n"
    "Bounds\n x <= 3\n y <= 3\nEnd\n";

struct Case {
  const char* name;
  std::string file;  // a file of tests/data, or the text written to m.lp
  bool data;
  std::vector<std::pair<const char*, int>> params;
  double obj;
  std::vector<double> x;  // leading entries of X, empty when not checked
};

const std::vector<Case>& cases() {
  // afiro's optimum is the published netlib value.
  static const std::vector<Case> all = {
      {"AfiroBarrierNoCrossover", "/netlib/afiro.mps.gz", true, {{"Method", 2}, {"Crossover", 0}}, -464.7531428571, {}},
      {"AfiroBarrierCrossover", "/netlib/afiro.mps.gz", true, {{"Method", 2}}, -464.7531428571, {}},
      {"AfiroConcurrentNoCrossover", "/netlib/afiro.mps.gz", true, {{"Method", 3}, {"Crossover", 0}}, -464.7531428571,
       {}},
      {"QpDefault", kQp, false, {}, -4, {2, 2}},
      {"QpBarrierNoCrossover", kQp, false, {{"Method", 2}, {"Crossover", 0}}, -4, {2, 2}},
      {"QpBarrierNoPresolve", kQp, false, {{"Method", 2}, {"Presolve", 0}}, -4, {2, 2}},
      {"QpPrimalSimplex", kQp, false, {{"Method", 0}}, -4, {2, 2}},
      {"QpDualSimplex", kQp, false, {{"Method", 1}}, -4, {2, 2}},
      {"QpConcurrent", kQp, false, {{"Method", 3}}, -4, {2, 2}},
      {"MultiObjBarrierNoCrossover", kTwoLevels, false, {{"Method", 2}, {"Crossover", 0}}, 2, {2, 0}},
  };
  return all;
}

class SolCount : public ::testing::TestWithParam<int> {};

TEST_P(SolCount, AnOptimalPointCountsOne) {
  const Case& c = cases()[static_cast<std::size_t>(GetParam())];
  testfiles::ScratchDir dir;
  if (!c.data) testfiles::write_text("m.lp", c.file);
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, c.data ? (kData + c.file).c_str() : "m.lp", &m), 0);
  for (const auto& [name, value] : c.params) ASSERT_EQ(QRXsetintparam(QRXgetenv(m), name, value), 0) << name;
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0, count = 0, n = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, c.obj, 1e-6 * std::fabs(c.obj));
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  std::vector<double> x(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, n, x.data()), 0);
  for (std::size_t j = 0; j < c.x.size(); ++j) EXPECT_NEAR(x[j], c.x[j], 1e-5) << j;
  // A change to the model takes the solution away again.
  double ub = 1e100;
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, ub - 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  EXPECT_EQ(count, 0);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Roads, SolCount, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const auto& info) { return cases()[static_cast<std::size_t>(info.param)].name; });

// A MIP, multi-objective or scenario solve leaves a solution store whose count SolCount
// and whose first-solution node FirstSolNode report; a change to the model frees the
// store, and both must then answer as for a model never solved (not read the freed store).
class SolutionStore : public ::testing::TestWithParam<int> {};

TEST_P(SolutionStore, GoneWithAChange) {
  static const char* texts[] = {
      "Minimize\n x + y\nSubject To\n c: x + y >= 2.5\nBounds\n x <= 3\n y <= 3\nGenerals\n x y\nEnd\n",
      kTwoLevels,
      "Minimize\n - x\nSubject To\n c: x + y <= 3\nBounds\n x <= 2\nEnd\n",
  };
  testfiles::ScratchDir dir;
  testfiles::write_text("m.lp", texts[GetParam()]);
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "m.lp", &m), 0);
  if (GetParam() == 2) {
    ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  }
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int count = 0;
  double node = 0;
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  EXPECT_GE(count, 1);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 1.5), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QRXgetdblattr(m, "FirstSolNode", &node), 0);
  EXPECT_EQ(node, 1e100);
  QRXfreemodel(m);
}

std::string store_kind(const ::testing::TestParamInfo<int>& info) {
  static const char* names[] = {"Mip", "MultiObj", "Scenarios"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SolutionStore, ::testing::Range(0, 3), store_kind);

}  // namespace
