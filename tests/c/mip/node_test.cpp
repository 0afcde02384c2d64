// Node records: creation fields, the three change lists, filtering and tightening,
// head growth with the root pointer written back, bottom-up release and the memory
// accounting, and the statuses from a relaxation.
#include <cstdint>
#include <vector>

#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"

namespace {

class NodeRecords : public MipTest {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    k1();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    // The root is being processed here (children hang below it), so the store does
    // not hold it.
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
  }
  void TearDown() override {
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  MipNode* child(MipNode* parent) {
    MipNode* n = nullptr;
    EXPECT_EQ(node_create_child(s_, parent, &n), 0);
    return n;
  }
  MipState* s_ = nullptr;
};

TEST_F(NodeRecords, CreationAndChangeLists) {
  MipNode* root = s_->root_node;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->depth, 0);
  EXPECT_EQ(root->lower_bound, -1e100);
  EXPECT_EQ(root->data->estimate, 1e100);
  EXPECT_EQ(root->data->symmetry, 1);
  EXPECT_EQ(root->data->release_mode, 5);
  root->lower_bound = 3.5;
  root->data->estimate = 9;
  MipNode* c = child(root);
  EXPECT_EQ(c->depth, 1);
  EXPECT_EQ(c->lower_bound, 3.5);
  EXPECT_EQ(c->data->estimate, 9);
  EXPECT_GT(c->id, root->id);
  EXPECT_EQ(root->live_children, 1);

  struct Case {
    int col;
    double value;
    char sense;
    int list;          // 0 zero list, 1 one list, 2 general
    double stored;
  };
  const Case cases[] = {
      {0, 1e-11, '<', 0, 0},          // near 0 upper: zero list
      {1, 1 - 1e-11, '>', 1, 1},      // near 1 lower: one list
      {2, 1, '=', 2, 1},              // '=' stays general, exactly 1
      {3, 1e-11, '>', 2, 0},          // near 0 lower: general, stored as exactly 0
      {1, 0.5, '<', 2, 0.5},
  };
  for (const Case& k : cases) {
    const int z = c->nzero, o = c->none, g = c->ngen;
    ASSERT_EQ(node_append_changes(&c, 1, &k.col, &k.value, &k.sense, nullptr), 0);
    EXPECT_EQ(c->nzero - z, k.list == 0) << k.col;
    EXPECT_EQ(c->none - o, k.list == 1) << k.col;
    EXPECT_EQ(c->ngen - g, k.list == 2) << k.col;
    if (k.list == 2) {
      EXPECT_EQ(node_general_changes(c)[c->ngen - 1].value, k.stored);
    }
  }
  // The lists survive the moves made by later general changes.
  EXPECT_EQ(node_zero_list(c)[0], 0);
  EXPECT_EQ(node_one_list(c)[0], 1);

  double work = 0;
  ASSERT_EQ(node_setup_bounds(c, &work), 0);
  const double* lb = c->data->bounds;
  const double* ub = c->data->bounds + 4;
  EXPECT_EQ(ub[0], 0);
  EXPECT_EQ(lb[1], 1);
  EXPECT_EQ(ub[1], 0.5);  // crossing bounds are kept: the node is infeasible, not repaired
  EXPECT_EQ(lb[2], 1);
  EXPECT_EQ(ub[2], 1);
  EXPECT_GT(work, 0);
  node_release(menv(), &c);
}

