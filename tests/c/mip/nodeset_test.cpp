// The open-node store and the selection rules: the heap gives nodes back in the
// store's order whatever the push order (ties of the key by depth, creating worker and its
// counter, never by id), pruning by the cutoff keeps exactly the nodes strictly below
// it, the rule cycle over the pick number, and each rule's choice on a small tree;
// a selection keeps the picked node's subtree on the worker's list and loses no node,
// and nodes within the gap of the incumbent wait in the store.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/solutionset.h"
#include "runtime/param.h"
#include "store_fixture.h"

namespace {

class NodeStoreTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
    store_ = s_->root->nodes;
    // The root is in hand here, not in the store.
    while (nodeset_pop_open_node(store_)) {
    }
    s_->root_queued = 0;
  }
  MipNode* child(MipNode* parent, double bound, double estimate = 1e100) {
    MipNode* n = nullptr;
    EXPECT_EQ(node_create_child(s_, parent, &n), 0);
    n->lower_bound = bound;
    n->data->estimate = estimate;
    return n;
  }
  NodeStore* store_ = nullptr;
};

TEST_F(NodeStoreTest, HeapOrderAndPrune) {
  std::mt19937 gen(11);
  MipNode* root = s_->root_node;
  std::vector<MipNode*> made;
  for (int k = 0; k < 60; ++k) {
    MipNode* n = child(root, static_cast<double>(gen() % 7));
    n->depth = 1 + static_cast<int>(gen() % 3);
    n->creator = static_cast<int>(gen() % 2);
    n->creator_seq = k;
    made.push_back(n);
  }
  // Ids run against the tie order: they must not decide it.
  std::reverse(made.begin(), made.end());
  for (MipNode* n : made) ASSERT_EQ(nodeset_push_open_node(s_, n), 0);
  std::vector<MipNode*> want = made;
  std::sort(want.begin(), want.end(), nodeset_before);
  EXPECT_EQ(nodeset_top_bound(store_), want[0]->lower_bound);

  // Nodes at or above the new cutoff go; the rest keep the order. (The expectation is
  // made first: the prune frees the nodes it drops.)
  want.erase(std::remove_if(want.begin(), want.end(), [](const MipNode* n) { return n->lower_bound >= 4.0; }),
             want.end());
  nodeset_prune_by_cutoff(s_, 4.0);
  std::vector<MipNode*> got;
  while (MipNode* n = nodeset_pop_open_node(store_)) got.push_back(n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(nodeset_top_bound(store_), 1e100);
  for (MipNode* n : got) node_release(menv(), &n);
}

// Equal bounds go by the selection key that branching set (before depth), and a bound
// raised past the key orders the node by the bound.
TEST_F(NodeStoreTest, EqualBoundsGoByTheSelectionKey) {
  MipNode* root = s_->root_node;
  MipNode* deep = child(root, 2.0);
  deep->depth = 5;
  deep->data->key = 2.0 + 2.0 * 0x1p-49;  // its parent had fractional columns
  MipNode* flat = child(root, 2.0);
  flat->depth = 1;
  flat->data->key = 2.0;
  MipNode* raised = child(root, 1.0);
  raised->data->key = 1.0 + 0x1p-48;
  raised->lower_bound = 3.0;
  MipNode* unset = child(root, 2.5);  // not made by branching: ordered by its bound
  for (MipNode* n : {deep, raised, unset, flat}) ASSERT_EQ(nodeset_push_open_node(s_, n), 0);
  std::vector<MipNode*> got;
  while (MipNode* n = nodeset_pop_open_node(store_)) got.push_back(n);
  EXPECT_EQ(got, (std::vector<MipNode*>{flat, deep, unset, raised}));
  for (MipNode* n : got) node_release(menv(), &n);
}

// Nodes that cannot be branched further are never handed out but hold the bound
// down; an ordinary cutoff keeps them, only the final release (-1e100) takes them, and
// the store frees those left.
TEST_F(NodeStoreTest, SetAsideNodesHoldTheBoundAndAreNeverSelected) {
  MipNode* root = s_->root_node;
  MipNode* open = child(root, 3.0);
  MipNode* aside = child(root, 1.0);
  MipNode* aside2 = child(root, 2.0);
  MipNode* late = child(root, 4.0);  // keeps the root alive through the final release
  ASSERT_EQ(node_create_result(aside), 0);
  ASSERT_EQ(nodeset_push_open_node(s_, open), 0);
  ASSERT_EQ(nodeset_push_unbranchable_node(s_, aside2), 0);
  ASSERT_EQ(nodeset_push_unbranchable_node(s_, aside), 0);
  EXPECT_EQ(aside->status, NodeStatus::Copied);
  EXPECT_EQ(aside->result, nullptr);
  EXPECT_EQ(nodeset_top_bound(store_), 1.0);
  EXPECT_EQ(nodeset_update_best_bound(nullptr, store_), 1.0);
  nodeset_prune_by_cutoff(s_, 1.5);  // the open node goes, the set-aside ones stay
  EXPECT_EQ(store_->count, 0);
  EXPECT_EQ(store_->aside_count, 2);
  EXPECT_EQ(nodeset_pop_open_node(store_), nullptr);
  EXPECT_EQ(nodeset_top_bound(store_), 1.0);
  nodeset_prune_by_cutoff(s_, -1e100);
  EXPECT_EQ(store_->aside_count, 0);
  EXPECT_EQ(nodeset_top_bound(store_), 1e100);
  ASSERT_EQ(nodeset_push_unbranchable_node(s_, late), 0);  // freed with the store
}

TEST_F(NodeStoreTest, NodeTransferAnswersDataNotAvailable) {
  int count = 5;
  long long bytes = 1;
  void* buffer = &count;
  double first = 0;
  EXPECT_EQ(nodeset_export_nodes(model(), &count, &bytes, &buffer, &first), 10005);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(nodeset_import_nodes(model(), 0, nullptr), 10005);
}

TEST_F(NodeStoreTest, RuleCycle) {
  NodeRuleInputs base{};
  base.pool_has_solution = 1;
  base.pool_has_vector = 1;
  struct Case {
    int pick;
    int vector;
    int restarts;
    int want;
  };
  const Case cases[] = {{14, 1, 0, 4}, {14, 0, 0, 2}, {22, 1, 0, 2}, {26, 1, 0, 5}, {95, 1, 0, 6},
                        {95, 1, 1, 1}, {138, 1, 0, 7}, {16, 1, 0, 3}, {2, 1, 0, 6},  {2, 1, 1, 1},
                        {5, 1, 0, 2}};
  for (const Case& c : cases) {
    NodeRuleInputs in = base;
    in.pick = c.pick;
    in.pool_has_vector = c.vector;
    in.restarts = c.restarts;
    std::uint64_t g = 1;
    EXPECT_EQ(nodeset_choose_rule(in, &g), c.want) << c.pick;
  }
  // Odd picks at the last step: rule 3 or 12 by the draw, about nine in ten dives.
  int dives = 0;
  std::uint64_t g = 3;
  for (int k = 0; k < 1000; ++k) {
    NodeRuleInputs in = base;
    in.pick = 17;
    const int r = nodeset_choose_rule(in, &g);
    ASSERT_TRUE(r == 3 || r == 12);
    dives += r == 3;
  }
  EXPECT_GT(dives, 850);
  EXPECT_LT(dives, 950);
  // The settings that override the cycle, in their order.
  NodeRuleInputs in = base;
  in.pick = 16;
  in.branch_dir = 1;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 9);
  in.quick_dive = 1;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 6);
  in.hints = 1;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 3);
  in.no_objective_all_int = 1;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 11);
  in.mip_focus = 4;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 5);
  in = base;
  in.pool_has_solution = 0;
  in.pick = 16;
  EXPECT_EQ(nodeset_choose_rule(in, &g), 2);
}

