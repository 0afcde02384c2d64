// The open-node store and the selection rules: the heap gives nodes back in the
// store's order whatever the push order (ties by depth, creating worker and its
// counter, never by id), pruning by the cutoff keeps exactly the nodes strictly below
// it, the rule cycle over the pick number, and each rule's choice on a small tree.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mip/node.h"
#include "mip/nodeset.h"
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

  // Nodes at or above the new cutoff go; the rest keep the order.
  nodeset_prune_by_cutoff(s_, 4.0);
  want.erase(std::remove_if(want.begin(), want.end(), [](const MipNode* n) { return n->lower_bound >= 4.0; }),
             want.end());
  std::vector<MipNode*> got;
  while (MipNode* n = nodeset_pop_open_node(store_)) got.push_back(n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(nodeset_top_bound(store_), 1e100);
  for (MipNode* n : got) node_release(menv(), &n);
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

}  // namespace
