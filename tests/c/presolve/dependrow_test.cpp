// The dependent-line factorization: the engine on hand-made matrices (singletons, equal
// rows, the density rule, the fill cap), and its two presolve modes on small working
// models (the right-hand side and cost decisions, rows kept on tiny entries, seeded
// combinations of rows), with allocation failures refused at every request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prep_model.h"
#include "presolve/dependrow.h"
#include "simplex/dependrow_engine.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// A dense matrix as LU input (zeros skipped by the engine).
struct DenseInput {
  std::vector<std::int64_t> start;
  std::vector<int> index;
  std::vector<double> value;
  LuInput in;
  DenseInput(const std::vector<std::vector<double>>& rows) {
    const int m = static_cast<int>(rows.size()), n = m ? static_cast<int>(rows[0].size()) : 0;
    for (int j = 0; j < n; ++j) {
      start.push_back(static_cast<std::int64_t>(index.size()));
      for (int i = 0; i < m; ++i)
        if (rows[i][j] != 0) {
          index.push_back(i);
          value.push_back(rows[i][j]);
        }
    }
    start.push_back(static_cast<std::int64_t>(index.size()));
    in.m = m;
    in.n = n;
    in.col_start = start.data();
    in.row_index = index.data();
    in.value = value.data();
  }
};

class DepRowEngine : public PrepTest {
 protected:
  // Runs the engine in the free-column mode's setting (rows and columns droppable as
  // the flags say, no presolve polling needed below 100 steps).
  LuEnd run(LuEngine& lu, const std::vector<std::vector<double>>& rows) {
    DenseInput d(rows);
    lu.mode = kDepRowFreeColumns;
    lu.pw = pw_;
    EXPECT_EQ(lu.init(d.in), 0);
    LuEnd end = LuEnd::Normal;
    EXPECT_EQ(lu.run(&end), 0);
    return end;
  }
  void SetUp() override {
    PrepTest::SetUp();
    SmallModel s{{{{0, 1.0}}}, "=", {1}, {0}, {1}, {0}, ""};
    ASSERT_EQ(preptest::build_small(env_, s, 0, &pw_), 0);
  }
  void TearDown() override {
    preputil_free_working_model(env_, &pw_);
    PrepTest::TearDown();
  }
  PresolveWork* pw_ = nullptr;
};

TEST_F(DepRowEngine, AllSingletonsNeedNoSearchAndNoFill) {
  // A permuted diagonal: every line is a singleton.
  LuEngine lu(env_);
  const LuEnd end = run(lu, {{0, 2, 0}, {0, 0, -3}, {5, 0, 0}});
  EXPECT_EQ(end, LuEnd::Normal);
  EXPECT_EQ(lu.pivots, 3);
  EXPECT_FALSE(lu.searched);
  EXPECT_EQ(lu.fills, 0);
}

TEST_F(DepRowEngine, OfTwoEqualRowsOneIsDropped) {
  LuEngine lu(env_);
  lu.drop_rows = true;
  run(lu, {{1, 2, 3}, {4, 5, 7}, {1, 2, 3}});
  EXPECT_EQ(lu.pivots, 2);
  EXPECT_EQ(lu.dropped_rows, 1);
  // Exactly one of the two equal rows is left unpivoted.
  EXPECT_EQ((lu.rcount[0] == 0) + (lu.rcount[2] == 0), 1);
  EXPECT_EQ(lu.rcount[1], -1);
}

TEST_F(DepRowEngine, ATinyColumnIsDroppedOnlyWhereColumnsMayBe) {
  // Column 2 holds only entries below the dependency tolerance.
  for (bool droppable : {true, false}) {
    LuEngine lu(env_);
    lu.drop_cols = droppable;
    run(lu, {{1, 2, 1e-8}, {3, 1, 1e-8}, {1, 1, 0}});
    EXPECT_EQ(lu.ccount[2] == 0, droppable) << droppable;
    for (int i = 0; i < 3; ++i) EXPECT_LE(lu.rcount[i], 0);
  }
}

// A dense matrix leaves the first entry block one spare entry: the first pivot's fill
// bound adds a block, and what was left of the first one still serves.
TEST_F(DepRowEngine, ADenseMatrixGrowsThePoolAndFindsTheDependentRow) {
  std::vector<std::vector<double>> rows(6, std::vector<double>(6));
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 6; ++j) rows[i][j] = i == j ? 10.0 : 1.0 + 0.1 * i + 0.01 * j;
  for (int j = 0; j < 6; ++j) rows[5][j] = rows[0][j] + 2 * rows[3][j];
  LuEngine lu(env_);
  lu.drop_rows = true;
  EXPECT_EQ(run(lu, rows), LuEnd::Normal);
  EXPECT_NE(lu.blocks->next, nullptr);
  EXPECT_EQ(lu.pivots, 5);
  EXPECT_EQ(lu.dropped_rows, 1);
}

