// The barrier through the public header on small models whose results are worked by
// hand: optima, primal and dual vectors, statuses, the iteration log and the callback,
// with the road variations (parameters, presolve, crossover) that must not change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barsolve.h"
#include "barrier_fixture.h"
#include "model/lifecycle.h"

namespace {

// A model in rows: per row its dense coefficients, sense and right-hand side.
struct Lp {
  int sense;
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::string senses;
  std::vector<double> rhs;
};

constexpr double kInf = QRX_INFINITY;

// LP1: max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18. Optimum 36 at (2, 6); the duals
// (0, 1.5, 1) solve 3 = 3 pi2, 5 = 2 pi1 + 2 pi2.
Lp lp1() { return {-1, {3, 5}, {0, 0}, {kInf, kInf}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}}; }
// LP2: min 2x + 3y + 4z; x + y + z >= 10, x + y >= 5, x <= 6. Optimum 24 at (6, 4, 0):
// pi = (3, 0) from y's cost, rc = c - A'pi = (-1, 0, 1).
Lp lp2() { return {1, {2, 3, 4}, {0, 0, 0}, {6, kInf, kInf}, {{1, 1, 1}, {1, 1, 0}}, ">>", {10, 5}}; }

class BarrierLp : public BarrierTest {
 public:
  BarrierLp() : BarrierTest(true) {}

 protected:
  void load(const Lp& lp) {
    const int n = static_cast<int>(lp.obj.size());
    Lp c = lp;
    ASSERT_EQ(QRXaddvars(model_, n, 0, nullptr, nullptr, nullptr, c.obj.data(), c.lb.data(), c.ub.data(), nullptr,
                         nullptr),
              0);
    for (std::size_t i = 0; i < lp.rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < n; ++j)
        if (lp.rows[i][static_cast<std::size_t>(j)] != 0) {
          ind.push_back(j);
          val.push_back(lp.rows[i][static_cast<std::size_t>(j)]);
        }
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), lp.senses[i], lp.rhs[i],
                             nullptr),
                0);
    }
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", lp.sense), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    set_int("Method", 2);
    set_int("Crossover", 0);
    set_int("Presolve", 0);
    set_int("Threads", 1);
  }
  void set_dbl(const char* name, double v) { ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), name, v), 0); }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  int iterations() {
    int k = -1;
    EXPECT_EQ(QRXgetintattr(model_, "BarIterCount", &k), 0);
    return k;
  }
  double obj() {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    return v;
  }
  std::vector<double> vec(const char* name, int len) {
    std::vector<double> v(static_cast<std::size_t>(len), 99);
    EXPECT_EQ(QRXgetdblattrarray(model_, name, 0, len, v.data()), 0) << name;
    return v;
  }
  void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << what << "[" << k << "]";
  }
  int iteration_lines() {
    int count = 0;
    for (const std::string& l : log_.lines)
      if (l.size() > 5 && l[0] == ' ' && std::isdigit(static_cast<unsigned char>(l[3])) && (l[4] == ' ' || l[4] == '*'))
        ++count;
    return count;
  }
};

// ---- LP1 under every road variation that must not change the optimum ----

struct Variation {
  const char* name;
  std::vector<std::pair<const char*, int>> ints;
};

class Lp1Roads : public BarrierLp, public ::testing::WithParamInterface<Variation> {};

TEST_P(Lp1Roads, SameOptimumVectorsAndLog) {
  load(lp1());
  for (const auto& [name, value] : GetParam().ints) set_int(name, value);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 36, 36e-7);
  expect_near(vec("X", 2), {2, 6}, 1e-5, "X");
  expect_near(vec("Slack", 3), {2, 0, 0}, 1e-5, "Slack");
  expect_near(vec("Pi", 3), {0, 1.5, 1}, 1e-5, "Pi");
  expect_near(vec("RC", 2), {0, 0}, 1e-5, "RC");
  const int k = iterations();
  EXPECT_GE(k, 1);
  EXPECT_LE(k, 50);
  int vb[2];
  EXPECT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vb), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_TRUE(log_.has("                  Objective                Residual"));
  EXPECT_TRUE(log_.has("Iter       Primal          Dual         Primal    Dual     Compl     Time"));
  EXPECT_EQ(iteration_lines(), k + 1);
  EXPECT_EQ(log_.count_prefix("Barrier solved model in " + std::to_string(k) + " iterations"), 1);
  EXPECT_EQ(log_.count_prefix("Optimal objective 3.6000000"), 1);
  EXPECT_EQ(log_.count_prefix("Ordering time: "), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Lp1Roads,
    ::testing::Values(Variation{"Plain", {}}, Variation{"NumericFocus3", {{"NumericFocus", 3}}},
                      Variation{"Homogeneous0", {{"BarHomogeneous", 0}}}, Variation{"Homogeneous1", {{"BarHomogeneous", 1}}},
                      Variation{"Correctors0", {{"BarCorrectors", 0}}}, Variation{"Correctors5", {{"BarCorrectors", 5}}},
                      Variation{"Threads2", {{"Threads", 2}}},
                      Variation{"PresolvePrimal", {{"Presolve", -1}, {"PreDual", 0}}},
                      Variation{"PresolveDual", {{"Presolve", -1}, {"PreDual", 1}}}),
    [](const ::testing::TestParamInfo<Variation>& i) { return std::string(i.param.name); });

