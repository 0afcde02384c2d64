// Reduction primitives on hand-worked list-form models (fixing with infinite old bounds,
// kept flagged columns, nearly fixed columns, dual fixing with row-defined removal,
// implied bounds), and the record pushers of the compressed form in both payload forms.
#include <cmath>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/lpprecs.h"
#include "presolve/lppost.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepred.h"
#include "runtime/misc_limits.h"

namespace {

using preptest::build_small;
using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

constexpr double kInf = 1e30;

// Stored gaps and counts against a fresh recomputation.
void expect_gaps_fresh(PresolveWork* w, SolverEnv* env) {
  const int m = w->num_rows;
  std::vector<double> mx(w->row_max_act, w->row_max_act + m), mn(w->row_min_act, w->row_min_act + m);
  std::vector<int> cx(w->row_max_inf, w->row_max_inf + m), cn(w->row_min_inf, w->row_min_inf + m);
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] < 0) continue;
    EXPECT_NEAR(mx[i], w->row_max_act[i], 1e-12) << i;
    EXPECT_NEAR(mn[i], w->row_min_act[i], 1e-12) << i;
    EXPECT_EQ(cx[i], w->row_max_inf[i]) << i;
    EXPECT_EQ(cn[i], w->row_min_inf[i]) << i;
  }
}

TEST_F(PrepTest, FixingWithInfiniteOldBoundChangesCountsNotGaps) {
  // x + y <= 10 and -x + y <= 5 with x in [0, inf): x's upper bound is the max side's
  // infinite contribution of row 0 and the min side's of row 1.
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}}, {{0, -1}, {1, 1}}}, "<<", {10, 5}, {0, 0}, {kInf, 1}, {2, 0}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  EXPECT_EQ(o.w->row_max_inf[0], 1);
  EXPECT_EQ(o.w->row_min_inf[1], 1);
  ASSERT_EQ(prepred_fix_column(env_, o.w, 0, 1, 3, kInf), 0);
  EXPECT_EQ(o.w->row_max_inf[0], 0);
  EXPECT_EQ(o.w->row_min_inf[1], 0);
  EXPECT_EQ(o.w->rhs[0], 7.0);
  EXPECT_EQ(o.w->rhs[1], 8.0);
  EXPECT_EQ(o.w->obj_const, 6.0);
  EXPECT_EQ(o.w->col_len[0], -2);
  EXPECT_EQ(o.w->row_len[0], 1);
  ASSERT_NE(o.w->stack_head, nullptr);
  EXPECT_EQ(o.w->stack_head->type, kRecFixed);
  expect_gaps_fresh(o.w, env_);
}

TEST_F(PrepTest, FlaggedColumnIsFixedButKept) {
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}}}, "<", {10}, {0, 0}, {4, 1}, {1, 0}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  o.w->col_flags[0] = kColSos1;
  ASSERT_EQ(prepred_fix_column(env_, o.w, 0, 1, 2, kInf), 0);
  EXPECT_EQ(o.w->col_len[0], 0);
  EXPECT_EQ(o.w->lb[0], 2.0);
  EXPECT_EQ(o.w->ub[0], 2.0);
  EXPECT_EQ(o.w->stack_head, nullptr);
  EXPECT_EQ(o.w->rhs[0], 8.0);
  expect_gaps_fresh(o.w, env_);
}

struct NearlyCase {
  const char* name;
  double lb, ub, cost;
  int code;
  double value;  // the value the row's rhs moved by
};

class NearlyFixed : public PrepTest, public ::testing::WithParamInterface<NearlyCase> {};

