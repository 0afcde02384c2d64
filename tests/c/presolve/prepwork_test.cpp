// The working model's storage: node pool, growth of columns, rows, SOS sets and
// quadratic rows, deleted entries until a purge, a seeded random sequence against a
// dense copy, and every allocation refused in turn.
#include <cstring>
#include <random>
#include <vector>

#include "prep_fixture.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

using preptest::Dense;
using preptest::PrepTest;
using preptest::WorkOwner;

// Creation takes rows, columns and a count of spare nodes. With a count of 0 the first added entry
// finds the free list empty, so the pool has to allocate a block before it can link anything.
TEST_F(PrepTest, EmptyFreeListGrowsByThreeThousand) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 5, 4, 0, 64, 1, &o.w), 0);
  EXPECT_EQ(o.w->free_count, 0);
  MatrixNode* node = nullptr;
  ASSERT_EQ(preputil_add_nonzero(env_, o.w, 2, 3, &node, 7.5), 0);
  ASSERT_NE(o.w->node_blocks, nullptr);
  // The entry just added took one node of the new block, hence one less than the growth size.
  EXPECT_EQ(o.w->free_count, kNodeGrowthMin - 1);
  EXPECT_EQ(node->row, 2);
  EXPECT_EQ(node->col, 3);
  EXPECT_EQ(o.w->nnz, 1);
  // A non-empty free list: nothing allocated.
  const long calls = budget_.calls.load();
  // The requested 10 does not matter here: growth is tied to an empty free list, so the allocation
  // counter and the free count both stay put.
  EXPECT_EQ(preputil_grow_node_pool(env_, o.w, 10), 0);
  EXPECT_EQ(budget_.calls.load(), calls);
  EXPECT_EQ(o.w->free_count, kNodeGrowthMin - 1);
  preptest::expect_matrix(o.w, {{{2, 3}, 7.5}});
}

// The first block's spare nodes are handed out in order, then freed nodes are reused
// before the rest of the block, and the pool grows only once all of it is taken.
TEST_F(PrepTest, FirstBlockIsTakenInOrderAndFreedNodesFirst) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 3, 3, 4, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  EXPECT_EQ(w->free_count, 4);
  MatrixNode *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 0, &a, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 1, &b, 2.0), 0);
  EXPECT_EQ(a, w->nodes);
  EXPECT_EQ(b, w->nodes + 1);
  // Deleting only flags the entry. Its node returns to the free list in the purge on the next
  // line, and without that purge the next add would take the third spare node instead.
  preputil_delete_entry(w, a);
  lpprep_purge_deleted_entries(w);
  // Four spare nodes, less two taken, plus one given back by the purge.
  EXPECT_EQ(w->free_count, 3);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 2, 2, &c, 3.0), 0);
  EXPECT_EQ(c, a);  // the freed node before the untouched ones
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 1, nullptr, 4.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 2, nullptr, 5.0), 0);
  // Three more adds use up the three free nodes. The list is now empty but no block exists yet,
  // because growth waits for the next add that needs a node.
  EXPECT_EQ(w->free_count, 0);
  EXPECT_EQ(w->node_blocks, nullptr);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 2, 0, nullptr, 6.0), 0);
  ASSERT_NE(w->node_blocks, nullptr);
  EXPECT_EQ(w->free_count, kNodeGrowthMin - 1);
  preptest::expect_matrix(w, {{{1, 1}, 2.0}, {{2, 2}, 3.0}, {{0, 1}, 4.0}, {{1, 2}, 5.0}, {{2, 0}, 6.0}});
}

