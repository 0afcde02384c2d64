// Node estimates from branching: the node's estimate is its objective plus, over its
// fractional candidates, the smaller pseudocost side estimate; each column child
// replaces the branched candidate's smaller side by its own side's. Worked by hand
// on K1's root with observations set in the main pseudocost table.
#include <cmath>

#include "mip/branch.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"

namespace {

struct EstimateCase {
  const char* name;
  int var_branch;
  int col;             // branched column
  double node_est;     // expected node estimate
  double child_est[2]; // down, up
};

// x2 = 0.25 (down gain 8, up gain 2 per unit: estimates 2 and 1.5, score 3) and
// x3 = 0.6 (down 1, up 10: estimates 0.6 and 4, score 2.4); objective -23.5. The node
// estimate is -23.5 + 1.5 + 0.6 = -21.4 whichever column is branched.
// Pseudocost branching takes x2: down child -21.4 - 1.5 + 2 = -20.9, up -21.4.
// Most-fractional branching takes x3: down -21.4 - 0.6 + 0.6 = -21.4, up -18.
const EstimateCase kCases[] = {
    {"Pseudocost", 0, 2, -21.4, {-20.9, -21.4}},
    {"MostFractional", 2, 3, -21.4, {-21.4, -18.0}},
};

class NodeEstimate : public MipTest, public ::testing::WithParamInterface<EstimateCase> {
 protected:
  void SetUp() override {
    MipTest::SetUp();
    k1();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
  }
  void TearDown() override {
    for (MipNode*& c : kids_)
      if (c) node_release(menv(), &c);
    tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  MipState* s_ = nullptr;
  MipNode* kids_[2] = {nullptr, nullptr};
};

TEST_P(NodeEstimate, ChildrenReplaceTheBranchedSide) {
  const EstimateCase& c = GetParam();
  SolverEnv* env = menv();
  s_->cut.var_branch = c.var_branch;
  PseudocostTable* t = s_->pcost[0];
  const double gains[4][2] = {{0, 0}, {0, 0}, {8, 2}, {1, 10}};
  for (int j = 2; j < 4; ++j)
    for (int d = 0; d < 2; ++d) {
      t->count[d][j] = 1;
      t->sum[d][j] = gains[j][d];
    }
  MipNode* node = s_->root_node;
  ASSERT_EQ(node_create_result(node), 0);
  NodeLpResult* res = node->result;
  const int nm = 4 + 1;
  res->solution = static_cast<double*>(malloc_calloc(env, 2 * nm, sizeof(double)));
  res->cand = static_cast<int*>(malloc_calloc(env, 2, sizeof(int)));
  ASSERT_TRUE(res->solution && res->cand);
  const double x[4] = {1, 1, 0.25, 0.6};
  for (int j = 0; j < 4; ++j) res->solution[j] = x[j];
  res->cand[0] = 2;
  res->cand[1] = 3;
  res->frac_count = res->candidates = 2;
  res->sos_count = res->bilinear_count = 0;
  node->lp_obj = node->lower_bound = -23.5;
  node_set_status(node, NodeStatus::Fractional);

  int count = 0;
  ASSERT_EQ(branch_node(&node, nullptr, kids_, &count, 1, nullptr), 0);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(node->data->estimate, c.node_est, 1e-9);
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(kids_[k], nullptr);
    EXPECT_EQ(kids_[k]->data->branch_col, c.col);
    EXPECT_EQ(kids_[k]->data->branch_dir, k == 0 ? '<' : '>');
    EXPECT_NEAR(kids_[k]->data->estimate, c.child_est[k], 1e-9) << "child " << k;
  }
  node_clear_result(node);
}

INSTANTIATE_TEST_SUITE_P(Branching, NodeEstimate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