TEST_F(BarrierLp, LooserConvTolTakesNoMoreIterations) {
  load(lp1());
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int tight = iterations();
  set_dbl("BarConvTol", 1e-4);
  ASSERT_EQ(QRXreset(model_, 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_LE(iterations(), tight);
  EXPECT_NEAR(obj(), 36, 1e-2);
}

TEST_F(BarrierLp, CrossoverGivesTheVertexAndItsBasis) {
  load(lp1());
  set_int("Crossover", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 36, 36e-9);
  expect_near(vec("X", 2), {2, 6}, 1e-9, "X");
  expect_near(vec("Pi", 3), {0, 1.5, 1}, 1e-9, "Pi");
  int vb[2], cb[3];
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXgetintattrarray(model_, "CBasis", 0, 3, cb), 0);
  EXPECT_EQ(std::vector<int>(vb, vb + 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(std::vector<int>(cb, cb + 3), (std::vector<int>{0, -1, -1}));
  EXPECT_GE(iterations(), 1);
}

// The scaling of a column and a row is undone in the results: x = x_orig / 1000 and
// the third row's dual is the original one / 1000.
TEST_F(BarrierLp, ResultsAreInTheUsersUnits) {
  load({-1, {3000, 5}, {0, 0}, {kInf, kInf}, {{1000, 0}, {0, 2}, {3e6, 2000}}, "<<<", {4, 12, 18000}});
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 36, 36e-7);
  expect_near(vec("X", 2), {0.002, 6}, 1e-5, "X");
  expect_near(vec("Pi", 3), {0, 1.5, 0.001}, 1e-5, "Pi");
}

// ---- LP2, LP3, LP4 ----

class Lp2Presolve : public BarrierLp, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(Lp2Presolve, GreaterRowsAndUpperBound) {
  load(lp2());
  set_int("Presolve", GetParam().first);
  set_int("PreDual", GetParam().second);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 24, 24e-7);
  expect_near(vec("X", 3), {6, 4, 0}, 1e-5, "X");
  expect_near(vec("Pi", 2), {3, 0}, 1e-5, "Pi");
  expect_near(vec("RC", 3), {-1, 0, 1}, 1e-5, "RC");
  expect_near(vec("Slack", 2), {0, -5}, 1e-5, "Slack");
}

INSTANTIATE_TEST_SUITE_P(Roads, Lp2Presolve,
                         ::testing::Values(std::pair{0, 0}, std::pair{-1, 0}, std::pair{-1, 1}),
                         [](const auto& i) {
                           return std::string(i.param.first ? "Presolve" : "NoPresolve") + "PreDual" +
                                  std::to_string(i.param.second);
                         });

// LP3: min x1 + 2 x2 - x3; x1 + x2 + x3 = 10, x1 - x2 >= -2; x1 free, x2 >= 1, x3 <= 4.
// x3 = 4 and x2 = 1 at their bounds, x1 = 5 from the equation (pi = 1): objective 3.
TEST_F(BarrierLp, FreeColumnAndEquation) {
  load({1, {1, 2, -1}, {-kInf, 1, 0}, {kInf, kInf, 4}, {{1, 1, 1}, {1, -1, 0}}, "=>", {10, -2}});
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 3, 3e-7);
  expect_near(vec("X", 3), {5, 1, 4}, 1e-5, "X");
  expect_near(vec("RC", 3), {0, 1, -2}, 1e-5, "RC");
}