TEST_F(NodeRecords, FilteringAndTightening) {
  MipNode* c = child(s_->root_node);
  double work = 0;
  ASSERT_EQ(node_setup_bounds(c, &work), 0);
  double* ub = c->data->bounds + 4;
  struct Case {
    double current_ub;
    bool kept;
  };
  const Case cases[] = {{1e100, false}, {7, false}, {2e9, true}};
  for (const Case& k : cases) {
    ub[0] = k.current_ub;
    const int col = 0;
    const double v = 5e8;
    const char sense = '<';
    const int before = c->ngen;
    ASSERT_EQ(node_add_bound_changes(&c, 1, &col, &v, &sense, 0, &work), 0);
    ub = c->data->bounds + 4;
    EXPECT_EQ(c->ngen - before, k.kept ? 1 : 0) << k.current_ub;
    EXPECT_EQ(ub[0], k.kept ? 5e8 : k.current_ub);
  }
  // A tightening below 1e-6 changes nothing.
  ub[1] = 1;
  const int col = 1;
  const double v = 1 - 5e-7;
  const char sense = '<';
  node_tighten_bounds(c, 1, &col, &v, &sense, &work);
  EXPECT_EQ(ub[1], 1);

  // A change list collects and tightens, then moves into the head.
  BoundChangeList* list = nullptr;
  const int cols[] = {2, 3};
  const double vals[] = {0, 1};
  const char senses[] = {'<', '>'};
  ASSERT_EQ(node_record_bound_changes(c, &list, 2, cols, vals, senses, 0, &work), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(c->data->bounds[4 + 2], 0);
  EXPECT_EQ(c->data->bounds[3], 1);
  ASSERT_EQ(node_apply_bound_change_list(&c, list, &work), 0);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(c->nzero, 1);
  EXPECT_EQ(c->none, 1);
  node_free_bound_change_list(menv(), &list);
  node_release(menv(), &c);
}

TEST_F(NodeRecords, RootHeadGrowthKeepsRootPointer) {
  MipNode* root = s_->root_node;
  std::vector<int> cols(200);
  std::vector<double> vals(200, 0.25);
  std::vector<char> senses(200, '<');
  for (int k = 0; k < 200; ++k) cols[static_cast<std::size_t>(k)] = k % 4;
  ASSERT_EQ(node_append_changes(&root, 200, cols.data(), vals.data(), senses.data(), nullptr), 0);
  EXPECT_EQ(s_->root_node, root);
  EXPECT_EQ(root->ngen, 200);
}

TEST_F(NodeRecords, ReleaseWalksUpAndCountsBackToZero) {
  // root - {a - {b - {c, d}, e}, f}. Releasing c leaves b; releasing d frees b and
  // stops at a, which still has e; releasing e frees a and stops at the root (f).
  MipNode* root = s_->root_node;
  MipNode* f = child(root);
  const auto bytes0 = malloc_bytes_in_use(menv());
  MipNode* a = child(root);
  MipNode* b = child(a);
  MipNode* c = child(b);
  MipNode* d = child(b);
  MipNode* e = child(a);
  NodeStore* store = s_->nodes;
  double work = 0;
  ASSERT_EQ(node_setup_bounds(b, &work), 0);
  for (MipNode* n : {a, b}) {
    store->memory += node_memory_size(n);
    store->kept += 1;
  }
  const double mem0 = store->memory;
  EXPECT_GT(mem0, 0);
  // b is finished with children: mode 3 keeps its data until both children are released.
  ASSERT_EQ(node_release(menv(), b, nullptr, 3), 0);
  ASSERT_EQ(node_release(menv(), c, store, 0), 0);
  EXPECT_EQ(b->live_children, 1);
  EXPECT_NE(b->data, nullptr);
  ASSERT_EQ(node_release(menv(), d, store, 0), 0);
  EXPECT_EQ(a->live_children, 1);  // b's head was freed, a stays for e
  EXPECT_NE(a->data, nullptr);
  ASSERT_EQ(node_release(menv(), a, nullptr, 3), 0);
  ASSERT_EQ(node_release(menv(), e, store, 0), 0);
  EXPECT_EQ(root->live_children, 1);
  EXPECT_EQ(store->kept, 0);
  EXPECT_NEAR(store->memory, 0, 1e-9);
  EXPECT_EQ(malloc_bytes_in_use(menv()), bytes0);
  // Mode 6 prepares a node; releasing it frees the result.
  ASSERT_EQ(node_release(menv(), root, nullptr, 6), 0);
  ASSERT_NE(root->result, nullptr);
  EXPECT_EQ(root->result->lp_status, kNodeLpNew);
  EXPECT_EQ(root->result->frac_count, -1);
  node_release(menv(), &f);  // the root's last child: the root goes with it
  EXPECT_EQ(s_->root_node, nullptr);
}

// Node records in an environment that counts its memory (started with a limit).
class CountedRecords : public MipTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetdblparam(env_, "MemLimit", 100.0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    k1();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    ASSERT_EQ(malloc_accounting_on(menv()), 1);
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
  }
  void TearDown() override {
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  MipNode* child(MipNode* parent) {
    MipNode* n = nullptr;
    EXPECT_EQ(node_create_child(s_, parent, &n), 0);
    return n;
  }
  MipState* s_ = nullptr;
};

// A result record holds its candidates and its point in its own block: clearing it
// keeps that room (the pointers read NULL again) and frees only blocks a caller gave
// it, and freeing the record gives back every byte.
TEST_F(CountedRecords, ResultRecordRoomAndCallerBlocks) {
  MipNode* keep = child(s_->root_node);
  MipNode* c = child(s_->root_node);
  const auto bytes0 = malloc_bytes_in_use(menv());
  const int n = s_->model->Data->NumVars;
  ASSERT_EQ(node_create_result(c, 3), 0);
  NodeLpResult* r = c->result;
  ASSERT_NE(r->cand_area, nullptr);
  EXPECT_EQ(r->cand_room, static_cast<std::size_t>(n) + 1);
  ASSERT_NE(r->solution_area, nullptr);
  EXPECT_EQ(r->solution_room, 2 * (static_cast<std::size_t>(n) + 3) + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r->solution_area) % alignof(double), 0u);
  // The areas do not overlap each other or the record.
  EXPECT_GE(reinterpret_cast<const char*>(r->cand_area), reinterpret_cast<const char*>(r + 1));
  EXPECT_GE(reinterpret_cast<const char*>(r->solution_area), reinterpret_cast<const char*>(r->cand_area + r->cand_room));
  const auto with_record = malloc_bytes_in_use(menv());
  for (int pass = 0; pass < 2; ++pass) {
    r->solution = r->solution_area;
    r->cand = r->cand_area;
    for (std::size_t k = 0; k < r->solution_room; ++k) r->solution[k] = 7.0;
    for (std::size_t k = 0; k < r->cand_room; ++k) r->cand[k] = 5;
    node_clear_result(c);
    EXPECT_EQ(r->solution, nullptr);
    EXPECT_EQ(r->cand, nullptr);
    EXPECT_EQ(malloc_bytes_in_use(menv()), with_record) << pass;
  }
  // Blocks of a caller's own go with the clear.
  r->solution = static_cast<double*>(malloc_calloc(menv(), 4, sizeof(double)));
  r->cand = static_cast<int*>(malloc_calloc(menv(), 4, sizeof(int)));
  node_clear_result(c);
  EXPECT_EQ(malloc_bytes_in_use(menv()), with_record);
  // Made without rows, the record has no room for a point.
  node_free_result(menv(), c);
  EXPECT_EQ(malloc_bytes_in_use(menv()), bytes0);
  ASSERT_EQ(node_create_result(c), 0);
  EXPECT_EQ(c->result->solution_area, nullptr);
  EXPECT_EQ(c->result->solution_room, 0u);
  EXPECT_NE(c->result->cand_area, nullptr);
  node_free_result(menv(), c);
  EXPECT_EQ(malloc_bytes_in_use(menv()), bytes0);
  node_release(menv(), &c);
  node_release(menv(), &keep);
}

