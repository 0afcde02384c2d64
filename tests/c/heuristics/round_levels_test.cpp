// What the search keeps for the rounding heuristics and how they use it: the per-column
// LP value ranges (fold, worker copies, merge), the fixing to those ranges (source 38),
// the column directions and row repair levels, and the repair of round_lp_solution.
#include <cmath>
#include <vector>

#include "heur_fixture.h"
#include "mip/heursource.h"
#include "heuristics/round.h"
#include "mip/context.h"
#include "mip/solutionset.h"

namespace {

using heurtest::HeurTest;
using storetest::Model;

class LpRanges : public HeurTest {};

// Values fold into the state outside rounds; inside one each worker folds into its own
// copy, the state's arrays stay as they were until the merge, and the merge takes the
// smallest and largest over the workers whatever their order.
TEST_F(LpRanges, FoldCopiesAndMerge) {
  ASSERT_EQ(QRXsetintparam(env_, "Threads", 2), 0);
  setup(Model{{0, 0}, {0, 0}, {10, 10}, "IC", {}});
  ASSERT_GE(s_->workers_created, 2);
  ASSERT_NE(s_->lp_min, nullptr);
  // Nothing seen yet: empty ranges.
  s_->lp_min[0] = s_->lp_min[1] = kLpRangeEmpty;
  s_->lp_max[0] = s_->lp_max[1] = -kLpRangeEmpty;
  const double a[] = {2.5, 7.0}, b[] = {4.0, 1.0};
  tree_note_lp_values(s_, nullptr, a);
  tree_note_lp_values(s_, nullptr, b);
  EXPECT_EQ(s_->lp_min[0], 2.5);
  EXPECT_EQ(s_->lp_max[0], 4.0);
  EXPECT_EQ(s_->lp_min[1], 1.0);
  EXPECT_EQ(s_->lp_max[1], 7.0);

  ASSERT_EQ(tree_lp_ranges_start_round(s_), 0);
  s_->sync_flag = 1;
  const double c[] = {0.5, 3.0}, e[] = {9.0, 8.5};
  tree_note_lp_values(s_, s_->workers[1], c);
  tree_note_lp_values(s_, s_->workers[0], e);
  tree_note_lp_values(s_, nullptr, c);  // no worker in a round: left out
  EXPECT_EQ(s_->lp_min[0], 2.5);
  EXPECT_EQ(s_->lp_max[0], 4.0);
  s_->sync_flag = 0;
  for (int i : {1, 0}) tree_lp_ranges_merge(s_, i);
  EXPECT_EQ(s_->lp_min[0], 0.5);
  EXPECT_EQ(s_->lp_max[0], 9.0);
  EXPECT_EQ(s_->lp_min[1], 1.0);
  EXPECT_EQ(s_->lp_max[1], 8.5);
}

// Twelve general integers in [0, 10] with 2 x_j + 2 x_{j+1} <= 7, minimising -sum x
// (its relaxation is fractional at every optimal vertex, so the root leaves no
// incumbent). With the ranges seen [0.8, 1.3] the integer ends are [1, 1]: each column
// gets a '>' and a '<' fixing at 1, all of width 0.5, in column order. The completion
// fixes more than its target of 6 columns (max(0.5 n, min(floor(0.9 n), n - 10)))
// before the sub-MIP: x_0 .. x_6 = 1; the rest, with x_7 <= 2 and pair sums at most 3,
// sums to 8 at best (2, 0, 3, 0, 3): objective -15.
Model pairs_model(int n) {
  Model m;
  for (int j = 0; j < n; ++j) {
    m.obj.push_back(-1);
    m.lb.push_back(0);
    m.ub.push_back(10);
    m.types += 'I';
  }
  for (int j = 0; j + 1 < n; ++j) {
    std::vector<double> a(static_cast<std::size_t>(n), 0.0);
    a[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j) + 1] = 2;
    m.rows.push_back({a, '<', 7});
  }
  return m;
}

TEST_F(LpRanges, FixToRootRangeCompletesInsideTheRanges) {
  const int n = 12;
  ASSERT_EQ(QRXsetdblparam(env_, "Heuristics", 0), 0);
  setup(pairs_model(n));
  ASSERT_EQ(tree_solution_count(s_), 0);
  for (int j = 0; j < n; ++j) {
    s_->lp_min[j] = 0.8;
    s_->lp_max[j] = 1.3;
  }
  double best = 0;
  WorkTimer t{};
  t.work = 1e9;  // budget: 5% of the search's work
  ASSERT_EQ(round_fix_to_root_range(node_, nullptr, &best, &t), 0);
  // The installed point may be improved at once: the submitted objective tells.
  ASSERT_GT(tree_solution_count(s_), 0);
  EXPECT_NEAR(best, -15.0, 1e-9);
}

TEST_F(LpRanges, FixToRootRangeNeedsEnoughFixings) {
  const int n = 12;
  setup(pairs_model(n));
  const int before = tree_solution_count(s_);
  // Only columns seen by a fractional relaxation have a range: 3 columns give 6
  // fixings, not more than 0.1 n + 5 = 6.2.
  for (int j = 0; j < n; ++j) {
    s_->lp_min[j] = j < 3 ? 2.2 : kLpRangeEmpty;
    s_->lp_max[j] = j < 3 ? 3.6 : -kLpRangeEmpty;
  }
  double best = 0;
  WorkTimer t{};
  t.work = 1e9;
  ASSERT_EQ(round_fix_to_root_range(node_, nullptr, &best, &t), 0);
  EXPECT_EQ(best, 1e100);
  EXPECT_EQ(tree_solution_count(s_), before);
}

