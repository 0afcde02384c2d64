// Change marks: commit semantics of each slot, removed rows, the switch of the revisit
// lists to full lists, caching, distance two and three, tags and growth.
#include <algorithm>
#include <set>
#include <vector>

#include "prep_fixture.h"
#include "runtime/timer.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

std::vector<int> as_vec(int n, const int* list) { return std::vector<int>(list, list + n); }

std::vector<int> changed_rows(PresolveMarks* m) {
  int n;
  const int* l;
  prepmark_changed_rows(m, &n, &l);
  return as_vec(n, l);
}

TEST_F(PrepTest, MarksAfterCreationAndFirstCommit) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 4, 3, 0, 64, 1, &o.w), 0);
  PresolveMarks* m = o.w->marks;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m->row_marks[i], kMarkCur1 | kMarkCur2);
  prepmark_mark_row(m, 2);  // already current: nothing added
  for (int s = 0; s < 3; ++s) {
    prepmark_set_slot(m, s);
    EXPECT_EQ(changed_rows(m), (std::vector<int>{0, 1, 2, 3}));
    int n;
    const int* l;
    prepmark_pending_rows(m, &n, &l);
    EXPECT_EQ(n, 4);
  }
  // The first commit only opens the slot: the first round still sees every row.
  prepmark_set_slot(m, 1);
  prepmark_commit_slot(m, o.w);
  EXPECT_EQ(changed_rows(m), (std::vector<int>{0, 1, 2, 3}));
}

// Slot 1 after its first commit: rows marked since then become current at the next
// commit; current rows not marked again leave; a removed row leaves and keeps its bits.
TEST_F(PrepTest, CommitSemanticsOfSlots) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 6, 2, 0, 64, 1, &o.w), 0);
  PresolveMarks* m = o.w->marks;
  prepmark_set_slot(m, 1);
  prepmark_commit_slot(m, o.w);
  prepmark_mark_row(m, 4);
  prepmark_mark_row(m, 4);
  prepmark_mark_row(m, 1);
  EXPECT_EQ(changed_rows(m).size(), 6u);  // no second entry while current
  prepmark_commit_slot(m, o.w);
  EXPECT_EQ(changed_rows(m), (std::vector<int>{1, 4}));
  EXPECT_EQ(m->row_marks[0] & (kMarkCur1 | kMarkNew1), 0);
  EXPECT_EQ(m->row_marks[4] & (kMarkCur1 | kMarkNew1), kMarkCur1);
  // Slot 2 was never committed: it still holds every row, and its bits are untouched.
  EXPECT_EQ(m->row_marks[0] & kMarkCur2, kMarkCur2);
  // Row 0 (not current) is deferred; row 4 (current) only gets the second bit.
  prepmark_mark_row(m, 0);
  prepmark_mark_row(m, 4);
  int n;
  const int* l;
  prepmark_pending_rows(m, &n, &l);
  EXPECT_EQ(as_vec(n, l), (std::vector<int>{1, 4, 0}));
  o.w->row_len[0] = -1;  // removed before the commit
  prepmark_commit_slot(m, o.w);
  EXPECT_EQ(changed_rows(m), (std::vector<int>{4}));
  EXPECT_NE(m->row_marks[0] & kMarkNew1, 0);  // keeps its bits: never listed again
  prepmark_mark_row(m, 0);
  prepmark_pending_rows(m, &n, &l);
  EXPECT_EQ(n, 1);
  // Slot 0 drops removed rows at its commits and lists every live row.
  prepmark_set_slot(m, 0);
  prepmark_commit_slot(m, o.w);
  prepmark_commit_slot(m, o.w);
  EXPECT_EQ(changed_rows(m), (std::vector<int>{1, 2, 3, 4, 5}));
}

struct RevisitCase {
  const char* name;
  int rows, cols, changed_rows, changed_cols;
  bool rows_full, cols_full;
};

