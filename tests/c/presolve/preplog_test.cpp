// Reduction log: each pusher's record, counters and work charge, the full and compact
// forms, the stack order, pool failures and the release of the kept state.
#include <vector>

#include "prep_fixture.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

// Rows: r0 = 2 x0 + 3 x1 - 4 x2, r1 = 5 x0 + 6 x2; column x0 has a deleted entry in r2.
class LogTest : public PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(preputil_create_working_model(env_, 3, 3, 16, 256, 1, &w), 0);
    MatrixNode* n;
    ASSERT_EQ(preputil_add_nonzero(env_, w, 2, 0, &dead, 9.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 2, nullptr, -4.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 1, nullptr, 3.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 0, &n, 2.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 2, nullptr, 6.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 0, nullptr, 5.0), 0);
    preputil_delete_entry(w, dead);
    w->lb[0] = 0, w->ub[0] = 10, w->obj[0] = 7;
    w->work_counter = &timer;
  }
  void TearDown() override {
    preputil_free_working_model(env_, &w);
    PrepTest::TearDown();
  }
  template <class P>
  P* head(int type) {
    EXPECT_NE(w->stack_head, nullptr);
    EXPECT_EQ(w->stack_head->type, type);
    return static_cast<P*>(w->stack_head->payload);
  }
  PresolveWork* w = nullptr;
  MatrixNode* dead = nullptr;
  WorkTimer timer{};
};

TEST_F(LogTest, FixedColumnFullAndCompact) {
  // Dual mode (LP presolve, no quadratic rows): the column's live entries.
  ASSERT_EQ(preputil_push_fixed_column(env_, w, 0, 10.0), 0);
  auto* p = head<RecFixed>(kRecFixed);
  EXPECT_EQ(p->form, kFormFull);
  EXPECT_EQ(p->status, -2);
  EXPECT_EQ(p->cost, 7.0);
  ASSERT_EQ(p->count, 2);
  EXPECT_EQ(p->rows[0], 1);
  EXPECT_EQ(p->coefs[0], 5.0);
  EXPECT_EQ(p->rows[1], 0);
  EXPECT_EQ(p->coefs[1], 2.0);
  EXPECT_EQ(w->removed_cols, 1);
  EXPECT_EQ(timer.work, 2.0 * 3 + 4.0 * 2);  // three nodes walked, two copied
  // A column without live entries: full form with count 0.
  w->col_head[1] = nullptr;
  w->col_len[1] = 0;
  ASSERT_EQ(preputil_push_fixed_column(env_, w, 1, 0.0), 0);
  EXPECT_EQ(head<RecFixed>(kRecFixed)->count, 0);
  EXPECT_EQ(head<RecFixed>(kRecFixed)->form, kFormFull);
  // MIP presolve: compact.
  w->is_mip = 1;
  ASSERT_EQ(preputil_push_fixed_column(env_, w, 2, 1.0), 0);
  EXPECT_EQ(head<RecFixed>(kRecFixed)->form, kFormCompact);
  EXPECT_EQ(head<RecFixed>(kRecFixed)->value, 1.0);
  EXPECT_EQ(w->removed_cols, 3);
  // Newest first.
  EXPECT_EQ(static_cast<RecFixed*>(w->stack_head->next->payload)->col, 1);
  EXPECT_EQ(static_cast<RecFixed*>(w->stack_head->next->next->payload)->col, 0);
  EXPECT_EQ(w->stack_head->next->next->next, nullptr);
}

TEST_F(LogTest, SubstitutionCompactFormAndScaleRanges) {
  w->is_mip = 1;
  w->col_min_scale[0] = 0.5;
  w->col_max_scale[0] = 2.0;
  // x0 eliminated through r0 with pivot 2: x0 = 1 - 1.5 x1 + 2 x2 - x0 (its own entry).
  ASSERT_EQ(preputil_push_column_substitution(env_, w, 0, 0, 0, w->row_head[0], 3, 1.0, 2.0), 0);
  auto* p = head<RecSubstituted>(kRecSubstituted);
  EXPECT_EQ(p->form, kFormCompact);
  ASSERT_EQ(p->count, 3);
  EXPECT_EQ(p->cols[0], 0);
  EXPECT_EQ(p->coefs[0], -1.0);
  EXPECT_EQ(p->cols[1], 1);
  EXPECT_EQ(p->coefs[1], -1.5);
  EXPECT_EQ(p->coefs[2], 2.0);
  EXPECT_EQ(w->col_min_scale[1], 0.75);  // min(1, 1.5 x 0.5)
  EXPECT_EQ(w->col_max_scale[1], 3.0);
  EXPECT_EQ(w->col_max_scale[2], 4.0);
  EXPECT_EQ(w->col_min_scale[0], 0.5);  // the eliminated column is left alone
  EXPECT_EQ(w->removed_cols, 1);
  EXPECT_EQ(w->removed_rows, 1);
  EXPECT_EQ(timer.work, 5.0 * 3);
}

