// Variable-bound rows and dual-redundant rows on small hand-worked models, with the
// record of a removed dual-redundant row undone by postsolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/prepsubexpr2.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

SmallModel model(std::vector<Row> rows, std::string sense, std::vector<double> rhs, std::vector<double> lb,
                 std::vector<double> ub, std::string types, std::vector<double> obj = {}) {
  SmallModel s;
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  s.lb = std::move(lb);
  s.ub = std::move(ub);
  s.vtype = std::move(types);
  s.obj = obj.empty() ? std::vector<double>(s.lb.size(), 0.0) : std::move(obj);
  return s;
}

struct VbCase {
  const char* name;
  SmallModel model;
  double lb0, ub0;        // bounds of column 0 (x) afterwards
  std::vector<int> gone;  // rows removed
  Dense matrix;           // live entries afterwards (empty: not checked)
};

class VbRows : public PrepTest, public ::testing::WithParamInterface<VbCase> {};

TEST_P(VbRows, Reduce) {
  const VbCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  int binaries = 0;
  for (char t : c.model.vtype) binaries += t == 'B';
  o.w->num_binary = binaries;
  o.w->num_integer = static_cast<int>(std::count(c.model.vtype.begin(), c.model.vtype.end(), 'I')) + binaries;
  ASSERT_EQ(prepsubexpr2_variable_bound_rows(o.w, env_, nullptr), 0);
  EXPECT_EQ(o.w->lb[0], c.lb0);
  EXPECT_EQ(o.w->ub[0], c.ub0);
  for (int r = 0; r < o.w->num_rows; ++r) {
    const bool gone = std::find(c.gone.begin(), c.gone.end(), r) != c.gone.end();
    EXPECT_EQ(o.w->row_len[r] < 0, gone) << "row " << r;
  }
  if (!c.matrix.empty()) preptest::expect_matrix(o.w, c.matrix);
}