TEST_F(NodeStoreTest, EachRulePicks) {
  // root - a - {b, c}; a - d - {e}; f directly below root.
  MipNode* root = s_->root_node;
  MipNode* a = child(root, 1, 50);
  MipNode* f = child(root, 1, 20);
  MipNode* b = child(a, 2, 40);
  MipNode* d = child(a, 2, 30);
  MipNode* c = child(b, 3, 45);
  MipNode* e = child(d, 3, 35);
  c->data->branch_dir = '<';
  e->data->branch_dir = '>';
  f->data->branch_dir = '>';
  b->data->branch_col = 0, b->data->branch_value = 0.4, b->data->branch_dir = '>';
  d->data->branch_col = 1, d->data->branch_value = 0.3, d->data->branch_dir = '<';
  b->data->branch_weight = 7;
  f->data->branch_weight = 9;
  MipNode* list[] = {f, b, d, c, e};
  const double x_star[] = {1, 1, 0, 0};
  struct Case {
    int rule;
    int branch_dir;
    MipNode* want;
  };
  // Rules 1 and 6 look only below a (the ancestor at depth 1 of c, the first deepest).
  const Case cases[] = {{1, 0, d},  {6, 0, d},  {2, 0, f},  {3, 0, e},  {12, 0, c},
                        {4, 0, b},  {7, 0, e},  {9, 0, e},  {9, -1, c}, {11, 0, f}};
  for (const Case& k : cases) {
    std::uint64_t g = 1;
    double work = 0;
    const int i = nodeset_pick_by_rule(k.rule, list, 5, x_star, k.branch_dir, &g, &work);
    ASSERT_GE(i, 0);
    EXPECT_EQ(list[i], k.want) << "rule " << k.rule;
    EXPECT_GT(work, 0);
  }
  std::uint64_t g = 7;
  const int i = nodeset_pick_by_rule(5, list, 5, nullptr, 0, &g, nullptr);
  EXPECT_TRUE(i >= 0 && i < 5);
  EXPECT_EQ(nodeset_pick_by_rule(3, list, 0, nullptr, 0, &g, nullptr), -1);
  for (MipNode* n : {c, e, f}) node_release(menv(), &n);  // the inner nodes go with them
}