TEST_F(LogTest, SubstitutionFullFormInDualMode) {
  ASSERT_EQ(preputil_push_column_substitution(env_, w, 0, 0, 0, w->row_head[0], 3, 1.0, 2.0), 0);
  auto* p = head<RecSubstituted>(kRecSubstituted);
  EXPECT_EQ(p->form, kFormFull);
  EXPECT_EQ(p->row, 0);
  EXPECT_EQ(p->pivot, 2.0);
  EXPECT_EQ(p->cost, 7.0);
  ASSERT_EQ(p->other, 1);  // two live entries, the pivot row left out
  EXPECT_EQ(p->other_rows[0], 1);
  EXPECT_EQ(p->other_vals[0], 5.0);
  // A basis status s gives other = -s and no copied entries.
  ASSERT_EQ(preputil_push_column_substitution(env_, w, 2, 0, 0, w->row_head[0], 3, 1.0, 2.0), 0);
  EXPECT_EQ(head<RecSubstituted>(kRecSubstituted)->other, -2);
}

TEST_F(LogTest, AffineSubstitutionsAndMergedColumns) {
  ASSERT_EQ(preputil_push_affine_substitution(env_, w, 0, 1, -3.0, 2.0), 0);
  EXPECT_EQ(w->removed_cols, 0);
  EXPECT_EQ(w->col_max_scale[1], 3.0);
  ASSERT_EQ(preputil_push_affine_substitution_plain(env_, w, 2, 1, 5.0, 0.0), 0);
  EXPECT_EQ(w->removed_cols, 1);
  EXPECT_EQ(w->col_max_scale[1], 3.0);
  // Outside dual mode: two compact type-2 records, C + 2 and R + 1 as the full form.
  w->is_mip = 1;
  ASSERT_EQ(preputil_push_merged_columns(env_, w, 0, 0, 1, 2, 1, 2.0, 3.0, 1.0, 1.0), 0);
  EXPECT_EQ(w->removed_cols, 3);
  EXPECT_EQ(w->removed_rows, 1);
  auto* b = head<RecSubstituted>(kRecSubstituted);
  EXPECT_EQ(b->col, 2);
  EXPECT_EQ(b->coefs[0], 3.0);
  EXPECT_EQ(static_cast<RecSubstituted*>(w->stack_head->next->payload)->col, 0);
  // Dual mode: one full record with the entries of a then b outside the row.
  w->is_mip = 0;
  ASSERT_EQ(preputil_push_merged_columns(env_, w, 0, 0, 1, 2, 1, 2.0, 3.0, 2.0, -4.0), 0);
  auto* m = head<RecMergedColumns>(kRecMergedColumns);
  EXPECT_EQ(m->count_a, 1);
  EXPECT_EQ(m->count_b, 1);
  EXPECT_EQ(m->rows[0], 1);
  EXPECT_EQ(m->vals[0], 5.0);
  EXPECT_EQ(m->vals[1], 6.0);
  EXPECT_EQ(m->cost_a, 7.0);
  EXPECT_EQ(w->removed_cols, 5);
  EXPECT_EQ(w->removed_rows, 2);
}

TEST_F(LogTest, RowDefinedValueAndGeneralConstraints) {
  w->rhs[1] = 10;
  ASSERT_EQ(preputil_push_row_defined_value(env_, w, 0, 1, -5.0), 0);
  auto* p = head<RecRowDefined>(kRecRowDefined);
  ASSERT_EQ(p->nrows, 2);
  EXPECT_EQ(p->rowid[0], 1);
  EXPECT_EQ(p->rowconst[0], 2.0);  // x0 = 10 / 5 - 6/5 x2
  EXPECT_EQ(p->begin[1] - p->begin[0], 1);  // r1: x2 only
  EXPECT_EQ(p->term_coefs[0], -6.0 / 5.0);
  EXPECT_EQ(p->begin[2] - p->begin[1], 2);  // r0: x2, x1
  EXPECT_EQ(w->removed_cols, 1);
  EXPECT_EQ(w->removed_rows, 2);
  const int cols[] = {1, 2};
  const double coefs[] = {1.0, 2.0};
  ASSERT_EQ(preputil_push_genconstr_value(env_, w, 0, 2, cols, coefs, 3, 1, 0.0), 0);
  auto* g = head<RecRowDefined>(kRecFunctionDef);
  EXPECT_EQ(g->kind, 3 + 8);
  EXPECT_EQ(g->rowid[1], -1);
  EXPECT_EQ(g->term_cols[1], 2);
  EXPECT_EQ(g->begin[2], 2);
  EXPECT_EQ(w->objdep_flag, 1);  // x0 has a cost
  ASSERT_EQ(preputil_push_genconstr_value_from_rows(env_, w, 2, 0), 0);
  auto* r = head<RecRowDefined>(kRecFunctionDef);
  EXPECT_EQ(r->kind, 1);
  ASSERT_EQ(r->nrows, 1);  // only r0 has a negative coefficient of x2
}

