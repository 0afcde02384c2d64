// Candidate solutions of a worker round: queued on the worker while the search defers
// global changes (nothing reaches the pool), the worker's cutoff lowered only by those
// that will pass the gate, and installed at the merge node by node in queue order.
#include <vector>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/sideeffect.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "store_fixture.h"

namespace {

class SideEffect : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());  // min -10x1 - 13x2 - 7x3 - 8x4
    w_ = s_->root->workers[0];
    // The root is in hand here (its children are released with it), not in the store.
    while (nodeset_pop_open_node(s_->root->nodes)) {
    }
    s_->root_queued = 0;
  }
  int queue(const MipNode* node, std::vector<double> x, double obj) {
    int queued = -1;
    EXPECT_EQ(sideeffect_queue_solution(w_, node, x.data(), obj, 7, 0, &queued), 0);
    return queued;
  }
  WorkerContext* w_ = nullptr;
};

TEST_F(SideEffect, QueuedInTheRoundInstalledInOrderAtTheMerge) {
  MipNode* a = nullptr;
  MipNode* b = nullptr;
  ASSERT_EQ(node_create_child(s_, s_->root_node, &a), 0);
  ASSERT_EQ(node_create_child(s_, s_->root_node, &b), 0);
  s_->root->sync_flag = 1;  // a round runs
  EXPECT_EQ(w_->own_cutoff, 1e100);
  EXPECT_EQ(queue(a, {1, 0, 1, 0}, -17), 1);
  EXPECT_EQ(w_->own_cutoff, solutionset_cutoff_for_objective(s_, -17));
  EXPECT_EQ(queue(a, {0, 0, 1, 1}, -15), 0);   // not below the worker's cutoff: dropped
  EXPECT_EQ(queue(b, {0, 1, 1, 0}, -20), 1);   // b's, before a's later one
  EXPECT_EQ(queue(a, {1, 1, 0, 0}, -23), 1);   // breaks x1 + x2 <= 1: queued, not trusted
  EXPECT_EQ(w_->own_cutoff, solutionset_cutoff_for_objective(s_, -20));
  EXPECT_EQ(w_->solutions.n, 3);
  EXPECT_EQ(tree_incumbent_objective(s_), 1e100);  // nothing global changed in the round
  s_->root->sync_flag = 0;

  // The merge finishes a first: its entries go in queue order, b's wait.
  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);
  EXPECT_EQ(tree_incumbent_objective(s_), -17);
  EXPECT_EQ(s_->root->pool->count, 1);
  ASSERT_EQ(w_->solutions.n, 1);
  EXPECT_EQ(w_->solutions.v[0].node, b);
  ASSERT_EQ(sideeffect_apply(w_, nullptr, nullptr), 0);
  EXPECT_EQ(tree_incumbent_objective(s_), -20);
  EXPECT_EQ(w_->solutions.n, 0);
  for (MipNode* n : {a, b}) node_release(menv(), &n);
}

TEST_F(SideEffect, EntriesTheCutoffPassedAreDroppedAtTheMerge) {
  MipNode* a = nullptr;
  ASSERT_EQ(node_create_child(s_, s_->root_node, &a), 0);
  s_->root->sync_flag = 1;
  EXPECT_EQ(queue(a, {0, 0, 1, 1}, -15), 1);
  s_->root->sync_flag = 0;
  // Another worker's better solution was installed first.
  int result = 0;
  const double best[] = {0, 1, 1, 0};
  ASSERT_EQ(solutionset_install_incumbent(s_, nullptr, best, 0, 7, 0, 0, 0, &result, nullptr), 0);
  ASSERT_EQ(result, kInstallAccepted);
  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);
  EXPECT_EQ(s_->root->pool->count, 1);
  EXPECT_EQ(tree_incumbent_objective(s_), -20);
  EXPECT_EQ(w_->solutions.n, 0);
  node_release(menv(), &a);
}

TEST_F(SideEffect, RefusedMemoryQueuesNothing) {
  MipNode* a = nullptr;
  ASSERT_EQ(node_create_child(s_, s_->root_node, &a), 0);
  s_->root->sync_flag = 1;
  const double x[] = {1, 0, 1, 0};
  each_refusal(
      [&] {
        int queued = 0;
        return sideeffect_queue_solution(w_, a, x, -17, 7, 0, &queued);
      },
      [&] { EXPECT_EQ(w_->solutions.n, 0); });
  EXPECT_EQ(w_->solutions.n, 1);
  s_->root->sync_flag = 0;
  node_release(menv(), &a);  // the context frees the entry left queued
}

}  // namespace
