// Probing-and-lifting cuts: hand-worked chains of implications at the LP point, each
// cut checked by the oracle, and the cases that give none.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cut_harness.h"
#include "cuts/probelift.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// Solves the LP and runs the separator at its point; returns the cuts.
std::vector<Cut> separate(CutHarness& h, int* count) {
  h.use_relaxation(true);
  EXPECT_TRUE(std::isfinite(h.solve_lp()));
  double work = 0;
  EXPECT_EQ(probelift_separate(h.node(), h.relaxation()->model, h.point(), 1, count, &work), 0);
  h.collect();
  return h.cuts();
}

// The cut as a map column -> coefficient scaled so that rhs reads as given.
double coef(const Cut& c, int col) {
  for (std::size_t k = 0; k < c.ind.size(); ++k)
    if (c.ind[k] == col) return c.val[k];
  return 0.0;
}

TEST(ProbeLift, ChainEndsAtAnAtBoundColumn) {
  // min 2 x0 + x1 + 10 y; x0 + 2 x1 >= 1, 2 x1 + 2 x2 <= 3, x2 + y >= 1. The LP takes
  // x = (0, 0.5, 1), y = 0 (y nonbasic, reduced cost 10). x1 = 1 forces x2 = 0 and then
  // y >= 1: the cut (1 - x1) + y >= 1, i.e. x1 - y <= 0, which the point breaks by 0.5.
  TestMip t;
  t.name = "probelift_chain";
  t.add_col(2, 0, 1, 'B');
  t.add_col(1, 0, 1, 'B');
  t.add_col(0, 0, 1, 'B');
  t.add_col(10, 0, 10, 'C');
  t.add_row({{0, 1}, {1, 2}}, '>', 1);
  t.add_row({{1, 2}, {2, 2}}, '<', 3);
  t.add_row({{2, 1}, {3, 1}}, '>', 1);
  CutHarness h(t, {{"Cuts", 0}});
  int count = 0;
  const std::vector<Cut> cuts = separate(h, &count);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(count, 1);
  const Cut& c = cuts[0];
  EXPECT_EQ(c.type, 11);
  EXPECT_EQ(c.sense, '<');
  EXPECT_EQ(c.ind.size(), 2u);
  EXPECT_DOUBLE_EQ(coef(c, 1), 1.0);
  EXPECT_DOUBLE_EQ(coef(c, 3), -1.0);
  EXPECT_NEAR(c.rhs, 0.0, 1e-12);
  Oracle oracle(h.env(), t);
  EXPECT_LE(oracle.max_relative_violation(c), 1e-9);
}

TEST(ProbeLift, ChainWithoutAtBoundColumnsFixesTheCandidate) {
  // min x0; x0 + x1 >= 1, x0 + x2 >= 1, x1 + x2 <= 1: the LP takes x0 = 0.5, and x0 = 0
  // forces x1 = x2 = 1, which breaks the last row: the cut x0 >= 1.
  TestMip t;
  t.name = "probelift_fix";
  t.add_col(1, 0, 1, 'B');
  t.add_col(0, 0, 1, 'B');
  t.add_col(0, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '>', 1);
  t.add_row({{0, 1}, {2, 1}}, '>', 1);
  t.add_row({{1, 1}, {2, 1}}, '<', 1);
  CutHarness h(t, {{"Cuts", 0}});
  int count = 0;
  const std::vector<Cut> cuts = separate(h, &count);
  ASSERT_EQ(cuts.size(), 1u);
  const Cut& c = cuts[0];
  ASSERT_EQ(c.ind.size(), 1u);
  EXPECT_EQ(c.ind[0], 0);
  EXPECT_DOUBLE_EQ(c.val[0], -1.0);
  EXPECT_DOUBLE_EQ(c.rhs, -1.0);
  Oracle oracle(h.env(), t);
  EXPECT_LE(oracle.max_relative_violation(c), 1e-9);
}

TEST(ProbeLift, NothingWithoutFractionalBinariesOrRelaxation) {
  // The knapsack's LP point is integral: no candidate.
  TestMip t;
  t.name = "probelift_none";
  t.add_col(-1, 0, 1, 'B');
  t.add_col(-1, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 2);
  CutHarness h(t, {{"Cuts", 0}});
  int count = 0;
  EXPECT_TRUE(separate(h, &count).empty());
  EXPECT_EQ(count, 0);
  // No relaxation model: nothing, and 0.
  double work = 0;
  EXPECT_EQ(probelift_separate(h.node(), nullptr, h.point(), 1, &count, &work), 0);
  EXPECT_EQ(count, 0);
}

// The propagation step: a '<' row moves only on its minimum side, and the first row
// broken is reported (row + 1 for the minimum side).
TEST(ProbeLift, PropagateFixing) {
  // Column 0 in rows 0 ('<', min excess -0.5, coefficient 1) and 1 (equation, excesses
  // -2 and 0.5, coefficient -1).
  const int inc_start[] = {0, 2};
  const int inc_row[] = {0, 1};
  const double inc_val[] = {1, -1};
  double minex[] = {-0.5, -2}, maxex[] = {1e100, 0.5};
  char mark[] = {0, 0};
  int queue[2] = {}, touched[2] = {}, tail = 0, ntouched = 0;
  EXPECT_EQ(probelift_propagate_fixing(0.001, 0, 2, 1, &tail, &ntouched, mark, queue, touched, inc_start, inc_row,
                                       inc_val, maxex, minex),
            1);
  EXPECT_DOUBLE_EQ(minex[0], 0.5);
  EXPECT_EQ(ntouched, 1);
  EXPECT_EQ(mark[0], 3);
  // At 0 the equation's maximum side is untouched by a negative coefficient and the
  // minimum side rises by 1: both rows hold.
  double minex2[] = {-0.5, -2}, maxex2[] = {1e100, 0.5};
  char mark2[] = {0, 1};
  tail = ntouched = 0;
  EXPECT_EQ(probelift_propagate_fixing(0.001, 0, 2, 0, &tail, &ntouched, mark2, queue, touched, inc_start, inc_row,
                                       inc_val, maxex2, minex2),
            0);
  EXPECT_DOUBLE_EQ(maxex2[0], 1e100 - 1);
  EXPECT_DOUBLE_EQ(minex2[1], -1.0);
  EXPECT_EQ(ntouched, 1);  // row 1 was touched before (mark 1): queued again, not listed
  EXPECT_EQ(tail, 0);      // two rows queued, the tail wrapped
}

}  // namespace