TEST_P(NearlyFixed, Cases) {
  const NearlyCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}}}, "<", {10}, {c.lb, 0}, {c.ub, 1}, {c.cost, 0}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(prepred_fix_nearly_fixed_column(env_, o.w, 0, 1e-6), c.code);
  if (c.code == 3) {
    EXPECT_EQ(o.w->bad_col, 0);
    return;
  }
  EXPECT_EQ(o.w->col_len[0], -2);
  EXPECT_DOUBLE_EQ(o.w->rhs[0], 10 - c.value);
  EXPECT_DOUBLE_EQ(static_cast<RecFixed*>(o.w->stack_head->payload)->value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, NearlyFixed,
    // A negative range makes the cost test pass: the midpoint.
    ::testing::Values(NearlyCase{"CrossedWithinTwoTol", 1.0, 0.9999999, 1, 0, 0.99999995},
                      NearlyCase{"CrossedBeyond", 1.0, 0.99, 1, 3, 0},
                      NearlyCase{"CheapAroundZero", -5e-8, 5e-8, 0.01, 0, 0.0},
                      NearlyCase{"CheapMidpoint", 1.0, 1.0 + 1e-7, 0.01, 0, 1.0 + 5e-8},
                      NearlyCase{"CostlyAtUpper", 1.0, 1.0 + 1e-7, -1000, 0, 1.0 + 1e-7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, RowDefinedRemovalOfFreeColumn) {
  // x free with cost 0 and only positive entries in '<' rows: x and both rows go, a
  // type-3 record keeps how to recover x; with PreCrush nothing happens.
  for (int precrush : {0, 1}) {
    WorkOwner o(env_);
    SmallModel s{{{{0, 1}, {1, 1}}, {{0, 2}, {1, -1}}}, "<<", {4, 3}, {-kInf, 0}, {kInf, 1}, {0, 0}, "CC"};
    ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
    o.w->precrush = precrush;
    ASSERT_EQ(prepred_remove_row_defined_column(env_, o.w, 0, kInf, 1e-6), 0);
    if (precrush) {
      EXPECT_EQ(o.w->col_len[0], 2);
      EXPECT_EQ(o.w->stack_head, nullptr);
      continue;
    }
    EXPECT_EQ(o.w->col_len[0], -2);
    EXPECT_EQ(o.w->row_len[0], -2);
    EXPECT_EQ(o.w->row_len[1], -2);
    EXPECT_EQ(o.w->col_len[1], 0);
    ASSERT_NE(o.w->stack_head, nullptr);
    ASSERT_EQ(o.w->stack_head->type, kRecRowDefined);
    auto* p = static_cast<RecRowDefined*>(o.w->stack_head->payload);
    EXPECT_EQ(p->nrows, 2);
    EXPECT_EQ(p->kind, 0);
    EXPECT_EQ(p->begin[2], 2);
  }
}

TEST_F(PrepTest, DualFixingFindsUnboundedAndFixesAtBound) {
  WorkOwner o(env_);
  // Cost -1, no finite upper bound, only negative entries: unbounded.
  SmallModel s{{{{0, -1}, {1, 1}}}, "<", {4}, {0, 0}, {kInf, 1}, {-1, 0}, "CC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  EXPECT_EQ(prepred_remove_row_defined_column(env_, o.w, 0, kInf, 1e-6), 5);
  EXPECT_EQ(o.w->bad_col, 0);
  EXPECT_EQ(o.w->col_len[0], 1);
  // With a finite upper bound it is fixed there; an '=' row blocks the argument.
  WorkOwner f(env_);
  s.ub[0] = 3;
  ASSERT_EQ(build_small(env_, s, 1, &f.w), 0);
  ASSERT_EQ(prepred_remove_row_defined_column(env_, f.w, 0, kInf, 1e-6), 0);
  EXPECT_EQ(f.w->col_len[0], -2);
  EXPECT_EQ(f.w->lb[0], 3.0);
  WorkOwner e(env_);
  s.sense = "=";
  ASSERT_EQ(build_small(env_, s, 1, &e.w), 0);
  ASSERT_EQ(prepred_remove_row_defined_column(env_, e.w, 0, kInf, 1e-6), 0);
  EXPECT_EQ(e.w->col_len[0], 1);
}

TEST_F(PrepTest, ImpliedColumnBounds) {
  // Row 0: x + y <= 4 with y in [1, 2]; row 1: -x - z <= -3 with z in [0, 1].
  WorkOwner o(env_);
  SmallModel s{{{{0, 1}, {1, 1}}, {{0, -1}, {2, -1}}}, "<<", {4, -3}, {0, 1, 0}, {10, 2, 1}, {1, 0, 0}, "ICC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  double l = 0, u = 0;
  // Primal: x <= 4 - 1 from row 0, x >= 3 - 1 from row 1.
  prepred_implied_column_bounds(o.w, 0, 1, 0, -1, kInf, 0, &l, &u);
  EXPECT_EQ(l, 2.0);
  EXPECT_EQ(u, 3.0);
  // Only row 0.
  prepred_implied_column_bounds(o.w, 0, 1, 1, 0, kInf, 1.0, &l, &u);
  EXPECT_EQ(l, -kInf);
  EXPECT_EQ(u, 3.0);
  // Dual: cost 1 prefers low; beyond x = 3 row 1 cannot bind, so x <= 3 loses nothing.
  prepred_implied_column_bounds(o.w, 0, 2, 0, -1, kInf, 0, &l, &u);
  EXPECT_EQ(u, 3.0);
  EXPECT_EQ(l, -kInf);
  // An equality row stops the dual argument.
  o.w->sense[1] = '=';
  prepred_implied_column_bounds(o.w, 0, 2, 0, -1, kInf, 0, &l, &u);
  EXPECT_EQ(u, kInf);
}

// A compressed working model for the pushers: row 0: x0 + 2 x1 + 3 x2 = 6,
// row 1: 4 x0 <= 8; the arrays are the test's own.
class PusherTest : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 0, 4096, 1, &w), 0);
    w->crow_start = rs.data(), w->crow_len = rl.data(), w->crow_col = rc.data(), w->crow_val = rv.data();
    w->ccol_start = cs.data(), w->ccol_len = cl.data(), w->ccol_row = cr.data(), w->ccol_val = cv.data();
    w->compressed_only = 1;
    w->row_len[0] = 3, w->row_len[1] = 1;
    w->col_len[0] = 2, w->col_len[1] = 1, w->col_len[2] = 1;
    w->rhs[0] = 6, w->rhs[1] = 8;
    w->sense[0] = '=';
    w->obj[0] = 5;
    for (int j = 0; j < 3; ++j) w->lb[j] = 0, w->ub[j] = 10;
  }
  void TearDown() override {
    w->crow_start = nullptr, w->crow_len = nullptr, w->crow_col = nullptr, w->crow_val = nullptr;
    w->ccol_start = nullptr, w->ccol_len = nullptr, w->ccol_row = nullptr, w->ccol_val = nullptr;
    preputil_free_working_model(env_, &w);
    PrepTest::TearDown();
  }
  template <class P>
  P* top(int type) {
    EXPECT_NE(w->stack_head, nullptr);
    EXPECT_EQ(w->stack_head->type, type);
    return static_cast<P*>(w->stack_head->payload);
  }
  PresolveWork* w = nullptr;
  std::vector<std::int64_t> rs{0, 3}, cs{0, 2, 3};
  std::vector<int> rl{3, 1}, rc{0, 1, 2, 0}, cl{2, 1, 1}, cr{0, 1, 0, 0};
  std::vector<double> rv{1, 2, 3, 4}, cv{1, 4, 2, 3};
};

