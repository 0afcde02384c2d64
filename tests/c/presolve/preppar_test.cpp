// Parallel rows and columns on the entry lists of the working model: hand-worked pairs
// of rows (with and without hidden singleton columns) and of columns, each run through
// one mode of the pass; the working model after the pass is checked against the
// reduction worked out in the comment, and no hidden entry or sense mark survives.
#include <cmath>
#include <string>
#include <vector>

#include "prep_model.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/preppar.h"
#include "presolve/preputil_build.h"
#include "quorix_c.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;
constexpr double kTol = 1e-9;

// Every live row keeps '<' or '=' and counts exactly its live entries.
void expect_restored(const PresolveWork* w) {
  for (int i = 0; i < w->num_rows; ++i) {
    int live = 0;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      EXPECT_GE(n->col, -1) << "hidden entry left in row " << i;
      live += n->col >= 0;
    }
    if (w->row_len[i] < 0) continue;
    EXPECT_TRUE(w->sense[i] == '<' || w->sense[i] == '=') << "row " << i;
    EXPECT_EQ(w->row_len[i], live) << "row " << i;
  }
}

struct RowCase {
  const char* name;
  SmallModel model;
  int code;
  std::vector<int> removed;  // rows removed by the pass
  int row;                   // a kept row and its sense and rhs afterwards
  char sense;
  double rhs;
  int col;  // a column and its bounds afterwards (-1: none)
  double lb, ub;
};

class ParallelRows : public PrepTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ParallelRows, ModeZero) {
  const RowCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, c.model, 1, &o.w), 0);
  const int rc = preppar_parallel_pass(o.w, env_, nullptr, 0, 0);
  ASSERT_EQ(rc, c.code);
  expect_restored(o.w);
  if (c.code == 3) {
    EXPECT_TRUE((o.w->bad_row == 0 && o.w->bad_row2 == 1) || (o.w->bad_row == 1 && o.w->bad_row2 == 0));
    return;
  }
  for (int i = 0; i < o.w->num_rows; ++i) {
    const bool gone = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
    EXPECT_EQ(o.w->row_len[i] < 0, gone) << "row " << i;
  }
  EXPECT_EQ(o.w->sense[c.row], c.sense);
  EXPECT_NEAR(o.w->rhs[c.row], c.rhs, kTol);
  if (c.col >= 0) {
    EXPECT_NEAR(o.w->lb[c.col], c.lb, kTol);
    EXPECT_NEAR(o.w->ub[c.col], c.ub, kTol);
  }
}