// Growing past the capacity must both enlarge the column arrays and fill the new slots with
// defaults, and the new column must be reported to the change marks. Adding zero columns first
// must succeed and leave the capacity at 3, otherwise the doubling to 6 below would not hold.
TEST_F(PrepTest, AppendedColumnsDoubleCapacityWithDefaults) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 16, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(w->col_capacity, 3);
  ASSERT_EQ(preputil_add_columns(env_, w, 0), 0);
  prepmark_set_slot(w->marks, 1);
  prepmark_commit_slot(w->marks, w);  // opens slot 1: new marks are deferred
  ASSERT_EQ(preputil_add_columns(env_, w, 1), 0);
  EXPECT_EQ(w->col_capacity, 6);
  EXPECT_EQ(w->num_cols, 4);
  EXPECT_EQ(w->lb[3], 0.0);
  // The default upper bound is the environment's infinity parameter, not a constant built into the
  // working model.
  EXPECT_EQ(w->ub[3], param_dbl<param_row("QUOR_PAR_INFBOUND")>(env_));
  EXPECT_EQ(w->obj[3], 0.0);
  EXPECT_EQ(w->vtype[3], 'C');
  EXPECT_EQ(w->col_len[3], 0);
  EXPECT_EQ(w->col_head[3], nullptr);
  EXPECT_EQ(w->col_min_scale[3], 1.0);
  int n;
  const int* list;
  prepmark_pending_columns(w->marks, &n, &list);
  // The appended column is the last of four pending entries. After the next commit it is the only
  // changed column, which shows that its mark was deferred and not put into the part that was
  // current when it was added.
  ASSERT_EQ(n, 4);
  EXPECT_EQ(list[3], 3);
  prepmark_commit_slot(w->marks, w);
  prepmark_changed_columns(w->marks, &n, &list);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0], 3);
}

// A quadratic objective keeps per-column arrays of its own, and these must grow together with the
// linear ones. New columns get a zero diagonal and an empty off-diagonal list, while the existing
// terms stay as they were.
TEST_F(PrepTest, AppendedColumnsExtendQuadraticObjective) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 1, 2, 16, 64, 0, &o.w), 0);
  PresolveWork* w = o.w;
  // Q = [[2, 1], [1, 4]] held as a diagonal and the symmetric off-diagonal lists.
  w->q_diag = static_cast<double*>(malloc_calloc(env_, 2, sizeof(double)));
  // One more entry than there are columns: the last one holds the end of the final list, here 2.
  w->q_begin = static_cast<int*>(malloc_calloc(env_, 3, sizeof(int)));
  w->q_len = static_cast<int*>(malloc_calloc(env_, 2, sizeof(int)));
  w->q_index = static_cast<int*>(malloc_calloc(env_, 2, sizeof(int)));
  w->q_value = static_cast<double*>(malloc_calloc(env_, 2, sizeof(double)));
  w->q_diag[0] = 2;
  w->q_diag[1] = 4;
  w->q_begin[0] = 0, w->q_begin[1] = 1, w->q_begin[2] = 2;
  w->q_len[0] = w->q_len[1] = 1;
  w->q_index[0] = 1, w->q_index[1] = 0;
  w->q_value[0] = w->q_value[1] = 1.0;
  // Creation with a last flag of 0 leaves out the column types, so growth has to fill them for the
  // two old columns as well as the three new ones.
  EXPECT_EQ(w->vtype, nullptr);
  ASSERT_EQ(preputil_add_columns(env_, w, 3), 0);
  ASSERT_NE(w->vtype, nullptr);  // growth creates the column types
  for (int j = 0; j < 5; ++j) EXPECT_EQ(w->vtype[j], 'C');
  EXPECT_EQ(w->q_diag[1], 4.0);
  for (int j = 2; j < 5; ++j) {
    EXPECT_EQ(w->q_diag[j], 0.0);
    EXPECT_EQ(w->q_len[j], 0);
    // Each new list starts where the old ones end. With two stored off-diagonals, q_begin[2]
    // through q_begin[5] are all 2, so the ranges are empty and the offsets never decrease.
    EXPECT_EQ(w->q_begin[j], 2);
  }
  EXPECT_EQ(w->q_begin[5], 2);
}

// The entry added before the growth checks that the lists of existing rows survive when the row
// arrays are enlarged.
TEST_F(PrepTest, AppendedRowsAreEmptyLessThanRows) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 3, 2, 16, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 0, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_rows(env_, w, 5), 0);
  // Doubling 3 gives 6, too few for 3 + 5 rows, so the capacity becomes the 8 that are needed.
  EXPECT_EQ(w->row_capacity, 8);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(w->sense[i], '<');
    EXPECT_EQ(w->rhs[i], 0.0);
    EXPECT_EQ(w->row_len[i], 0);
    EXPECT_EQ(w->row_max_act[i], 0.0);
    EXPECT_EQ(w->row_min_inf[i], 0);
  }
  int n;
  const int* list;
  prepmark_set_slot(w->marks, 2);
  prepmark_changed_rows(w->marks, &n, &list);
  EXPECT_EQ(n, 8);  // before the first commit, appended rows go straight into the current part
  prepmark_set_slot(w->marks, 0);
  prepmark_changed_rows(w->marks, &n, &list);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(list[7], 7);
  EXPECT_GE(w->dim.dim, 8);
  preptest::expect_matrix(w, {{{0, 0}, 1.0}});
}