TEST_F(PusherTest, FixedColumnBothForms) {
  ASSERT_EQ(lpprecs_push_fixed_column(env_, w, 0, 2), 0);
  auto* full = top<RecFixed>(kRecFixed);
  EXPECT_EQ(full->form, kFormFull);
  EXPECT_EQ(full->cost, 5.0);
  EXPECT_EQ(full->status, -3);
  ASSERT_EQ(full->count, 2);
  EXPECT_EQ(full->rows[1], 1);
  EXPECT_EQ(full->coefs[1], 4.0);
  // Bounds within 1e-10: status -4 even at a bound.
  w->ub[1] = 1e-11;
  ASSERT_EQ(lpprecs_push_fixed_column(env_, w, 1, 0), 0);
  EXPECT_EQ(top<RecFixed>(kRecFixed)->status, -4);
  // With quadratic rows only column and value.
  w->has_quad_rows = 1;
  ASSERT_EQ(lpprecs_push_fixed_column(env_, w, 0, 2), 0);
  auto* compact = top<RecFixed>(kRecFixed);
  EXPECT_EQ(compact->form, kFormCompact);
  EXPECT_EQ(compact->count, 0);
  EXPECT_EQ(compact->rows, nullptr);
  EXPECT_EQ(w->removed_cols, 3);
}

