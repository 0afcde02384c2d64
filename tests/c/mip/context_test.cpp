// Worker contexts: the pseudocost copies a worker learns into during a round, merged
// into the state's table in worker order and refreshed from it for the next round.
#include "mip/context.h"
#include "mip/pcostset.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

class WorkerPseudocosts : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
    ASSERT_TRUE(s_->pcost[0]);
    ASSERT_EQ(context_create(s_, 1, &w1_, &timer_), 0);
  }
  void TearDown() override {
    context_free(menv(), &w1_);
    if (s_ && s_->workers) context_drop_pseudocosts(menv(), s_->workers[0]);
    StoreTest::TearDown();
  }
  WorkTimer timer_{};
  WorkerContext* w1_ = nullptr;
};

TEST_F(WorkerPseudocosts, CopiesLearnApartMergeOnceAndRefresh) {
  PseudocostTable* main = s_->pcost[0];
  WorkerContext* w0 = s_->workers[0];
  pcostset_update(main, 0, -1.0, 1.001);
  ASSERT_EQ(context_refresh_pseudocosts(w0, s_), 0);
  ASSERT_EQ(context_refresh_pseudocosts(w1_, s_), 0);
  ASSERT_EQ(pcostset_reset_tracking(main), 0);
  ASSERT_NE(w0->pcost, nullptr);
  EXPECT_EQ(context_pseudocosts(w0, s_), w0->pcost);
  EXPECT_EQ(context_pseudocosts(nullptr, s_), main);
  EXPECT_EQ(w1_->pcost->count[0][0], 1);  // the copy starts from the table

  // Each worker sees its own observations at once and nobody else's.
  pcostset_update(w0->pcost, 1, 0.5, 1.0);
  pcostset_update(w1_->pcost, 1, 0.5, 3.0);
  pcostset_update(w1_->pcost, 2, -0.5, 2.0);
  EXPECT_EQ(main->count[1][1], 0);
  EXPECT_EQ(w0->pcost->count[0][2], 0);

  context_merge_pseudocosts(w0, s_);
  context_merge_pseudocosts(w1_, s_);
  context_merge_pseudocosts(w0, s_);  // a second merge adds nothing
  EXPECT_EQ(main->count[1][1], 2);
  EXPECT_NEAR(main->sum[1][1], 1.0 / 0.501 + 3.0 / 0.501, 1e-12);
  EXPECT_EQ(main->count[0][2], 1);
  EXPECT_EQ(main->count[0][0], 1);

  // The next round starts both workers from the merged table.
  ASSERT_EQ(context_refresh_pseudocosts(w0, s_), 0);
  EXPECT_EQ(w0->pcost->count[1][1], 2);
  EXPECT_EQ(w0->pcost->count[0][2], 1);
  EXPECT_EQ(w0->pcost->touched_count, 0);
  context_merge_pseudocosts(w0, s_);  // nothing new: the table stays
  EXPECT_EQ(main->count[1][1], 2);

  context_drop_pseudocosts(menv(), w0);
  EXPECT_EQ(w0->pcost, nullptr);
  EXPECT_EQ(context_pseudocosts(w0, s_), main);
}

TEST_F(WorkerPseudocosts, RefusedCopiesLeaveNothing) {
  each_refusal([&] { return context_refresh_pseudocosts(w1_, s_); },
               [&] {
                 EXPECT_EQ(w1_->pcost, nullptr);
                 EXPECT_EQ(w1_->pcost_start, nullptr);
               });
  EXPECT_NE(w1_->pcost_start, nullptr);
}

}  // namespace
