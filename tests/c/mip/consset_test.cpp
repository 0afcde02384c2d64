// The conflict store against a shadow list of rows: queued additions and deletions,
// the flush, the column view extended in place (own spare slots, borrowed ones) or
// rebuilt, queue growth, and refused allocations.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mip/consset.h"
#include "store_fixture.h"

namespace {

struct ShadowRow {
  std::vector<int> ind;
  std::vector<double> val;
  double rhs;
  int tag;
};

class ConsTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    load(storetest::small_model());  // an environment with a model; the store needs only env
  }
  void TearDown() override {
    consset_free(menv(), &c_);
    StoreTest::TearDown();
  }
  void make(int n, int with_values = 1) { ASSERT_EQ(consset_create(menv(), &c_, n, with_values), 0); }
  void add(const ShadowRow& r) {
    ASSERT_EQ(consset_add_row(menv(), c_, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(), r.tag, nullptr,
                              r.rhs),
              0);
    queued_.push_back(r);
  }
  void del(int row) {
    ASSERT_EQ(consset_delete_row(menv(), c_, row), 0);
    if (std::find(gone_.begin(), gone_.end(), row) == gone_.end()) gone_.push_back(row);
  }
  void flush() {
    ASSERT_EQ(consset_flush(menv(), c_, nullptr), 0);
    std::vector<ShadowRow> kept;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
      if (std::find(gone_.begin(), gone_.end(), r) == gone_.end()) kept.push_back(rows_[static_cast<std::size_t>(r)]);
    kept.insert(kept.end(), queued_.begin(), queued_.end());
    rows_ = kept;
    queued_.clear();
    gone_.clear();
  }
  // Rows and column view describe exactly the shadow rows.
  void check() const {
    ASSERT_EQ(consset_row_count(c_), static_cast<int>(rows_.size()));
    std::int64_t nz = 0;
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<std::size_t>(c_->n));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
      const ShadowRow& s = rows_[static_cast<std::size_t>(r)];
      double rhs = 0;
      int len = 0, tag = 0;
      const int* ind = nullptr;
      const double* val = nullptr;
      consset_get_row(c_, r, &rhs, &len, &ind, &val, &tag);
      ASSERT_EQ(len, static_cast<int>(s.ind.size())) << r;
      EXPECT_EQ(rhs, s.rhs);
      EXPECT_EQ(tag, s.tag);
      for (int k = 0; k < len; ++k) {
        EXPECT_EQ(ind[k], s.ind[static_cast<std::size_t>(k)]);
        EXPECT_EQ(val[k], s.val[static_cast<std::size_t>(k)]);
        cols[static_cast<std::size_t>(ind[k])].push_back({r, val[k]});
      }
      nz += len;
    }
    EXPECT_EQ(consset_nonzero_count(c_), nz);
    for (int j = 0; j < c_->n; ++j) {
      int count = 0;
      const int* rows = nullptr;
      const double* val = nullptr;
      consset_get_column(c_, j, &count, &rows, &val);
      const auto& want = cols[static_cast<std::size_t>(j)];
      ASSERT_EQ(count, static_cast<int>(want.size())) << "column " << j;
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(rows[k], want[static_cast<std::size_t>(k)].first);
        if (val) {
          EXPECT_EQ(val[k], want[static_cast<std::size_t>(k)].second);
        }
      }
      EXPECT_LE(c_->col_start[j] + count, c_->col_start[j + 1]);
    }
  }
  std::vector<std::int64_t> regions() const { return {c_->col_start, c_->col_start + c_->n + 1}; }

  ConflictStore* c_ = nullptr;
  std::vector<ShadowRow> rows_, queued_;
  std::vector<int> gone_;
};

TEST_F(ConsTest, QueuedRowsAppearAtTheFlush) {
  make(4);
  EXPECT_EQ(c_->col_start[4], 8);
  add({{0, 2}, {1, 2}, 3, 7});
  add({{}, {}, 1, 8});
  EXPECT_EQ(consset_row_count(c_), 0);  // invisible until the flush
  flush();
  check();
}