TEST_F(PusherTest, SubstitutionListsOnlyTheOtherColumns) {
  w->col_len[1] = -1;  // the caller removes the column first
  ASSERT_EQ(lpprecs_push_substitution(env_, w, 1, 0, 2, 3.0, 2.0), 0);
  auto* p = top<RecSubstituted>(kRecSubstituted);
  EXPECT_EQ(p->form, kFormCompact);
  ASSERT_EQ(p->count, 2);
  EXPECT_EQ(p->cols[0], 0);
  EXPECT_EQ(p->cols[1], 2);
  EXPECT_EQ(p->coefs[0], -0.5);
  EXPECT_EQ(p->coefs[1], -1.5);
  EXPECT_EQ(w->removed_rows, 1);
  // Full form: x2 (only in row 0) has no other entry; a bound case is stored negated.
  w->col_len[2] = -1;
  ASSERT_EQ(lpprecs_push_substitution_full(env_, w, 0, 2, 0, 1, 0, 2.0, 3.0), 0);
  auto* f = top<RecSubstituted>(kRecSubstituted);
  EXPECT_EQ(f->form, kFormFull);
  EXPECT_EQ(f->other, 0);
  EXPECT_EQ(f->other_rows, nullptr);
  EXPECT_EQ(f->other_vals, nullptr);
  EXPECT_EQ(f->pivot, 3.0);
  ASSERT_EQ(lpprecs_push_substitution_full(env_, w, 2, 2, 0, 1, 3, 2.0, 3.0), 0);
  EXPECT_EQ(top<RecSubstituted>(kRecSubstituted)->other, -2);
  // x0 through row 0 keeps its entry in row 1.
  w->col_len[1] = w->col_len[2] = 1;
  w->col_len[0] = -1;
  ASSERT_EQ(lpprecs_push_substitution_full(env_, w, 0, 0, 0, 2, 1, 6.0, 1.0), 0);
  auto* g = top<RecSubstituted>(kRecSubstituted);
  ASSERT_EQ(g->other, 1);
  EXPECT_EQ(g->other_rows[0], 1);
  EXPECT_EQ(g->other_vals[0], 4.0);
}

TEST_F(PusherTest, RowDefinedValueOffsets) {
  // x0 sits in rows of lengths 3 and 1: T = 2, offsets 0, 2, 2.
  ASSERT_EQ(lpprecs_push_row_defined_value(env_, w, 0, 1, 0.5), 0);
  auto* p = top<RecRowDefined>(kRecRowDefined);
  ASSERT_EQ(p->nrows, 2);
  EXPECT_EQ(p->begin[0], 0);
  EXPECT_EQ(p->begin[1], 2);
  EXPECT_EQ(p->begin[2], 2);
  EXPECT_EQ(p->rowconst[0], 6.0);
  EXPECT_EQ(p->rowconst[1], 2.0);
  EXPECT_EQ(p->term_cols[1], 2);
  EXPECT_EQ(p->term_coefs[1], -3.0);
  EXPECT_EQ(w->removed_rows, 2);
}

TEST_F(PusherTest, SlackRowGoesOnTheKeptStack) {
  PresolveState st{};
  ASSERT_EQ(preplog_create_pool(env_, 1024, &st.pool), 0);
  ASSERT_EQ(lpprecs_push_slack_row(env_, &st, w, 7, 0, 3, 6.0), 0);
  EXPECT_EQ(w->stack_head, nullptr);
  ASSERT_NE(st.head, nullptr);
  EXPECT_EQ(st.head->type, kRecIneqSlack);
  auto* p = static_cast<RecIneqSlack*>(st.head->payload);
  EXPECT_EQ(p->slack, 7);
  EXPECT_EQ(p->count, 3);
  EXPECT_EQ(p->coefs[2], 3.0);
  preplog_free_pool(env_, &st.pool);
}