// Column flags record which kinds of set a column belongs to, while the sets themselves lie one
// after another in a shared member array. The test follows both through two additions and then
// through clearing a range of sets.
TEST_F(PrepTest, SosSetsAndMemberFlags) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 1, 5, 16, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  const long calls = budget_.calls.load();
  ASSERT_EQ(preputil_add_sos(env_, w, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(budget_.calls.load(), calls);
  EXPECT_EQ(w->num_sos, 0);
  const int types[] = {1, 2};
  // Set 0 holds columns 0 and 1, set 1 holds columns 1, 2 and 3. Column 1 is in both and so
  // carries both flags.
  const int offsets[] = {0, 2, 5};
  const int members[] = {0, 1, 1, 2, 3};
  ASSERT_EQ(preputil_add_sos(env_, w, 2, types, offsets, members), 0);
  const int types2[] = {2};
  const int offsets2[] = {0, 1};
  const int members2[] = {4};
  ASSERT_EQ(preputil_add_sos(env_, w, 1, types2, offsets2, members2), 0);
  ASSERT_EQ(w->num_sos, 3);
  // Offsets passed in count from the start of their own member array. The second call's 0 and 1
  // are shifted by the five members already stored, giving 5 and 6.
  EXPECT_EQ(w->sos_begin[2], 5);
  EXPECT_EQ(w->sos_end[2], 6);
  EXPECT_EQ(w->sos_member[5], 4);
  const std::uint32_t expect[] = {kColSos1, kColSos1 | kColSos2, kColSos2, kColSos2, kColSos2};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(w->col_flags[j], expect[j]) << j;
  w->sos_type[1] = 0;  // removed sets are skipped
  // The range covers sets 1 and 2, its end excluded. Set 1 now has type 0, so columns 1 and 2 keep
  // their flags and only column 4 of set 2 is cleared.
  preputil_clear_sos_members(w, 1, 3, nullptr);
  EXPECT_EQ(w->col_flags[1], kColSos1 | kColSos2);
  EXPECT_EQ(w->col_flags[2], kColSos2);
  EXPECT_EQ(w->col_flags[4], 0u);
  preputil_clear_sos_members(w, 0, 3, nullptr);
  // Set 0 is of type 1, yet clearing it removes both flags from column 1, including the one that
  // came from the skipped set 1.
  EXPECT_EQ(w->col_flags[1], 0u);
  EXPECT_EQ(w->col_flags[0], 0u);
  EXPECT_EQ(w->col_flags[4], 0u);
}

TEST_F(PrepTest, GeneralRowsAreEmptyWithoutRoom) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 1, 1, 0, 64, 0, &o.w), 0);
  PresolveWork* w = o.w;
  ASSERT_EQ(preputil_add_general_rows(env_, w, 3), 0);
  ASSERT_EQ(preputil_add_general_rows(env_, w, 2), 0);
  EXPECT_EQ(w->num_quad_rows, 5);
  // The first call leaves room for exactly 3 rows. The second needs 5, and doubling to 6 covers
  // that.
  EXPECT_EQ(w->quad_row_capacity, 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w->qrow_lin_begin[i], 0);
    EXPECT_EQ(w->qrow_lin_end[i], 0);
    // The quadratic offsets have one entry more than there are rows, so the end of row i is entry
    // i + 1.
    EXPECT_EQ(w->qrow_quad_begin[i + 1], 0);
    EXPECT_EQ(w->qrow_sense[i], '<');
    EXPECT_EQ(w->qrow_origin[i], -1);
  }
  EXPECT_GE(w->dim.dim, 6);
}