// A working model of rows x cols with one entry per row (row i, column i % cols); the
// slot-1 changes are the first changed rows and columns.
void setup_changes(SolverEnv* env, WorkOwner& o, const RevisitCase& c) {
  ASSERT_EQ(preputil_create_working_model(env, c.rows, c.cols, c.rows, 64, 1, &o.w), 0);
  for (int i = 0; i < c.rows; ++i) ASSERT_EQ(preputil_add_nonzero(env, o.w, i, i % c.cols, nullptr, 1.0), 0);
  PresolveMarks* m = o.w->marks;
  prepmark_set_slot(m, 1);
  prepmark_commit_slot(m, o.w);
  for (int i = 0; i < c.changed_rows; ++i) prepmark_mark_row(m, i);
  for (int j = 0; j < c.changed_cols; ++j) prepmark_mark_column(m, j);
  prepmark_commit_slot(m, o.w);
}

class RevisitSwitch : public PrepTest, public ::testing::WithParamInterface<RevisitCase> {};

TEST_P(RevisitSwitch, FullListWhenChangesAreLarge) {
  const RevisitCase& c = GetParam();
  WorkOwner o(env_);
  setup_changes(env_, o, c);
  int nr, nc;
  const int *lr, *lc;
  prepmark_rows_to_revisit(o.w->marks, o.w, &nr, &lr);
  prepmark_columns_to_revisit(o.w->marks, o.w, &nc, &lc);
  if (c.rows_full) {
    EXPECT_EQ(nr, c.rows);
  } else {
    // The changed rows, then the rows of the changed columns.
    std::set<int> expect;
    for (int i = 0; i < c.changed_rows; ++i) expect.insert(i);
    for (int i = 0; i < c.rows; ++i)
      if (i % c.cols < c.changed_cols) expect.insert(i);
    EXPECT_EQ(std::set<int>(lr, lr + nr), expect);
    EXPECT_EQ(static_cast<std::size_t>(nr), expect.size());
  }
  if (c.cols_full) {
    EXPECT_EQ(nc, c.cols);
  } else {
    std::set<int> expect;
    for (int j = 0; j < c.changed_cols; ++j) expect.insert(j);
    for (int i = 0; i < c.changed_rows; ++i) expect.insert(i % c.cols);
    EXPECT_EQ(std::set<int>(lc, lc + nc), expect);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevisitSwitch,
    ::testing::Values(RevisitCase{"QuarterOfRows", 100, 100, 25, 0, true, true},
                      RevisitCase{"FewRows", 100, 100, 10, 0, false, false},
                      RevisitCase{"FifthOfColumns", 1000, 1000, 0, 200, true, false},
                      RevisitCase{"FewColumns", 1000, 1000, 0, 20, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, RevisitAnswersAreCachedUntilCommit) {
  WorkOwner o(env_);
  setup_changes(env_, o, {"", 100, 100, 3, 0, false, false});
  PresolveMarks* m = o.w->marks;
  WorkTimer timer{};
  o.w->work_counter = &timer;
  int n1, n2;
  const int *l1, *l2;
  prepmark_rows_to_revisit(m, o.w, &n1, &l1);
  const std::vector<int> first = as_vec(n1, l1);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));
  EXPECT_GT(timer.work, 0.0);
  const double work = timer.work;
  prepmark_mark_row(m, 50);
  prepmark_rows_to_revisit(m, o.w, &n2, &l2);
  EXPECT_EQ(as_vec(n2, l2), first);
  EXPECT_EQ(timer.work, work);
  prepmark_commit_slot(m, o.w);
  prepmark_rows_to_revisit(m, o.w, &n2, &l2);
  EXPECT_EQ(as_vec(n2, l2), (std::vector<int>{50}));
  // Slot 0 answers its own list for every kind.
  prepmark_set_slot(m, 0);
  const decltype(&prepmark_rows_to_revisit) ops[] = {prepmark_rows_to_revisit, prepmark_rows_to_revisit_2,
                                                     prepmark_rows_to_revisit_3};
  for (auto op : ops) {
    op(m, o.w, &n2, &l2);
    EXPECT_EQ(n2, 100);
    EXPECT_EQ(l2, m->row_list[0]);
  }
  o.w->work_counter = nullptr;
}

// A chain row i = x_i + x_{i+1}: distance one, two and three reach one more column
// and row each time.
TEST_F(PrepTest, DistanceTwoAndThreeExpandOnce) {
  WorkOwner o(env_);
  const int n = 60;
  ASSERT_EQ(preputil_create_working_model(env_, n, n + 1, 2 * n, 64, 1, &o.w), 0);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(preputil_add_nonzero(env_, o.w, i, i, nullptr, 1.0), 0);
    ASSERT_EQ(preputil_add_nonzero(env_, o.w, i, i + 1, nullptr, 1.0), 0);
  }
  PresolveMarks* m = o.w->marks;
  prepmark_set_slot(m, 2);
  prepmark_commit_slot(m, o.w);
  prepmark_mark_column(m, 30);
  prepmark_commit_slot(m, o.w);
  int k;
  const int* l;
  prepmark_rows_to_revisit(m, o.w, &k, &l);
  EXPECT_EQ(std::set<int>(l, l + k), (std::set<int>{29, 30}));
  prepmark_columns_to_revisit_2(m, o.w, &k, &l);
  EXPECT_EQ(std::set<int>(l, l + k), (std::set<int>{29, 30, 31}));
  prepmark_rows_to_revisit_3(m, o.w, &k, &l);
  EXPECT_EQ(std::set<int>(l, l + k), (std::set<int>{28, 29, 30, 31}));
  // The zero-kept scratch is clean afterwards.
  for (int i = 0; i < o.w->dim.dim; ++i) ASSERT_EQ(o.w->dim.int_zero[i], 0);
}

