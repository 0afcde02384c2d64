// Crossover from primal and dual starts: the LP warm start that runs it, its starting
// basis, its limits and its clean-up simplex.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quiet_env.h"
#include "lp/crossover.h"
#include "lp/crosspush.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "presolve/dependrow.h"
#include "lp_support.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
using Env = testenv::QuietEnv;

class Crossover : public lptest::LpTest {
 protected:
  // LP1: max 3x + 5y; x <= 4, 2y <= 12, 3x + 2y <= 18 (optimum 36 at (2, 6)).
  void lp1() {
    lptest::Lp lp;
    lp.sense = -1;
    lp.obj = {3, 5};
    lp.lb = {0, 0};
    lp.ub = {1e100, 1e100};
    lp.rows = {{1, 0}, {0, 2}, {3, 2}};
    lp.senses = {'<', '<', '<'};
    lp.rhs = {4, 12, 18};
    load(lp);
    ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &testlog::LogLines::callback, &log_), 0);
  }
  void starts(std::vector<double> x, std::vector<double> pi) {
    ASSERT_EQ(QRXsetdblattrarray(model_, "PStart", 0, static_cast<int>(x.size()), x.data()), 0);
    ASSERT_EQ(QRXsetdblattrarray(model_, "DStart", 0, static_cast<int>(pi.size()), pi.data()), 0);
  }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  double dbl(const char* name) {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0);
    return v;
  }
  testlog::LogLines log_;
};

TEST_F(Crossover, TheLpWarmStartFromBothStartsRunsCrossover) {
  ASSERT_NO_FATAL_FAILURE(lp1());
  ASSERT_NO_FATAL_FAILURE(starts({2, 6}, {0, 1.5, 1}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("LP warm-start: perform crossover with primal and dual starts"));
  EXPECT_TRUE(log_.has("Crossover log..."));
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 36.0, 1e-9);
  double x[2], pi[3];
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  ASSERT_EQ(QRXgetdblattrarray(model_, "Pi", 0, 3, pi), 0);
  EXPECT_NEAR(x[0], 2, 1e-9);
  EXPECT_NEAR(x[1], 6, 1e-9);
  EXPECT_NEAR(pi[1], 1.5, 1e-9);
  EXPECT_NEAR(pi[2], 1, 1e-9);
  // The optimal pair is basic already: both pushes find nothing to do, and the
  // statistics say crossover ran.
  EXPECT_TRUE(log_.has_prefix("       0 PPushes remaining with PInf"));
  EXPECT_TRUE(log_.has_prefix("       0 DPushes remaining with DInf"));
  EXPECT_TRUE(log_.has_prefix("  Push phase complete: Pinf"));
  EXPECT_EQ(model_->Stats->Int[kStatsCrossoverMark], 1);
  int vb[2];
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vb), 0);
  EXPECT_EQ(vb[0], 0);
  EXPECT_EQ(vb[1], 0);
}

// Starts that are neither optimal nor basic, and every Crossover setting and LU road:
// the clean-up still ends at the optimum.
struct StartCase {
  const char* name;
  std::vector<double> x, pi;
  int crossover, lu;
  int recross = 1;
  int quad = 0;  // 1: the pushes and the clean-up in 128-bit arithmetic
};

class CrossoverStarts : public Crossover, public ::testing::WithParamInterface<StartCase> {};

