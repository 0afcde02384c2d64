// Candidate solutions of a worker round: queued on the worker while the search defers
// global changes (nothing reaches the pool), the worker's cutoff lowered only by those
// that will pass the gate, and installed at the merge node by node in queue order.
// The node's other findings (bound changes, implied bounds, cliques, column links,
// sub-MIP fixing fingerprints): applied at once outside a round, recorded on the node
// inside one and applied when the merge reaches that node.
#include <vector>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/context.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/sideeffect.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "runtime/malloc.h"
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
  // What a node's own queue promises, apart from the other nodes'.
  EXPECT_EQ(sideeffect_best_objective(w_, a), -23);
  EXPECT_EQ(sideeffect_best_objective(w_, b), -20);
  EXPECT_EQ(sideeffect_best_objective(nullptr, a), 1e100);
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

// Sub-MIP fixings met in a round: each node remembers its own, the state's store is
// only read until the merge takes them in, so which worker came first decides nothing.
TEST_F(SideEffect, FixingPrintsOfARoundWaitForTheMerge) {
  MipNode* a = nullptr;
  MipNode* b = nullptr;
  ASSERT_EQ(node_create_child(s_, s_->root_node, &a), 0);
  ASSERT_EQ(node_create_child(s_, s_->root_node, &b), 0);
  const std::vector<double> lb{1, 0, 0, 0}, ub{1, 1, 1, 0};  // x1 = 1, x4 = 0 fixed
  const std::vector<double> lb2{0, 0, 0, 0}, ub2{0, 1, 1, 1};  // x1 = 0 fixed
  int fresh = -1;
  s_->root->sync_flag = 1;
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(a, lb.data(), ub.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(a, lb.data(), ub.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);  // the node's own record holds it
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(b, lb.data(), ub.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);  // another node of the round does not see a's
  s_->root->sync_flag = 0;
  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(b, lb.data(), ub.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);  // after the merge the state holds it
  s_->root->sync_flag = 1;
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(b, lb.data(), ub.data(), &fresh), 0);
  EXPECT_EQ(fresh, 0);
  ASSERT_EQ(sideeffect_new_fixing_fingerprint(b, lb2.data(), ub2.data(), &fresh), 0);
  EXPECT_EQ(fresh, 1);
  s_->root->sync_flag = 0;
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

// A node of the state with a relaxation point x (one value per column and slack).
MipNode* node_at(MipState* s, std::vector<double> x) {
  MipNode* a = nullptr;
  EXPECT_EQ(node_create_child(s, s->root_node, &a), 0);
  EXPECT_EQ(node_create_result(a), 0);
  const std::size_t nm = static_cast<std::size_t>(s->model->Data->NumVars + s->model->Data->NumConstrs);
  a->result->solution = static_cast<double*>(malloc_calloc(s->model->Env, 2 * nm, sizeof(double)));
  for (std::size_t j = 0; j < x.size(); ++j) a->result->solution[j] = x[j];
  return a;
}

TEST_F(SideEffect, FindingsOfARoundWaitForTheirNodeAtTheMerge) {
  GlobalDomain* dom = s_->domain;
  ASSERT_NE(dom, nullptr);
  ASSERT_NE(s_->cliques, nullptr);
  MipNode* a = node_at(s_, {0.5, 0.5, 0.6, 0.2});
  MipNode* b = node_at(s_, {0, 0, 0, 0});
  const int imp0 = dom->imp_count, clq0 = s_->cliques->count;
  s_->root->sync_flag = 1;
  // a: x3 <= 0, then x1 >= 1 (which propagates x2 <= 0 over x1 + x2 <= 1).
  ASSERT_EQ(sideeffect_record_bound_change(a, 2, '<', 0.0), 0);
  ASSERT_EQ(sideeffect_record_bound_change(a, 0, '>', 1.0), 0);
  // x1 = 1 forces x3 <= 0: a's point (x3 0.6 > 0.5 x 1 + 0.5 x 0) breaks it; b's does not.
  ASSERT_EQ(sideeffect_record_implied_bound(a, 0, 1, 2, '<', 0.0), 0);
  ASSERT_EQ(sideeffect_record_implied_bound(b, 0, 1, 2, '<', 0.0), 0);
  const int clique[] = {1, 3};
  ASSERT_EQ(sideeffect_record_clique(b, s_, 2, clique), 0);
  // Nothing global moved in the round.
  EXPECT_EQ(dom->lb[0], 0);
  EXPECT_EQ(dom->ub[2], 1);
  EXPECT_EQ(dom->imp_count, imp0);
  EXPECT_EQ(s_->cliques->count, clq0);
  ASSERT_NE(a->data->effects, nullptr);
  EXPECT_EQ(a->data->effects->bound_count, 2);
  EXPECT_EQ(a->data->effects->implied_count, 1);
  EXPECT_EQ(b->data->effects->implied_count, 0);
  EXPECT_EQ(b->data->effects->clique_count, 1);
  s_->root->sync_flag = 0;

  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);  // a finishes first
  EXPECT_EQ(dom->lb[0], 1);
  EXPECT_EQ(dom->ub[2], 0);
  EXPECT_EQ(dom->ub[1], 0);  // propagated once after the changes
  EXPECT_GE(dom->imp_count, imp0);
  EXPECT_EQ(a->data->effects->bound_count + a->data->effects->implied_count, 0);
  EXPECT_EQ(s_->cliques->count, clq0);  // b's clique waits for b
  ASSERT_EQ(sideeffect_apply(w_, b, nullptr), 0);
  EXPECT_EQ(s_->cliques->count, clq0 + 1);
  EXPECT_EQ(b->data->effects->clique_count, 0);
  for (MipNode* n : {a, b}) node_release(menv(), &n);
}