// x0, x1 in [0, 10]; s, s1, s2 singleton columns in [0, 10] (index 2 and 3).
const SmallModel kTwoCols = {{}, "", {}, {0, 0}, {10, 10}, {}, "CC"};
SmallModel rows_of(std::vector<std::vector<std::pair<int, double>>> rows, std::string sense, std::vector<double> rhs,
                   int singletons = 0, std::string vtype = "") {
  SmallModel s = kTwoCols;
  s.rows = std::move(rows);
  s.sense = std::move(sense);
  s.rhs = std::move(rhs);
  for (int k = 0; k < singletons; ++k) {
    s.lb.push_back(0);
    s.ub.push_back(10);
  }
  s.obj.assign(s.lb.size(), 0.0);
  if (singletons >= 2) s.obj = {0, 0, 1, 2};
  s.vtype = vtype.empty() ? std::string(s.lb.size(), 'C') : vtype;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ParallelRows,
    ::testing::Values(
        // x0 + x1 <= 4 and 2 x0 + 2 x1 <= 9 (4.5 normalised): the looser second row goes.
        RowCase{"same_sign_looser_goes", rows_of({{{0, 1}, {1, 1}}, {{0, 2}, {1, 2}}}, "<<", {4, 9}), 0, {1}, 0, '<',
                4, -1, 0, 0},
        // x0 + x1 <= 4 and -x0 - x1 <= -(4 - 5e-7): the ends meet within 1e-6 and the
        // row becomes one equality at their average.
        RowCase{"opposite_rows_meet_at_average",
                rows_of({{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}}}, "<<", {4, -(4 - 5e-7)}), 0, {1}, 0, '=', 4 - 2.5e-7,
                -1, 0, 0},
        // A genuine range stays as two rows.
        RowCase{"opposite_range_kept", rows_of({{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}}}, "<<", {4, -2}), 0, {}, 0, '<',
                4, -1, 0, 0},
        // x0 + x1 = 5 against x0 + x1 <= 4 (violated by 1): infeasible.
        RowCase{"equality_against_violated_row", rows_of({{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}}, "=<", {5, 4}), 3, {},
                0, '=', 5, -1, 0, 0},
        // x0 + x1 + s1 = 4, 2 x0 + 2 x1 + s2 = 10: s1 = s2 / 2 - 1, so s1 leaves with
        // its row and s2 >= 2 carries s1's lower bound.
        RowCase{"two_hidden_equalities", rows_of({{{0, 1}, {1, 1}, {2, 1}}, {{0, 2}, {1, 2}, {3, 1}}}, "==", {4, 10}, 2),
                0, {0}, 1, '=', 10, 3, 2, 10},
        // x0 + x1 + s = 4 with x0 + x1 = 3: s is fixed at 1 and its row keeps x0 + x1 = 3.
        RowCase{"hidden_against_equality", rows_of({{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}}}, "==", {4, 3}, 1), 0,
                {1}, 0, '=', 3, -1, 0, 0},
        // x0 + x1 + s = 4 with x0 + x1 <= 3: s >= 1.
        RowCase{"hidden_against_inequality", rows_of({{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}}}, "=<", {4, 3}, 1), 0,
                {1}, 0, '=', 4, 2, 1, 10},
        // x0 + x1 = 3 with x0 + x1 + s <= 4: s <= 1 and the second row goes.
        RowCase{"equality_against_hidden_inequality",
                rows_of({{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 1}}}, "=<", {3, 4}, 1), 0, {1}, 0, '=', 3, 2, 0, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// Eight copies of x0 + x1 <= b with b = 8, 7, ..., 1 (scaled by 1 .. 8): only the tightest
// stays, found by the walks over the group.
TEST_F(PrepTest, GroupOfEightRowsKeepsTheTightest) {
  WorkOwner o(env_);
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<double> rhs;
  for (int k = 0; k < 8; ++k) {
    const double f = k + 1;
    rows.push_back({{0, f}, {1, f}});
    rhs.push_back(f * (8 - k));
  }
  ASSERT_EQ(build_small(env_, rows_of(rows, std::string(8, '<'), rhs), 1, &o.w), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 0, 0), 0);
  int live = 0;
  for (int i = 0; i < 8; ++i) live += o.w->row_len[i] >= 0;
  EXPECT_EQ(live, 1);
  EXPECT_GE(o.w->row_len[7], 0);
  expect_restored(o.w);
}

struct ColumnCase {
  const char* name;
  SmallModel model;
  int mode;
  int merged;  // record-4 kind expected (-1: no merge)
  int keep;    // the kept column and its bounds and type afterwards
  double lb, ub;
  char type;
};

class ParallelColumns : public PrepTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ParallelColumns, Merge) {
  const ColumnCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, c.model, 1, &o.w), 0);
  ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 1), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, c.mode, 0), 0);
  const ReductionRecord* r = o.w->stack_head;
  if (c.merged < 0) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->type, kRecParallelCols);
  const auto* p = static_cast<const RecParallelCols*>(r->payload);
  EXPECT_EQ(p->intkind, c.merged);
  EXPECT_EQ(p->kept, c.keep);
  EXPECT_LT(o.w->col_len[p->gone], 0);
  EXPECT_NEAR(o.w->lb[c.keep], c.lb, kTol);
  EXPECT_NEAR(o.w->ub[c.keep], c.ub, kTol);
  EXPECT_EQ(o.w->vtype[c.keep], c.type);
}