TEST_F(LogTest, SmallRecordsAndForcingRow) {
  w->col_flags[1] |= kColPwl;
  w->lb[1] = -1, w->ub[1] = 4;
  ASSERT_EQ(preputil_push_record_7(env_, w, 1, 0, kBoundLower, 3.0, 2.0), 0);
  EXPECT_EQ(head<RecSingletonRow>(kRecSingletonRow)->flags, kBoundLower | kBoundPwl);
  ASSERT_EQ(preputil_push_record_6(env_, w, kBoundUpper, 0, 1, 0, 0.0, 2.0, 3.0), 0);
  auto* b = head<RecImpliedBound>(kRecImpliedBound);
  EXPECT_EQ(b->flags, kBoundUpper | kBoundPwl);
  EXPECT_EQ(b->ub, 4.0);
  const int cols[] = {0, 1, -1};
  const double coefs[] = {1.0, 2.0, 3.0};
  ASSERT_EQ(preputil_push_forcing_row(env_, w, 1, 2, cols, coefs, 4.0), 0);
  auto* f = head<RecForcingRow>(kRecForcingRow);
  EXPECT_EQ(f->lbs[0], -1.0);
  EXPECT_EQ(f->ubs[0], 4.0);
  EXPECT_EQ(f->lbs[1], 0.0);  // a term without a column
  EXPECT_EQ(f->ubs[1], 1e30);
  ASSERT_EQ(preputil_push_fixed_column_quadratic(env_, w, 0, 1.0), 0);  // no Q: nothing
  EXPECT_EQ(w->stack_head->type, kRecForcingRow);
  w->rhs[1] = 8;
  ASSERT_EQ(preputil_push_parallel_row(env_, w, 0, 1, 0, 2.0, 4.0), 0);
  auto* pr = head<RecParallelRows>(kRecParallelRows);
  EXPECT_EQ(pr->ratio, 0.5);
  EXPECT_EQ(pr->scaled_rhs, 4.0);
  EXPECT_EQ(pr->count, 3);
}

TEST_F(LogTest, PoolFailureLinksNothing) {
  w->is_mip = 1;
  const int removed = w->removed_cols;
  // The pool's first chunk holds 256 bytes: a larger record needs a new chunk.
  std::vector<int> members(200, 1);
  budget_.allowed = 0;
  EXPECT_EQ(preputil_push_index_list(env_, w, 0, 200, members.data()), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(w->stack_head, nullptr);
  std::vector<int> fcols(100, 0);
  std::vector<double> fcoefs(100, 1.0);
  EXPECT_EQ(preputil_push_forcing_row(env_, w, 50, 50, fcols.data(), fcoefs.data(), 0.0), QRX_ERROR_OUT_OF_MEMORY);
  budget_.allowed = -1;
  EXPECT_EQ(w->stack_head, nullptr);
  EXPECT_EQ(w->removed_cols, removed);
  ASSERT_EQ(preputil_push_index_list(env_, w, 0, 200, members.data()), 0);
  EXPECT_EQ(head<RecClassAggregated>(kRecClassAggregated)->members[199], 1);
}

TEST_F(LogTest, NegatedColumnsAndStateRelease) {
  std::vector<int> marks = {1, 0, 0};
  w->lb[0] = -3, w->ub[0] = -1;
  ASSERT_EQ(preputil_negate_columns(env_, w, marks.data(), nullptr), 0);
  EXPECT_EQ(w->lb[0], 1.0);
  EXPECT_EQ(w->ub[0], 3.0);
  EXPECT_EQ(w->obj[0], -7.0);
  EXPECT_EQ(w->row_head[0]->value, -2.0);
  auto* a = head<RecAffineColumn>(kRecAffineColumn);
  EXPECT_EQ(a->scale, -1.0);
  // The state takes the pool and stack; releasing twice is harmless.
  auto* state = static_cast<PresolveState*>(malloc_calloc(env_, 1, sizeof(PresolveState)));
  state->pool = w->pool;
  state->head = w->stack_head;
  w->pool = nullptr;
  w->stack_head = nullptr;
  state->col_map = static_cast<int*>(malloc_calloc(env_, 3, sizeof(int)));
  preputil_free_presolve_state(env_, &state);
  EXPECT_EQ(state, nullptr);
  preputil_free_presolve_state(env_, &state);
}

}  // namespace