// A child's head takes one change in place; more grow its block, the changes kept.
TEST_F(NodeRecords, HeadAppendsInPlaceUntilFull) {
  MipNode* keep = child(s_->root_node);
  MipNode* c = child(s_->root_node);
  MipNode* const first = c;
  const int col0 = 0;
  const double zero = 0.0;
  const char le = '<';
  ASSERT_EQ(node_append_changes(&c, 1, &col0, &zero, &le, nullptr), 0);
  EXPECT_EQ(c, first);
  EXPECT_EQ(c->nzero, 1);
  const int cols[] = {1, 2, 3};
  const double vals[] = {0.5, 1.0, 0.0};
  const char senses[] = {'<', '>', '<'};
  ASSERT_EQ(node_append_changes(&c, 3, cols, vals, senses, nullptr), 0);
  ASSERT_EQ(c->ngen, 1);
  ASSERT_EQ(c->none, 1);
  ASSERT_EQ(c->nzero, 2);
  EXPECT_EQ(node_general_changes(c)[0].col, 1);
  EXPECT_EQ(node_general_changes(c)[0].value, 0.5);
  EXPECT_EQ(node_zero_list(c)[0], 0);
  EXPECT_EQ(node_zero_list(c)[1], 3);
  EXPECT_EQ(node_one_list(c)[0], 2);
  node_release(menv(), &c);
  node_release(menv(), &keep);
}