// Column 0 is x in [0, 10]; binaries follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, VbRows,
    ::testing::Values(
        // x >= 3 b and x >= 4 - 4 b: x >= 3 whatever b is.
        VbCase{"OppositeBinarySignsRaiseTheBound",
               model({{{0, -1}, {1, 3}}, {{0, -1}, {1, -4}}}, "<<", {0, -4}, {0, 0}, {10, 1}, "CB"), 3, 10, {}, {}},
        // Integer x: x >= 2.5 b and x >= 4 - 4 b give 2.5, rounded up.
        VbCase{"IntegerColumnRoundsUp",
               model({{{0, -2}, {1, 5}}, {{0, -1}, {1, -4}}}, "<<", {0, -4}, {0, 0}, {10, 1}, "IB"), 3, 10, {}, {}},
        // x <= 10 - 4 b and x <= 4 + 6 b: x <= 6 whatever b is.
        VbCase{"UpperBoundRowsLowerTheBound",
               model({{{0, 1}, {1, 4}}, {{0, 1}, {1, -6}}}, "<<", {10, 4}, {0, 0}, {10, 1}, "CB"), 0, 6, {}, {}},
        // x >= 3 b is implied by x >= 5 b.
        VbCase{"WeakerRowDeleted",
               model({{{0, -1}, {1, 3}}, {{0, -1}, {1, 5}}}, "<<", {0, 0}, {0, 0}, {10, 1}, "CB"), 0, 10, {0},
               Dense{{{1, 0}, -1}, {{1, 1}, 5}}},
        VbCase{"StrongerRowFirstKeepsIt",
               model({{{0, -1}, {1, 5}}, {{0, -1}, {1, 3}}}, "<<", {0, 0}, {0, 0}, {10, 1}, "CB"), 0, 10, {1},
               Dense{{{0, 0}, -1}, {{0, 1}, 5}}},
        // x + 10 b1 <= 10 and x + 10 b2 <= 10 with b1 + b2 <= 1: one row over both (the
        // row met first in x's list, the later one, takes the other).
        VbCase{"CliqueMergesRows",
               model({{{0, 1}, {1, 10}}, {{0, 1}, {2, 10}}, {{1, 1}, {2, 1}}}, "<<<", {10, 10, 1}, {0, 0, 0},
                     {10, 1, 1}, "CBB"),
               0, 10, {0}, Dense{{{1, 0}, 1}, {{1, 1}, 10}, {{1, 2}, 10}, {{2, 1}, 1}, {{2, 2}, 1}}},
        // x >= 4 - 4 b1 and x >= 6 - 6 b2 with b1 + b2 >= 1: x >= 10 - 4 b1 - 6 b2.
        VbCase{"ComplementedCliqueMergesRows",
               model({{{0, -1}, {1, -4}}, {{0, -1}, {2, -6}}, {{1, -1}, {2, -1}}}, "<<<", {-4, -6, -1}, {0, 0, 0},
                     {10, 1, 1}, "CBB"),
               0, 10, {0}, Dense{{{1, 0}, -1}, {{1, 1}, -4}, {{1, 2}, -6}, {{2, 1}, -1}, {{2, 2}, -1}}},
        // Without the clique the two rows stay apart.
        VbCase{"NoCliqueNoMerge",
               model({{{0, 1}, {1, 10}}, {{0, 1}, {2, 10}}}, "<<", {10, 10}, {0, 0, 0}, {10, 1, 1}, "CBB"), 0, 10, {},
               {}},
        // A third entry or an equality makes no variable-bound row.
        VbCase{"ThreeEntriesIsNoVbRow",
               model({{{0, -1}, {1, 3}}, {{0, -1}, {1, -4}, {2, 1}}}, "<<", {0, -4}, {0, 0, 0}, {10, 1, 1}, "CBC"), 0,
               10, {}, {}},
        VbCase{"EqualityIsNoVbRow",
               model({{{0, -1}, {1, 3}}, {{0, -1}, {1, -4}}}, "<=", {0, -4}, {0, 0}, {10, 1}, "CB"), 0, 10, {}, {}},
        // A binary fixed at 0 or 1 is a constant: x + 2 b <= 10 and x - 3 b <= 10 allow x = 10
        // at b = 0, and x - 2 b <= 8 and x + 3 b <= 13 allow it at b = 1.
        VbCase{"BinaryFixedAtZeroIsNoVbRow",
               model({{{0, 1}, {1, 2}}, {{0, 1}, {1, -3}}}, "<<", {10, 10}, {0, 0}, {10, 0}, "CB"), 0, 10, {}, {}},
        VbCase{"BinaryFixedAtOneIsNoVbRow",
               model({{{0, 1}, {1, -2}}, {{0, 1}, {1, 3}}}, "<<", {8, 13}, {0, 1}, {10, 1}, "CB"), 0, 10, {}, {}},
        // Integer x <= 5.5: x <= 5.5 - 2.3 b and x <= 2.5 + 3 b give x <= max(2.5, 3.2) = 3.2,
        // so 3 (at b = 1) stays.
        VbCase{"IntegerColumnFractionalUpperBound",
               model({{{0, 1}, {1, 2.3}}, {{0, 1}, {1, -3}}}, "<<", {5.5, 2.5}, {0, 0}, {5.5, 1}, "IB"), 0, 3,
               {}, {}},
        // Integer x >= 0.5: x >= 0.5 + 2.3 b and x >= 4.5 - 4 b give x >= min(4.5, 2.8) = 2.8.
        VbCase{"IntegerColumnFractionalLowerBound",
               model({{{0, -1}, {1, 2.3}}, {{0, -1}, {1, -4}}}, "<<", {-0.5, -4.5}, {0.5, 0}, {10, 1}, "IB"), 3, 10,
               {}, {}},
        // b3 fixed at 0 leaves b1 + b2 <= 1 a clique whatever its own coefficient.
        VbCase{"FixedBinaryLeftOutOfTheClique",
               model({{{0, 1}, {1, 10}}, {{0, 1}, {2, 10}}, {{1, 1}, {2, 1}, {3, 5}}}, "<<<", {10, 10, 1},
                     {0, 0, 0, 0}, {10, 1, 1, 0}, "CBBB"),
               0, 10, {0},
               Dense{{{1, 0}, 1}, {{1, 1}, 10}, {{1, 2}, 10}, {{2, 1}, 1}, {{2, 2}, 1}, {{2, 3}, 5}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Best objective over every integral point of the working model's bounds and live rows
// (every column integral here); false when there is none.
bool best_point(const PresolveWork* w, double* best) {
  std::vector<double> x(static_cast<std::size_t>(w->num_cols));
  bool found = false;
  std::function<void(int)> rec = [&](int j) {
    if (j == w->num_cols) {
      for (int r = 0; r < w->num_rows; ++r) {
        if (w->row_len[r] < 0) continue;
        double a = 0;
        for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
          if (e->col >= 0) a += e->value * x[e->col];
        if (a > w->rhs[r] + 1e-9 || (w->sense[r] == '=' && a < w->rhs[r] - 1e-9)) return;
      }
      double v = 0;
      for (int k = 0; k < w->num_cols; ++k) v += w->obj[k] * x[k];
      if (!found || v < *best) *best = v, found = true;
      return;
    }
    for (double v = std::ceil(w->lb[j] - 1e-9); v <= w->ub[j] + 1e-9; v += 1) {
      x[j] = v;
      rec(j + 1);
    }
  };
  rec(0);
  return found;
}

// Seeded models of integers tied to binaries by variable-bound rows of all four kinds,
// with a clique over the binaries (plain or on the complements) in most: the optimum
// stays, and the pass changes something in a fair share of them.
TEST_F(PrepTest, VbRowsKeepTheOptimumOfSeededModels) {
  std::mt19937 rng(1084);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int changed = 0;
  for (int k = 0; k < 300; ++k) {
    const int nb = pick(2, 4), nx = pick(1, 2);
    SmallModel s;
    for (int j = 0; j < nx; ++j) s.lb.push_back(0), s.ub.push_back(pick(3, 5)), s.vtype += 'I', s.obj.push_back(pick(-2, 2));
    for (int j = 0; j < nb; ++j) s.lb.push_back(0), s.ub.push_back(1), s.vtype += 'B', s.obj.push_back(pick(-3, 3));
    auto add = [&](Row r, double rhs) {
      s.rows.push_back(std::move(r));
      s.sense += '<';
      s.rhs.push_back(rhs);
    };
    for (int x = 0; x < nx; ++x) {
      const double r = s.ub[x];
      for (int q = pick(2, 4); q > 0; --q) {
        const int b = nx + pick(0, nb - 1);
        const double t = pick(1, static_cast<int>(r));
        switch (pick(0, 3)) {
          case 0: add({{x, -1}, {b, t}}, 0); break;         // x >= t b
          case 1: add({{x, -1}, {b, -t}}, -t); break;       // x >= t (1 - b)
          case 2: add({{x, 1}, {b, t}}, r); break;          // x <= r - t b
          default: add({{x, 1}, {b, -t}}, r - t); break;    // x <= r - t (1 - b)
        }
      }
    }
    if (pick(0, 3) > 0) {
      const double sg = pick(0, 1) ? 1 : -1;
      Row clique;
      for (int b = nx; b < nx + nb; ++b) clique.push_back({b, sg});
      add(clique, sg > 0 ? 1 : 1 - nb);
    }
    WorkOwner before(env_), after(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &before.w), 0);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &after.w), 0);
    after.w->num_binary = nb;
    after.w->num_integer = nb + nx;
    ASSERT_EQ(prepsubexpr2_variable_bound_rows(after.w, env_, nullptr), 0);
    changed += after.w->removed_rows + after.w->tightened_bounds > 0;
    double b0 = 0, b1 = 0;
    const bool f0 = best_point(before.w, &b0), f1 = best_point(after.w, &b1);
    ASSERT_EQ(f0, f1) << "model " << k;
    if (f0) {
      ASSERT_NEAR(b0, b1, 1e-9) << "model " << k;
    }
  }
  EXPECT_GT(changed, 60);
}