// LP4: min x + y; x + y >= 2; x, y <= 3. The interior point lies inside the optimal
// face; crossover moves it to a vertex.
TEST_F(BarrierLp, OptimalFaceAndItsVertex) {
  load({1, {1, 1}, {0, 0}, {3, 3}, {{1, 1}}, ">", {2}});
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  std::vector<double> x = vec("X", 2);
  EXPECT_NEAR(x[0] + x[1], 2, 1e-5);
  EXPECT_GT(x[0], 0.5);
  EXPECT_LT(x[0], 1.5);
  ASSERT_EQ(QRXreset(model_, 0), 0);
  set_int("Crossover", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  x = vec("X", 2);
  EXPECT_NEAR(x[0] + x[1], 2, 1e-9);
  EXPECT_TRUE(std::fabs(x[0]) < 1e-9 || std::fabs(x[1]) < 1e-9) << x[0] << " " << x[1];
}

// ---- Statuses and repeated solves ----

TEST_F(BarrierLp, SecondOptimizeReusesTheResultUntilAChange) {
  load(lp1());
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_GT(iterations(), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_EQ(iterations(), 0);
  EXPECT_NEAR(obj(), 36, 36e-7);
  ASSERT_EQ(QRXsetdblattrelement(model_, "Obj", 0, 4), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_GT(iterations(), 0);
  EXPECT_NEAR(obj(), 38, 38e-7);  // max 4x + 5y: (2, 6) still, 8 + 30
}

TEST_F(BarrierLp, IterationLimitZero) {
  load(lp1());
  set_int("BarIterLimit", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 7);
  EXPECT_EQ(iterations(), 0);
  EXPECT_EQ(iteration_lines(), 1);
  EXPECT_TRUE(log_.has_prefix("Barrier performed 0 iterations in "));
  EXPECT_TRUE(log_.has("Iteration limit reached"));
}

// min -z; 3x - y = -10, -6 <= x <= -5, y, z >= 0: y = 3x + 10 <= -5 cannot be
// non-negative, while z alone is a ray of the objective.
Lp infeasible_with_a_ray() { return {1, {0, 0, -1}, {-6, 0, 0}, {-5, kInf, kInf}, {{3, -1, 0}}, "=", {-10}}; }

struct Verdict {
  const char* name;
  Lp lp;
  int status;
  const char* line;
};

class Verdicts : public BarrierLp, public ::testing::WithParamInterface<Verdict> {};

// The homogeneous form proves infeasibility and unboundedness.
TEST_P(Verdicts, HomogeneousCertificates) {
  load(GetParam().lp);
  set_int("BarHomogeneous", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_TRUE(log_.has(GetParam().line));
  double v;
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(
    Models, Verdicts,
    ::testing::Values(
        // x + y <= 1 and x + y >= 3
        Verdict{"Infeasible", {1, {1, 1}, {0, 0}, {kInf, kInf}, {{1, 1}, {1, 1}}, "<>", {1, 3}}, QRX_INFEASIBLE,
                "Infeasible model"},
        // max x + y; x - y <= 1
        Verdict{"Unbounded", {-1, {1, 1}, {0, 0}, {kInf, kInf}, {{1, -1}}, "<", {1}}, QRX_UNBOUNDED,
                "Unbounded model"},
        Verdict{"InfeasibleWithARay", infeasible_with_a_ray(), QRX_INFEASIBLE, "Infeasible model"}),
    [](const auto& i) { return std::string(i.param.name); });

// The default switch to the homogeneous form meets both rays; infeasible it is.
TEST_F(BarrierLp, InfeasibleRowsWinOverAnObjectiveRay) {
  load(infeasible_with_a_ray());
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_INFEASIBLE);
}

// max -2y, y free, -x = 8, -2x >= -3, x >= 0: y is a ray of the objective, but x would
// be -8, so no point is feasible. The barrier meets only the ray; unbounded would claim a
// feasible point, so the simplex settles the status.
TEST_F(BarrierLp, ARayAloneDoesNotMakeAnInfeasibleModelUnbounded) {
  load({-1, {0, -2}, {0, -kInf}, {kInf, kInf}, {{-1, 0}, {-2, 0}}, "=>", {8, -3}});
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_INFEASIBLE);
}

// On the presolve road an infeasibility proved on the presolved model stands for the
// model only without dual reductions; with them presolve may have cut unbounded rays
// away, so it reads as infeasible or unbounded. Each pair of x, y, z sums to at least 2
// while all three sum to at most 2 (no single row shows it).
class PresolvedVerdict : public BarrierLp, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PresolvedVerdict, DualReductionsWeakenTheStatus) {
  load({1, {1, 1, 1}, {0, 0, 0}, {kInf, kInf, kInf}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, ">>><",
        {2, 2, 2, 2}});
  set_int("Presolve", -1);
  set_int("BarHomogeneous", 1);
  set_int("DualReductions", GetParam().first);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), GetParam().second);
  EXPECT_EQ(log_.count_prefix("Presolved: "), 1);  // solved by the barrier, not decided by presolve
  EXPECT_TRUE(log_.has("Infeasible model"));
}