// Creator counters in the tests' children: the identity a test tracks nodes by.
double g_seq = 0;

class NodeSelectTest : public NodeStoreTest {
 protected:
  void SetUp() override {
    NodeStoreTest::SetUp();
    w_ = s_->root->workers[0];
    s_->root->workers_in_use = 1;  // the subtree depth then follows the pick alone
    g_seq = 0;
  }
  MipNode* kid(MipNode* parent, double bound, double estimate = 1e100) {
    MipNode* n = child(parent, bound, estimate);
    n->creator_seq = ++g_seq;
    return n;
  }
  std::vector<MipNode*> listed() const { return {w_->local_nodes.v, w_->local_nodes.v + w_->local_nodes.n}; }
  WorkerContext* w_ = nullptr;
};

TEST_F(NodeSelectTest, KeepsThePickedSubtreeAndSendsTheRestToTheStore) {
  // root - a - b - c - {e, f}; b - h; a - i; root - g. The picked node e (depth 4)
  // keeps the nodes below its ancestor at depth 1 (a).
  MipNode* root = s_->root_node;
  MipNode* a = kid(root, 1);
  MipNode* g = kid(root, 5);
  MipNode* b = kid(a, 2);
  MipNode* i = kid(a, 50);
  MipNode* c = kid(b, 3);
  MipNode* h = kid(b, 3);
  MipNode* e = kid(c, 4, 10);  // smallest estimate: rule 2 takes it
  MipNode* f = kid(c, 4, 20);
  for (MipNode* n : {e, f, h, i, g}) ASSERT_EQ(context_list_push(menv(), &w_->local_nodes, n), 0);
  w_->pick = 8;  // no pool solution: rule 2
  // i can no longer beat the cutoff: it goes at the selection.
  s_->root->pool->cutoff = 40;
  MipNode* got = nullptr;
  double work = 0;
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, &work), 0);
  EXPECT_EQ(got, e);
  std::vector<MipNode*> l = listed();
  std::sort(l.begin(), l.end());
  std::vector<MipNode*> want{f, h};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(l, want);
  EXPECT_EQ(w_->own_bound, 3);
  EXPECT_EQ(nodeset_top_bound(store_), 5);
  EXPECT_GT(work, 0);
  // Then the sibling with an estimate, then h (no estimate scores lowest).
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, &work), 0);
  EXPECT_EQ(got, f);
  node_release(menv(), &got);
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, &work), 0);
  EXPECT_EQ(got, h);
  node_release(menv(), &got);
  node_release(menv(), &e);
  // The list ran empty: the store refills it and the pick counts.
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, &work), 0);
  EXPECT_EQ(got, g);
  EXPECT_EQ(w_->pick, 1);
  EXPECT_EQ(w_->pick_depth, 1);
  node_release(menv(), &got);
  // Nothing left: no node, and no refill from the store without from_store.
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, &work), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(w_->own_bound, 1e100);
}