TEST_F(SideEffect, OutsideARoundFindingsGoGlobalAtOnce) {
  MipNode* a = node_at(s_, {0, 0, 0, 0});
  const int clq0 = s_->cliques->count;
  ASSERT_EQ(sideeffect_record_bound_change(a, 3, '<', 0.0), 0);
  const int clique[] = {0, -(2 + 1)};
  ASSERT_EQ(sideeffect_record_clique(a, s_, 2, clique), 0);
  EXPECT_EQ(s_->domain->ub[3], 0);
  EXPECT_EQ(s_->cliques->count, clq0 + 1);
  EXPECT_EQ(a->data->effects, nullptr);  // nothing waits
  node_release(menv(), &a);
}

TEST_F(SideEffect, ColumnLinksRecordedOncePerSecondColumnWithinTheMultiplierLimit) {
  MipNode* a = node_at(s_, {0, 0, 0, 0});
  s_->root->sync_flag = 1;
  int added = -1;
  ASSERT_EQ(QRXsetdblparam(qenv(), "QUOR_PAR_AGGMULTLIMIT", 1e3), 0);
  for (const double coef : {1e4, -2e-4}) {
    ASSERT_EQ(sideeffect_record_column_link(a, 0, 1, &added, coef, 0.0), 0);
    EXPECT_EQ(added, 0) << coef;
  }
  EXPECT_EQ(a->data->effects, nullptr);
  ASSERT_EQ(sideeffect_record_column_link(a, 0, 1, &added, 2.0, 1.0), 0);
  EXPECT_EQ(added, 1);
  ASSERT_EQ(sideeffect_record_column_link(a, 2, 1, &added, -1.0, 0.0), 0);
  EXPECT_EQ(added, 0);  // column 1 is linked already
  EXPECT_EQ(a->data->effects->link_count, 1);
  s_->root->sync_flag = 0;
  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);
  EXPECT_EQ(a->data->effects->link_count, 0);
  node_release(menv(), &a);
}

TEST_F(SideEffect, RefusedMemoryLeavesTheRecordAsItWas) {
  MipNode* a = node_at(s_, {0, 0, 0, 0});
  s_->root->sync_flag = 1;
  const int clique[] = {0, 1};
  // Fill past several growth steps, each addition under every refusal.
  for (int k = 0; k < 6; ++k) {
    const int before = a->data->effects ? a->data->effects->bound_count : 0;
    each_refusal([&] { return sideeffect_record_bound_change(a, k % 4, '<', 1.0); },
                 [&] { EXPECT_EQ(a->data->effects ? a->data->effects->bound_count : 0, before); });
    const int cliques = a->data->effects->clique_count;
    each_refusal([&] { return sideeffect_record_clique(a, s_, 2, clique); },
                 [&] { EXPECT_EQ(a->data->effects->clique_count, cliques); });
  }
  EXPECT_EQ(a->data->effects->bound_count, 6);
  EXPECT_EQ(a->data->effects->clique_count, 6);
  s_->root->sync_flag = 0;
  node_release(menv(), &a);  // the record goes with the node's data
}