INSTANTIATE_TEST_SUITE_P(Roads, PresolvedVerdict,
                         ::testing::Values(std::pair{1, QRX_INF_OR_UNBD}, std::pair{0, QRX_INFEASIBLE}));

// min 6 c3 - 7 c4 over
//   R0: 6.7163 c1 - 1.3456 c2 - 2 c4 = 24.07751254359271
//   R1: -2.6342 c1 - 6 c2 + 6.5 c4 >= -80
//   R2: -9 c0 + 4.7675 c1 + 5.0782 c3 >= 42
//   R3: -1.1056 c0 + 3 c1 - 6.7236 c2 <= -36
// with c0 >= -3, c1, c2 >= 0, -5 <= c3 <= 1, c4 free. The point p below is feasible and
// d (c2 = 0.2, c1 from R0, c4 = 1) keeps every row, so the objective falls without end
// along it. Presolve's dual reductions leave a model with a finite optimum (20.1755):
// the barrier's point mapped back breaks the row duals' signs of R1 and R3.
Lp unbounded_behind_presolve() {
  return {1,
          {0, 0, 0, 6, -7},
          {-3, 0, 0, -5, -kInf},
          {kInf, kInf, kInf, 1, kInf},
          {{0, 6.7163, -1.3456, 0, -2}, {0, -2.6342, -6, 0, 6.5}, {-9, 4.7675, 0, 5.0782, 0}, {-1.1056, 3, -6.7236, 0, 0}},
          "=>><",
          {24.07751254359271, -80, 42, -36}};
}

class UnboundedBehindPresolve : public BarrierLp, public ::testing::WithParamInterface<int> {};

TEST_P(UnboundedBehindPresolve, IsNotCalledOptimal) {
  const Lp lp = unbounded_behind_presolve();
  // The certificate first: p feasible, d a ray of falling objective.
  const double d1 = (2 + 1.3456 * 0.2) / 6.7163;
  const std::vector<double> d{0, d1, 0.2, 0, 1};
  std::vector<double> p{-3, 3, 8, 1, 0};
  p[4] = (6.7163 * 3 - 1.3456 * 8 - lp.rhs[0]) / 2;
  for (std::size_t j = 0; j < 5; ++j) p[j] += 6 * d[j];
  for (std::size_t i = 0; i < 4; ++i) {
    double ap = 0, ad = 0;
    for (std::size_t j = 0; j < 5; ++j) ap += lp.rows[i][j] * p[j], ad += lp.rows[i][j] * d[j];
    const char c = lp.senses[i];
    EXPECT_TRUE(c == '=' ? std::fabs(ap - lp.rhs[i]) < 1e-9 && std::fabs(ad) < 1e-12
                         : c == '>' ? ap >= lp.rhs[i] && ad >= 0 : ap <= lp.rhs[i] && ad <= 0)
        << "row " << i;
  }
  for (std::size_t j = 0; j < 5; ++j) EXPECT_TRUE(p[j] >= lp.lb[j] && p[j] <= lp.ub[j]) << "column " << j;
  EXPECT_LT(6 * d[3] - 7 * d[4], 0);

  load(lp);
  set_int("Presolve", GetParam());
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_UNBOUNDED);
  double v;
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(Presolve, UnboundedBehindPresolve, ::testing::Values(-1, 0));

struct CutoffCase {
  const char* name;
  int sense, presolve, crossover;
};

class CutoffRoads : public BarrierLp, public ::testing::WithParamInterface<CutoffCase> {};

// min x + y, x + y >= 10 under Cutoff 5; max x + y, x + y <= 10 under Cutoff 15; on the
// direct road, the presolve road and the road that would go on to crossover. The
// parameter is the user's again afterwards.
TEST_P(CutoffRoads, StopsWhenTheDualBoundPassesIt) {
  const CutoffCase& c = GetParam();
  load({c.sense, {1, 1}, {0, 0}, {kInf, kInf}, {{1, 1}}, c.sense > 0 ? ">" : "<", {10}});
  set_int("Presolve", c.presolve);
  set_int("Crossover", c.crossover);
  const double cutoff = c.sense > 0 ? 5 : 15;
  set_dbl("Cutoff", cutoff);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 6);
  EXPECT_TRUE(log_.has("Objective cutoff exceeded"));
  double v = 0;
  ASSERT_EQ(QRXgetdblparam(QRXgetenv(model_), "Cutoff", &v), 0);
  EXPECT_EQ(v, cutoff);
}