// Columns x0, x1 over the rows r0: x0 + f x1 + x2 <= 7.5 and r1: x0 + f x1 - x2 <= 3.5.
SmallModel columns_of(double f, double c1, double ub0, double ub1, std::string vtype, double lb1 = 0) {
  return {{{{0, 1}, {1, f}, {2, 1}}, {{0, 1}, {1, f}, {2, -1}}}, "<<", {7.5, 3.5}, {0, lb1, 0}, {ub0, ub1, 5},
          {-1, c1, -1}, vtype};
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ParallelColumns,
    ::testing::Values(
        // Equal continuous columns of equal cost: x0 + x1 in [0, 7].
        ColumnCase{"continuous_merged", columns_of(1, -1, 4, 3, "CCC"), 1, 0, 0, 0, 7, 'C'},
        // One side infinite in each: the merged column is free.
        ColumnCase{"infinite_side_stays_infinite", columns_of(1, -1, kInf, 3, "CCC", -kInf), 1, 0, 0, -kInf, kInf, 'C'},
        // Equal integral columns: summed bounds, still integral.
        ColumnCase{"integral_unit_merged", columns_of(1, -1, 3, 3, "III"), 1, 0, 0, 0, 6, 'I'},
        // x1's column is twice x0's: not in mode 1 ...
        ColumnCase{"integral_factor_two_mode_one", columns_of(2, -2, 3, 3, "III"), 1, -1, 0, 0, 0, 'I'},
        // ... but in mode 3: x0 + 2 x1 in [0, 9].
        ColumnCase{"integral_factor_two_mode_three", columns_of(2, -2, 3, 3, "III"), 3, 1, 0, 0, 9, 'I'},
        // Factor 3 with x0 in [0, 1]: its range plus 1 does not cover the factor.
        ColumnCase{"integral_factor_three_too_wide", columns_of(3, -3, 1, 3, "III"), 3, -1, 0, 0, 0, 'I'}),
    [](const auto& i) { return std::string(i.param.name); });

// Rows parallel apart from two singleton columns each: v = x0 + x1 (integral, cost -1
// each, in [0, 10]) with y1 + y2 = 4 - v (costs 1, 3) and y3 + y4 = 6 - v (costs 2, 5),
// all y in [0, 10]. The first row holds v <= 4; the cheapest filling of both costs
// (4 - v) + 2 (6 - v) = 16 - 3v, so the rows become x0 + x1 + z = 4 with one piece column
// z in [0, 4] of cost 3 and the constant 4 (the cost at v = 4). As a '<' row the first
// costs nothing (its slack is the cheapest piece): z costs 2, y1 and y2 are fixed at 0.
// Postsolving v = 4, z = 0 through the records must meet both rows at cost 0.
struct MergeCase {
  const char* name;
  char first_sense;
  double piece_cost;
};

