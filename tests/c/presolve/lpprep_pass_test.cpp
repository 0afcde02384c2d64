// Row and column passes of the main presolve on small hand-worked working models, and a
// seeded property test: after any sequence of passes the stored activity gaps and
// infinite counts stay outward-safe bounds of the exact activities.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "quorix_c.h"
#include "runtime/env.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;

struct SingletonCase {
  const char* name;
  char sense;
  double a, rhs, lb, ub;
  char type;
  int code;
  double new_lb, new_ub;
  bool row_removed;
};

class SingletonRows : public PrepTest, public ::testing::WithParamInterface<SingletonCase> {};

TEST_P(SingletonRows, Cases) {
  const SingletonCase& c = GetParam();
  WorkOwner o(env_);
  // The singleton row, and a second row that keeps the column alive.
  SmallModel s{{{{0, c.a}}, {{0, 1}, {1, 1}}}, std::string{c.sense} + "<", {c.rhs, 100}, {c.lb, 0}, {c.ub, 1},
               {0, 0}, std::string{c.type} + "C"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  const int row = 0;
  std::int64_t removed = -1;
  EXPECT_EQ(lpprep_singleton_rows_to_bounds(o.w, env_, 1, &row, &removed), c.code);
  if (c.code != 0) return;
  EXPECT_EQ(o.w->row_len[0] < 0, c.row_removed);
  if (o.w->col_len[0] >= 0) {
    EXPECT_DOUBLE_EQ(o.w->lb[0], c.new_lb);
    EXPECT_DOUBLE_EQ(o.w->ub[0], c.new_ub);
  } else {
    EXPECT_DOUBLE_EQ(o.w->lb[0], c.new_lb);  // fixed and removed
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SingletonRows,
    ::testing::Values(
        // x <= 5 with u = 5 + 1e-11: the row holds already; it goes, the bound stays.
        SingletonCase{"AlreadyHolds", '<', 1, 5, 0, 5 + 1e-11, 'C', 0, 0, 5 + 1e-11, true},
        SingletonCase{"NewUpper", '<', 2, 7, 0, 10, 'C', 0, 0, 3.5, true},
        SingletonCase{"NewLowerNegative", '<', -1, -2, 0, 10, 'C', 0, 2, 10, true},
        // 2x = 7 on an integral column: ceil(3.5 - IFT) > floor(3.5 + IFT).
        SingletonCase{"IntegralEqualityFractional", '=', 2, 7, 0, 10, 'I', 3, 0, 0, false},
        SingletonCase{"IntegralEqualityFixes", '=', 2, 8, 0, 10, 'I', 0, 4, 4, true},
        SingletonCase{"IntegralUpperRounded", '<', 1, 2.5, 0, 10, 'I', 0, 0, 2, true},
        // x <= 2.5 with integral u = 2: no bound moves; the row can never bind, so it goes
        // as redundant (kind 0) rather than stay.
        SingletonCase{"IntegralAlreadyTighter", '<', 1, 2.5, 0, 2, 'I', 0, 0, 2, true},
        // x >= 3 with u = 2: beyond FT, and the activities confirm it.
        SingletonCase{"ViolatedBeyondTolerance", '<', -1, -3, 0, 2, 'C', 3, 0, 0, false},
        // 0.5 x <= -0.75e-6 with l = 0: v = -1.5e-6 is below l - FT, but the row's
        // activity misses by less than FT: at level 0 the row stays.
        SingletonCase{"ViolatedWithinActivityTolerance", '<', 0.5, -0.75e-6, 0, 1, 'C', 0, 0, 1, false},
        SingletonCase{"TinyCoefficientLeftAlone", '<', 1e-9, 1, 0, 1, 'C', 0, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 0.5 x <= -0.75e-6 on [0, 1]: x <= -1.5e-6 misses the lower bound by more than FT, yet
// the activity misses the rhs by only 0.75e-6 < FT. A user's solve and a sub-MIP keep
// the row; a sub-MIP of a sub-MIP reports the row infeasible.
TEST_F(PrepTest, InfeasibleSingletonBySubMipLevel) {
  for (int level : {0, 1, 2}) {
    WorkOwner o(env_);
    SmallModel s{{{{0, 0.5}}, {{0, 1}, {1, 1}}}, "<<", {-0.75e-6, 100}, {0, 0}, {1, 1}, {0, 0}, "CC"};
    ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
    env_->SubMipLevel = level;
    const int row = 0;
    const int rc = lpprep_singleton_rows_to_bounds(o.w, env_, 1, &row, nullptr);
    env_->SubMipLevel = 0;
    EXPECT_EQ(rc, level < 2 ? 0 : 3) << "level " << level;
    EXPECT_EQ(o.w->row_len[0], 1) << "level " << level;
    EXPECT_EQ(o.w->ub[0], 1.0) << "level " << level;
  }
}

TEST_F(PrepTest, EmptyAndFreeRows) {
  WorkOwner o(env_);
  // r0 empty '<' rhs 1; r1 free '<' rhs 1e20; r2 '=' with rhs 1e20 stays; r3 empty '=' rhs 2 FT.
  SmallModel s{{{}, {{0, 1}, {1, 1}}, {{0, 1}}, {}}, "<<=<", {1, 1e20, 1e20, 0}, {0, 0}, {1, 1}, {}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_remove_empty_rows(o.w, env_), 0);
  EXPECT_EQ(o.w->row_len[0], -1);
  EXPECT_EQ(o.w->row_len[1], -2);
  EXPECT_EQ(o.w->row_len[2], 1);
  EXPECT_EQ(o.w->col_len[1], 0);
  EXPECT_EQ(o.w->removed_rows, 3);
  // An empty equality holds within FeasibilityTol (0.5 FT) or not (2 FT).
  WorkOwner near(env_);
  SmallModel e{{{}}, "=", {5e-7}, {0}, {1}, {}, "C"};
  ASSERT_EQ(build_small(env_, e, 1, &near.w), 0);
  EXPECT_EQ(lpprep_remove_empty_rows(near.w, env_), 0);
  WorkOwner bad(env_);
  SmallModel t{{{}}, "=", {2e-6}, {0}, {1}, {}, "C"};
  ASSERT_EQ(build_small(env_, t, 1, &bad.w), 0);
  EXPECT_EQ(lpprep_remove_empty_rows(bad.w, env_), 3);
  EXPECT_EQ(bad.w->bad_row, 0);
}

struct TinyCase {
  const char* name;
  double range;
  bool dropped;
};

class TinyCoefficients : public PrepTest, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinyCoefficients, DroppedOnlyWhenTheirEffectIsBelowTolerance) {
  // 1e-9 x0 + x1 + x2 + x3 + x4 <= 3 (x1..x4 in [0, 1]): dropped when
  // 1e-9 x range x 5 < 0.01 FT = 1e-8.
  WorkOwner o(env_);
  const double r = GetParam().range;
  SmallModel s{{{{0, 1e-9}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}}, "<", {3}, {2, 0, 0, 0, 0}, {2 + r, 1, 1, 1, 1}, {},
               "CCCCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_drop_tiny_coefficients(o.w, env_), 0);
  EXPECT_EQ(o.w->col_len[0] == 0, GetParam().dropped);
  EXPECT_EQ(o.w->modified_coefs, GetParam().dropped ? 1 : 0);
  // The dropped term moves into the rhs at its lower bound.
  EXPECT_DOUBLE_EQ(o.w->rhs[0], GetParam().dropped ? 3 - 2e-9 : 3);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TinyCoefficients,
                         ::testing::Values(TinyCase{"Range10Kept", 10, false}, TinyCase{"Range1Dropped", 1, true},
                                           TinyCase{"Range1e3Dropped", 1e-3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, RedundantRowRemovedByTinyPass) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}}}, "<", {3}, {0, 0}, {1, 1}, {}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_drop_tiny_coefficients(o.w, env_), 0);
  EXPECT_EQ(o.w->row_len[0], -2);
  EXPECT_EQ(o.w->col_len[0], 0);
}

struct PropCase {
  const char* name;
  int numeric_focus;
  double new_lb, new_ub;
};

class Propagation : public PrepTest, public ::testing::WithParamInterface<PropCase> {};

TEST_P(Propagation, NarrowContinuousRange) {
  // x - y = 1.0000001 with x in [0, 10], y in [0, 3e-7]: x in [1.0000001, 1.0000004],
  // widened to whole numbers [1, 2]; NumericFocus 2 leaves continuous columns alone.
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, -1}}}, "=", {1.0000001}, {0, 0}, {10, 3e-7}, {}, "CC"};
  ASSERT_EQ(QRXsetintparam(env_, "NumericFocus", GetParam().numeric_focus), 0);
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_propagate_row_bounds(o.w, env_), 0);
  EXPECT_DOUBLE_EQ(o.w->lb[0], GetParam().new_lb);
  EXPECT_DOUBLE_EQ(o.w->ub[0], GetParam().new_ub);
}

