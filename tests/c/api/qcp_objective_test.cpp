// A quadratic objective beside quadratic constraints: `[ ... ] / 2` in LP files and
// QUADOBJ/QMATRIX in MPS files hold half the Hessian, and every road that takes such an
// objective into a constrained solve (the cone conversion of presolve with and without
// the other reductions, the cone barrier, the outer approximations, the methods the
// dispatch turns to the barrier) must reach the optimum worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

using Env = testenv::QuietEnv;

// min -2x - 2y + (x^2 + y^2)/2 with x^2 <= 1: separable; y = 2 unconstrained, x would be
// 2 but stops at 1. Objective -2 - 4 + 1/2 + 2 = -3.5.
const char* kHalfSquares =
    "Minimize\n - 2 x - 2 y + [ x ^2 + y ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n"
    "Bounds\n x free\n y free\nEnd\n";

// The same model maximised with the signs turned: x = 1, y = 2, objective 3.5.
const char* kMaximise =
    "Maximize\n 2 x + 2 y - [ x ^2 + y ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n"
    "Bounds\n x free\n y free\nEnd\n";

// min -2x - 2y + (x^2 + 2xy + 3y^2)/2 with x^2 <= 1. With x = 1: d/dy = -2 + 1 + 3y = 0
// gives y = 1/3; d/dx = -2 + 1 + 1/3 = -2/3 = -2 lambda x, lambda = 1/3 >= 0, so the
// point is the optimum of the convex model. Objective -2 - 2/3 + (1 + 2/3 + 1/3)/2 = -5/3.
const char* kCrossTerm =
    "Minimize\n - 2 x - 2 y + [ x ^2 + 2 x * y + 3 y ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n"
    "Bounds\n x free\n y free\nEnd\n";

// A fixed column inside the quadratic objective and a row presolve substitutes: with
// z = 1 the terms x z and 2 z^2 become x and the constant 2, which leaves the first model
// with its objective raised by 2: x = 1, y = 2, z = 1, w = -1, objective -1.5.
const char* kFixedPartner =
    "Minimize\n - 3 x - 2 y + [ x ^2 + y ^2 + 2 x * z + 4 z ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n"
    " r: x + w = 0\nBounds\n x free\n y free\n w free\n z = 1\nEnd\n";

// The first model in MPS form: QUADOBJ gives the lower triangle of the Hessian, QMATRIX
// the whole matrix (the same for a diagonal one).
std::string mps_half_squares(const char* section) {
  return std::string(
             "NAME qc\nROWS\n N  obj\n L  q\nCOLUMNS\n    x  obj  -2\n    y  obj  -2\nRHS\n    rhs  q  1\n"
             "BOUNDS\n FR bnd x\n FR bnd y\n") +
         section + "\n    x  x  1\n    y  y  1\nQCMATRIX   q\n    x  x  1\nENDATA\n";
}

struct Model {
  const char* name;
  std::string text;
  const char* file;
  double obj;
  std::vector<double> x;
};

const std::vector<Model>& models() {
  static const std::vector<Model> all = {
      {"HalfSquares", kHalfSquares, "m.lp", -3.5, {1, 2}},
      {"Maximise", kMaximise, "m.lp", 3.5, {1, 2}},
      {"CrossTerm", kCrossTerm, "m.lp", -5.0 / 3, {1, 1.0 / 3}},
      {"FixedPartner", kFixedPartner, "m.lp", -1.5, {1, 2, 1, -1}},
      {"Quadobj", mps_half_squares("QUADOBJ"), "m.mps", -3.5, {1, 2}},
      {"Qmatrix", mps_half_squares("QMATRIX"), "m.mps", -3.5, {1, 2}},
  };
  return all;
}

struct Road {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
  double xtol;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"Default", {}, 1e-4},
      {"NoPresolve", {{"Presolve", 0}}, 1e-4},
      {"AggressivePresolve", {{"Presolve", 2}}, 1e-4},
      {"Barrier", {{"Method", 2}}, 1e-4},
      {"Primal", {{"Method", 0}}, 1e-4},
      {"Dual", {{"Method", 1}}, 1e-4},
      {"Concurrent", {{"Method", 3}}, 1e-4},
      {"OuterCuts", {{"QUOR_PAR_SOCPOUTER", 1}}, 2e-3},
      {"OuterCutsNoPresolve", {{"QUOR_PAR_SOCPOUTER", 2}, {"Presolve", 0}}, 2e-3},
      {"OuterTangents", {{"QUOR_PAR_SOCPOUTER", 3}}, 2e-3},
  };
  return all;
}

class QcpObjective : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(QcpObjective, ReachesTheHandWorkedOptimum) {
  const Model& md = models()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const Road& road = roads()[static_cast<std::size_t>(std::get<1>(GetParam()))];
  testfiles::ScratchDir dir;
  testfiles::write_text(md.file, md.text);
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, md.file, &m), 0);
  for (const auto& [name, value] : road.params) ASSERT_EQ(QRXsetintparam(QRXgetenv(m), name, value), 0) << name;
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  int status = 0, count = 0;
  double obj = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_EQ(QRXgetintattr(m, "SolCount", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, md.obj, 1e-5 * std::fabs(md.obj));
  std::vector<double> x(md.x.size());
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, static_cast<int>(x.size()), x.data()), 0);
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], md.x[j], road.xtol) << j;
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Roads, QcpObjective,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(models().size())),
                                            ::testing::Range(0, static_cast<int>(roads().size()))),
                         [](const auto& info) {
                           return std::string(models()[static_cast<std::size_t>(std::get<0>(info.param))].name) + "_" +
                                  roads()[static_cast<std::size_t>(std::get<1>(info.param))].name;
                         });

// With an integer column the model is a mixed-integer one with a convex quadratic
// constraint, which the search takes with presolve or without: x = 1, y = 2, z = 0
// gives -2 - 4 + (1 + 4) / 2 = -3.5 (x^2 <= 1 keeps x at most 1, where the objective's
// own optimum x = 2 would lie; y = 2 and z = 0 are the free optima).
TEST(QcpObjectiveInteger, SameOptimumWithAndWithoutPresolve) {
  testfiles::ScratchDir dir;
  testfiles::write_text("m.lp",
                        "Minimize\n - 2 x - 2 y + z + [ x ^2 + y ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n"
                        "Bounds\n x free\n y free\n 0 <= z <= 3\nGenerals\n z\nEnd\n");
  for (const int presolve : {-1, 0}) {
    Env e;
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, "m.lp", &m), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", presolve), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << presolve;
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -3.5, 1e-6) << presolve;
    QRXfreemodel(m);
  }
}

}  // namespace