TEST_F(DepRowEngine, APivotAboveTheFillCapDiscardsTheRun) {
  LuEngine lu(env_);
  lu.fill_cap = 1;  // a dense 3 x 3 needs a Markowitz product of 4
  EXPECT_EQ(run(lu, {{4, 1, 1}, {1, 4, 1}, {1, 1, 4}}), LuEnd::Discarded);
}

TEST_F(DepRowEngine, OfEqualCostsTheLargerRatioIsThePivot) {
  // All Markowitz costs tie; column 1 is searched first and its entry 10 (ratio 1)
  // displaces the 1 found before it. The carried cost of column 0 shows the pivot:
  // -cost(1) x 1 / 10 on the 10, -cost(1) x 1 / 1 on the 1.
  LuEngine lu(env_);
  DenseInput d({{1, 1}, {1, 10}});
  lu.mode = kDepRowFreeColumns;
  lu.pw = pw_;
  ASSERT_EQ(lu.init(d.in), 0);
  ASSERT_TRUE(lu.cvals.alloc_zeroed(env_, 3));
  lu.has_cvals = true;
  lu.cvals[0] = 0;
  lu.cvals[1] = 1;
  LuEnd end = LuEnd::Normal;
  ASSERT_EQ(lu.run(&end), 0);
  EXPECT_EQ(lu.pivots, 2);
  EXPECT_NEAR(lu.cvals[0], -0.1, 1e-15);
}

TEST_F(DepRowEngine, TheDensityRuleActsOnlyAboveFiftyLines) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(1.0, 2.0);
  for (int size : {50, 51}) {
    std::vector<std::vector<double>> a(size, std::vector<double>(size));
    for (auto& r : a)
      for (double& v : r) v = dist(gen);
    LuEngine lu(env_);
    run(lu, a);
    // Dense from the start: above 50 lines the explicit rule ends before any pivot.
    EXPECT_EQ(lu.pivots, size == 50 ? 50 : 0) << size;
  }
}

TEST_F(DepRowEngine, AutomaticModeKeepsFactorizingFewRows) {
  // 60 x 60 dense: the automatic rule needs more than 100 rows left before it stops.
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> dist(1.0, 2.0);
  std::vector<std::vector<double>> a(60, std::vector<double>(60));
  for (auto& r : a)
    for (double& v : r) v = dist(gen);
  LuEngine lu(env_);
  lu.automatic = true;
  run(lu, a);
  EXPECT_EQ(lu.pivots, 60);
}

TEST_F(DepRowEngine, AutomaticModeKeepsTheRowsOfAColumnAboveThreeThousandEntries) {
  // 3100 rows in a cycle of two-entry columns, and column 0 meeting rows 0..3009: with
  // more than 3000 lines left, automatic mode takes those rows out with the keeping
  // right-hand side; the plain rule factorizes them.
  const int m = 3100, dense = 3010;
  std::vector<std::int64_t> start{0};
  std::vector<int> index;
  std::vector<double> value;
  for (int i = 0; i < dense; ++i) index.push_back(i), value.push_back(1.0);
  start.push_back(static_cast<std::int64_t>(index.size()));
  for (int j = 1; j <= m; ++j) {
    index.push_back(j - 1), value.push_back(1.0);
    index.push_back(j % m), value.push_back(2.0);
    if (j == m) std::swap(index[index.size() - 1], index[index.size() - 2]);
    start.push_back(static_cast<std::int64_t>(index.size()));
  }
  LuInput in;
  in.m = m;
  in.n = m + 1;
  in.col_start = start.data();
  in.row_index = index.data();
  in.value = value.data();
  for (bool automatic : {false, true}) {
    LuEngine lu(env_);
    lu.mode = kDepRowRows;
    lu.pw = pw_;
    lu.drop_rows = true;
    lu.automatic = automatic;
    lu.feas_tol = 1e-6;
    ASSERT_EQ(lu.init(in), 0);
    ASSERT_TRUE(lu.rvals.alloc_zeroed(env_, m));
    lu.has_rvals = true;
    LuEnd end = LuEnd::Normal;
    ASSERT_EQ(lu.run(&end), 0);
    int kept = 0;
    for (int i = 0; i < dense; ++i) kept += lu.rcount[i] == 0 && lu.rvals[i] == 1000 * 1e-6;
    EXPECT_EQ(kept, automatic ? dense : 0) << automatic;
  }
}

// The presolve modes on small working models (list form).
class DepRowPresolve : public PrepTest {
 protected:
  int run(const SmallModel& s, int mode, PresolveWork** out) {
    if (int rc = preptest::build_small(env_, s, 0, out); rc != 0) return rc;
    return dependrow_lu(*out, nullptr, env_, nullptr, mode, nullptr, 1.0);
  }
};

