// Binary implication rows on hand-worked models of one binary b (column 0) and columns
// a, c in [0, 5]: pairs of implications, lifting of rows the implied columns make up,
// and the substitution a = 5b undone by postsolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lppost.h"
#include "presolve/prepmergevubs.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

class MergeVubs : public PrepTest {
 protected:
  void build(const SmallModel& s, WorkOwner* o) {
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o->w), 0);
    prepmark_set_slot(o->w->marks, 2);
    prepmark_commit_slot(o->w->marks, o->w);
  }
  static std::map<int, double> row_of(const PresolveWork* w, int i) {
    std::map<int, double> r;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
      if (n->col >= 0) r[n->col] = n->value;
    return r;
  }
};

// b, a, c: the rows given, all '<'.
SmallModel bac(std::vector<std::pair<Row, double>> rows) {
  SmallModel s;
  for (auto& [r, rhs] : rows) s.rows.push_back(r), s.rhs.push_back(rhs), s.sense += '<';
  s.lb = {0, 0, 0};
  s.ub = {1, 5, 5};
  s.vtype = "BCC";
  return s;
}
// The kinds as rows over b (0) and a (1) with R = 5.
const std::pair<Row, double> kOneUpper{{{0, 5}, {1, -1}}, 0};    // b = 1 puts a at 5
const std::pair<Row, double> kZeroUpper{{{0, -5}, {1, -1}}, -5};  // b = 0 puts a at 5
const std::pair<Row, double> kOneLower{{{0, 5}, {1, 1}}, 5};      // b = 1 puts a at 0
const std::pair<Row, double> kZeroLower{{{0, -5}, {1, 1}}, 0};    // b = 0 puts a at 0

struct PairCase {
  const char* name;
  std::pair<Row, double> first, second;
  int fixed_col;  // -1 none
  double fixed_at;
  double scale = 0, offset = 0;  // a = offset + scale b when scale is not 0
  bool one_deleted = false;  // one of the two rows goes as a duplicate
};