// Deletion happens in two stages. The row and column lengths drop at once, but the node stays
// linked and counted in nnz until a purge unlinks it and returns it to the free list.
TEST_F(PrepTest, DeletedEntriesStayUntilPurge) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 8, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  MatrixNode* gone = nullptr;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 0, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 1, &gone, 2.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 1, nullptr, 3.0), 0);
  preputil_delete_entry(w, gone);
  EXPECT_EQ(w->row_len[0], 1);
  EXPECT_EQ(w->col_len[1], 1);
  EXPECT_EQ(w->nnz, 3);
  // New entries go to the front of a column's list, so the later entry in row 1 is the head and
  // the deleted one follows it.
  EXPECT_EQ(w->col_head[1]->next_in_col, gone);  // still linked
  preptest::expect_matrix(w, {{{0, 0}, 1.0}, {{1, 1}, 3.0}});
  prepmark_mark_row_dirty(w->marks, 0);
  prepmark_mark_column_dirty(w->marks, 1);
  const std::int64_t free_before = w->free_count;
  prepmark_purge_dirty(w->marks, w);
  EXPECT_EQ(w->nnz, 2);
  EXPECT_EQ(w->free_count, free_before + 1);
  // The purged node becomes the head of the free list, so the next added entry will take it.
  EXPECT_EQ(w->free_head, gone);
  EXPECT_EQ(prepmark_row_needs_purge(w->marks, 0), 0);
  // The purge clears the row's purge bit but keeps its change tag, so the row still counts as
  // changed afterwards.
  EXPECT_NE(prepmark_row_is_tagged(w->marks, 0), 0);
  preptest::expect_matrix(w, {{{0, 0}, 1.0}, {{1, 1}, 3.0}});
}

// A column purge must not free a node that a row without a purge bit still links: the
// node would be reused by the next added entry and that row's list would pick it up.
TEST_F(PrepTest, ColumnPurgeCleansRowsWithoutPurgeBit) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 2, 2, 8, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  MatrixNode* gone = nullptr;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 0, nullptr, 1.0), 0);
  ASSERT_EQ(preputil_add_nonzero(env_, w, 0, 1, &gone, 2.0), 0);
  preputil_delete_entry(w, gone);
  prepmark_mark_column_dirty(w->marks, 1);  // row 0 gets no purge bit
  prepmark_purge_dirty(w->marks, w);
  for (const MatrixNode* n = w->row_head[0]; n; n = n->next_in_row) EXPECT_NE(n, gone);
  MatrixNode* reused = nullptr;
  ASSERT_EQ(preputil_add_nonzero(env_, w, 1, 1, &reused, 5.0), 0);
  EXPECT_EQ(reused, gone);
  preptest::expect_matrix(w, {{{0, 0}, 1.0}, {{1, 1}, 5.0}});
}

// Long random sequences of added and deleted entries, appended rows and columns and
// purges; the lists, lengths, nnz and free list agree with a dense copy throughout.
TEST_F(PrepTest, RandomSequencesAgreeWithDenseCopy) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    WorkOwner o(env_);
    ASSERT_EQ(preputil_create_working_model(env_, 6, 5, 10, 64, 1, &o.w), 0);
    PresolveWork* w = o.w;
    Dense dense;
    // The node pointers are kept across many later additions, which relies on pool growth adding
    // blocks without moving existing nodes. The map is ordered by position, not by address, so a
    // seed picks the same entries on every run.
    std::map<std::pair<int, int>, MatrixNode*> nodes;
    for (int step = 0; step < 3000; ++step) {
      // Of 20 values, 10 add an entry, 6 delete one, 1 appends rows, 1 appends columns and 2
      // purge. A delete drawn while no entry exists falls through to the purge.
      const int op = static_cast<int>(rng() % 20);
      if (op < 10) {
        const int i = static_cast<int>(rng() % w->num_rows), j = static_cast<int>(rng() % w->num_cols);
        // Occupied positions are skipped to avoid duplicates. A deleted position may be filled
        // again before a purge, so a live and a deleted node for the same place can be linked
        // together.
        if (dense.count({i, j})) continue;
        // Values run from -9 to 9, zero included. A stored zero is still an entry and counts in
        // nnz.
        const double v = static_cast<double>(rng() % 19) - 9.0;
        MatrixNode* n = nullptr;
        ASSERT_EQ(preputil_add_nonzero(env_, w, i, j, &n, v), 0);
        dense[{i, j}] = v;
        nodes[{i, j}] = n;
        prepmark_mark_row(w->marks, i);
      } else if (op < 16 && !nodes.empty()) {
        auto it = nodes.begin();
        std::advance(it, rng() % nodes.size());
        preputil_delete_entry(w, it->second);
        prepmark_mark_row_dirty(w->marks, it->first.first);
        prepmark_mark_column_dirty(w->marks, it->first.second);
        // The marks above read the position through the iterator, so the erasures have to come
        // last.
        dense.erase(it->first);
        nodes.erase(it);
      } else if (op == 16) {
        ASSERT_EQ(preputil_add_rows(env_, w, 1 + static_cast<int>(rng() % 3)), 0);
      } else if (op == 17) {
        ASSERT_EQ(preputil_add_columns(env_, w, 1 + static_cast<int>(rng() % 3)), 0);
      } else {
        prepmark_purge_dirty(w->marks, w);  // slot 0: every row and column pending
      }
      if (step % 500 == 0) preptest::expect_matrix(w, dense);
    }
    // nnz still includes deleted entries before a purge, so it can be compared with the dense copy
    // only after this one.
    prepmark_purge_dirty(w->marks, w);
    preptest::expect_matrix(w, dense);
    EXPECT_EQ(w->nnz, static_cast<std::int64_t>(dense.size()));
    EXPECT_EQ(w->marks->num_rows, w->num_rows);
    EXPECT_EQ(w->marks->num_cols, w->num_cols);
  }
}