struct RhsCase {
  const char* name;
  double delta;  // second rhs minus first, in units of FeasibilityTol (1e-6)
  int rc;
  int removed;
};

class DepRowRhs : public DepRowPresolve, public ::testing::WithParamInterface<RhsCase> {};

TEST_P(DepRowRhs, TwoEqualRowsByTheirRightHandSides) {
  const RhsCase& c = GetParam();
  // Rows 0 and 2 are equal; row 1 is independent; a '<' row is not looked at.
  SmallModel s{{{{0, 1}, {1, 2}, {2, 1}}, {{0, 3}, {2, 1}}, {{0, 1}, {1, 2}, {2, 1}}, {{0, 1}, {1, 2}, {2, 1}}},
               "===<",
               {4, 5, 4 + c.delta * 1e-6, 1},
               {0, 0, 0},
               {10, 10, 10},
               {1, 1, 1},
               ""};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, kDepRowRows, &o.w), c.rc);
  EXPECT_EQ(o.w->removed_rows, c.removed);
  if (c.removed) {
    EXPECT_EQ((o.w->row_len[0] < 0) + (o.w->row_len[2] < 0), 1);
    EXPECT_GE(o.w->row_len[1], 0);
    EXPECT_GE(o.w->row_len[3], 0);
  }
  if (c.rc == 3) {
    EXPECT_TRUE(o.w->bad_row == 0 || o.w->bad_row == 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DepRowRhs,
                         ::testing::Values(RhsCase{"within_ten", 10, 0, 1}, RhsCase{"equal", 0, 0, 1},
                                           RhsCase{"between", 100, 0, 0}, RhsCase{"past_1e4", 1.001e4, 3, 0},
                                           RhsCase{"far", -1e6, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DepRowPresolve, ARowDroppedOnATinyEntryIsKeptUnlessItIsBelowTheZeroLine) {
  // Row 2 holds one tiny entry on column 3, which rows 3 and 4 keep from being a
  // singleton column; its right-hand side is 0, so only the size of the entry decides.
  for (double tiny : {1e-8, 1e-12}) {
    SmallModel s{{{{0, 1}, {1, 1}}, {{0, 1}, {1, 2}}, {{3, tiny}}, {{3, 1}, {4, 1}}, {{3, 1}, {4, 2}}},
                 "=====",
                 {1, 2, 0, 1, 2},
                 {0, 0, 0, 0, 0},
                 {9, 9, 9, 9, 9},
                 {},
                 ""};
    WorkOwner o(env_);
    ASSERT_EQ(run(s, kDepRowRows, &o.w), 0);
    EXPECT_EQ(o.w->removed_rows, tiny > 1e-10 ? 0 : 1) << tiny;
    EXPECT_EQ(o.w->row_len[2] < 0, tiny <= 1e-10) << tiny;
  }
}

TEST_F(DepRowPresolve, WithoutEqualityRowsNothingRuns) {
  SmallModel s{{{{0, 1}, {1, 1}}}, "<", {1}, {0, 0}, {1, 1}, {1, 1}, ""};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, kDepRowRows, &o.w), 0);
  EXPECT_EQ(o.w->removed_rows, 0);
}

struct CostCase {
  const char* name;
  double delta;  // cost of the twin minus the first, in FeasibilityTol units
  int rc;
  int fixed;
};

class DepRowFree : public DepRowPresolve, public ::testing::WithParamInterface<CostCase> {};

TEST_P(DepRowFree, FreeColumnTwinsByTheirCosts) {
  const CostCase& c = GetParam();
  const double inf = 1e100;
  // Columns 0 and 1 are free and equal; column 2 is bounded and not looked at.
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}}, {{0, 2}, {1, 2}, {2, -1}}},
               "<<",
               {4, 5},
               {-inf, -inf, 0},
               {inf, inf, 1},
               {1, 1 + c.delta * 1e-6, 1},
               ""};
  WorkOwner o(env_);
  ASSERT_EQ(run(s, kDepRowFreeColumns, &o.w), c.rc);
  const int fixed = (o.w->col_len[0] < 0) + (o.w->col_len[1] < 0);
  EXPECT_EQ(fixed, c.fixed);
  if (c.rc == 5) {
    EXPECT_TRUE(o.w->bad_col == 0 || o.w->bad_col == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DepRowFree,
                         ::testing::Values(CostCase{"equal", 0, 0, 1}, CostCase{"within_ten", 9, 0, 1},
                                           CostCase{"between", 100, 0, 0}, CostCase{"past_1e4", 1.001e4, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DepRowPresolve, AnArmedRunGivesUpWhenItsLuCostsMoreThanItsShareOfTheBudget) {
  // 300 equality rows in a cycle (x_i + 2 x_{i+1}): no singletons, one pivot per step,
  // nothing dependent. Armed (the early-abandon flag, nothing removed before) with a
  // budget the factorization passes within 100 steps, the call gives up at step 100
  // with its counters zeroed; unarmed, or with budget to spare, it runs to the end.
  const int m = 300;
  SmallModel s;
  for (int i = 0; i < m; ++i) {
    std::vector<std::pair<int, double>> row{{i, 1.0}, {(i + 1) % m, 2.0}};
    if (row[1].first < row[0].first) std::swap(row[0], row[1]);
    s.rows.push_back(row);
  }
  s.sense.assign(m, '=');
  s.rhs.assign(m, 3);
  s.lb.assign(m, 0);
  s.ub.assign(m, 10);
  s.obj.assign(m, 1);
  struct Case {
    int flag;
    double budget;
    int rc;
  };
  for (const Case c : {Case{1, 1.0, kDepRowAbandoned}, Case{0, 1.0, 0}, Case{1, 1e15, 0}}) {
    WorkOwner own(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 0, &own.w), 0);
    PresolveWork* w = own.w;
    w->deprow_flag = c.flag;
    w->work_budget = c.budget;
    w->eq_from_ineq = 4;
    double work = 0;
    EXPECT_EQ(dependrow_lu(w, nullptr, env_, nullptr, kDepRowRows, &work, 1.0), c.rc) << c.flag << " " << c.budget;
    EXPECT_EQ(w->removed_rows, 0);
    EXPECT_EQ(w->eq_from_ineq, c.rc == kDepRowAbandoned ? 0 : 4);
  }
}

TEST_F(DepRowPresolve, EveryRefusedAllocationIsReportedAndReleased) {
  SmallModel s{{{{0, 1}, {1, 2}}, {{0, 2}, {1, 4}}, {{1, 1}, {2, 1}}}, "===", {1, 2, 3}, {0, 0, 0}, {9, 9, 9}, {}, ""};
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 1000) << "never succeeded";
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 0, &o.w), 0);
    budget_.allowed = k;
    const int rc = dependrow_lu(o.w, nullptr, env_, nullptr, kDepRowRows, nullptr, 1.0);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(o.w->removed_rows, 1);
      break;
    }
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << k;
    EXPECT_EQ(o.w->removed_rows, 0) << k;
  }
}