class ImplicationPairs : public MergeVubs, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ImplicationPairs, SecondImplicationDecides) {
  const PairCase& c = GetParam();
  WorkOwner o(env_);
  build(bac({c.first, c.second}), &o);
  ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
  if (c.fixed_col >= 0) {
    EXPECT_EQ(o.w->col_len[c.fixed_col], -2);
    EXPECT_EQ(o.w->lb[c.fixed_col], c.fixed_at);
    EXPECT_EQ(o.w->ub[c.fixed_col], c.fixed_at);
  }
  if (c.scale != 0) {
    ASSERT_EQ(o.w->col_len[1], kColSubstituted);
    PresolveState* st = preptest::seal_records(env_, o.w, {0, -1, 1}, {-1, -1});
    for (double b : {0.0, 1.0}) {
      const double px[] = {b, 2};
      double x[3] = {-7, -7, -7};
      lppost_uncrush_primal_full(env_, st, px, x);
      EXPECT_NEAR(x[1], c.offset + c.scale * b, 1e-12) << "b = " << b;
      for (const auto& [r, rhs] : {c.first, c.second}) {
        double act = 0;
        for (auto [j, v] : r) act += v * x[j];
        EXPECT_LE(act, rhs + 1e-9);
      }
    }
    preputil_free_presolve_state(env_, &st);
  }
  if (c.one_deleted) {
    EXPECT_EQ((o.w->row_len[0] < 0) + (o.w->row_len[1] < 0), 1);
    EXPECT_EQ(o.w->col_len[0], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImplicationPairs,
    ::testing::Values(PairCase{"BothPutALow", kZeroLower, kOneLower, 1, 0},
                      PairCase{"BothPutAHigh", kOneUpper, kZeroUpper, 1, 5},
                      PairCase{"AFollowsB", kZeroLower, kOneUpper, -1, 0, 5, 0},
                      PairCase{"AOpposesB", kZeroUpper, kOneLower, -1, 0, -5, 5},
                      PairCase{"ZeroIsContradiction", kZeroLower, kZeroUpper, 0, 1},
                      PairCase{"OneIsContradiction", kOneUpper, kOneLower, 0, 0},
                      PairCase{"Duplicate", kZeroLower, kZeroLower, -1, 0, 0, 0, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(MergeVubs, NoImplication) {
  // A range other than |Z / Y|, a rhs off the bound, a non-binary b: nothing happens.
  for (const SmallModel& s : {bac({{{{0, -4}, {1, 1}}, 0}, kOneLower}), bac({{{{0, -5}, {1, 1}}, 1}, kOneLower})}) {
    WorkOwner o(env_);
    build(s, &o);
    ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
    EXPECT_EQ(o.w->col_len[0], 2);
    EXPECT_EQ(o.w->col_len[1], 2);
    EXPECT_EQ(o.w->removed_rows, 0);
  }
  SmallModel s = bac({kZeroLower, kOneLower});
  s.vtype = "ICC";
  WorkOwner o(env_);
  build(s, &o);
  ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
  EXPECT_EQ(o.w->col_len[1], 2);
}

struct LiftCase {
  const char* name;
  std::vector<std::pair<Row, double>> rows;  // the last one is lifted (or not)
  Row want;                                   // empty: unchanged
  double want_rhs;
  std::vector<int> implications_deleted;
};

class Lifting : public MergeVubs, public ::testing::WithParamInterface<LiftCase> {};

TEST_P(Lifting, RowTakesTheImplications) {
  const LiftCase& c = GetParam();
  WorkOwner o(env_);
  build(bac(c.rows), &o);
  ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
  const int q = static_cast<int>(c.rows.size()) - 1;
  std::map<int, double> want;
  for (auto [j, v] : c.want.empty() ? c.rows.back().first : c.want) want[j] = v;
  EXPECT_EQ(row_of(o.w, q), want);
  EXPECT_NEAR(o.w->rhs[q], c.want.empty() ? c.rows.back().second : c.want_rhs, 1e-12);
  for (int i = 0; i < q; ++i) {
    const bool gone = std::find(c.implications_deleted.begin(), c.implications_deleted.end(), i) !=
                      c.implications_deleted.end();
    EXPECT_EQ(o.w->row_len[i] < 0, gone) << "row " << i;
  }
}

const std::pair<Row, double> kAZero{{{0, -5}, {1, 1}}, 0};  // b = 0 puts a at 0
const std::pair<Row, double> kCZero{{{0, -5}, {2, 1}}, 0};  // b = 0 puts c at 0
const std::pair<Row, double> kAOne{{{0, 5}, {1, 1}}, 5};    // b = 1 puts a at 0
const std::pair<Row, double> kCOne{{{0, 5}, {2, 1}}, 5};    // b = 1 puts c at 0

INSTANTIATE_TEST_SUITE_P(
    Cases, Lifting,
    ::testing::Values(
        // Slack 8: neither a nor c alone (5) can use it.
        LiftCase{"SlackEightUnchanged", {kAZero, kCZero, {{{1, 1}, {2, 1}}, 8}}, {}, 0, {}},
        // Slack 4: both can, so the row pins them at b = 0 itself.
        LiftCase{"SlackFourLifted", {kAZero, kCZero, {{{1, 1}, {2, 1}}, 4}}, {{0, -4}, {1, 1}, {2, 1}}, 0, {0, 1}},
        // b = 1 pins a and c, and b is in the row: a + c + b <= 6 becomes a + c + 6b <= 6.
        LiftCase{"BinaryInRowLifted", {kAOne, kCOne, {{{0, 1}, {1, 1}, {2, 1}}, 6}}, {{0, 6}, {1, 1}, {2, 1}}, 6, {}},
        // a + c - b <= 4 at b = 1 is a + c <= 5: b = 0 pins them, so the row's slack at
        // b = 1 is 5: a + c - 5b <= 0, and a or c alone (5) can use it: their rows go.
        LiftCase{"BinaryInRowZeroSide", {kAZero, kCZero, {{{0, -1}, {1, 1}, {2, 1}}, 4}}, {{0, -5}, {1, 1}, {2, 1}}, 0,
                 {0, 1}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(MergeVubs, LiftingFixesTheBinaryWhenTheRowExcludesIt) {
  // b = 1 pins a and c at 0; a + c + 5b <= 4 cannot hold at b = 1 (5 > 4): b = 0.
  WorkOwner o(env_);
  build(bac({kAOne, kCOne, {{{0, 5}, {1, 1}, {2, 1}}, 4}}), &o);
  ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
  EXPECT_EQ(o.w->col_len[0], -2);
  EXPECT_EQ(o.w->ub[0], 0.0);
  EXPECT_GE(o.w->row_len[0], 0);  // the implications stay
  EXPECT_GE(o.w->row_len[1], 0);
}

TEST_F(MergeVubs, RedundantRowDeleted) {
  // b = 1 pins a and c at 0; a + c + 10b <= 10 holds at b = 0 (a + c <= 10) and at b = 1.
  WorkOwner o(env_);
  build(bac({kAOne, kCOne, {{{0, 10}, {1, 1}, {2, 1}}, 10}}), &o);
  ASSERT_EQ(prepmergevubs_merge(env_, o.w, nullptr), 0);
  EXPECT_LT(o.w->row_len[2], 0);
  EXPECT_GE(o.w->row_len[0], 0);
  EXPECT_GE(o.w->row_len[1], 0);
}

}  // namespace