TEST_F(NodeRecords, StatusFromRelaxation) {
  MipNode* keep = child(s_->root_node);  // keeps the root alive past c's release
  MipNode* c = child(s_->root_node);
  ASSERT_EQ(node_create_result(c), 0);
  struct Case {
    int lp;
    int frac;
    NodeStatus status;
    double failed;  // failed-relaxation count raised
  };
  s_->root_relax_status = kNodeLpOptimal;
  const Case cases[] = {
      {kNodeLpOptimal, 0, NodeStatus::Integral, 0},   {kNodeLpOptimal, 2, NodeStatus::Fractional, 0},
      {kNodeLpInfeasible, 0, NodeStatus::Infeasible, 0}, {kNodeLpInfOrUnbd, 0, NodeStatus::InfOrUnbd, 0},
      {kNodeLpCutoff, 0, NodeStatus::Cutoff, 0},       {kNodeLpTimeLimit, 0, NodeStatus::Interrupted, 0},
      {kNodeLpWorkLimit, 0, NodeStatus::Interrupted, 0}, {kNodeLpIterLimit, 0, NodeStatus::Postponed, 1},
      {kNodeLpNumeric, 0, NodeStatus::Postponed, 1},   {kNodeLpUnbounded, 0, NodeStatus::Postponed, 0},
  };
  for (const Case& k : cases) {
    c->result->lp_status = k.lp;
    c->result->frac_count = k.frac;
    c->result->sos_count = 0;
    c->result->bilinear_count = 0;
    const double f0 = s_->failed_relaxations;
    ASSERT_EQ(node_status_from_relaxation(c, c->result, nullptr), 0);
    EXPECT_EQ(c->status, k.status) << k.lp;
    EXPECT_EQ(s_->failed_relaxations - f0, k.failed) << k.lp;
  }
  EXPECT_TRUE(node_needs_branching(c) || c->status == NodeStatus::Postponed);
  node_release(menv(), &c);
  // Cutoff on the root of a top-level search without an incumbent ends it infeasible.
  s_->status = kMipInProgress;
  node_set_status(s_->root_node, NodeStatus::Cutoff);
  EXPECT_EQ(s_->status, kMipInfeasible);
  EXPECT_EQ(node_ancestor_at_depth(s_->root_node, 1), nullptr);
  EXPECT_EQ(node_ancestor_at_depth(s_->root_node, 0), s_->root_node);
  EXPECT_EQ(node_ancestor_at_depth(keep, 0), s_->root_node);
  node_release(menv(), &keep);
}

}  // namespace