INSTANTIATE_TEST_SUITE_P(Roads, CutoffRoads,
                         ::testing::Values(CutoffCase{"Min", 1, 0, 0}, CutoffCase{"Max", -1, 0, 0},
                                           CutoffCase{"MinPresolve", 1, -1, 0}, CutoffCase{"MaxPresolve", -1, -1, 0},
                                           CutoffCase{"MinCrossover", 1, 0, -1}),
                         [](const auto& i) { return std::string(i.param.name); });

struct LimitCase {
  const char* name;
  const char* param;
  double value;
  int status;
  const char* line;
};

class Limits : public BarrierLp, public ::testing::WithParamInterface<LimitCase> {};

// A limit met before the first iteration ends the run with its status and end line.
TEST_P(Limits, StatusAndEndLine) {
  const LimitCase& c = GetParam();
  load(lp1());
  set_dbl(c.param, c.value);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), c.status);
  EXPECT_TRUE(log_.has(c.line));
  EXPECT_TRUE(log_.has_prefix("Barrier performed "));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Limits,
                         ::testing::Values(LimitCase{"Time", "TimeLimit", 0, 9, "Time limit reached"},
                                           LimitCase{"Work", "WorkLimit", 0, 16, "Work limit reached"}),
                         [](const auto& i) { return std::string(i.param.name); });

// The copy for the concurrent optimizers owns its arrays and equals the source.
TEST_F(BarrierLp, CopyOfTheResult) {
  load(lp1());
  ASSERT_EQ(QRXoptimize(model_), 0);
  BarrierResult* copy = nullptr;
  ASSERT_EQ(barsolve_copy_solution(model(), &copy), 0);
  ASSERT_NE(copy, nullptr);
  const BarrierResult* src = model()->Barrier;
  EXPECT_NE(copy->X, src->X);
  EXPECT_EQ(std::vector<double>(copy->X, copy->X + 2), std::vector<double>(src->X, src->X + 2));
  EXPECT_EQ(std::vector<double>(copy->Pi, copy->Pi + 3), std::vector<double>(src->Pi, src->Pi + 3));
  EXPECT_EQ(copy->Iterations, src->Iterations);
  EXPECT_EQ(copy->Aux, nullptr);
  model_clear_barrier_result(menv(), copy);
  malloc_free(menv(), copy);
}

struct Calls {
  std::vector<int> iters;
  std::vector<double> primobj;
};

int barrier_callback(QRXmodel*, void* cbdata, int where, void* usrdata) {
  if (where != QRX_CB_BARRIER) return 0;
  auto* c = static_cast<Calls*>(usrdata);
  int it = -1;
  double p = 0;
  if (QRXcbget(cbdata, where, QRX_CB_BARRIER_ITRCNT, &it) != 0) return 1;
  if (QRXcbget(cbdata, where, QRX_CB_BARRIER_PRIMOBJ, &p) != 0) return 1;
  c->iters.push_back(it);
  c->primobj.push_back(p);
  return 0;
}

TEST_F(BarrierLp, CallbackOncePerIteration) {
  load(lp1());
  Calls calls;
  ASSERT_EQ(QRXsetcallbackfunc(model_, barrier_callback, &calls), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int k = iterations();
  ASSERT_EQ(static_cast<int>(calls.iters.size()), k + 1);
  for (int i = 0; i <= k; ++i) EXPECT_EQ(calls.iters[static_cast<std::size_t>(i)], i);
  EXPECT_NEAR(calls.primobj.back(), 36, 1e-4);  // in the user's sense
}

// With CrossoverBasis 1 a silent sub-solve moves the point of LP4's optimal face to a
// vertex before crossover: the user sees one run (its log and callbacks only) and a
// vertex.
TEST_F(BarrierLp, VertexSubSolveIsSilentAndEndsAtAVertex) {
  load({1, {1, 1}, {0, 0}, {3, 3}, {{1, 1}}, ">", {2}});
  set_int("Crossover", 1);
  set_int("CrossoverBasis", 1);
  Calls calls;
  ASSERT_EQ(QRXsetcallbackfunc(model_, barrier_callback, &calls), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  const std::vector<double> x = vec("X", 2);
  EXPECT_NEAR(x[0] + x[1], 2, 1e-9);
  EXPECT_TRUE(std::fabs(x[0]) < 1e-9 || std::fabs(x[1]) < 1e-9) << x[0] << " " << x[1];
  EXPECT_EQ(static_cast<int>(calls.iters.size()), iterations() + 1);
  EXPECT_EQ(log_.count_prefix("Barrier solved model in"), 1);
  EXPECT_EQ(iteration_lines(), iterations() + 1);
  int flag = -2;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(model_), "OutputFlag", &flag), 0);
  EXPECT_EQ(flag, 1);
  double cutoff = 0;
  ASSERT_EQ(QRXgetdblparam(QRXgetenv(model_), "Cutoff", &cutoff), 0);
  EXPECT_EQ(cutoff, QRX_INFINITY);
}