INSTANTIATE_TEST_SUITE_P(Focus, Propagation,
                         ::testing::Values(PropCase{"Focus0", 0, 1, 2}, PropCase{"Focus2", 2, 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, PropagationRoundsIntegralColumnsAndFindsInfeasibleRows) {
  WorkOwner o(env_);
  // 2x + 2y <= 7, x, y integral in [0, 10] with y >= 1: x <= 2.5 -> 2.
  SmallModel s{{{{0, 2}, {1, 2}}}, "<", {7}, {0, 1}, {10, 10}, {}, "II"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_propagate_row_bounds(o.w, env_), 0);
  EXPECT_EQ(o.w->ub[0], 2.0);
  EXPECT_EQ(o.w->ub[1], 3.0);
  EXPECT_EQ(o.w->tightened_bounds, 2);
  WorkOwner bad(env_);
  SmallModel t{{{{0, 1}, {1, 1}}}, "<", {-1}, {0, 0}, {1, 1}, {}, "CC"};
  ASSERT_EQ(build_small(env_, t, 1, &bad.w), 0);
  EXPECT_EQ(lpprep_propagate_row_bounds(bad.w, env_), 3);
  EXPECT_EQ(bad.w->bad_row, 0);
}

struct EmptyCase {
  const char* name;
  double cost, lb, ub;
  int code;
  double value;
};

class EmptyColumns : public PrepTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyColumns, FixedAtThePreferredBound) {
  const EmptyCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s{{{}}, "<", {0}, {c.lb}, {c.ub}, {c.cost}, "C"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_fix_empty_columns(o.w, env_), c.code);
  if (c.code == 5) {
    EXPECT_EQ(o.w->bad_col, 0);
    return;
  }
  EXPECT_EQ(o.w->col_len[0], -1);
  auto* rec = static_cast<RecFixed*>(o.w->stack_head->payload);
  EXPECT_EQ(o.w->stack_head->type, kRecFixed);
  EXPECT_EQ(rec->value, c.value);
  EXPECT_DOUBLE_EQ(o.w->obj_const, c.cost * c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Costs, EmptyColumns,
    ::testing::Values(EmptyCase{"TinyCostLowerInfinite", 1e-7, -kInf, 5, 0, 5},
                      EmptyCase{"CostLowerInfiniteUnbounded", 1e-5, -kInf, 5, 5, 0},
                      EmptyCase{"NegativeCostAtUpper", -2, 0, 3, 0, 3},
                      EmptyCase{"FreeZeroCost", 0, -kInf, kInf, 0, 0},
                      EmptyCase{"TinyNegativeCostUpperInfinite", -1e-7, -1, kInf, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, DualFixingOfSingletonColumnsByCostRatio) {
  // x1 + x2 + x3 + x4 <= 4; x1..x3 continuous singletons in [0, 2] with costs -3, -2, -1;
  // x4 in [0, 0] also in a second row. S = 6, R = 4: only x3 (ratio 1) is taken.
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{3, 1}}}, "<<", {4, 1}, {0, 0, 0, 0}, {2, 2, 2, 0},
               {-3, -2, -1, 0}, "CCCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_dual_fix_singleton_columns(o.w, env_), 0);
  EXPECT_EQ(o.w->col_len[2], -2);
  EXPECT_EQ(o.w->ub[2], 0.0);
  EXPECT_EQ(o.w->col_len[0], 1);
  EXPECT_EQ(o.w->col_len[1], 1);
  // A row with a single candidate is never used.
  WorkOwner one(env_);
  SmallModel t{{{{0, 1}, {1, 1}}, {{1, 1}}}, "<<", {1, 1}, {0, 0}, {2, 2}, {1, 0}, "CC"};
  ASSERT_EQ(build_small(env_, t, 1, &one.w), 0);
  ASSERT_EQ(lpprep_dual_fix_singleton_columns(one.w, env_), 0);
  EXPECT_EQ(one.w->col_len[0], 1);
}

TEST_F(PrepTest, DualRedundancyFixesCostlyIntegralColumn) {
  // Rows x + y >= 1 and x + z >= 1 (as -x - y <= -1, -x - z <= -1); x integral with
  // cost 3 > 1 + 1, the price of freeing each row by y or z: x is fixed at 0.
  WorkOwner o(env_);
  SmallModel s{{{{0, -1}, {1, -1}}, {{0, -1}, {2, -1}}}, "<<", {-1, -1}, {0, 0, 0}, {1, 1, 1}, {3, 1, 1}, "ICC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(lpprep_dual_redundancy_fix(o.w, env_), 0);
  EXPECT_EQ(o.w->col_len[0], -2);
  EXPECT_EQ(o.w->lb[0], 0.0);
  // With cost 1.5 < 2 the column stays.
  WorkOwner keep(env_);
  s.obj[0] = 1.5;
  ASSERT_EQ(build_small(env_, s, 1, &keep.w), 0);
  ASSERT_EQ(lpprep_dual_redundancy_fix(keep.w, env_), 0);
  EXPECT_EQ(keep.w->col_len[0], 2);
}

struct DualBoundCase {
  const char* name;
  SmallModel model;
  int presolve;
  int code;
  std::vector<int> fixed;
  int equality_row;  // -1 none
};

class DualBounds : public PrepTest, public ::testing::WithParamInterface<DualBoundCase> {};

TEST_P(DualBounds, Cases) {
  const DualBoundCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(QRXsetintparam(env_, "Presolve", c.presolve), 0);
  ASSERT_EQ(build_small(env_, c.model, 1, &o.w), 0);
  std::vector<char> sense(o.w->sense, o.w->sense + o.w->num_rows);
  ASSERT_EQ(lpprep_dual_bounds_fix_columns(o.w, env_, nullptr), c.code);
  if (c.code != 0) return;
  for (int j = 0; j < o.w->num_cols; ++j)
    EXPECT_EQ(o.w->col_len[j] == -2, std::find(c.fixed.begin(), c.fixed.end(), j) != c.fixed.end()) << j;
  for (int i = 0; i < o.w->num_rows; ++i)
    EXPECT_EQ(o.w->sense[i], i == c.equality_row ? '=' : sense[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, DualBounds,
    ::testing::Values(
        // All columns integral: nothing to reason about.
        DualBoundCase{"AllIntegral", {{{{0, 1}, {1, 1}}}, "<", {1}, {0, 0}, {1, 1}, {-1, 1}, "II"}, 1, 0, {}, -1},
        // A free column with cost 2 in a '<' row: y = 2 is required but y <= 0.
        DualBoundCase{"FreeColumnNeedsPositiveDual", {{{{0, 1}}}, "<", {5}, {-kInf}, {kInf}, {2}, "C"}, 1, 3, {}, -1},
        // A free column with cost -0.5: its row's dual is -0.5, the row binds.
        DualBoundCase{"RowDualNegative", {{{{0, 1}}}, "<", {5}, {-kInf}, {kInf}, {-0.5}, "C"}, 1, 0, {}, 0},
        // x + y <= 100 on [0, 10] with zero costs: largest dual activity exactly 0; Presolve 2
        // fixes both at their lower bounds, the default leaves them.
        DualBoundCase{"ZeroActivityPresolve2", {{{{0, 1}, {1, 1}}}, "<", {100}, {0, 0}, {10, 10}, {0, 0}, "CC"}, 2, 0,
                      {0, 1}, -1},
        DualBoundCase{"ZeroActivityDefault", {{{{0, 1}, {1, 1}}}, "<", {100}, {0, 0}, {10, 10}, {0, 0}, "CC"}, -1, 0, {},
                      -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Exact activity of one side of a row (long double, with the infinite contributions
// counted) minus its rhs.
struct ExactSide {
  int inf_count;
  long double gap;
};

ExactSide exact_side(const PresolveWork* w, int i, bool max_side) {
  ExactSide e{0, -static_cast<long double>(w->rhs[i])};
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
    if (n->col < 0) continue;
    const double b = (n->value > 0) == max_side ? w->ub[n->col] : w->lb[n->col];
    if (std::fabs(b) >= kInf) ++e.inf_count;
    else e.gap += static_cast<long double>(n->value) * b;
  }
  return e;
}

// Stored gaps bound the exact ones from outside (up to the plain arithmetic of fixing,
// a few units in the last place of the terms involved); counts are exact.
void expect_outward_safe(const PresolveWork* w, const std::string& label) {
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    long double scale = std::fabs(w->rhs[i]);
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0)
        for (double b : {w->lb[n->col], w->ub[n->col]})
          if (std::fabs(b) < kInf) scale += std::fabs(n->value * b);
    const long double slack = 1e-14L * scale;
    const ExactSide hi = exact_side(w, i, true), lo = exact_side(w, i, false);
    ASSERT_TRUE(std::isfinite(w->row_max_act[i]) && std::isfinite(w->row_min_act[i])) << label << " row " << i;
    EXPECT_EQ(w->row_max_inf[i], hi.inf_count) << label << " row " << i;
    EXPECT_EQ(w->row_min_inf[i], lo.inf_count) << label << " row " << i;
    EXPECT_GE(w->row_max_act[i] + slack, hi.gap) << label << " row " << i;
    EXPECT_LE(w->row_min_act[i] - slack, lo.gap) << label << " row " << i;
  }
  for (int j = 0; j < w->num_cols; ++j) {
    EXPECT_FALSE(std::isnan(w->lb[j]) || std::isnan(w->ub[j])) << label << " col " << j;
  }
  EXPECT_TRUE(std::isfinite(w->obj_const)) << label;
}

// Random working models with awkward numbers: coefficients from 1e-12 to 1e12, bounds
// up to 1e20 and 1e30, free and empty columns, empty and free rows.
SmallModel random_model(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double coefs[] = {1, -1, 2, -3, 0.5, 1e-12, 1e-9, 1e12, -7, 4};
  const double lows[] = {0, 0, -1, -2, -kInf, -1e20, 0.5, 1};
  const double widths[] = {1, 2, 10, 0, 1e-7, 1e20, kInf, 3};
  SmallModel s;
  const int n = pick(2, 7), m = pick(1, 6);
  for (int j = 0; j < n; ++j) {
    const double l = lows[pick(0, 7)], wd = widths[pick(0, 7)];
    s.lb.push_back(l);
    s.ub.push_back(l <= -kInf || wd >= kInf ? (pick(0, 1) ? kInf : 5.0) : l + wd);
    s.obj.push_back(pick(-3, 3));
    s.vtype.push_back(pick(0, 2) == 0 ? 'I' : 'C');
    if (s.vtype.back() == 'I' && s.lb.back() > -kInf) s.lb.back() = std::ceil(s.lb.back());
  }
  for (int i = 0; i < m; ++i) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < n; ++j)
      if (pick(0, 2) != 0) row.push_back({j, coefs[pick(0, 9)]});
    s.rows.push_back(row);
    s.sense.push_back(pick(0, 2) == 0 ? '=' : '<');
    const int r = pick(0, 9);
    s.rhs.push_back(r == 0 ? 1e20 : r == 1 ? 0.5e-6 : pick(-4, 8));
  }
  return s;
}

class PassProperty : public PrepTest {};

TEST_F(PassProperty, RandomPassSequencesKeepGapsOutwardSafe) {
  std::mt19937 rng(4401);
  for (int model = 0; model < 60; ++model) {
    WorkOwner o(env_);
    const SmallModel s = random_model(rng);
    ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
    PresolveWork* w = o.w;
    for (int step = 0; step < 12; ++step) {
      prepmark_set_slot(w->marks, 2);
      prepmark_commit_slot(w->marks, w);
      const int pass = std::uniform_int_distribution<int>(0, 7)(rng);
      int rc = 0;
      switch (pass) {
        case 0: rc = lpprep_singleton_rows_to_bounds(w, env_, -1, nullptr, nullptr); break;
        case 1: rc = lpprep_drop_tiny_coefficients(w, env_); break;
        case 2: rc = lpprep_propagate_row_bounds(w, env_); break;
        case 3: rc = lpprep_fix_empty_columns(w, env_); break;
        case 4: rc = lpprep_dual_fix_singleton_columns(w, env_); break;
        case 5: rc = lpprep_dual_redundancy_fix(w, env_); break;
        case 6: rc = lpprep_dual_bounds_fix_columns(w, env_, nullptr); break;
        default: rc = lpprep_remove_empty_rows(w, env_); break;
      }
      const std::string label = "model " + std::to_string(model) + " step " + std::to_string(step) + " pass " +
                                std::to_string(pass);
      ASSERT_TRUE(rc == 0 || rc == 3 || rc == 5) << label << " code " << rc;
      expect_outward_safe(w, label);
      if (HasFailure() || rc != 0) break;
      if (step % 4 == 3) lpprep_purge_deleted_entries(w);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