TEST_F(NodeSelectTest, QueueingHandsBackCopiedAndRunawayNodes) {
  MipNode* root = s_->root_node;
  MipNode* a = kid(root, 1);
  MipNode* b = kid(root, 2);
  MipNode* c = kid(root, 3);
  b->status = NodeStatus::Copied;
  c->depth = 1 + 10 * 4 + 1;  // deeper than the last pick by more than ten columns' worth
  w_->pick_depth = 0;
  for (MipNode* n : {a, b, c}) ASSERT_EQ(nodeset_queue_node(s_, w_, n), 0);
  EXPECT_EQ(listed(), std::vector<MipNode*>{a});
  EXPECT_EQ(w_->own_bound, 1);
  std::vector<MipNode*> stored;
  while (MipNode* n = nodeset_pop_open_node(store_)) stored.push_back(n);
  EXPECT_EQ(stored, std::vector<MipNode*>{c});
  // The copy cannot be branched further: it waits on the second heap, never handed out.
  ASSERT_EQ(store_->aside_count, 1);
  EXPECT_EQ(store_->aside[0], b);
  store_->aside_count = 0;
  for (MipNode* n : {a, b, c}) node_release(menv(), &n);
  w_->local_nodes.n = 0;
}

// A child whose bound lies within the gap of the incumbent waits in the store, where it
// still counts in the best bound; one that an improved incumbent puts within the gap
// leaves the list at the next selection. A pool search keeps them all on the list, and
// so does a Cutoff before any solution: the node may hold the first one.
TEST_F(NodeSelectTest, NodesWithinTheGapWaitInTheStore) {
  SolverEnv* e = menv();
  param_dbl<param_row("MIPGap")>(e) = 0.01;
  param_dbl<param_row("MIPGapAbs")>(e) = 0;
  SolutionPool* pool = s_->root->pool;
  MipNode* root = s_->root_node;
  MipNode* near = kid(root, 99.5);  // (100 - 99.5) / 100 below the gap
  MipNode* far = kid(root, 90);
  MipNode* mid = kid(root, 98.5);
  // The pool's threshold z, and whether a solution stands behind it (without one it is
  // only the Cutoff).
  auto set_pool = [&](double z, bool solution) {
    pool->best_objective = z;
    pool->count = solution ? 1 : 0;
    pool->entries[0].obj = solution ? z : 1e100;
  };
  struct Case {
    double z;
    bool solution;
    double gap, gap_abs;
    int pool_mode;
    bool near_in, mid_in, far_in;
  };
  const Case cases[] = {
      {100, true, 0.01, 0, 0, true, false, false},  // relative gap 1e-2
      {100, true, 0, 2, 0, true, true, false},      // absolute gap 2
      {100, true, 0, 0, 0, false, false, false},    // no gap asked for
      {1e100, false, 0.01, 0, 0, false, false, false},  // no incumbent
      {100, false, 0.01, 0, 0, false, false, false},    // a Cutoff of 100, no solution
      {100, true, 0.01, 0, 2, false, false, false},     // a pool search
  };
  for (const Case& c : cases) {
    set_pool(c.z, c.solution);
    param_dbl<param_row("MIPGap")>(e) = c.gap;
    param_dbl<param_row("MIPGapAbs")>(e) = c.gap_abs;
    s_->root->pool_mode = c.pool_mode;
    EXPECT_EQ(nodeset_within_gap(s_, near), c.near_in) << c.z << " " << c.gap << " " << c.gap_abs;
    EXPECT_EQ(nodeset_within_gap(s_, mid), c.mid_in) << c.z << " " << c.gap << " " << c.gap_abs;
    EXPECT_EQ(nodeset_within_gap(s_, far), c.far_in) << c.z << " " << c.gap << " " << c.gap_abs;
  }
  s_->root->pool_mode = 0;
  set_pool(100, true);
  param_dbl<param_row("MIPGap")>(e) = 0.01;
  param_dbl<param_row("MIPGapAbs")>(e) = 0;
  w_->pick_depth = 0;
  for (MipNode* n : {near, far, mid}) ASSERT_EQ(nodeset_queue_child(s_, w_, n), 0);
  std::vector<MipNode*> l = listed();
  std::sort(l.begin(), l.end());
  std::vector<MipNode*> want{far, mid};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(l, want);
  EXPECT_EQ(nodeset_top_bound(store_), 99.5);
  // A better incumbent: mid (98.5 against 98.9) is within the gap now and goes to the
  // store at the selection, which hands out far.
  set_pool(98.9, true);
  MipNode* got = nullptr;
  ASSERT_EQ(nodeset_select_node(s_, w_, 1, &got, nullptr), 0);
  EXPECT_EQ(got, far);
  EXPECT_TRUE(listed().empty());
  std::vector<MipNode*> stored;
  while (MipNode* n = nodeset_pop_open_node(store_)) stored.push_back(n);
  EXPECT_EQ(stored, (std::vector<MipNode*>{mid, near}));
  for (MipNode* n : {near, far, mid}) node_release(e, &n);
  set_pool(1e100, false);
}