struct DualCase {
  const char* name;
  SmallModel model;
  std::vector<int> gone;
};

class DualRows : public PrepTest, public ::testing::WithParamInterface<DualCase> {};

TEST_P(DualRows, Remove) {
  const DualCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  ASSERT_EQ(prepsubexpr2_dual_redundant_rows(o.w, env_), 0);
  int records = 0;
  for (const ReductionRecord* r = o.w->stack_head; r; r = r->next) ++records;
  EXPECT_EQ(records, static_cast<int>(c.gone.size()));
  for (int r = 0; r < o.w->num_rows; ++r) {
    const bool gone = std::find(c.gone.begin(), c.gone.end(), r) != c.gone.end();
    EXPECT_EQ(o.w->row_len[r] < 0, gone) << "row " << r;
  }
}

// Minimise x in [0, 5] (column 0) with y, z beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DualRows,
    ::testing::Values(
        DualCase{"BothSlackAtTheLowerBound",
                 model({{{0, 1}, {1, 1}}, {{0, 2}, {2, 1}}}, "<<", {10, 30}, {0, 0, 0}, {5, 4, 1}, "CCC", {1, 0, 0}),
                 {0, 1}},
        DualCase{"WideYKeepsTheFirst",
                 model({{{0, 1}, {1, 1}}, {{0, 2}, {2, 1}}}, "<<", {10, 30}, {0, 0, 0}, {5, 20, 1}, "CCC", {1, 0, 0}),
                 {1}},
        DualCase{"MaximisingKeepsRowsThatHoldAtTheLowerBound",
                 model({{{0, 1}, {1, 1}}, {{0, 2}, {2, 1}}}, "<<", {10, 30}, {0, 0, 0}, {5, 4, 1}, "CCC", {-1, 0, 0}),
                 {}},
        DualCase{"EqualityRowBarsTheColumn",
                 model({{{0, 1}, {1, 1}}, {{0, 2}, {2, 1}}}, "<=", {10, 30}, {0, 0, 0}, {5, 4, 1}, "CCC", {1, 0, 0}),
                 {}},
        DualCase{"SingleEntryColumnUnused",
                 model({{{0, 1}, {1, 1}}}, "<", {10}, {0, 0}, {5, 4}, "CC", {1, 0}), {}},
        // x + y >= 2 pulls x up; with it x + y <= 10 is implied.
        DualCase{"OppositeRowImpliesIt",
                 model({{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}}}, "<<", {10, -2}, {0, 0}, {5, 4}, "CC", {1, 0}), {0}},
        // x >= 2 y - 1 can push x to 3 at y = 2, where x + y <= 3 fails: the row matters.
        DualCase{"OppositeRowNotImplyingItKeepsIt",
                 model({{{0, 1}, {1, 1}}, {{0, -1}, {1, 2}}}, "<<", {3, 1}, {0, 0}, {5, 2}, "CC", {1, 0}), {}},
        // x + y >= 2 against 1000 x + 1000 y <= 1999.9995: the combination misses by 5e-7,
        // which the row itself would miss by 5e-4 once x is put back.
        DualCase{"LargeCoefficientScalesTheTolerance",
                 model({{{0, 1000}, {1, 1000}}, {{0, -1}, {1, -1}}}, "<<", {1999.9995, -2}, {0, 0}, {5, 1.5}, "CC",
                       {1, 0}),
                 {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Columns that piecewise costs, general constraints or scenarios read keep their rows.
TEST_F(PrepTest, DualRowsLeaveFlaggedColumns) {
  const SmallModel s =
      model({{{0, 1}, {1, 1}}, {{0, 2}, {2, 1}}}, "<<", {10, 30}, {0, 0, 0}, {5, 4, 1}, "CCC", {1, 0, 0});
  for (std::uint32_t flag : {kColPwl, kColGenOperand, kColGenOperand2, kColScenario}) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    ASSERT_NE(o.w->col_flags, nullptr);
    o.w->col_flags[0] |= flag;
    ASSERT_EQ(prepsubexpr2_dual_redundant_rows(o.w, env_), 0);
    EXPECT_EQ(o.w->row_len[0], 2) << "flag " << flag;
    EXPECT_EQ(o.w->row_len[1], 2) << "flag " << flag;
    EXPECT_EQ(o.w->stack_head, nullptr) << "flag " << flag;
  }
}

// The removed row holds again after postsolve puts x back as low as x + y >= 2 allows.
TEST_F(PrepTest, DualRedundantRowRoundTrip) {
  const SmallModel s =
      model({{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}}}, "<<", {10, -2}, {0, 0}, {5, 4}, "CC", {1, 0});
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(prepsubexpr2_dual_redundant_rows(o.w, env_), 0);
  ASSERT_LT(o.w->row_len[0], 0);
  PresolveState* st = preptest::seal_records(env_, o.w, {0, 1}, {-1, 0});
  for (double y : {0.0, 1.5, 4.0}) {
    const double px[] = {5, y};  // x anywhere the kept row allows
    double x[2] = {-7, -7};
    lppost_uncrush_primal_full(env_, st, px, x);
    EXPECT_NEAR(x[0], std::max(0.0, 2 - y), 1e-12) << "y = " << y;
    EXPECT_LE(x[0] + x[1], 10 + 1e-9);
    EXPECT_GE(x[0] + x[1], 2 - 1e-9);
  }
  preputil_free_presolve_state(env_, &st);
}

}  // namespace
