// Sparsify on small working models: cancellation by an equality pivot, the multiplier
// limits, inequality pivots through slack columns and their removal, the automatic
// admission, and the activities left consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "log_lines.h"
#include "prep_model.h"
#include "presolve/lpprep.h"
#include "presolve/prepsparsify.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

using Row = std::vector<std::pair<int, double>>;

Row run_of(int first, int count, double value) {
  Row r;
  for (int j = first; j < first + count; ++j) r.push_back({j, value});
  return r;
}

SmallModel with_columns(int n) {
  SmallModel m;
  m.lb.assign(n, 0);
  m.ub.assign(n, 10);
  m.obj.assign(n, 1);
  m.vtype.assign(n, 'I');
  return m;
}

std::vector<std::pair<int, double>> live_row(const PresolveWork* w, int i) {
  std::vector<std::pair<int, double>> r;
  for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
    if (n->col >= 0) r.push_back({n->col, n->value});
  std::sort(r.begin(), r.end());
  return r;
}

void expect_fresh_activities(PresolveWork* w, SolverEnv* env) {
  std::vector<double> mx(w->row_max_act, w->row_max_act + w->num_rows), mn(w->row_min_act, w->row_min_act + w->num_rows);
  std::vector<int> mxi(w->row_max_inf, w->row_max_inf + w->num_rows);
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  for (int i = 0; i < w->num_rows; ++i) {
    if (w->row_len[i] < 0) continue;
    EXPECT_EQ(mxi[i], w->row_max_inf[i]) << i;
    EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-9) << i;
    EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-9) << i;
  }
}

class Sparsify : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, &testlog::LogLines::callback, &log_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 1), 0);
  }
  testlog::LogLines log_;
};

TEST_F(Sparsify, EqualRunsCancelAgainstTheEqualityPivot) {
  ASSERT_EQ(QRXsetintparam(env_, "PreSparsify", 1), 0);
  SmallModel m = with_columns(13);
  m.rows = {run_of(0, 12, 1), run_of(0, 13, 1)};
  m.sense = "==";
  m.rhs = {5, 7};
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, m, 1, &o.w), 0);
  ASSERT_EQ(prepsparsify_sparsify(o.w, env_, nullptr, 0, 0), 0);
  EXPECT_EQ(live_row(o.w, 0).size(), 12u);
  EXPECT_EQ(live_row(o.w, 1), (std::vector<std::pair<int, double>>{{12, 1.0}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[1], 2);
  EXPECT_EQ(o.w->num_cols, 13);
  EXPECT_TRUE(log_.has("Sparsify removed 12 nonzeros (48%)"));
  expect_fresh_activities(o.w, env_);
}

struct LimitCase {
  const char* name;
  Row pivot, other;
};

class SparsifyLimits : public Sparsify, public ::testing::WithParamInterface<LimitCase> {};

// Row 1 must stay as it is (row 0 may change with row 1 as its pivot).
TEST_P(SparsifyLimits, RowUnchanged) {
  ASSERT_EQ(QRXsetintparam(env_, "PreSparsify", 1), 0);
  SmallModel m = with_columns(13);
  m.rows = {GetParam().pivot, GetParam().other};
  m.sense = "==";
  m.rhs = {5, 7};
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, m, 1, &o.w), 0);
  const auto before = live_row(o.w, 1);
  ASSERT_EQ(prepsparsify_sparsify(o.w, env_, nullptr, 0, 0), 0);
  EXPECT_EQ(live_row(o.w, 1), before);
  EXPECT_EQ(o.w->rhs[1], 7);
}