// x0 meets '<' row 0 (x0 + x1 <= 4) as its only positive entry and row 1
// (-x0 + x2 <= 1) as its only negative one; x1, x2 in [0, 3]. Which row becomes '='
// depends on the cost's sign, on whether the bound on that side is implied, and for an
// integral x0 on the row's data over the coefficient. x1 and x2 cost 1: only x0 acts.
struct EqCase {
  const char* name;
  double cost, lb, ub, coef0;
  const char* vtype;
  const char* expect;  // senses of rows 0 and 1 afterwards
};

class RowsToEqualities : public PrepTest, public ::testing::WithParamInterface<EqCase> {};

TEST_P(RowsToEqualities, Cases) {
  const EqCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s{{{{0, c.coef0}, {1, 1}}, {{0, -1}, {2, 1}}}, "<<", {4, 1}, {c.lb, 0, 0}, {c.ub, 3, 3},
               {c.cost, 1, 1}, c.vtype};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  ASSERT_EQ(prepred_rows_to_equalities(o.w, env_), 0);
  EXPECT_EQ(std::string(o.w->sense, o.w->sense + 2), c.expect);
  EXPECT_EQ(o.w->eq_from_ineq, std::string(c.expect) == "<<" ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowsToEqualities,
    ::testing::Values(EqCase{"UpperImpliedCostZero", 0, 0, 10, 1, "CCC", "=<"},  // x0 <= 4 < 10
                      EqCase{"UpperNotImplied", -1, 0, 2, 1, "CCC", "<<"},        // x0 <= 2 binds first
                      EqCase{"CostPushesDown", 1, -1, 10, 1, "CCC", "<="},        // x0 >= -1 implied by row 1
                      EqCase{"LowerNotImplied", 1, 0, 10, 1, "CCC", "<<"},        // x0 >= -1 < 0
                      EqCase{"IntegralRowData", -1, 0, 10, 1, "ICC", "<<"},        // x1 continuous
                      EqCase{"IntegralAllWhole", -1, 0, 10, 1, "III", "=<"},
                      EqCase{"IntegralHalfStep", -1, 0, 10, 2, "III", "<<"}),     // 1/2 not whole
    [](const auto& info) { return std::string(info.param.name); });

// The singleton-column pass on one-column situations: column 0 is the column under test.
struct SingletonCase {
  const char* name;
  SmallModel model;
  int presinglecol, numeric_focus;
  int rc, col_len, row0_len;  // expected code, length of column 0 and of row 0 afterwards
};

class SingletonColumns : public PrepTest, public ::testing::WithParamInterface<SingletonCase> {};

TEST_P(SingletonColumns, Cases) {
  const SingletonCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, c.model, 1, &o.w), 0);
  QRXsetintparam(env_, "QUOR_PAR_PRESINGLECOL", c.presinglecol);
  QRXsetintparam(env_, "NumericFocus", c.numeric_focus);
  EXPECT_EQ(prepred_singleton_columns(o.w, env_), c.rc);
  if (c.rc != 0) {
    EXPECT_EQ(o.w->bad_col, 0);
    return;
  }
  EXPECT_EQ(o.w->col_len[0], c.col_len);
  if (!c.model.rows.empty()) {
    EXPECT_EQ(o.w->row_len[0], c.row0_len);
  }
}