// Rows 0-4; deleting row 2 (twice) makes rows 3 and 4 rows 2 and 3.
TEST_F(ConsTest, DeletionRenumbersTheSurvivors) {
  make(3);
  for (int r = 0; r < 5; ++r) add({{r % 3, (r + 1) % 3}, {1.0 + r, -1.0}, 1.0 * r, 10 + r});
  flush();
  del(2);
  del(2);
  EXPECT_EQ(c_->del_count, 1);
  EXPECT_EQ(consset_row_count(c_), 5);  // still visible until the flush
  flush();
  check();
  double rhs = 0;
  consset_get_row(c_, 2, &rhs, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(rhs, 3.0);
}

TEST_F(ConsTest, AdditionsWithinSpareSlotsKeepEveryRegion) {
  make(5);
  add({{1, 3}, {1, 1}, 0, 0});
  flush();
  const auto before = regions();
  add({{1, 3}, {2, 2}, 0, 0});
  flush();
  EXPECT_EQ(regions(), before);
  check();
}

TEST_F(ConsTest, ColumnBorrowsFromItsNeighbours) {
  make(6);
  // Column 2 takes four entries: its own two spare slots, then column 1's two.
  for (int k = 0; k < 4; ++k) add({{2}, {1.0 + k}, 0, k});
  flush();
  check();
  const auto r = regions();
  EXPECT_EQ(r, (std::vector<std::int64_t>{0, 2, 2, 6, 8, 10, 12}));
  // Column 2 again: column 1 has nothing left, so column 3 lends, then column 0.
  for (int k = 0; k < 4; ++k) add({{2}, {5.0 + k}, 0, k});
  flush();
  check();
  EXPECT_EQ(regions(), (std::vector<std::int64_t>{0, 0, 0, 8, 8, 10, 12}));
}

TEST_F(ConsTest, ViewIsRebuiltWhenNoRoomIsNear) {
  make(8);
  // Nine entries in column 0: its neighbours hold only six spare slots in all.
  for (int k = 0; k < 9; ++k) add({{0}, {1}, 0, k});
  flush();
  check();
  EXPECT_EQ(c_->col_start[1], 11);  // nine entries and two spare slots
}

TEST_F(ConsTest, The129thQueuedRowDoublesTheQueue) {
  make(2);
  for (int k = 0; k < 128; ++k) add({{k % 2}, {1}, 0, k});
  EXPECT_EQ(c_->pend_cap, 128);
  add({{0}, {1}, 0, 128});
  EXPECT_EQ(c_->pend_cap, 256);
  flush();
  check();
  EXPECT_GE(c_->row_cap, 129);
}

// Seeded rounds of additions and deletions against the shadow rows, with and without
// values in the column view.
TEST_F(ConsTest, RandomRoundsMatchTheShadow) {
  for (int with_values = 0; with_values < 2; ++with_values) {
    consset_free(menv(), &c_);
    rows_.clear();
    make(12, with_values);
    std::mt19937 rng(20261213u + static_cast<unsigned>(with_values));
    for (int round = 0; round < 40; ++round) {
      const int adds = static_cast<int>(rng() % 6);
      for (int k = 0; k < adds; ++k) {
        ShadowRow r{{}, {}, static_cast<double>(rng() % 7), static_cast<int>(rng() % 100)};
        for (int j = 0; j < 12; ++j)
          if (rng() % 4 == 0) r.ind.push_back(j), r.val.push_back(1.0 + rng() % 9);
        add(r);
      }
      const int dels = rows_.empty() ? 0 : static_cast<int>(rng() % 3);
      for (int k = 0; k < dels; ++k) del(static_cast<int>(rng() % rows_.size()));
      flush();
      check();
      if (HasFailure()) return;
    }
  }
}

TEST_F(ConsTest, RefusedAllocationsLeaveTheStoreAsItWas) {
  each_refusal([&] { return consset_create(menv(), &c_, 4, 1); }, [&] { EXPECT_EQ(c_, nullptr); });
  for (int k = 0; k < 128; ++k) add({{k % 4, (k + 1) % 4}, {1, 2}, 0, k});
  flush();
  del(3);
  const ShadowRow extra{{0, 1, 2, 3}, {1, 1, 1, 1}, 2, 5};
  each_refusal(
      [&] {
        return consset_add_row(menv(), c_, 4, extra.ind.data(), extra.val.data(), extra.tag, nullptr, extra.rhs);
      },
      [&] { EXPECT_EQ(c_->pend_count, 0); });
  queued_.push_back(extra);
  // The flush needs larger row arrays: refused, nothing changes.
  each_refusal([&] { return consset_flush(menv(), c_, nullptr); },
               [&] {
                 EXPECT_EQ(consset_row_count(c_), 128);
                 EXPECT_EQ(c_->pend_count, 1);
                 EXPECT_EQ(c_->del_count, 1);
               });
  std::vector<ShadowRow> kept;
  for (int r = 0; r < 128; ++r)
    if (r != 3) kept.push_back(rows_[static_cast<std::size_t>(r)]);
  kept.push_back(extra);
  rows_ = kept;
  queued_.clear();
  gone_.clear();
  check();
}

}  // namespace