// Creation must be all or nothing: when it fails, the output pointer stays null and the count of
// live blocks is back at its starting value.
TEST_F(PrepTest, EveryAllocationOfCreationRefused) {
  each_refusal([&] {
    const long live = budget_.live.load();
    PresolveWork* w = nullptr;
    const int rc = preputil_create_working_model(env_, 7, 9, 20, 64, 1, &w);
    if (rc != 0) {
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(budget_.live.load(), live);
      return rc;
    }
    preputil_free_working_model(env_, &w);
    EXPECT_EQ(budget_.live.load(), live);
    return 0;
  });
}

// A refused growth leaves the counts as they were; the working model stays usable and
// a retry succeeds.
TEST_F(PrepTest, EveryAllocationOfGrowthRefused) {
  WorkOwner o(env_);
  ASSERT_EQ(preputil_create_working_model(env_, 3, 3, 0, 64, 1, &o.w), 0);
  PresolveWork* w = o.w;
  const int types[] = {1};
  const int offsets[] = {0, 3};
  const int members[] = {0, 1, 2};
  const std::function<int()> ops[] = {
      [&] { return preputil_add_columns(env_, w, 10); },
      [&] { return preputil_add_rows(env_, w, 10); },
      [&] { return preputil_add_sos(env_, w, 1, types, offsets, members); },
      [&] { return preputil_add_general_rows(env_, w, 4); },
      [&] { return preputil_add_nonzero(env_, w, 1, 1, nullptr, 2.0); },
  };
  for (const auto& op : ops) {
    each_refusal([&] {
      // Recorded anew on each attempt, because an earlier refused attempt may already have
      // enlarged a capacity.
      const int cols = w->num_cols, rows = w->num_rows, sos = w->num_sos, qrows = w->num_quad_rows;
      const int ccap = w->col_capacity, rcap = w->row_capacity;
      const std::int64_t nnz = w->nnz;
      const int rc = op();
      if (rc != 0) {
        EXPECT_EQ(w->num_cols, cols);
        EXPECT_EQ(w->num_rows, rows);
        EXPECT_EQ(w->num_sos, sos);
        EXPECT_EQ(w->num_quad_rows, qrows);
        // A capacity may only have grown with arrays that did grow (the marks failed).
        EXPECT_GE(w->col_capacity, ccap);
        EXPECT_GE(w->row_capacity, rcap);
        EXPECT_EQ(w->nnz, nnz);
      }
      return rc;
    });
  }
  // 3 + 10 = 13: each growth took effect exactly once, so the refused attempts before it added
  // nothing.
  EXPECT_EQ(w->num_cols, 13);
  EXPECT_EQ(w->num_rows, 13);
  EXPECT_EQ(w->marks->num_cols, 13);
  EXPECT_EQ(w->marks->num_rows, 13);
  preptest::expect_matrix(w, {{{1, 1}, 2.0}});
}

}  // namespace