// Random dives with random children and cutoff drops: after every selection each open
// node below the cutoff is in exactly one place (the store or the worker's list), and
// the global bound is the smallest of their bounds.
TEST_F(NodeSelectTest, NoNodeLost) {
  std::mt19937 gen(5);
  for (int round = 0; round < 4; ++round) {
    MipNode* root = s_->root_node;
    std::vector<std::pair<double, double>> open;  // (creator counter, bound) expected open
    auto make = [&](MipNode* parent, double bound) {
      MipNode* n = kid(parent, bound, static_cast<double>(gen() % 50));
      n->data->branch_weight = static_cast<int>(gen() % 5);
      open.emplace_back(n->creator_seq, bound);
      return n;
    };
    ASSERT_EQ(nodeset_push_open_node(s_, make(root, 0)), 0);
    ASSERT_EQ(nodeset_push_open_node(s_, make(root, 0.5)), 0);
    s_->root->pool->cutoff = 1e100;
    store_->global_bound = -1e100;
    for (int step = 0; step < 300; ++step) {
      if (gen() % 25 == 0) {
        // A solution lowers the cutoff; the store prunes, the list at the next pick.
        const double c = 2.0 + static_cast<double>(gen() % 60) / 4.0;
        if (c < s_->root->pool->cutoff) {
          s_->root->pool->cutoff = c;
          nodeset_prune_by_cutoff(s_, c);
        }
      }
      w_->pick = static_cast<int>(gen() % 100);  // every rule in turn
      MipNode* n = nullptr;
      ASSERT_EQ(nodeset_select_node(s_, w_, gen() % 4 != 0, &n, nullptr), 0);
      const double cutoff = s_->root->pool->cutoff;
      std::erase_if(open, [&](const auto& o) { return o.second >= cutoff || (n && o.first == n->creator_seq); });
      // Where every open node is now.
      std::vector<std::pair<double, double>> seen;
      for (int k = 0; k < store_->count; ++k) seen.emplace_back(store_->open[k]->creator_seq, store_->open[k]->lower_bound);
      for (MipNode* m : listed()) seen.emplace_back(m->creator_seq, m->lower_bound);
      std::erase_if(seen, [&](const auto& o) { return o.second >= cutoff; });
      std::sort(seen.begin(), seen.end());
      std::vector<std::pair<double, double>> want = open;
      std::sort(want.begin(), want.end());
      ASSERT_EQ(seen, want) << "round " << round << " step " << step;
      double low = 1e100;
      for (const auto& o : open) low = std::min(low, o.second);
      // (Nodes the cutoff passed but not yet pruned lie above every open one.)
      const double held = std::min(nodeset_top_bound(store_), nodeset_worker_best_bound(w_));
      if (!open.empty()) {
        EXPECT_EQ(held, low);
      } else {
        EXPECT_GE(held, cutoff);
      }
      if (!n) {
        if (open.empty()) break;
        continue;  // the list ran empty without a refill
      }
      // Process it: up to two children above its bound, or close it.
      const int kids = n->lower_bound < cutoff ? static_cast<int>(gen() % 3) : 0;
      for (int k = 0; k < kids; ++k) {
        MipNode* ch = make(n, n->lower_bound + static_cast<double>(gen() % 8) / 4.0);
        ASSERT_EQ(nodeset_queue_node(s_, w_, ch), 0);
      }
      if (n->live_children == 0) node_release(menv(), &n);
      // Children lie above their parents, so once the node in hand is resolved the
      // monotone global bound is the smallest open bound itself.
      low = 1e100;
      for (const auto& o : open) low = std::min(low, o.second);
      const double global = nodeset_update_best_bound(w_, store_);
      if (!open.empty()) {
        EXPECT_EQ(global, low);
      }
    }
    // Close the round: everything back to the store, then pruned away.
    ASSERT_EQ(context_return_nodes(w_), 0);
    EXPECT_EQ(w_->local_nodes.n, 0);
    nodeset_prune_by_cutoff(s_, -1e100);
    EXPECT_EQ(store_->count, 0);
  }
}

}  // namespace