class MergeSingletonRows : public PrepTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeSingletonRows, PiecesAndRecords) {
  const MergeCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{0, 1}, {1, 1}, {4, 1}, {5, 1}}},
               std::string(1, c.first_sense) + "=",
               {4, 6},
               std::vector<double>(6, 0),
               std::vector<double>(6, 10),
               {-1, -1, 1, 3, 2, 5},
               "IICCCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(preppar_parallel_pass(w, env_, nullptr, 0, 1), 0);
  expect_restored(w);
  ASSERT_EQ(w->num_rows, 3);
  EXPECT_LT(w->row_len[0], 0);
  EXPECT_LT(w->row_len[1], 0);
  ASSERT_EQ(w->row_len[2], 3);
  EXPECT_EQ(w->sense[2], '=');
  EXPECT_NEAR(w->rhs[2], 4, kTol);
  ASSERT_EQ(w->num_cols, 7);
  EXPECT_NEAR(w->obj[6], c.piece_cost, kTol);
  EXPECT_NEAR(w->lb[6], 0, kTol);
  EXPECT_NEAR(w->ub[6], 4, kTol);
  EXPECT_NEAR(w->obj_const, 4, kTol);
  int forcing = 0;
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) forcing += r->type == kRecForcingRow;
  EXPECT_EQ(forcing, 2);

  // The presolved optimum v = 4 (x0 = 4), z = 0, back through the records.
  std::vector<double> x(7, 0.0);
  x[0] = 4;
  for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
  const double r0 = x[0] + x[1] + x[2] + x[3], r1 = x[0] + x[1] + x[4] + x[5];
  if (c.first_sense == '=') {
    EXPECT_NEAR(r0, 4, kTol);
  } else {
    EXPECT_LE(r0, 4 + kTol);
  }
  EXPECT_NEAR(r1, 6, kTol);
  for (int j = 2; j < 6; ++j) {
    EXPECT_GE(x[j], -kTol) << j;
    EXPECT_LE(x[j], 10 + kTol) << j;
  }
  EXPECT_NEAR(-x[0] - x[1] + x[2] + 3 * x[3] + 2 * x[4] + 5 * x[5], 0, kTol);
}

INSTANTIATE_TEST_SUITE_P(Groups, MergeSingletonRows,
                         ::testing::Values(MergeCase{"equalities", '=', 3}, MergeCase{"with_slack", '<', 2}),
                         [](const auto& i) { return std::string(i.param.name); });

// Hides the entries of columns from `first` on in rows 0 to rows - 1, as the row pass
// does for singleton columns, and marks the rows ('=' becomes 'T', '<' becomes 'P').
void hide_singletons(PresolveWork* w, int rows, int first) {
  for (int r = 0; r < rows; ++r) {
    for (MatrixNode* n = w->row_head[r]; n; n = n->next_in_row)
      if (n->col >= first) {
        n->col = -n->col - 2;
        --w->row_len[r];
      }
    w->sense[r] = w->sense[r] == '=' ? 'T' : 'P';
  }
}

// Two '=' rows with one continuous singleton each never reach the merge through the pass
// (the pair kernel substitutes one singleton by the other first), so the rows are hidden
// by hand: x0 + x1 + y1 = 4 (y1 cost 1), x0 + x1 + y2 = 6 (y2 cost 3). Each row's only
// piece starts at the bottom of w, so both slopes add into one piece of slope 4 over
// v = x0 + x1 in [0, 4]: x0 + x1 + z = 4 with z in [0, 4] of cost 4 and the constant 6.
TEST_F(PrepTest, MergeOfOneSingletonPerEqualityRow) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 1}, {3, 1}}},
               "==",
               {4, 6},
               std::vector<double>(4, 0),
               std::vector<double>(4, 10),
               {-1, -1, 1, 3},
               "IICC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  PresolveWork* w = o.w;
  hide_singletons(w, 2, 2);
  const int rows[] = {0, 1};
  const double scales[] = {1, 1};
  ASSERT_EQ(preppar_merge_singleton_rows(env_, w, rows, scales, 2), 0);
  ASSERT_EQ(w->num_rows, 3);
  ASSERT_EQ(w->num_cols, 5);
  EXPECT_EQ(w->row_len[2], 3);
  EXPECT_EQ(w->sense[2], '=');
  EXPECT_NEAR(w->rhs[2], 4, kTol);
  EXPECT_NEAR(w->obj[4], 4, kTol);
  EXPECT_NEAR(w->lb[4], 0, kTol);
  EXPECT_NEAR(w->ub[4], 4, kTol);
  EXPECT_NEAR(w->obj_const, 6, kTol);
  for (double v : {4.0, 1.0}) {
    std::vector<double> x(5, 0.0);
    x[0] = v;
    x[4] = 4 - v;
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
    EXPECT_NEAR(x[2], 4 - v, kTol) << v;
    EXPECT_NEAR(x[3], 6 - v, kTol) << v;
  }
}

