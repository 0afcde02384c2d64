// Whole solves through QRXoptimize of models that the quadratic-constraint passes of
// presolve settle or turn linear: a continuous one-row model with hyperbolic
// constraints solved in closed form, and MIQCPs whose quadratic constraints become
// bounds, binary choices or fixings, against optima worked by hand; with presolve off
// the same MIQCPs are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quorix_c.h"
#include "scratch_files.h"

namespace {

struct Solve {
  int rc = 0;
  int status = 0;
  double obj = 0;
  std::vector<double> x;
  std::string log;
};

Solve run(const std::string& lp, std::vector<std::pair<const char*, int>> params, int nx) {
  testfiles::ScratchDir dir;
  testfiles::write_text("m.lp", lp);
  Solve s;
  QRXenv* env = nullptr;
  EXPECT_EQ(QRXemptyenv(&env), 0);
  EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  EXPECT_EQ(QRXsetstrparam(env, "LogFile", "run.log"), 0);
  EXPECT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  EXPECT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXreadmodel(env, "m.lp", &m), 0);
  for (auto [name, v] : params) EXPECT_EQ(QRXsetintparam(QRXgetenv(m), name, v), 0) << name;
  s.rc = QRXoptimize(m);
  if (s.rc == 0) {
    EXPECT_EQ(QRXgetintattr(m, "Status", &s.status), 0);
    if (s.status == QRX_OPTIMAL) {
      EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &s.obj), 0);
      s.x.resize(static_cast<std::size_t>(nx));
      EXPECT_EQ(QRXgetdblattrarray(m, "X", 0, nx, s.x.data()), 0);
    }
  }
  QRXfreemodel(m);
  QRXsetstrparam(env, "LogFile", "");
  QRXfreeenv(env);
  s.log = testfiles::read_text("run.log");
  return s;
}

// min x1 + 4 y1 + 2 x2 + y2; x1 y1 >= 4; x2 y2 >= 2; x1 + x2 <= b. Apart, the pairs sit
// at x1 = sqrt(4 * 4 / 1) = 4, y1 = 1 and x2 = sqrt(1 * 2 / 2) = 1, y2 = 2 (cost 12,
// x1 + x2 = 5). With b = 3 the row binds: with multiplier l, x1 = 4 / sqrt(1 + l),
// x2 = 1 / sqrt(1 + l / 2), x1 + x2 = 3; the optimum 13.5135502035 was found by a
// separate bisection on l (l = 2.0352).
std::string hyperbolic(double b) {
  char row[64];
  std::snprintf(row, sizeof row, " r: x1 + x2 <= %g\n", b);
  return std::string("Minimize\n x1 + 4 y1 + 2 x2 + y2\nSubject To\n q1: [ x1 * y1 ] >= 4\n"
                     " q2: [ x2 * y2 ] >= 2\n") +
         row + "End\n";
}

TEST(QuadPresolveSolve, HyperbolicModelSolvedInPresolve) {
  const Solve s = run(hyperbolic(3), {}, 4);
  ASSERT_EQ(s.rc, 0) << s.log;
  ASSERT_EQ(s.status, QRX_OPTIMAL);
  EXPECT_NEAR(s.obj, 13.5135502035, 1e-5);
  EXPECT_NE(s.log.find("Presolve: All rows and columns removed"), std::string::npos) << s.log;
  EXPECT_NEAR(s.x[0] + s.x[2], 3, 1e-6);
  EXPECT_NEAR(s.x[0] * s.x[1], 4, 1e-6);
  EXPECT_NEAR(s.x[2] * s.x[3], 2, 1e-6);
}

TEST(QuadPresolveSolve, HyperbolicModelWithLooseRow) {
  const Solve s = run(hyperbolic(10), {}, 4);
  ASSERT_EQ(s.rc, 0) << s.log;
  ASSERT_EQ(s.status, QRX_OPTIMAL);
  EXPECT_NEAR(s.obj, 12, 1e-6);
  const std::vector<double> want = {4, 1, 1, 2};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.x[j], want[j], 1e-6) << j;
}

struct MiqcpCase {
  const char* name;
  const char* lp;
  double obj;           // with presolve on
  int refused;          // the error with Presolve 0; 0: convex, never refused as nonconvex
  std::vector<double> x;  // the optimum in the file's column order
};

// x x - 3 x = -2 makes x 1 or 2: x = 1 + z' with z' binary; z + x <= 4 with z <= 3:
// x = 1, z = 3 gives 5, x = 2, z = 2 gives 6.
const char* kRoots =
    "Maximize\n 2 x + z\nSubject To\n q: [ x ^2 ] - 3 x = -2\n r: z + x <= 4\nBounds\n x <= 5\n z <= 3\n"
    "General\n z\nEnd\n";