// Solutions of the user callback wait on the node until the call returns: only a
// feasible vector below the cutoff is kept (its objective reported in the model's
// sense; a partial one is completed first, see the start tests); the flush maps each
// into the search and sends it through the gate.
TEST_F(SideEffect, CallbackSolutionsWaitOnTheNodeUntilFlushed) {
  MipNode* a = node_at(s_, {0, 0, 0, 0});
  const double good[] = {1, 0, 1, 0};          // -17
  const double better[] = {0, 1, 1, 0};        // -20
  const double worse[] = {0, 0, 1, 0};         // -7
  const double broken[] = {1, 1, 1, 0};        // -30, breaks x1 + x2 <= 1
  double obj = 1e100;
  ASSERT_EQ(sideeffect_queue_callback_solution(a, model(), broken, &obj), 0);
  EXPECT_EQ(obj, 1e100);
  EXPECT_EQ(a->data->effects, nullptr);
  ASSERT_EQ(sideeffect_queue_callback_solution(a, model(), good, &obj), 0);
  EXPECT_EQ(obj, -17);
  ASSERT_EQ(a->data->effects->cb_count, 1);
  EXPECT_EQ(tree_incumbent_objective(s_), 1e100);  // nothing tried before the flush
  ASSERT_EQ(sideeffect_flush_solutions(a, nullptr), 0);
  EXPECT_EQ(a->data->effects->cb_count, 0);
  EXPECT_EQ(tree_incumbent_objective(s_), -17);
  EXPECT_EQ(s_->root->pool->entries[0].source, 33);
  // Not below the cutoff any more: not kept.
  obj = 1e100;
  ASSERT_EQ(sideeffect_queue_callback_solution(a, model(), worse, &obj), 0);
  EXPECT_EQ(obj, 1e100);
  EXPECT_EQ(a->data->effects->cb_count, 0);
  // Memory refused while queueing leaves the record as it was.
  each_refusal([&] { return sideeffect_queue_callback_solution(a, model(), better, nullptr); },
               [&] { EXPECT_EQ(a->data->effects->cb_count, 0); });
  EXPECT_EQ(a->data->effects->cb_count, 1);
  node_release(menv(), &a);  // a vector left queued goes with the node
}

// Tried signatures: a node's list keeps what it tried in a round; the merge adds to
// the state's list what it lacks; no list grows past the column count.
TEST_F(SideEffect, TriedSignaturesJoinTheStateListUpToTheColumnCount) {
  MipNode* a = node_at(s_, {0, 0, 0, 0});
  const double x[] = {1, 0, 1, 0}, y[] = {1, 1, 1, 0};
  // Columns 0, 2 and 3 agree: (1.5) / 2 + (1.5) / 4 + (0.5) / 5.
  EXPECT_DOUBLE_EQ(sideeffect_signature(s_, x, y), 0.75 + 0.375 + 0.1);
  int is_new = -1;
  ASSERT_EQ(sideeffect_check_signature(a, s_, x, y, 0, &is_new), 0);
  EXPECT_EQ(is_new, 1);
  ASSERT_EQ(sideeffect_check_signature(a, s_, x, y, 0, &is_new), 0);
  EXPECT_EQ(is_new, 0);
  ASSERT_EQ(sideeffect_check_signature(nullptr, s_, x, y, 1, &is_new), 0);  // list 1 is apart
  EXPECT_EQ(is_new, 1);
  const TriedSignatures* state0 = sideeffect_state_signatures(s_, 0);
  EXPECT_EQ(state0->count, 0);
  ASSERT_EQ(sideeffect_apply(w_, a, nullptr), 0);
  EXPECT_EQ(state0->count, 1);
  EXPECT_EQ(a->data->effects->tried[0].count, 0);
  EXPECT_FALSE(sideeffect_signature_is_new(nullptr, s_, 0, sideeffect_signature(s_, x, y)));
  // Four columns: the state's list stops at four values.
  for (int k = 0; k < 6; ++k) ASSERT_EQ(sideeffect_record_signature(nullptr, s_, 0, 10.0 + k), 0);
  EXPECT_EQ(state0->count, 4);
  node_release(menv(), &a);
}

}  // namespace