// ---- Presolve road ----

struct Removed {
  const char* name;
  Lp lp;
  std::vector<double> x;
};

class PresolveRemoves : public BarrierLp, public ::testing::WithParamInterface<Removed> {};

TEST_P(PresolveRemoves, EverythingAndSolvesInZeroIterations) {
  load(GetParam().lp);
  set_int("Presolve", -1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 3, 1e-9);
  expect_near(vec("X", 2), GetParam().x, 1e-9, "X");
  EXPECT_TRUE(log_.has("Presolve: All rows and columns removed"));
  EXPECT_TRUE(log_.has_prefix("Barrier solved model in 0 iterations"));
  EXPECT_EQ(log_.count_prefix("Optimal objective 3.00000000e+00"), 1);
  EXPECT_EQ(iterations(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveRemoves,
    ::testing::Values(
        // min x + y; x >= 1, y >= 2: the singleton rows become bounds, the costs fix both.
        Removed{"SingletonRows", {1, {1, 1}, {0, 0}, {kInf, kInf}, {{1, 0}, {0, 1}}, ">>", {1, 2}}, {1, 2}},
        // Both columns fixed by their bounds; the row is then redundant.
        Removed{"FixedColumns", {1, {1, 1}, {1, 2}, {1, 2}, {{1, 1}}, ">", {1}}, {1, 2}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- The dual LP in place of the model ----

struct DualRoad {
  const char* name;
  int predual;
  int threads;
  const char* presolved;  // the presolved size line, empty when either model may be kept
};

class Lp42Dual : public BarrierLp, public ::testing::WithParamInterface<DualRoad> {};

// LP42: min x + y; x + 2y >= 2, 2x + y >= 2, x + 3y >= 3, 3x + y >= 3. The last two
// rows meet at (0.75, 0.75), objective 1.5, where the first two hold with slack 0.25;
// their duals solve pi3 + 3 pi4 = 1, 3 pi3 + pi4 = 1: (0.25, 0.25). The dual has one
// row per column and one column per row: 2 rows, 4 columns, the same 8 nonzeros.
TEST_P(Lp42Dual, SameOptimumThroughEitherModel) {
  load({1, {1, 1}, {0, 0}, {kInf, kInf}, {{1, 2}, {2, 1}, {1, 3}, {3, 1}}, ">>>>", {2, 2, 3, 3}});
  set_int("Presolve", -1);
  set_int("PreDual", GetParam().predual);
  set_int("Threads", GetParam().threads);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 1.5, 1e-6);
  expect_near(vec("X", 2), {0.75, 0.75}, 1e-6, "X");
  expect_near(vec("Pi", 4), {0, 0, 0.25, 0.25}, 1e-6, "Pi");
  expect_near(vec("Slack", 4), {-0.25, -0.25, 0, 0}, 1e-6, "Slack");
  expect_near(vec("RC", 2), {0, 0}, 1e-6, "RC");
  if (*GetParam().presolved) {
    EXPECT_TRUE(log_.has(GetParam().presolved));
  }
  EXPECT_GE(iterations(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Lp42Dual,
    ::testing::Values(DualRoad{"Primal", 0, 1, "Presolved: 4 rows, 2 columns, 8 nonzeros"},
                      DualRoad{"Dual", 1, 1, "Presolved: 2 rows, 4 columns, 8 nonzeros"},
                      DualRoad{"Automatic", -1, 1, "Presolved: 2 rows, 4 columns, 8 nonzeros"},
                      DualRoad{"BothOnTwoThreads", 2, 2, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Diagonal QP ----

class Qp1 : public BarrierLp, public ::testing::WithParamInterface<int> {};

// min x^2 + y^2 - 2x - 4y; x + y <= 2: (0.5, 1.5) with multiplier -1 (2x - 2 = pi).
TEST_P(Qp1, DiagonalQuadraticObjective) {
  load({1, {-2, -4}, {0, 0}, {kInf, kInf}, {{1, 1}}, "<", {2}});
  int q[] = {0, 1};
  double v[] = {1, 1};
  ASSERT_EQ(QRXaddqpterms(model_, 2, q, q, v), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // 0 the direct road; 1 presolve with PreDual 2 (refused for a QP); 2 presolve and
  // the dual QP (PreDual 1), whose models must all be freed again.
  const bool presolve = GetParam() != 0;
  if (presolve) {
    set_int("Presolve", -1);
    set_int("PreDual", GetParam() == 1 ? 2 : 1);
  }
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), -4.5, 4.5e-7);
  expect_near(vec("X", 2), {0.5, 1.5}, 1e-5, "X");
  expect_near(vec("Pi", 1), {-1}, 1e-5, "Pi");
  EXPECT_EQ(log_.has("Warning: PreDual = 2 isn't supported for quadratic objective."), GetParam() == 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, Qp1, ::testing::Values(0, 1, 2), [](const auto& i) {
  return std::string(i.param == 0 ? "Direct" : i.param == 1 ? "PresolvePreDual2" : "PresolvePreDual1");
});

}  // namespace

// ---- The sparse factor behind the iterations ----

TEST_F(BarrierLp, StatisticsBlockOfASmallModel) {
  load(lp1());
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_EQ(log_.count_prefix("Barrier statistics:"), 1);
  EXPECT_EQ(log_.count_prefix(" Factor Ops : "), 1);
  bool quick = false;
  for (const std::string& l : log_.lines)
    if (l.rfind(" Factor Ops : ", 0) == 0)
      quick = l.find("(less than 1 second per iteration)") != std::string::npos;
  EXPECT_TRUE(quick);
  EXPECT_TRUE(log_.has(" Threads    : 1"));
}

// min sum x_i, x_i + x_{i+1} >= 1, 0 <= x <= 1 over a long path: optimum n / 2.
class PathLp : public BarrierLp {
 protected:
  static constexpr int kN = 3000;
  void load_path() {
    std::vector<double> obj(kN, 1.0), lb(kN, 0.0), ub(kN, 1.0);
    ASSERT_EQ(QRXaddvars(model_, kN, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    std::vector<int> beg, ind;
    std::vector<double> val, rhs(kN - 1, 1.0);
    std::vector<char> sense(kN - 1, '>');
    for (int i = 0; i + 1 < kN; ++i) {
      beg.push_back(static_cast<int>(ind.size()));
      ind.insert(ind.end(), {i, i + 1});
      val.insert(val.end(), {1.0, 1.0});
    }
    ASSERT_EQ(QRXaddconstrs(model_, kN - 1, static_cast<int>(ind.size()), beg.data(), ind.data(), val.data(),
                            sense.data(), rhs.data(), nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    set_int("Method", 2);
    set_int("Crossover", 0);
    set_int("Presolve", 0);
  }
};

TEST_F(PathLp, EveryOrderingReachesTheOptimum) {
  load_path();
  for (int order : {-1, 0, 1}) {
    set_int("BarOrder", order);
    ASSERT_EQ(QRXreset(model_, 0), 0);
    log_.lines.clear();
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(status(), QRX_OPTIMAL) << "BarOrder " << order;
    EXPECT_NEAR(obj(), kN / 2.0, 1e-6 * kN) << "BarOrder " << order;
    EXPECT_EQ(log_.count_prefix("Ordering time: "), 1) << "BarOrder " << order;
  }
}

TEST_F(PathLp, FourThreadsRepeatBitForBit) {
  load_path();
  set_int("Threads", 4);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  const int k = iterations();
  const std::vector<double> x = vec("X", kN);
  ASSERT_EQ(QRXreset(model_, 0), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(iterations(), k);
  const std::vector<double> again = vec("X", kN);
  int differ = 0;
  for (int j = 0; j < kN; ++j) differ += std::memcmp(&x[j], &again[j], sizeof(double)) != 0;
  EXPECT_EQ(differ, 0);
}

// A 50 x 50 grid of cells, x_ij in [0, 1] at cost 1 + ((7i + 3j) mod 5) / 10, each cell
// covered (x_ij plus its grid neighbours >= 1). Its factor is large enough to be
// split over threads.
class GridLp : public BarrierLp {
 protected:
  static constexpr int kSide = 50, kN = kSide * kSide;
  static constexpr double kOptimum = 612.96409439866;
  void load_grid() {
    std::vector<double> obj(kN), lb(kN, 0.0), ub(kN, 1.0);
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) obj[i * kSide + j] = 1 + ((7 * i + 3 * j) % 5) / 10.0;
    ASSERT_EQ(QRXaddvars(model_, kN, 0, nullptr, nullptr, nullptr, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    std::vector<int> beg, ind;
    std::vector<double> val, rhs(kN, 1.0);
    std::vector<char> sense(kN, '>');
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        beg.push_back(static_cast<int>(ind.size()));
        ind.push_back(i * kSide + j);
        if (i > 0) ind.push_back((i - 1) * kSide + j);
        if (i + 1 < kSide) ind.push_back((i + 1) * kSide + j);
        if (j > 0) ind.push_back(i * kSide + j - 1);
        if (j + 1 < kSide) ind.push_back(i * kSide + j + 1);
      }
    val.assign(ind.size(), 1.0);
    ASSERT_EQ(QRXaddconstrs(model_, kN, static_cast<int>(ind.size()), beg.data(), ind.data(), val.data(),
                            sense.data(), rhs.data(), nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    set_int("Method", 2);
    set_int("Crossover", 0);
    set_int("Presolve", 0);
  }
  std::vector<double> solve() {
    EXPECT_EQ(QRXreset(model_, 0), 0);
    log_.lines.clear();
    EXPECT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(status(), QRX_OPTIMAL);
    EXPECT_NEAR(obj(), kOptimum, 1e-7 * kOptimum);
    return vec("X", kN);
  }
};

TEST_F(GridLp, EveryOrderingReachesTheOptimum) {
  load_grid();
  for (int order : {-1, 0, 1}) {
    SCOPED_TRACE(order);
    set_int("BarOrder", order);
    solve();
  }
}

TEST_F(GridLp, ThreadedFactorRepeatsBitForBitAndAgreesWithOneThread) {
  load_grid();
  set_int("Threads", 4);
  const std::vector<double> x = solve();
  EXPECT_TRUE(log_.has(" Threads    : 4"));
  const int k = iterations();
  const double four = obj();
  const std::vector<double> again = solve();
  EXPECT_EQ(iterations(), k);
  int differ = 0;
  for (int j = 0; j < kN; ++j) differ += std::memcmp(&x[j], &again[j], sizeof(double)) != 0;
  EXPECT_EQ(differ, 0);
  // Another thread count sums the updates in another order: the same optimum to 1e-7,
  // the point within the barrier's accuracy on this degenerate grid.
  set_int("Threads", 1);
  const std::vector<double> one = solve();
  EXPECT_NEAR(obj(), four, 1e-7 * kOptimum);
  double most = 0;
  for (int j = 0; j < kN; ++j) most = std::max(most, std::fabs(one[j] - x[j]));
  EXPECT_LT(most, 1e-4);
}

// 200 covering rows over 399 two-entry columns and one column in every row: the long
// column is set apart as dense and bordered into the factor.
TEST_F(BarrierLp, DenseColumnIsBordered) {
  constexpr int kRows = 200, kCols = 400;
  std::vector<double> cost(kCols), lb(kCols, 0.0), ub(kCols, kInf);
  std::vector<int> beg, ind;
  std::vector<double> val;
  for (int j = 0; j < kCols; ++j) {
    beg.push_back(static_cast<int>(ind.size()));
    if (j + 1 < kCols) {
      cost[j] = 1 + (j % 7) / 10.0;
      const double a = 1 + (j % 5) / 10.0;
      ind.insert(ind.end(), {j % kRows, (7 * j + 3) % kRows});
      val.insert(val.end(), {a, a});
    } else {
      cost[j] = 120;
      for (int i = 0; i < kRows; ++i) {
        ind.push_back(i);
        val.push_back(1);
      }
    }
  }
  std::vector<char> sense(kRows, '>');
  std::vector<double> rhs(kRows, 1.0);
  ASSERT_EQ(QRXaddconstrs(model_, kRows, 0, nullptr, nullptr, nullptr, sense.data(), rhs.data(), nullptr), 0);
  ASSERT_EQ(QRXaddvars(model_, kCols, static_cast<int>(ind.size()), beg.data(), ind.data(), val.data(), cost.data(),
                       lb.data(), ub.data(), nullptr, nullptr),
            0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  set_int("Method", 2);
  set_int("Crossover", 0);
  set_int("Presolve", 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  ASSERT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(obj(), 91.680935731, 1e-7);
  EXPECT_TRUE(log_.has(" Dense cols : 1"));
}