// x x <= 4 y y with y >= 0 and x free is |x| <= 2 y: w + y <= 4, w <= 2: y = 3, x = 6,
// w = 1 gives 7.
const char* kOpposite =
    "Maximize\n x + w\nSubject To\n q: [ x ^2 - 4 y ^2 ] <= 0\n r: w + y <= 4\nBounds\n x free\n y <= 3\n"
    " w <= 2\nGeneral\n w\nEnd\n";
// x = 2 y through a row, x x <= 16: y <= 2, and y + z <= 10 with z <= 3: 2 + 3 = 5 at
// x = 4, which postsolve must give back.
const char* kAggregated =
    "Maximize\n y + z\nSubject To\n q: [ x ^2 ] <= 16\n a: x - 2 y = 0\n r: y + z <= 10\nBounds\n x <= 10\n"
    " y <= 5\n z <= 3\nGeneral\n z\nEnd\n";
// x = 2: x y <= 5 is y <= 2.5; y + z <= 10, z binary: 2.5 + 1 = 3.5.
const char* kFixedFactor =
    "Maximize\n y + z\nSubject To\n q: [ x * y ] <= 5\n r: y + z <= 10\nBounds\n x = 2\n y <= 10\n"
    "Binaries\n z\nEnd\n";
// 4 x x = 16 on [0, 10] fixes x = 2; x + z <= 10: 2 + 1 = 3.
const char* kSquareFix =
    "Maximize\n x + z\nSubject To\n q: [ 4 x ^2 ] = 16\n r: x + z <= 10\nBounds\n x <= 10\nBinaries\n z\nEnd\n";

const MiqcpCase kMiqcp[] = {
    {"Roots", kRoots, 6, QRX_ERROR_QCP_EQUALITY_CONSTRAINT, {2, 2}},
    {"OppositeSquares", kOpposite, 7, 0, {6, 1, 3}},
    {"FixedFactor", kFixedFactor, 3.5, QRX_ERROR_Q_NOT_PSD, {2.5, 1, 2}},
    {"SquareFixed", kSquareFix, 3, QRX_ERROR_QCP_EQUALITY_CONSTRAINT, {2, 1}},
    {"Aggregated", kAggregated, 5, 0, {2, 3, 4}},
};

class Miqcp : public ::testing::TestWithParam<MiqcpCase> {};

TEST_P(Miqcp, PresolveMakesItLinear) {
  const MiqcpCase& c = GetParam();
  const Solve s = run(c.lp, {}, static_cast<int>(c.x.size()));
  ASSERT_EQ(s.rc, 0) << s.log;
  ASSERT_EQ(s.status, QRX_OPTIMAL) << s.log;
  EXPECT_NEAR(s.obj, c.obj, 1e-6);
  for (std::size_t j = 0; j < c.x.size(); ++j) EXPECT_NEAR(s.x[j], c.x[j], 1e-6) << j;
}

// Without presolve the quadratic constraints reach the rebuild of the MIP form, which
// refuses equalities and nonconvex constraints; x^2 <= 4 y^2 with y >= 0 is a cone and
// is either solved or left to a search over cones.
TEST_P(Miqcp, RefusedWithoutPresolve) {
  const MiqcpCase& c = GetParam();
  const Solve s = run(c.lp, {{"Presolve", 0}}, static_cast<int>(c.x.size()));
  if (c.refused != 0) {
    EXPECT_EQ(s.rc, c.refused) << s.log;
    return;
  }
  EXPECT_NE(s.rc, QRX_ERROR_Q_NOT_PSD) << s.log;
  EXPECT_NE(s.rc, QRX_ERROR_QCP_EQUALITY_CONSTRAINT) << s.log;
  if (s.rc == 0) {
    EXPECT_NEAR(s.obj, c.obj, 1e-6);
  }
}

// Without presolve the rebuild refuses only what it can neither keep nor rewrite: an
// equality over binaries is linearized, and NonConvex 2 rewrites nonconvex parts.
struct RewriteCase {
  const char* name;
  const char* lp;
  std::vector<std::pair<const char*, int>> params;
  double obj;
};
class RebuildRewrites : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RebuildRewrites, NotRefused) {
  const RewriteCase& c = GetParam();
  const Solve s = run(c.lp, c.params, 0);
  EXPECT_NE(s.rc, QRX_ERROR_Q_NOT_PSD) << s.log;
  EXPECT_NE(s.rc, QRX_ERROR_QCP_EQUALITY_CONSTRAINT) << s.log;
  if (s.rc == 0) {
    ASSERT_EQ(s.status, QRX_OPTIMAL) << s.log;
    EXPECT_NEAR(s.obj, c.obj, 1e-6);
  }
}

// x y = 1 over binaries: x = y = 1, z <= 0.5 leaves z = 0: 2.
const char* kBinaryEquality =
    "Maximize\n x + y + z\nSubject To\n q: [ x * y ] = 1\n r: x + y + z <= 2.5\nBounds\n z <= 3\n"
    "Binaries\n x y\nGeneral\n z\nEnd\n";