// Fixed columns in long rows, a third at zero, a third at one: the pass takes them all
// out, moves the ones into the right-hand sides and leaves every gap exact. A terminate
// request is answered within the pass, which a restart can hand most of the model.
TEST_F(PrepTest, SingletonPassFixesColumnsOfLongRowsAndAnswersTermination) {
  constexpr int n = 600;
  SmallModel s{{{}, {}}, "<<", {400, 500}, {}, {}, std::vector<double>(n, -1.0), std::string(n, 'B')};
  for (int j = 0; j < n; ++j) {
    s.rows[0].push_back({j, 1.0});
    if (j < 400) s.rows[1].push_back({j, 2.0});
    s.lb.push_back(j % 3 == 1 ? 1.0 : 0.0);
    s.ub.push_back(j % 3 == 2 ? 1.0 : j % 3 == 1 ? 1.0 : 0.0);
  }
  {
    WorkOwner o(env_);
    ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
    ASSERT_EQ(prepred_singleton_columns(o.w, env_), 0);
    for (int j = 0; j < n; ++j)
      if (j % 3 != 2) EXPECT_LT(o.w->col_len[j], 0) << j;
    EXPECT_DOUBLE_EQ(o.w->rhs[0], 400.0 - 200.0);
    EXPECT_DOUBLE_EQ(o.w->rhs[1], 500.0 - 2.0 * 133.0);
    expect_gaps_fresh(o.w, env_);
  }
  WorkOwner o(env_);
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  misc_terminate_env(env_);
  const int rc = prepred_singleton_columns(o.w, env_);
  misc_reset_terminate(env_);
  EXPECT_EQ(rc, 11);
  EXPECT_GE(o.w->col_len[n - 2], 0);  // a fixed column the stopped pass did not reach
}

std::vector<std::pair<int, double>> ten_entries(double pivot) {
  std::vector<std::pair<int, double>> r{{0, pivot}};
  for (int k = 1; k < 10; ++k) r.push_back({k, 3.0 * k});
  return r;
}

