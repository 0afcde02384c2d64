// Equal-magnitude groups: the pattern hash worked by hand, the run tolerance, and a
// generated family of long rows that repeat one four-column group, where the group pays
// from 18 occurrences on ((4 - 1) 18 - 4 - 1 = 49 > 47), a magnitude off by 1e-12 joins
// it without moving the row, and columns with an infinite bound or a magnitude off by
// 0.001 break it up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/prepsubexpr2.h"

namespace {

using preptest::PrepTest;

class PrepSubexpr2 : public PrepTest {};

TEST_F(PrepSubexpr2, PatternHashByHand) {
  const int cols[] = {0, 1};
  const signed char signs[] = {1, -1};
  // 0 x 7 + 1048576 - 0 - 1 = 1048575; 1048575 x 7 + 1024 - 1 - 1 = 7341047.
  EXPECT_EQ(prepsubexpr2_pattern_hash(1, cols, signs), 1048575u);
  EXPECT_EQ(prepsubexpr2_pattern_hash(2, cols, signs), 7341047u);
  EXPECT_EQ(prepsubexpr2_pattern_hash(0, cols, signs), 0u);
}

TEST_F(PrepSubexpr2, RunTolerance) {
  EXPECT_TRUE(prepsubexpr2_same_magnitude(2 + 1e-12, 2));
  EXPECT_TRUE(prepsubexpr2_same_magnitude(2, 2));
  EXPECT_FALSE(prepsubexpr2_same_magnitude(2.001, 2));
  EXPECT_FALSE(prepsubexpr2_same_magnitude(2, 1.999));
  // A row's magnitude is the one most of its entries carry exactly.
  double mags[] = {2 + 1e-12, 2, 2 + 1e-12, 2, 2};
  EXPECT_EQ(prepsubexpr2_common_magnitude(5, mags), 2.0);
  double tie[] = {3 + 1e-12, 3};
  EXPECT_EQ(prepsubexpr2_common_magnitude(2, tie), 3.0);
}

// Columns 0..3 carry m_i (x0 - x1 + x2 + x3) in row i (x1's magnitude m_i + delta), and
// 30 filler columns carry distinct magnitudes in every row; every row has 34 entries.
preptest::SmallModel group_rows(int rows, double delta, bool infinite) {
  constexpr int kFill = 30;
  preptest::SmallModel m;
  for (int i = 0; i < rows; ++i) {
    const double mi = 2 + i;
    m.rows.push_back({{0, mi}, {1, -(mi + delta)}, {2, mi}, {3, mi}});
    for (int k = 0; k < kFill; ++k) m.rows.back().push_back({4 + k, 3 + 0.1 * k + 0.001 * i});
    m.sense += '<';
    m.rhs.push_back(100 + i);
  }
  for (int j = 0; j < 4 + kFill; ++j) m.lb.push_back(0), m.ub.push_back(1), m.obj.push_back(-1);
  if (infinite) m.ub[3] = 1e30;
  m.vtype = std::string(4 + kFill, 'C');
  return m;
}

TEST_F(PrepSubexpr2, GroupsFoundOrNot) {
  const struct {
    const char* name;
    int rows;
    double delta;
    bool infinite;
    bool substituted;
  } table[] = {{"18 rows", 18, 0, false, true},          {"17 rows", 17, 0, false, false},
               {"magnitude 1e-12 off", 18, 1e-12, false, true}, {"magnitude 0.001 off", 18, 1e-3, false, false},
               {"infinite bound", 18, 0, true, false}};
  for (const auto& c : table) {
    const preptest::SmallModel m = group_rows(c.rows, c.delta, c.infinite);
    PresolveWork* w = nullptr;
    ASSERT_EQ(preptest::build_small(env_, m, 1, &w), 0);
    ASSERT_EQ(prepsubexpr2_extract_equal_magnitude_groups(env_, w, nullptr), 0) << c.name;
    if (!c.substituted) {
      EXPECT_EQ(w->num_cols, 34) << c.name;
      EXPECT_EQ(w->num_rows, c.rows) << c.name;
      for (int i = 0; i < c.rows; ++i) EXPECT_EQ(w->row_len[i], 34) << c.name;
      preputil_free_working_model(env_, &w);
      continue;
    }
    ASSERT_EQ(w->num_cols, 35) << c.name;
    ASSERT_EQ(w->num_rows, c.rows + 1) << c.name;
    const int y = 34, q = c.rows;
    preptest::Dense expect{{{q, 0}, 1.0}, {{q, 1}, -1.0}, {{q, 2}, 1.0}, {{q, 3}, 1.0}, {{q, y}, -1.0}};
    for (int i = 0; i < c.rows; ++i) {
      // Three of the four entries carry m_i exactly: y takes m_i, and x1 keeps what its
      // own magnitude adds, so m_i y + that entry is the row as it was.
      const double mi = 2 + i;
      expect[{i, y}] = mi;
      if (c.delta != 0) expect[{i, 1}] = -(mi + c.delta) + mi;
      for (int k = 0; k < 30; ++k) expect[{i, 4 + k}] = 3 + 0.1 * k + 0.001 * i;
    }
    preptest::expect_matrix(w, expect);
    EXPECT_EQ(w->sense[q], '=');
    EXPECT_EQ(w->rhs[q], 0.0);
    EXPECT_EQ(w->lb[y], -1.0);  // x0 - x1 + x2 + x3 over [0, 1]
    EXPECT_EQ(w->ub[y], 3.0);
    EXPECT_EQ(w->stack_head, nullptr);
    preputil_free_working_model(env_, &w);
  }
}

// Two groups share x0: rows 0..17 carry m_i (x0 - x1 + x2 + x3), rows 18..35 carry
// m_i (x0 + x4 + x5 - x6), each beside 30 fillers. The group taken second meets x0's entry
// in the first group's defining row, which is no row of the original model, and leaves it.
TEST_F(PrepSubexpr2, GroupsSharingAColumn) {
  constexpr int kRows = 18, kFill = 30, kCols = 7 + kFill;
  preptest::SmallModel m;
  for (int i = 0; i < 2 * kRows; ++i) {
    const double mi = 2 + i;
    if (i < kRows) m.rows.push_back({{0, mi}, {1, -mi}, {2, mi}, {3, mi}});
    else m.rows.push_back({{0, mi}, {4, mi}, {5, mi}, {6, -mi}});
    for (int k = 0; k < kFill; ++k) m.rows.back().push_back({7 + k, 3 + 0.1 * k + 0.001 * i});
    m.sense += '<';
    m.rhs.push_back(100 + i);
  }
  for (int j = 0; j < kCols; ++j) m.lb.push_back(0), m.ub.push_back(1), m.obj.push_back(-1);
  m.vtype = std::string(kCols, 'C');
  preptest::WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, m, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(prepsubexpr2_extract_equal_magnitude_groups(env_, w, nullptr), 0);
  ASSERT_EQ(w->num_cols, kCols + 2);
  ASSERT_EQ(w->num_rows, 2 * kRows + 2);
  const int y0 = kCols, y1 = kCols + 1, q0 = 2 * kRows, q1 = 2 * kRows + 1;
  // Whichever group went first, each original row is its fillers and m_i on one new column,
  // and each defining row is its four columns with their signs, less the new column.
  bool y0_first_group = false;
  for (const MatrixNode* e = w->col_head[y0]; e; e = e->next_in_col) y0_first_group |= e->col >= 0 && e->row == 0;
  const int ya = y0_first_group ? y0 : y1;
  const int yb = ya == y0 ? y1 : y0;
  const int qa = ya == y0 ? q0 : q1, qb = ya == y0 ? q1 : q0;
  preptest::Dense expect{{{qa, 0}, 1.0}, {{qa, 1}, -1.0}, {{qa, 2}, 1.0}, {{qa, 3}, 1.0}, {{qa, ya}, -1.0},
                         {{qb, 0}, 1.0}, {{qb, 4}, 1.0}, {{qb, 5}, 1.0}, {{qb, 6}, -1.0}, {{qb, yb}, -1.0}};
  for (int i = 0; i < 2 * kRows; ++i) {
    expect[{i, i < kRows ? ya : yb}] = 2 + i;
    for (int k = 0; k < kFill; ++k) expect[{i, 7 + k}] = 3 + 0.1 * k + 0.001 * i;
  }
  preptest::expect_matrix(w, expect);
}

TEST_F(PrepSubexpr2, FailsCleanlyWithoutMemory) {
  each_refusal([&] {
    const long saved = budget_.allowed;
    budget_.allowed = -1;
    PresolveWork* w = nullptr;
    EXPECT_EQ(preptest::build_small(env_, group_rows(18, 0, false), 1, &w), 0);
    budget_.allowed = saved;
    const int rc = prepsubexpr2_extract_equal_magnitude_groups(env_, w, nullptr);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(w->num_cols, 35);
    }
    preputil_free_working_model(env_, &w);
    return rc;
  });
}

}  // namespace