INSTANTIATE_TEST_SUITE_P(Cases, RebuildRewrites,
                         ::testing::Values(RewriteCase{"BinaryEquality", kBinaryEquality, {{"Presolve", 0}}, 2},
                                           RewriteCase{"NonConvexTwo", kRoots, {{"Presolve", 0}, {"NonConvex", 2}}, 6},
                                           RewriteCase{"NonConvexTwoProduct", kFixedFactor,
                                                       {{"Presolve", 0}, {"NonConvex", 2}}, 3.5}),
                         [](const auto& i) { return i.param.name; });

// With single reductions switched off, a solve either reaches the same optimum or is
// refused because a quadratic constraint is left; never another answer.
TEST_P(Miqcp, SameOptimumWithReductionsOff) {
  const MiqcpCase& c = GetParam();
  const std::vector<std::pair<const char*, int>> offs = {
      {"Aggregate", 0}, {"DualReductions", 0}, {"QUOR_PAR_PREPARTOBJ", 0}, {"QUOR_PAR_PREBOUND", 2}};
  for (const auto& off : offs) {
    const Solve s = run(c.lp, {off}, static_cast<int>(c.x.size()));
    if (s.rc == QRX_ERROR_NOT_SUPPORTED) continue;
    ASSERT_EQ(s.rc, 0) << off.first << "\n" << s.log;
    ASSERT_EQ(s.status, QRX_OPTIMAL) << off.first;
    EXPECT_NEAR(s.obj, c.obj, 1e-6) << off.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Miqcp, ::testing::ValuesIn(kMiqcp), [](const auto& i) { return i.param.name; });

// Models with continuous columns that the quadratic passes touch, solved with presolve
// on, off and with single reductions off: every road reaches the optimum worked by hand.
struct ContinuousCase {
  const char* name;
  const char* lp;
  double obj;
  // A MIP: a setting that leaves its quadratic constraint in place may be refused as
  // unsupported, never answered otherwise; the defaults must solve it.
  bool mip = false;
};
class ContinuousParts : public ::testing::TestWithParam<ContinuousCase> {};

TEST_P(ContinuousParts, SameOptimumOnEveryRoad) {
  const ContinuousCase& c = GetParam();
  const std::vector<std::vector<std::pair<const char*, int>>> settings = {
      {}, {{"Presolve", 0}}, {{"Aggregate", 0}}, {{"DualReductions", 0}}, {{"QUOR_PAR_PREBOUND", 0}}};
  for (const auto& params : settings) {
    const Solve s = run(c.lp, params, 0);
    const char* what = params.empty() ? "defaults" : params[0].first;
    if (c.mip && !params.empty() && s.rc == QRX_ERROR_NOT_SUPPORTED) continue;
    ASSERT_EQ(s.rc, 0) << what << "\n" << s.log;
    ASSERT_EQ(s.status, QRX_OPTIMAL) << what << "\n" << s.log;
    EXPECT_NEAR(s.obj, c.obj, 1e-5) << what;
  }
}

// x^2 <= 4 is -2 <= x <= 2; x + 2 y <= 6: x = 2, y = 2.
const char* kSquareBound =
    "Maximize\n x + y\nSubject To\n q: [ x ^2 ] <= 4\n r: x + 2 y <= 6\nBounds\n x free\n y <= 10\nEnd\n";
// x, y >= 0 on the disc of radius sqrt(8): x = y = 2.
const char* kDisc = "Maximize\n x + y\nSubject To\n q: [ x ^2 + y ^2 ] <= 8\nEnd\n";
// x^2 <= 2.25 is |x| <= 1.5; z = 1 leaves x <= 1: 2 + (3 - 1) + 1 = 5; z = 0: 3 + 1.5.
const char* kSquareWithBinary =
    "Maximize\n 2 x + y + z\nSubject To\n q: [ x ^2 ] <= 2.25\n r: x + z <= 2\n s: x + y <= 3\nBounds\n"
    " x free\n y <= 10\nBinaries\n z\nEnd\n";
// w is in no row: w^2 - 3 w is least at w = 3 / 2 (-9 / 4); x + y <= 2 gives -2.
const char* kEmptyQuadraticColumn =
    "Minimize\n - x - y - 3 w + [ 2 w ^2 ] / 2\nSubject To\n q: [ x ^2 ] <= 1\n r: x + y <= 2\nBounds\n"
    " w <= 10\nEnd\n";

INSTANTIATE_TEST_SUITE_P(Cases, ContinuousParts,
                         ::testing::Values(ContinuousCase{"SquareBound", kSquareBound, 4},
                                           ContinuousCase{"Disc", kDisc, 4},
                                           ContinuousCase{"SquareWithBinary", kSquareWithBinary, 5, true},
                                           ContinuousCase{"EmptyQuadraticColumn", kEmptyQuadraticColumn, -4.25}),
                         [](const auto& i) { return i.param.name; });

}  // namespace