Row with_tiny_first() {
  Row r = run_of(0, 12, 1);
  r[0].second = 1e-14;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparsifyLimits,
    ::testing::Values(
        // the multiplier would be -2e4: beyond the limit of 1e4
        LimitCase{"LargeMultiplier", run_of(0, 12, 1), run_of(0, 12, 2e4)},
        // the multiplier would be -1e-7: below J = 1e-6
        LimitCase{"TinyMultiplier", run_of(0, 12, 1), run_of(0, 12, 1e-7)},
        // a pivot coefficient below 1e-13 makes the row no pivot
        LimitCase{"TinyPivotEntry", with_tiny_first(), with_tiny_first()},
        // 10 shared of a pivot of 12: 12 - 20 = -8 > -10, not worth it
        LimitCase{"TooFewShared", run_of(0, 12, 1), run_of(2, 11, 1)}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Sparsify, SlacksStayOnlyWhereAPivotUsedThem) {
  ASSERT_EQ(QRXsetintparam(env_, "PreSparsify", 1), 0);
  SmallModel m = with_columns(25);
  // row 0: a long inequality, pivot through its slack for row 1; row 2: a long
  // inequality on other columns that pivots for nothing.
  m.rows = {run_of(0, 12, 1), run_of(0, 13, 1), run_of(13, 11, 2)};
  m.sense = "<=<";
  m.rhs = {5, 7, 30};
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, m, 1, &o.w), 0);
  const int removed = o.w->removed_cols;
  ASSERT_EQ(prepsparsify_sparsify(o.w, env_, nullptr, 0, 0), 0);
  ASSERT_EQ(o.w->num_cols, 27);
  EXPECT_EQ(o.w->removed_cols, removed + 1);
  // row 0 keeps its slack (column 25) and stays an equality; row 1 is x12 - s = 2
  EXPECT_EQ(o.w->sense[0], '=');
  EXPECT_EQ(o.w->col_len[25], 2);
  EXPECT_EQ(live_row(o.w, 1), (std::vector<std::pair<int, double>>{{12, 1.0}, {25, -1.0}}));
  EXPECT_DOUBLE_EQ(o.w->rhs[1], 2);
  // row 2 is an inequality again without a trace of its slack (column 26)
  EXPECT_EQ(o.w->sense[2], '<');
  EXPECT_EQ(o.w->col_len[26], -1);
  EXPECT_EQ(live_row(o.w, 2).size(), 11u);
  EXPECT_EQ(o.w->row_max_inf[2], 0);
  expect_fresh_activities(o.w, env_);
}

TEST_F(Sparsify, AutomaticModeLeavesSmallModelsAlone) {
  // PreSparsify -1 (the default) needs at least 10 rows and 10 columns.
  SmallModel m = with_columns(13);
  m.rows = {run_of(0, 12, 1), run_of(0, 13, 1)};
  m.sense = "==";
  m.rhs = {5, 7};
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, m, 1, &o.w), 0);
  ASSERT_EQ(prepsparsify_sparsify(o.w, env_, nullptr, 1, 1), 0);
  EXPECT_EQ(live_row(o.w, 1).size(), 13u);
}

TEST_F(Sparsify, MemoryFailuresReturnTheCode) {
  ASSERT_EQ(QRXsetintparam(env_, "PreSparsify", 1), 0);
  each_refusal([&] {
    SmallModel m = with_columns(25);
    m.rows = {run_of(0, 12, 1), run_of(0, 13, 1), run_of(13, 11, 2)};
    m.sense = "<=<";
    m.rhs = {5, 7, 30};
    WorkOwner o(env_);
    const long allowed = budget_.allowed;
    budget_.allowed = -1;
    if (int rc = build_small(env_, m, 1, &o.w); rc != 0) return rc;
    budget_.allowed = allowed;
    const int rc = prepsparsify_sparsify(o.w, env_, nullptr, 0, 0);
    budget_.allowed = -1;
    return rc;
  });
}

}  // namespace

#include "presolve/prepsubexpr2_grow.h"
#include "runtime/malloc.h"

namespace {

TEST_F(PrepTest, PairedArraysGrowAndKeepTheirItems) {
  PairedArrays a{nullptr, nullptr, 0};
  ASSERT_EQ(prepsubexpr2_grow_arrays(env_, &a, 3), 0);
  EXPECT_EQ(a.capacity, 3);
  for (int k = 0; k < 3; ++k) a.wide[k] = k + 0.5, a.narrow[k] = 10 * k;
  ASSERT_EQ(prepsubexpr2_grow_arrays(env_, &a, 2), 0);  // room enough: nothing happens
  EXPECT_EQ(a.capacity, 3);
  ASSERT_EQ(prepsubexpr2_grow_arrays(env_, &a, 4), 0);  // doubled, more than asked
  EXPECT_EQ(a.capacity, 6);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a.wide[k], k + 0.5);
    EXPECT_EQ(a.narrow[k], 10 * k);
  }
  budget_.allowed = 0;
  EXPECT_EQ(prepsubexpr2_grow_arrays(env_, &a, 100), 10001);
  budget_.allowed = -1;
  EXPECT_EQ(a.capacity, 6);
  malloc_free(env_, a.wide);
  malloc_free(env_, a.narrow);
}

}  // namespace