// Zero-cost singletons: 3x - y <= -2 with y in [18.6, 21] and -3x - z = -2 with z in
// [-16, -13.6], x in [5.2, 6], hidden by hand (scales 3 and -3 over v = x). Both rows'
// first breakpoints sit at the bottom of w with slope 0 and cancel: the new row must still
// give x all of [5.2, 6] (it once kept only the last 1/3 of it, and a feasible model was
// called infeasible), and postsolve must refill y and z within their bounds at both ends.
TEST_F(PrepTest, MergeOfZeroCostSingletonsKeepsTheWholeRange) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 3}, {1, -1}}, {{0, -3}, {2, -1}}}, "<=", {-2, -2}, {5.2, 18.6, -16}, {6, 21, -13.6},
               {-2, 0, 0}, "CCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  PresolveWork* w = o.w;
  hide_singletons(w, 2, 1);
  const int rows[] = {0, 1};
  const double scales[] = {3, -3};
  ASSERT_EQ(preppar_merge_singleton_rows(env_, w, rows, scales, 2), 0);
  ASSERT_EQ(w->num_rows, 3);
  ASSERT_GE(w->row_len[2], 2);
  // The new row a x + sum c_j u_j (sense, rhs) over its piece columns u_j: the values of x
  // it admits, from the extreme sums of the pieces.
  double ax = 0, lo = 0, hi = 0;
  for (const MatrixNode* n = w->row_head[2]; n; n = n->next_in_row) {
    if (n->col == 0) {
      ax = n->value;
    } else if (n->col >= 3) {
      lo += std::min(n->value * w->lb[n->col], n->value * w->ub[n->col]);
      hi += std::max(n->value * w->lb[n->col], n->value * w->ub[n->col]);
    }
  }
  ASSERT_NE(ax, 0.0);
  ASSERT_EQ(w->sense[2], '=');
  const double x_a = (w->rhs[2] - hi) / ax, x_b = (w->rhs[2] - lo) / ax;
  EXPECT_LE(std::min(x_a, x_b), 5.2 + kTol);
  EXPECT_GE(std::max(x_a, x_b), 6 - kTol);
  for (double v : {5.2, 6.0}) {
    // A point of the merged model at x = v: the pieces filled in order to meet the row.
    std::vector<double> x(static_cast<std::size_t>(w->num_cols), 0.0);
    x[0] = v;
    double need = w->rhs[2] - ax * v;
    for (const MatrixNode* n = w->row_head[2]; n; n = n->next_in_row) {
      if (n->col < 3) continue;
      const double u = std::clamp(need / n->value, w->lb[n->col], w->ub[n->col]);
      x[static_cast<std::size_t>(n->col)] = u;
      need -= n->value * u;
    }
    ASSERT_NEAR(need, 0, kTol) << v;
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
    EXPECT_LE(3 * v - x[1], -2 + kTol) << v;
    EXPECT_NEAR(-3 * v - x[2], -2, kTol) << v;
    EXPECT_GE(x[1], 18.6 - kTol) << v;
    EXPECT_LE(x[1], 21 + kTol) << v;
    EXPECT_GE(x[2], -16 - kTol) << v;
    EXPECT_LE(x[2], -13.6 + kTol) << v;
  }
}

// A row whose only singleton is integral stays out of the merge: x0 + x1 + z = 7 (z
// integral) next to the two rows of the group above, which still merge.
TEST_F(PrepTest, MergeLeavesIntegralSingletonRowOut) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{0, 1}, {1, 1}, {4, 1}, {5, 1}}, {{0, 1}, {1, 1}, {6, 1}}},
               "===",
               {4, 6, 7},
               std::vector<double>(7, 0),
               std::vector<double>(7, 10),
               {-1, -1, 1, 3, 2, 5, 1},
               "IICCCCI"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(preppar_parallel_pass(w, env_, nullptr, 0, 1), 0);
  expect_restored(w);
  ASSERT_EQ(w->num_rows, 4);
  EXPECT_LT(w->row_len[0], 0);
  EXPECT_LT(w->row_len[1], 0);
  EXPECT_EQ(w->row_len[2], 3);
  EXPECT_EQ(w->sense[2], '=');
  EXPECT_GE(w->row_len[3], 2);
}