TEST_P(CrossoverStarts, EndOptimal) {
  const StartCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(lp1());
  ASSERT_EQ(QRXsetintparam(model_->Env, "Crossover", c.crossover), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_CROSSOVERLU", c.lu), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "QUOR_PAR_RECROSSOVER", c.recross), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Quad", c.quad), 0);
  ASSERT_NO_FATAL_FAILURE(starts(c.x, c.pi));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 36.0, 1e-9);
  int cross = 0;
  ASSERT_EQ(QRXgetintparam(model_->Env, "Crossover", &cross), 0);
  EXPECT_EQ(cross, c.crossover);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossoverStarts,
    ::testing::Values(StartCase{"optimal_lu2", {2, 6}, {0, 1.5, 1}, -1, 2},
                      StartCase{"interior_point", {1, 1}, {0, 0, 0}, -1, -1},
                      StartCase{"interior_dual_side", {1, 1}, {0, 0, 0}, 1, -1},
                      StartCase{"interior_cross5", {1, 1}, {0, 0, 0}, 5, 0},
                      StartCase{"wrong_vertex", {4, 3}, {3, 0, 0}, -1, -1},
                      StartCase{"infeasible_point", {5, 7}, {1, 1, 1}, 3, -1},
                      StartCase{"no_candidates", {3, 5}, {1, 1, 1}, 4, -1},
                      StartCase{"no_restart", {1, 1}, {0, 0, 0}, -1, -1, 0},
                      StartCase{"interior_lu2", {1, 1}, {0, 0, 0}, -1, 2},
                      StartCase{"interior_markowitz", {1, 1}, {0, 0, 0}, 2, 0},
                      StartCase{"interior_ordered", {1, 1}, {0, 0, 0}, 0, 1},
                      StartCase{"interior_quad", {1, 1}, {0, 0, 0}, -1, -1, 1, 1},
                      StartCase{"wrong_vertex_primal_first_quad", {4, 3}, {3, 0, 0}, 3, -1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Crossover, AnIterationLimitStopsCrossoverWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(lp1());
  ASSERT_EQ(QRXsetdblparam(model_->Env, "IterationLimit", 0), 0);
  ASSERT_NO_FATAL_FAILURE(starts({1, 1}, {0, 0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 7);  // iteration limit
}

// A limit met inside the push phases: from the interior of LP1 the slack basis is
// installed, each push phase logs its start as an iteration and the primal push then
// moves x and y one iteration each; the limit stops crossover before its summary line.
class CrossoverPushLimit : public Crossover, public ::testing::WithParamInterface<double> {};

TEST_P(CrossoverPushLimit, StopsThePushesWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(lp1());
  ASSERT_EQ(QRXsetdblparam(model_->Env, "IterationLimit", GetParam()), 0);
  ASSERT_NO_FATAL_FAILURE(starts({1, 1}, {0, 0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 7);  // iteration limit
  EXPECT_TRUE(log_.has_prefix("       2 PPushes remaining"));
  EXPECT_FALSE(log_.has_prefix("  Push phase complete"));
}

INSTANTIATE_TEST_SUITE_P(Limits, CrossoverPushLimit, ::testing::Values(2.0, 3.0));

TEST_F(Crossover, ModeZeroWithoutABarrierResultSaysSoAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(lp1());
  model_->Status = 2;
  EXPECT_EQ(crossover_start(model_, 1, nullptr, 0.0), 0);
  EXPECT_TRUE(log_.has("Barrier solution isn't available for crossover"));
  EXPECT_EQ(model_->Status, 2);
  model_->Status = 9;  // a barrier stopped by its time limit: nothing at all
  log_.lines.clear();
  EXPECT_EQ(crossover_run(model_, 0, nullptr), 0);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(Crossover, AWorkLimitStopsCrossoverWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(lp1());
  ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetdblparam(model_->Env, "WorkLimit", 0), 0);
  ASSERT_NO_FATAL_FAILURE(starts({1, 1}, {0, 0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), 16);  // work limit
}

// What happens to the superbasic variables the pushes leave: a few (or a free one)
// stay for the primal clean-up, more go to their nearer bounds.
struct RemainingCase {
  int crossover, deferred;
  bool anyFree;
  int rowsPow, remaining;
};

TEST(CrossoverRemaining, FewStaySuperbasicMoreGoToBounds) {
  const RemainingCase cases[] = {
      {-1, 0, false, 0, 0},   {-1, 4, false, 0, -4},  {-1, 5, false, 0, 5},     {1, 4, false, 0, 4},
      {3, 2, true, 0, -2},    {-1, 9, false, 100, -9}, {-1, 10, false, 100, 10}, {-1, 5, false, 49, 5},
  };
  for (const RemainingCase& c : cases)
    EXPECT_EQ(crossover_remaining(c.crossover, c.deferred, c.anyFree, c.rowsPow), c.remaining)
        << c.crossover << " " << c.deferred << " " << c.anyFree << " " << c.rowsPow;
}

// Rows x_j + x_{j+D} <= 1 (max the sum) from the middle of the optimal face: the size
// control keeps (int)(1.1 D) of the 2 D equally placed candidates, so D columns are
// left superbasic; four stay for the primal clean-up, five go to their bounds.
class CrossoverDeferred : public Crossover, public ::testing::WithParamInterface<int> {};

TEST_P(CrossoverDeferred, EndAtTheOptimum) {
  const int D = GetParam();
  lptest::Lp lp;
  lp.sense = -1;
  lp.obj.assign(2 * D, 1.0);
  lp.lb.assign(2 * D, 0.0);
  lp.ub.assign(2 * D, 1.0);
  for (int j = 0; j < D; ++j) {
    std::vector<double> row(2 * D, 0.0);
    row[j] = row[j + D] = 1;
    lp.rows.push_back(row);
    lp.senses.push_back('<');
    lp.rhs.push_back(1);
  }
  load(lp);
  ASSERT_NO_FATAL_FAILURE(starts(std::vector<double>(2 * D, 0.5), std::vector<double>(D, 1.0)));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), D, 1e-9);
  std::vector<double> x(2 * D);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2 * D, x.data()), 0);
  for (int j = 0; j < D; ++j) EXPECT_NEAR(x[j] + x[j + D], 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Counts, CrossoverDeferred, ::testing::Values(4, 5));

// Mode 0 from barrier vectors filled here: the optimal vertex of LP1, a point inside
// the optimal neighbourhood, a result whose objective gap sends it straight to the
// simplex, and the middle of an optimal edge. X, Pi and RC are given as the barrier
// leaves them (Pi = -sense x the user's Pi, RC = sense x the user's RC).
struct BarrierCase {
  const char* name;
  bool edge;  // max x + y; x + y <= 1; 0 <= x, y <= 1 instead of LP1
  std::vector<double> x, pi;
  double objPrimal, objDual, want;
  int prepush;
  int crossover = -1;
};

class CrossoverBarrier : public Crossover, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(CrossoverBarrier, EndsOptimal) {
  const BarrierCase& c = GetParam();
  if (c.edge) {
    lptest::Lp lp;
    lp.sense = -1;
    lp.obj = {1, 1};
    lp.lb = {0, 0};
    lp.ub = {1, 1};
    lp.rows = {{1, 1}};
    lp.senses = {'<'};
    lp.rhs = {1};
    load(lp);
  } else {
    ASSERT_NO_FATAL_FAILURE(lp1());
  }
  SolverEnv* env = model_->Env;
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_CROSSOVERPI", c.prepush), 0);
  const int n = static_cast<int>(c.x.size()), m = static_cast<int>(c.pi.size());
  auto* r = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
  ASSERT_NE(r, nullptr);
  model_->Barrier = r;
  auto vec = [&](int len) { return static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(len), sizeof(double))); };
  r->X = vec(n);
  r->RC = vec(n);
  r->Slack = vec(m);
  r->Pi = vec(m);
  r->Status = 2;
  for (int j = 0; j < n; ++j) r->X[j] = c.x[j];
  for (int i = 0; i < m; ++i) r->Pi[i] = c.pi[i];  // sense -1: the user's Pi
  r->ObjPrimal = c.objPrimal;
  r->ObjDual = c.objDual;
  model_->Status = QRX_OPTIMAL;
  ASSERT_EQ(QRXsetintparam(env, "Crossover", c.crossover), 0);
  ASSERT_EQ(crossover_start(model_, 1, nullptr, 0.0), 0);
  EXPECT_EQ(model_->Status, QRX_OPTIMAL);
  int cross = 0;
  ASSERT_EQ(QRXgetintparam(env, "Crossover", &cross), 0);
  EXPECT_EQ(cross, c.crossover);  // Crossover 5 on one thread runs and is left at 5
  EXPECT_EQ(model_->Stats->Int[kStatsCrossoverMark], 1);
  std::vector<double> x(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, n, x.data()), 0);
  double obj = 0;
  for (int j = 0; j < n; ++j) obj += (c.edge ? 1.0 : (j == 0 ? 3.0 : 5.0)) * x[j];
  EXPECT_NEAR(obj, c.want, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossoverBarrier,
    ::testing::Values(BarrierCase{"vertex", false, {2, 6}, {0, 1.5, 1}, -36, -36, 36, 1},
                      BarrierCase{"near_vertex", false, {1.9999, 5.9999}, {1e-5, 1.4999, 0.9999}, -35.999, -36.0001, 36, 1},
                      BarrierCase{"near_vertex_no_prepush", false, {1.9999, 5.9999}, {1e-5, 1.4999, 0.9999}, -35.999,
                                  -36.0001, 36, 0},
                      BarrierCase{"large_gap", false, {1, 1}, {0, 0, 0}, -8, 0, 36, 1},
                      BarrierCase{"edge_middle", true, {0.5, 0.5}, {1}, -1, -1, 1, 1},
                      BarrierCase{"near_vertex_cross5", false, {1.9999, 5.9999}, {1e-5, 1.4999, 0.9999}, -35.999,
                                  -36.0001, 36, 1, 5},
                      BarrierCase{"edge_middle_primal_first", true, {0.5, 0.5}, {1}, -1, -1, 1, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The starting factor's accuracy: two nearly parallel columns installed unfactored
// (QUOR_PAR_CROSSOVERLU 2) give a solve with a growth above 1e9, which tightens the
// Markowitz threshold with the warning line; a well-conditioned pair leaves it alone.
// Either way the environment's threshold is back afterwards and the model is solved.
struct AccuracyCase {
  const char* name;
  double delta;  // column 1 is (1, 1 + delta)
  bool warns;
};

class CrossoverAccuracy : public Crossover, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(CrossoverAccuracy, TightensTheMarkowitzThresholdOnlyWhenNeeded) {
  const AccuracyCase& c = GetParam();
  lptest::Lp lp;
  lp.obj = {0, 0};
  lp.lb = {0, 0};
  lp.ub = {1, 1};
  lp.rows = {{1, 1}, {1, 1 + c.delta}};
  lp.senses = {'<', '<'};
  lp.rhs = {1.1, 1.4};
  load(lp);
  SolverEnv* env = model_->Env;
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintparam(env, "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "QUOR_PAR_CROSSOVERLU", 2), 0);
  double markowitz = 0;
  ASSERT_EQ(QRXgetdblparam(env, "MarkowitzTol", &markowitz), 0);
  ASSERT_NO_FATAL_FAILURE(starts({0.5, 0.5}, {0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  // The warning comes from crossover's own check, ahead of its log.
  int warning = -1, header = -1;
  for (int i = 0; i < static_cast<int>(log_.lines.size()); ++i) {
    const std::string& l = log_.lines[static_cast<std::size_t>(i)];
    if (warning < 0 && l.rfind("Warning: Markowitz tolerance tightened to", 0) == 0) warning = i;
    if (header < 0 && l == "Crossover log...") header = i;
  }
  EXPECT_EQ(warning >= 0 && warning < header, c.warns);
  double after = 0;
  ASSERT_EQ(QRXgetdblparam(env, "MarkowitzTol", &after), 0);
  EXPECT_EQ(after, markowitz);
  double x[2];
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  EXPECT_LE(x[0] + x[1], 1.1 + 1e-6);
  EXPECT_LE(x[0] + (1 + c.delta) * x[1], 1.4 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossoverAccuracy,
                         ::testing::Values(AccuracyCase{"nearly_parallel", 1e-10, true},
                                           AccuracyCase{"well_apart", 1.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The candidate list's size control on m = 100 rows and n = 200 columns: the list of
// k candidates (columns 0..k-1, with |reduced cost| below ot) next to `near` variables
// whose reduced costs lie in [ot, 256 ot) (ascending, from column 150 on), and slacks
// among the candidates when `slacks` is set (the last ones, nearest their bound).
struct SizeCase {
  const char* name;
  int k, near;
  bool slacks;
  int count;       // the list's new length
  double t;        // the dual threshold, in units of ot (0: the last kept |rc| + 1e-10)
};

class CrossoverSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CrossoverSize, BringsTheListNearTheRowCount) {
  const SizeCase& c = GetParam();
  constexpr int n = 200, m = 100;
  constexpr double ot = 1e-6;
  std::vector<int> status(n + m, -1), cand(n + m, 0);
  std::vector<double> rc(n + m, 1.0), value(n + m, 0.5), lower(n + m, 0.0), upper(n + m, 1.0);
  for (int i = 0; i < m; ++i) upper[n + i] = 1e30;
  int k = 0;
  for (int q = 0; q < c.k; ++q) {
    // Candidates ever nearer a bound as q grows; slacks, when asked, take the last places.
    const int v = c.slacks && q >= c.k - 20 ? n + (q - (c.k - 20)) : q;
    rc[v] = 0;
    value[v] = v < n ? 0.5 - 0.001 * q : 0.0001;
    cand[k++] = v;
  }
  for (int q = 0; q < c.near; ++q) rc[150 + q] = (2.0 + q) * ot;
  status[199] = -4;  // fixed: never a candidate
  rc[199] = 2 * ot;
  Env e;
  std::vector<int> len(n, 3);
  const CrossoverVars vars{n, m, status.data(), rc.data(), value.data(), lower.data(), upper.data(), len.data(), 3 * n};
  int count = -1;
  double t = 0;
  bool dense = true;
  ASSERT_EQ(crossover_size_control(e.env, vars, cand.data(), k, ot, &count, &t, &dense), 0);
  EXPECT_EQ(count, c.count);
  EXPECT_FALSE(dense);  // 1000 rows or fewer: no density filter
  if (c.t > 0) {
    EXPECT_DOUBLE_EQ(t, c.t * ot);
  } else {
    EXPECT_DOUBLE_EQ(t, std::fabs(rc[cand[count - 1]]) + 1e-10);
  }
  for (int q = 0; q < count; ++q) {
    EXPECT_NE(cand[q], 199);
    // The joiners are the smallest reduced costs; the cut keeps the farthest from a bound.
    if (q >= c.k) {
      EXPECT_EQ(cand[q], 150 + (q - c.k));
    }
  }
  if (c.k > 120) {
    int slacksKept = 0;
    for (int q = 0; q < count; ++q) slacksKept += cand[q] >= n;
    EXPECT_EQ(slacksKept, c.slacks ? 20 : 0);
    for (int q = 0; q < count; ++q)
      if (cand[q] < n) {
        EXPECT_LT(cand[q], 110);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossoverSize,
    ::testing::Values(SizeCase{"exactly_095m", 95, 10, false, 95, 1},
                      SizeCase{"below_095m_all_join", 94, 10, false, 104, 256},
                      SizeCase{"below_095m_cut_at_105m", 94, 30, false, 105, 0},
                      SizeCase{"too_few_joiners", 94, 1, false, 94, 1},
                      SizeCase{"exactly_12m", 120, 0, false, 120, 1},
                      SizeCase{"above_12m", 121, 0, false, 110, 1},
                      SizeCase{"above_12m_slacks_stay", 140, 0, true, 130, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The density filter above 1000 rows: m columns listed (within the size band), `longs`
// of them of length `longLen`, the others of length 5. A sparse list drops its long
// columns (above max(16, 10 sqrt(m))); a dense list on a dense matrix above 3000 rows
// stays whole and asks for the Markowitz LU.
struct DensityCase {
  const char* name;
  int m, longs, longLen;
  std::int64_t nonzeros;
  int count;
  bool dense;
};

class CrossoverDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(CrossoverDensity, FiltersLongColumnsOrFlagsADenseList) {
  const DensityCase& c = GetParam();
  const int m = c.m, n = m + 10;
  std::vector<int> status(n + m, -1), cand(n + m, 0), len(n, 5);
  std::vector<double> rc(n + m, 1.0), value(n + m, 0.5), lower(n + m, 0.0), upper(n + m, 1.0);
  for (int q = 0; q < m; ++q) {
    rc[q] = 0;
    cand[q] = q;
  }
  for (int q = 0; q < c.longs; ++q) len[q * 7] = c.longLen;
  Env e;
  const CrossoverVars vars{n, m, status.data(), rc.data(), value.data(), lower.data(), upper.data(), len.data(),
                           c.nonzeros};
  int count = -1;
  double t = 0;
  bool dense = false;
  ASSERT_EQ(crossover_size_control(e.env, vars, cand.data(), m, 1e-6, &count, &t, &dense), 0);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(dense, c.dense);
  if (count < m) {  // what went were the long columns
    for (int q = 0; q < count; ++q) EXPECT_EQ(len[cand[q]], 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossoverDensity,
    ::testing::Values(DensityCase{"small_model_untouched", 1000, 3, 500, 10000, 1000, false},
                      DensityCase{"long_columns_dropped", 1600, 3, 500, 10000, 1597, false},
                      DensityCase{"at_the_length_limit_kept", 1600, 3, 400, 10000, 1600, false},
                      DensityCase{"dense_list_flagged", 3600, 3600 / 7 + 1, 500, 400000, 3600, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A feasible start whose nonbasic column sits a hair above its bound: min x + z1 + z2
// with 1e7 x >= 4 and z1 + z2 <= 20, from x = 5e-7 and z = (5, 5) with zero duals.
// Putting x at 0 would leave its row 4 short, so the primal push keeps x superbasic at
// its start beside z1 and z2 (three pushes from a feasible basis) and ends optimal.
TEST_F(Crossover, ANearlyBoundColumnThatBreaksFeasibilityStaysSuperbasic) {
  lptest::Lp lp;
  lp.obj = {1, 1, 1};
  lp.lb = {0, 0, 0};
  lp.ub = {10, 10, 10};
  lp.rows = {{1e7, 0, 0}, {0, 1, 1}};
  lp.senses = {'>', '<'};
  lp.rhs = {4, 20};
  load(lp);
  SolverEnv* env = model_->Env;
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &log_), 0);
  ASSERT_EQ(QRXsetintparam(env, "ScaleFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_NO_FATAL_FAILURE(starts({5e-7, 5, 5}, {0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(log_.has("       3 PPushes remaining with PInf 0.0000000e+00                 0s"));
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 4e-7, 1e-12);
}

// The user's callback hears from crossover before its clean-up, and its nonzero answer
// ends the solve with that answer.
struct CallbackCount {
  int calls = 0;
  int answer = 0;
};

int count_simplex_calls(QRXmodel*, void*, int where, void* usrdata) {
  auto* c = static_cast<CallbackCount*>(usrdata);
  if (where != 2) return 0;
  ++c->calls;
  return c->answer;
}

TEST_F(Crossover, TheCallbackHearsOfTheBasisAndCanStopTheSolve) {
  for (const int answer : {0, 10011}) {
    ASSERT_NO_FATAL_FAILURE(lp1());
    CallbackCount count;
    count.answer = answer;
    ASSERT_EQ(QRXsetcallbackfunc(model_, &count_simplex_calls, &count), 0);
    ASSERT_NO_FATAL_FAILURE(starts({2, 6}, {0, 1.5, 1}));
    EXPECT_EQ(QRXoptimize(model_), answer);
    EXPECT_GE(count.calls, 1);
    if (answer == 0) {
      EXPECT_EQ(status(), QRX_OPTIMAL);
    }
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// A free superbasic variable that nothing blocks: f + z = 0 with z and f free, z basic
// (first candidate) and f left superbasic at its start -3. Moving f only moves the
// free z, so f rests at 0 and z follows; x >= 1 is untouched.
TEST_F(Crossover, AnUnblockedFreeSuperbasicRestsAtZero) {
  lptest::Lp lp;
  lp.obj = {1, 0, 0};
  lp.lb = {1, -1e100, -1e100};
  lp.ub = {10, 1e100, 1e100};
  lp.rows = {{0, 1, 1}, {1, 0, 0}};
  lp.senses = {'=', '>'};
  lp.rhs = {0, 1};
  load(lp);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);
  ASSERT_NO_FATAL_FAILURE(starts({1, 3, -3}, {0, 0}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 1.0, 1e-9);
  double x[3];
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_NEAR(x[1], 0.0, 1e-9);
  EXPECT_NEAR(x[2], 0.0, 1e-9);
}

// A start in the middle of an optimal edge (max x + y; x + y <= 1; 0 <= x, y <= 1)
// leaves one superbasic variable; the clean-up ends at a vertex of that edge.
TEST_F(Crossover, AStartInsideAnOptimalFaceEndsAtOneOfItsVertices) {
  lptest::Lp lp;
  lp.sense = -1;
  lp.obj = {1, 1};
  lp.lb = {0, 0};
  lp.ub = {1, 1};
  lp.rows = {{1, 1}};
  lp.senses = {'<'};
  lp.rhs = {1};
  load(lp);
  ASSERT_NO_FATAL_FAILURE(starts({0.5, 0.5}, {1}));
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), 1.0, 1e-9);
  double x[2];
  int vb[2];
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 2, x), 0);
  ASSERT_EQ(QRXgetintattrarray(model_, "VBasis", 0, 2, vb), 0);
  for (double v : x) EXPECT_TRUE(std::fabs(v) < 1e-9 || std::fabs(v - 1) < 1e-9) << v;
  EXPECT_EQ((vb[0] == 0) + (vb[1] == 0), 1);
}

// The starting basis: of two parallel candidates one is dropped, and its place goes to
// the next candidate, or, when none is left, to the slack of the row without a pivot.
// (Which of the two parallel columns stays is the factorization's choice.)
struct BasisCase {
  const char* name;
  std::vector<int> candidates;
  int parallel;  // basic columns among the parallel pair 0 and 1
  int col2;      // 1 when column 2 is basic
  int slacks;    // basic slacks
};

class CrossoverBasis : public Crossover, public ::testing::WithParamInterface<BasisCase> {};

TEST_P(CrossoverBasis, DependentCandidatesAreReplaced) {
  const BasisCase& c = GetParam();
  // Columns (1, 1), (2, 2) and (0, 1): the second is parallel to the first.
  lptest::Lp lp;
  lp.obj = {1, 1, 1};
  lp.lb = {0, 0, 0};
  lp.ub = {1, 1, 1};
  lp.rows = {{1, 2, 0}, {1, 2, 1}};
  lp.senses = {'<', '<'};
  lp.rhs = {4, 4};
  load(lp);
  ASSERT_EQ(lpini_build_work(model_, -1, nullptr), 0);
  SimplexWork& w = *work_model_simplex(model_);
  for (int v = 0; v < 5; ++v) w.VarStatus[v] = -1;
  std::vector<int> cand(c.candidates);
  CrossoverBasisRequest req{model_->Data, &w, static_cast<int>(cand.size()), cand.data(), 0, 0};
  ASSERT_EQ(dependrow_lu(nullptr, &req, model_->Env, nullptr, kDepRowStartBasis, nullptr, 1.0), 0);
  int count = 0, parallel = 0, slacks = 0;
  for (int v = 0; v < 5; ++v)
    if (w.VarStatus[v] >= 0) {
      ++count;
      parallel += v < 2;
      slacks += v >= 3;
      EXPECT_EQ(w.Factor->Header[w.VarStatus[v]], v);
    }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(parallel, c.parallel);
  EXPECT_EQ(w.VarStatus[2] >= 0 ? 1 : 0, c.col2);
  EXPECT_EQ(slacks, c.slacks);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossoverBasis,
                         ::testing::Values(BasisCase{"next_candidate", {0, 1, 2}, 1, 1, 0},
                                           BasisCase{"slack_of_the_row", {0, 1}, 1, 0, 1},
                                           BasisCase{"padding_slack", {2}, 0, 1, 1},
                                           BasisCase{"none", {}, 0, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dual push on LP1's optimal basis (x, y and the first slack basic), with the
// start reduced cost of x as given and the threshold below it: a reduced cost under
// 1e-10 is dropped without forming its tableau row (the BTRAN would overwrite the
// marked row vector); a larger one is pushed, and either way the basis stays sound.
struct DropCase {
  const char* name;
  double dx;
  bool btran;
};

class CrossoverDualDrop : public Crossover, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CrossoverDualDrop, TinyReducedCostsNeedNoSolve) {
  const DropCase& c = GetParam();
  lptest::Lp lp;
  lp.obj = {-3, -5};
  lp.lb = {0, 0};
  lp.ub = {1e100, 1e100};
  lp.rows = {{1, 0}, {0, 2}, {3, 2}};
  lp.senses = {'<', '<', '<'};
  lp.rhs = {4, 12, 18};
  load(lp);
  ASSERT_EQ(QRXsetintparam(model_->Env, "ScaleFlag", 0), 0);
  ASSERT_NO_FATAL_FAILURE(install({0, 1, 2}, {0, 0, 0, -1, -1}));
  SimplexWork& w = *work_model_simplex(model_);
  w.Status = 1;  // a run in progress
  std::vector<double> x = {2, 6, 2, 0, 0}, d = {c.dx, 0, 0, 1.5, 1};
  double kappa = 1;
  bool trouble = false;
  constexpr int kMarked = -7777;
  w.Bank.RhoRow.Count = kMarked;
  CrossPush p{model_, &w, nullptr, QRX_OPTIMAL, true, true, -1, x.data(), d.data(), &kappa, &trouble};
  ASSERT_EQ(crossover_dual_push(p, 1e-11), 0);
  EXPECT_FALSE(trouble);
  EXPECT_EQ(w.Bank.RhoRow.Count != kMarked, c.btran);
  int basic = 0;
  for (int v = 0; v < 5; ++v)
    if (w.VarStatus[v] >= 0) {
      ++basic;
      EXPECT_EQ(w.Factor->Header[w.VarStatus[v]], v);
    }
  EXPECT_EQ(basic, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossoverDualDrop,
                         ::testing::Values(DropCase{"below_the_drop_limit", 5e-11, false}, DropCase{"pushed", 0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Deferred superbasic variables: D columns x_k in [0, 10] at 4, each alone in a row
// 5e-7 x_k + s_k = 2e-6 + 1e-9 whose slack is basic and nearly at 0. Moving x_k up
// (its cost is -1) meets only the pivot 5e-7, which is too small: every x_k is
// deferred. With Crossover -1 four stay superbasic where they are (remaining -4);
// five go to their nearer bound (remaining 5).
class CrossoverPrimalDeferred : public Crossover, public ::testing::WithParamInterface<int> {};

TEST_P(CrossoverPrimalDeferred, FewStaySuperbasicFiveGoToBounds) {
  const int D = GetParam();
  lptest::Lp lp;
  lp.obj.assign(D, -1.0);
  lp.lb.assign(D, 0.0);
  lp.ub.assign(D, 10.0);
  for (int k = 0; k < D; ++k) {
    std::vector<double> row(D, 0.0);
    row[k] = 5e-7;
    lp.rows.push_back(row);
    lp.senses.push_back('<');
    lp.rhs.push_back(2e-6 + 1e-9);
  }
  load(lp);
  ASSERT_EQ(QRXsetintparam(model_->Env, "ScaleFlag", 0), 0);
  std::vector<int> basic, nonbasic(2 * D, 0);
  for (int k = 0; k < D; ++k) {
    basic.push_back(D + k);
    nonbasic[k] = -3;
  }
  ASSERT_NO_FATAL_FAILURE(install(basic, nonbasic));
  SimplexWork& w = *work_model_simplex(model_);
  w.Status = 1;  // a run in progress
  std::vector<double> x(2 * D, 4.0), d(2 * D, 0.0);
  for (int k = 0; k < D; ++k) x[D + k] = 1e-9;
  double kappa = 1;
  bool trouble = false;
  int remaining = 0;
  CrossPush p{model_, &w, nullptr, QRX_OPTIMAL, true, true, -1, x.data(), d.data(), &kappa, &trouble};
  ASSERT_EQ(crossover_primal_push(p, &remaining), 0);
  EXPECT_FALSE(trouble);
  EXPECT_EQ(remaining, D < 5 ? -D : D);
  for (int k = 0; k < D; ++k) {
    EXPECT_EQ(w.VarStatus[k], D < 5 ? -3 : -1) << k;
    EXPECT_EQ(x[k], D < 5 ? 4.0 : 0.0) << k;
    EXPECT_GE(w.VarStatus[D + k], 0) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, CrossoverPrimalDeferred, ::testing::Values(4, 5));

// Every netlib LP: crossover from an optimal primal-dual pair ends optimal with the
// same objective, both from the simplex's own vertex and from the midpoint of the
// primal and dual simplex's optimal pairs (optimal too, and often not a vertex).
class CrossoverNetlib : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  std::string path() const { return kData + "/netlib/" + GetParam() + ".mps.gz"; }
  // Solves by `method` (-1 with the starts given) and returns the optimal pair.
  void solve(int method, const std::vector<double>* x0, const std::vector<double>* pi0, std::vector<double>* x,
             std::vector<double>* pi, double* obj) {
    QRXmodel* model = nullptr;
    ASSERT_EQ(QRXreadmodel(env_, path().c_str(), &model), 0);
    int n = 0, m = 0, status = 0;
    ASSERT_EQ(QRXgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(QRXgetintattr(model, "NumConstrs", &m), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model), "Method", method), 0);
    if (x0) {
      ASSERT_EQ(QRXsetdblattrarray(model, "PStart", 0, n, const_cast<double*>(x0->data())), 0);
      ASSERT_EQ(QRXsetdblattrarray(model, "DStart", 0, m, const_cast<double*>(pi0->data())), 0);
    }
    ASSERT_EQ(QRXoptimize(model), 0);
    ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    ASSERT_EQ(QRXgetdblattr(model, "ObjVal", obj), 0);
    x->assign(static_cast<std::size_t>(n), 0.0);
    pi->assign(static_cast<std::size_t>(m), 0.0);
    ASSERT_EQ(QRXgetdblattrarray(model, "X", 0, n, x->data()), 0);
    ASSERT_EQ(QRXgetdblattrarray(model, "Pi", 0, m, pi->data()), 0);
    QRXfreemodel(model);
  }
  QRXenv* env_ = nullptr;
};

TEST_P(CrossoverNetlib, FromOptimalPairsEndsAtTheSameObjective) {
  std::vector<double> x0, pi0, x1, pi1, x, pi;
  double obj0 = 0, obj1 = 0, obj = 0;
  ASSERT_NO_FATAL_FAILURE(solve(0, nullptr, nullptr, &x0, &pi0, &obj0));
  ASSERT_NO_FATAL_FAILURE(solve(1, nullptr, nullptr, &x1, &pi1, &obj1));
  ASSERT_NO_FATAL_FAILURE(solve(-1, &x1, &pi1, &x, &pi, &obj));
  EXPECT_NEAR(obj, obj1, 1e-6 * (1 + std::fabs(obj1)));
  for (std::size_t j = 0; j < x0.size(); ++j) x0[j] = 0.5 * (x0[j] + x1[j]);
  for (std::size_t i = 0; i < pi0.size(); ++i) pi0[i] = 0.5 * (pi0[i] + pi1[i]);
  ASSERT_NO_FATAL_FAILURE(solve(-1, &x0, &pi0, &x, &pi, &obj));
  EXPECT_NEAR(obj, obj1, 1e-6 * (1 + std::fabs(obj1)));
}

INSTANTIATE_TEST_SUITE_P(Netlib, CrossoverNetlib,
                         ::testing::Values("afiro", "kb2", "recipe", "bore3d", "e226", "degen2", "boeing1",
                                           "pilot4", "25fv47"));

}  // namespace