// Seeded equality systems: k independent rows plus combinations of them. Exactly the
// combinations go, and a combination's right-hand side moved by 1e5 x FeasibilityTol
// proves the system infeasible.
TEST_F(DepRowPresolve, SeededCombinationsAreExactlyTheRowsRemoved) {
  std::mt19937 gen(20261214);
  for (int trial = 0; trial < 12; ++trial) {
    const int n = 8 + trial % 5, k = 3 + trial % 4, combos = 1 + trial % 3;
    std::uniform_int_distribution<int> coef(-3, 3), pick(0, k - 1);
    std::vector<std::vector<double>> a;
    std::vector<double> x(n), rhs;
    for (double& v : x) v = coef(gen);
    for (int r = 0; r < k; ++r) {
      std::vector<double> row(n, 0.0);
      row[r] = 5;  // a private diagonal keeps the base rows independent
      for (int j = k; j < n; ++j) row[j] = coef(gen);
      a.push_back(row);
    }
    for (int c = 0; c < combos; ++c) {
      std::vector<double> row(n, 0.0);
      const double f1 = 1 + c, f2 = -2;
      const int r1 = pick(gen), r2 = (r1 + 1) % k;
      for (int j = 0; j < n; ++j) row[j] = f1 * a[r1][j] + f2 * a[r2][j];
      a.push_back(row);
    }
    for (const auto& row : a) {
      double b = 0;
      for (int j = 0; j < n; ++j) b += row[j] * x[j];
      rhs.push_back(b);
    }
    for (bool perturb : {false, true}) {
      SmallModel s;
      for (const auto& row : a) {
        std::vector<std::pair<int, double>> r;
        for (int j = 0; j < n; ++j)
          if (row[j] != 0) r.emplace_back(j, row[j]);
        s.rows.push_back(r);
      }
      s.sense.assign(a.size(), '=');
      s.rhs = rhs;
      if (perturb) s.rhs.back() += 1e5 * 1e-6;
      s.lb.assign(n, -100);
      s.ub.assign(n, 100);
      WorkOwner o(env_);
      const int rc = run(s, kDepRowRows, &o.w);
      if (perturb) {
        EXPECT_EQ(rc, 3) << trial;
      } else {
        EXPECT_EQ(rc, 0) << trial;
        EXPECT_EQ(o.w->removed_rows, combos) << trial;
      }
    }
  }
}

}  // namespace