// Eight equal continuous columns of equal cost over x0..x7 + x8 <= 7.5 and x0..x7 - x8 <=
// 3.5 (each in [0, 1]): the keeper walks fold all of them into one column of range
// [0, 8] with seven merge records.
TEST_F(PrepTest, GroupOfEightColumnsMergesIntoOne) {
  WorkOwner o(env_);
  std::vector<std::pair<int, double>> r0, r1;
  for (int k = 0; k < 8; ++k) r0.push_back({k, 1}), r1.push_back({k, 1});
  r0.push_back({8, 1});
  r1.push_back({8, -1});
  SmallModel s{{r0, r1}, "<<", {7.5, 3.5}, std::vector<double>(9, 0), std::vector<double>(9, 1),
               std::vector<double>(9, -1), std::string(9, 'C')};
  s.ub[8] = 5;
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(QRXsetintparam(env_, "DualReductions", 1), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 1, 0), 0);
  int merges = 0, live = -1, alive = 0;
  for (const ReductionRecord* r = o.w->stack_head; r; r = r->next) merges += r->type == kRecParallelCols;
  for (int k = 0; k < 8; ++k)
    if (o.w->col_len[k] >= 0) live = k, ++alive;
  EXPECT_EQ(merges, 7);
  ASSERT_EQ(alive, 1);
  EXPECT_NEAR(o.w->lb[live], 0, kTol);
  EXPECT_NEAR(o.w->ub[live], 8, kTol);
}

// Rows whose scales differ by more than 10000 are not merged.
TEST_F(PrepTest, MergeLeavesWideScalesAlone) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{0, 1e5}, {1, 1e5}, {4, 1}, {5, 1}}},
               "==",
               {4, 6e5},
               std::vector<double>(6, 0),
               std::vector<double>(6, 1e6),
               {-1, -1, 1, 3, 2, 5},
               "IICCCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 0, 1), 0);
  expect_restored(o.w);
  EXPECT_EQ(o.w->num_rows, 2);
  EXPECT_GE(o.w->row_len[0], 0);
  EXPECT_GE(o.w->row_len[1], 0);
}

// Equal columns x0 in [0, inf) and x1 free, x1 dearer than x0 by gap: moving weight from
// x1 to x0 without end lowers the cost. Within 100 OptimalityTol the pair is left alone;
// beyond it the pass reports the pair unbounded.
struct GapCase {
  const char* name;
  double gap;
  int code;
};