SmallModel integral_row_of_ten(double pivot) {
  // x0 free, the others in [0, 100].
  SmallModel s{{ten_entries(pivot)}, "=", {30}, std::vector<double>(10, 0.0), std::vector<double>(10, 100.0),
               std::vector<double>(10, 0.0), std::string(10, 'I')};
  s.lb[0] = -kInf;
  s.ub[0] = kInf;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingletonColumns,
    ::testing::Values(
        // Free x0 in x0 + x1 <= 4: substituted, the row goes.
        SingletonCase{"FreeSlackOfInequality", {{{{0, 1}, {1, 1}}}, "<", {4}, {-kInf, 0}, {kInf, 1}, {0, 1}, "CC"}, -1, 0, 0,
                      -3, -3},
        SingletonCase{"SwitchedOff", {{{{0, 1}, {1, 1}}}, "<", {4}, {-kInf, 0}, {kInf, 1}, {0, 1}, "CC"}, 0, 0, 0, 1, 2},
        // Empty columns: removed at the finite bound, or unbounded by their cost (x1 goes
        // to its lower bound by dual fixing).
        SingletonCase{"EmptyAtUpper", {{{{1, 1}}}, "<", {4}, {-kInf, 0}, {5, 1}, {0, 1}, "CC"}, -1, 0, 0, -1, 0},
        SingletonCase{"EmptyUnbounded", {{{{1, 1}}}, "<", {4}, {-kInf, 0}, {5, 1}, {1, 1}, "CC"}, -1, 0, 5, 0, 0},
        // A range of 1e-11 is nearly fixed by default, not with NumericFocus 3 (entries
        // of both signs keep dual fixing away from x0; x1 goes to its lower bound).
        SingletonCase{"NearlyFixed", {{{{0, 1}, {1, 1}}, {{0, -1}, {1, 1}}}, "<<", {4, 4}, {1, 0}, {1 + 1e-11, 1}, {0, 0}, "CC"},
                      -1, 0, 0, -2, 0},
        SingletonCase{"NotNearlyFixedFocus3",
                      {{{{0, 1}, {1, 1}}, {{0, -1}, {1, 1}}}, "<<", {4, 4}, {1, 0}, {1 + 1e-11, 1}, {0, 0}, "CC"}, -1, 3, 0, 2,
                      1},
        // An integral singleton of a row of ten: substituted when its coefficient is the
        // row's step (every datum a multiple of 1.5), kept otherwise.
        SingletonCase{"IntegralStepPivot", integral_row_of_ten(1.5), -1, 0, 0, -3, -3},
        SingletonCase{"IntegralNonStepPivot", integral_row_of_ten(6), -1, 0, 0, 1, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A singleton x0 >= 1 of an '=' row a x0 + x1 + x2 = rhs (x1, x2 in [0, 10] and tied by
// x1 - x2 = 1; the row lets x0 reach 0, so its lower bound is not implied) becomes the row's slack: the row turns '<' with rhs - a
// (negated first when a < 0), a cost moves onto x1 and x2, and postsolve gives x0 back
// from the row at any point of the reduced row.
struct SlackCase {
  const char* name;
  double a, rhs, cost;
  int presinglecol;
  bool slack;          // the row became '<'
  double new_rhs, c1;  // rhs of the '<' row and cost of x1 afterwards
};

class EqualitySlack : public PrepTest, public ::testing::WithParamInterface<SlackCase> {};

TEST_P(EqualitySlack, Cases) {
  const SlackCase& c = GetParam();
  WorkOwner o(env_);
  SmallModel s{{{{0, c.a}, {1, 1}, {2, 1}}, {{1, 1}, {2, -1}}}, "==", {c.rhs, 1}, {1, 0, 0}, {kInf, 10, 10},
               {c.cost, 2, 0}, "CCC"};
  ASSERT_EQ(build_small(env_, s, 1, &o.w), 0);
  QRXsetintparam(env_, "QUOR_PAR_PRESINGLECOL", c.presinglecol);
  ASSERT_EQ(prepred_singleton_columns(o.w, env_), 0);
  PresolveWork* w = o.w;
  if (!c.slack) {
    EXPECT_EQ(w->sense[0], '=');
    EXPECT_EQ(w->col_len[0], 1);
    return;
  }
  EXPECT_EQ(w->sense[0], '<');
  EXPECT_EQ(w->col_len[0], -3);
  EXPECT_EQ(w->row_len[0], 2);
  EXPECT_EQ(w->removed_rows, 0);
  EXPECT_NEAR(w->rhs[0], c.new_rhs, 1e-12);
  EXPECT_NEAR(w->obj[1], c.c1, 1e-12);
  expect_gaps_fresh(w, env_);
  // Every point of the reduced row postsolves to a point of the original row with
  // x0 >= 1 and the same objective (reduced objective plus constant).
  for (auto [x1, x2] : {std::pair{1.0, 0.0}, std::pair{4.0, 3.0}, std::pair{10.0, 9.0}}) {
    std::vector<double> x{0, x1, x2};
    double act = 0;
    for (const MatrixNode* n = w->row_head[0]; n; n = n->next_in_row)
      if (n->col >= 0) act += n->value * x[n->col];
    if (act > w->rhs[0] + 1e-12) continue;  // outside the reduced row
    for (const ReductionRecord* r = w->stack_head; r; r = r->next) lppost_apply_primal_record(r, x.data(), 1e-5, kInf);
    EXPECT_NEAR(c.a * x[0] + x1 + x2, c.rhs, 1e-9);
    EXPECT_GE(x[0], 1 - 1e-9);
    EXPECT_NEAR(c.cost * x[0] + 2 * x1, w->obj_const + w->obj[1] * x1 + w->obj[2] * x2, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualitySlack,
    ::testing::Values(SlackCase{"CostFreeNoNegation", 2, 20, 0, -1, true, 18, 2},
                      SlackCase{"CostFreeNegated", -2, 0, 0, -1, true, -2, 2},
                      // A costed singleton needs a row within the length limit: none in a
                      // model of one row by default, any with QUOR_PAR_PRESINGLECOL 4.
                      SlackCase{"CostedDefaultLimit", 2, 20, 3, -1, false, 0, 0},
                      SlackCase{"CostedAnyLength", 2, 20, 3, 4, true, 18, 0.5},
                      SlackCase{"SwitchedOff", 2, 20, 0, 0, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