TEST_F(PrepTest, TagCollection) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 3, 5, 10, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 1, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 3, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 4, nullptr, 1.0), 0);
  w->col_len[4] = -1;  // removed columns are not returned
  PresolveMarks* m = w->marks;
  prepmark_set_slot(m, 1);
  prepmark_commit_slot(m, w);
  prepmark_mark_column_dirty(m, 2);
  prepmark_mark_row_dirty(m, 0);
  prepmark_mark_column(m, 0);  // changed but untagged
  prepmark_commit_slot(m, w);
  std::vector<int> out(w->col_capacity);
  int n;
  prepmark_collect_tagged_columns(m, w, &n, out.data());
  EXPECT_EQ(as_vec(n, out.data()), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(prepmark_column_is_tagged(m, 2), 0);
  EXPECT_EQ(prepmark_row_is_tagged(m, 0), 0);
  prepmark_tag_changed(m, w);
  EXPECT_NE(prepmark_column_is_tagged(m, 0), 0);
  prepmark_untag_changed(m, w);
  EXPECT_EQ(prepmark_column_is_tagged(m, 0), 0);
}

TEST_F(PrepTest, AddedRowsExtendOpenSlotsDeferred) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 2, 1, 0, 64, 1, &o.w), 0);
  PresolveMarks* m = o.w->marks;
  prepmark_set_slot(m, 1);
  prepmark_commit_slot(m, o.w);
  ASSERT_EQ(preputil_add_rows(env_, o.w, 3), 0);
  EXPECT_EQ(changed_rows(m).size(), 2u);
  int n;
  const int* l;
  prepmark_pending_rows(m, &n, &l);
  EXPECT_EQ(as_vec(n, l), (std::vector<int>{0, 1, 2, 3, 4}));
  prepmark_commit_slot(m, o.w);
  EXPECT_EQ(changed_rows(m), (std::vector<int>{2, 3, 4}));
  prepmark_set_slot(m, 2);  // never opened: current at once
  EXPECT_EQ(changed_rows(m).size(), 5u);
}

}  // namespace