class ParallelCostGap : public PrepTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(ParallelCostGap, BandOrUnbounded) {
  const GapCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s = columns_of(1, -1 + c.gap, kInf, kInf, "CCC", -kInf);
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 1, 0), c.code);
  EXPECT_EQ(o.w->stack_head, nullptr);
  EXPECT_EQ(o.w->col_len[0], 2);
  EXPECT_EQ(o.w->col_len[1], 2);
  if (c.code == 5) {
    EXPECT_EQ(o.w->bad_col + o.w->bad_col2, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Gaps, ParallelCostGap,
                         ::testing::Values(GapCase{"inside_band", 1e-6, 0}, GapCase{"beyond_band", 1e-3, 5}),
                         [](const auto& i) { return std::string(i.param.name); });

// The compressed form of the LP presolve: x0 + x1 <= 5 and x0 + x1 >= e (x in [0, 10]).
// Ends within 1e-6 meet in one equality with a record for the duals; a genuine range
// leaves both rows and counts one range pair; crossing ends are infeasible.
struct EndsCase {
  const char* name;
  double e;
  int code;
  int rows_left, range_pairs;
};

class CompressedOppositeRows : public ::testing::TestWithParam<EndsCase> {};

TEST_P(CompressedOppositeRows, Ends) {
  const EndsCase& c = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  double obj[] = {1, 2}, lb[] = {0, 0}, ub[] = {10, 10}, one[] = {1, 1};
  int ind[] = {0, 1};
  ASSERT_EQ(QRXnewmodel(env, &m, "ends", 2, obj, lb, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, '>', c.e, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  SolverEnv* menv = QRXgetenv(m);
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_build_working_model(m, nullptr, 0, nullptr, &w), 0);
  ASSERT_TRUE(w->compressed_only);
  lpprecs_compute_activities(w, menv, 0, nullptr);
  EXPECT_EQ(preppar_parallel_pass(w, menv, nullptr, 0, 0), c.code);
  if (c.code == 0) {
    int left = 0;
    for (int i = 0; i < w->num_rows; ++i) left += w->row_len[i] >= 0;
    EXPECT_EQ(left, c.rows_left);
    EXPECT_EQ(w->num_parallel_rows, c.range_pairs);
    bool record5 = false;
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) record5 = record5 || r->type == kRecDualHandover;
    EXPECT_EQ(record5, c.rows_left == 1);
  }
  preputil_free_working_model(menv, &w);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Ends, CompressedOppositeRows,
                         ::testing::Values(EndsCase{"meet", 4.9999999, 0, 1, 0}, EndsCase{"range", 4, 0, 2, 1},
                                           EndsCase{"cross", 5.1, 3, 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// Mode 2 on x0 + x1 <= 5 and -x0 - x1 <= -4, on both storage forms: the first row
// becomes an equality at 5 with the range-list entry (row 0, lower end 4) and a type-13
// record (ratio -1, scaled right-hand side 4); the second row goes.
void expect_range_recorded(const PresolveWork* w) {
  EXPECT_EQ(w->sense[0], '=');
  EXPECT_NEAR(w->rhs[0], 5, kTol);
  EXPECT_LT(w->row_len[1], 0);
  ASSERT_EQ(w->num_parallel_rows, 1);
  EXPECT_EQ(w->parallel_row[0], 0);
  EXPECT_NEAR(w->parallel_rhs[0], 4, kTol);
  ASSERT_NE(w->stack_head, nullptr);
  ASSERT_EQ(w->stack_head->type, kRecParallelRows);
  const auto* p = static_cast<const RecParallelRows*>(w->stack_head->payload);
  EXPECT_EQ(p->row, 0);
  EXPECT_EQ(p->other, 1);
  EXPECT_EQ(p->split, 0);
  EXPECT_NEAR(p->ratio, -1, kTol);
  EXPECT_NEAR(p->scaled_rhs, 4, kTol);
  EXPECT_EQ(p->count, 2);
}

TEST_F(PrepTest, ModeTwoRangeOnTheLists) {
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, rows_of({{{0, 1}, {1, 1}}, {{0, -1}, {1, -1}}}, "<<", {5, -4}), 0, &o.w), 0);
  ASSERT_EQ(preppar_parallel_pass(o.w, env_, nullptr, 2, 0), 0);
  expect_range_recorded(o.w);
}

TEST(CompressedRangeRows, ModeTwoRecordsTheRange) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  QRXsetintparam(env, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  double obj[] = {1, 2}, lb[] = {0, 0}, ub[] = {10, 10}, one[] = {1, 1};
  int ind[] = {0, 1};
  ASSERT_EQ(QRXnewmodel(env, &m, "range", 2, obj, lb, ub, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, '>', 4, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  SolverEnv* menv = QRXgetenv(m);
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_build_working_model(m, nullptr, 0, nullptr, &w), 0);
  ASSERT_TRUE(w->compressed_only);
  lpprecs_compute_activities(w, menv, 0, nullptr);
  EXPECT_EQ(preppar_parallel_pass(w, menv, nullptr, 2, 0), 0);
  expect_range_recorded(w);
  preputil_free_working_model(menv, &w);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