// Directions and levels on a hand-worked model (columns x0..x5, x3 in no row):
//   r0: x0 + x1 <= 1,  r1: -x1 + x2 <= 0,  r2: -x1 + x4 <= 2,  r3: -x4 + x5 <= 0.
// Sweep 1 gives x0, x2, x5 the direction -1 (they only block rows upward) and x3 +1;
// their rows r0, r1, r3 get level 1. Levelling r0 frees x1 upward (+2), r3 frees x4
// downward (-2); x1's remaining row r2 gets level 2.
class RepairLevels : public HeurTest {};

TEST_F(RepairLevels, HandWorkedSweeps) {
  struct Case {
    const char* why;
    Model m;
    std::vector<int> dir, level;  // empty: nothing stored
  };
  auto row = [](std::vector<double> a, char s, double r) { return storetest::Row{std::move(a), s, r}; };
  const Case cases[] = {
      {"two levels",
       Model{{0, 0, 0, 0, 0, 0},
             {0, 0, 0, 0, 0, 0},
             {5, 5, 5, 5, 5, 5},
             "IIIIII",
             {row({1, 1, 0, 0, 0, 0}, '<', 1), row({0, -1, 1, 0, 0, 0}, '<', 0), row({0, -1, 0, 0, 1, 0}, '<', 2),
              row({0, 0, 0, 0, -1, 1}, '<', 0)}},
       {-1, 2, -1, 1, -2, -1},
       {1, 1, 2, 1}},
      // A '>' row reads as its negation: x0 + x1 >= 1 blocks both downward.
      {"greater row", Model{{0, 0}, {0, 0}, {1, 1}, "BB", {row({1, 1}, '>', 1)}}, {1, 1}, {1}},
      {"every column in an equation", Model{{0, 0}, {0, 0}, {1, 1}, "BB", {row({1, 1}, '=', 1)}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    setup(c.m);
    if (c.dir.empty()) {
      EXPECT_EQ(s_->repair_col_dir, nullptr);
      EXPECT_EQ(s_->repair_row_level, nullptr);
      continue;
    }
    ASSERT_NE(s_->repair_col_dir, nullptr);
    for (std::size_t j = 0; j < c.dir.size(); ++j) EXPECT_EQ(s_->repair_col_dir[j], c.dir[j]) << j;
    for (std::size_t r = 0; r < c.level.size(); ++r) EXPECT_EQ(s_->repair_row_level[r], c.level[r]) << r;
  }
}

// min y - 3x with -y + x <= 0 (y continuous in [0, 10], x binary) at x = y = 0.6.
// With the repair flag the row (level 1) is not tested during the rounding: x goes up
// by its cost, breaking the row by 0.4, and the repair moves y (direction +1, the row's
// first entry) up to 1: (1, 1), objective -2. Without the flag the row is tested and x
// goes down: (0.6, 0), objective 0.6. Under a cutoff of -2.2 the rounded point (-2.4)
// beats it but the repaired one (-2) does not; under -2.5 not even the rounded one.
TEST_F(RepairLevels, RoundLpSolutionRepairsByLevels) {
  struct Case {
    int repair;
    double cutoff, best;
  };
  const Case cases[] = {
      {1, QRX_INFINITY, -2.0},
      {0, QRX_INFINITY, 0.6},
      {1, -2.2, 1e100},
      {1, -2.5, 1e100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.repair << " " << c.cutoff);
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    ASSERT_EQ(QRXsetdblparam(env_, "Cutoff", c.cutoff), 0);
    // y stays continuous, so rounding leaves it at 0.6 (the type detection would make it
    // integral).
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    setup(Model{{1, -3}, {0, 0}, {10, 1}, "CB", {{{-1, 1}, '<', 0}}});
    ASSERT_NE(s_->repair_row_level, nullptr);
    EXPECT_EQ(s_->repair_row_level[0], 1);
    EXPECT_EQ(s_->repair_col_dir[0], 1);
    EXPECT_EQ(s_->repair_col_dir[1], -1);
    const int before = tree_solution_count(s_);
    set_result({0.6, 0.6}, {}, -1.2);
    double best = 0;
    ASSERT_EQ(round_lp_solution(node_, nullptr, &best, c.repair, nullptr), 0);
    EXPECT_NEAR(best, c.best, 1e-9);
    if (c.best < 1e100) {
      // An installed point may be improved at once: the best vector is the optimum.
      ASSERT_GT(tree_solution_count(s_), before);
      EXPECT_NEAR(tree_incumbent_vector(s_)[0], 1.0, 1e-9);
      EXPECT_NEAR(tree_incumbent_vector(s_)[1], 1.0, 1e-9);
    } else {
      EXPECT_EQ(tree_solution_count(s_), before);
    }
  }
  ASSERT_EQ(QRXsetdblparam(env_, "Cutoff", QRX_INFINITY), 0);
}

}  // namespace
