// The staged branching filters and what they read: dual estimates worked by hand on
// a solved root relaxation (with and without duals), the pseudocost stage on hand-set
// tables, the dual stage, and row access.
#include <cmath>
#include <vector>

#include "mip/boundset.h"
#include "mip/branch.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::Model;
using storetest::StoreTest;

// The root relaxation of a state over a model, solved.
class BranchStage : public StoreTest {
 protected:
  void TearDown() override {
    if (model_) {
      if (w_) w_->relax = nullptr;
      context_free(menv(), &w_);
      relsolve_free(menv(), &rel_);
    }
    StoreTest::TearDown();
  }
  void solve(const Model& m) {
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_IMPLIEDINT", 0), 0);
    state_of(m);
    ASSERT_EQ(relsolve_create(s_, 0, &rel_), 0);
    ASSERT_EQ(context_create(s_, 0, &w_, nullptr), 0);
    w_->relax = rel_;
    MipNode* node = s_->root_node;
    ASSERT_EQ(node_setup_bounds(node, nullptr), 0);
    node->data->keeps_bounds = 1;
    ASSERT_EQ(relsolve_load_node_bounds(node, rel_, nullptr), 0);
    ASSERT_EQ(relsolve_solve_relaxation(node, rel_, nullptr), 0);
    ASSERT_EQ(node->result->lp_status, kNodeLpOptimal);
  }
  MipNode* node() const { return s_->root_node; }
  Relaxation* rel_ = nullptr;
  WorkerContext* w_ = nullptr;
};

// min -2x - 3y, x + y <= 1.5, x - y >= -10, x and y binary: y = 1, x = 1/2, the first
// row tight with Pi = -2, the second loose.
Model two_rows() {
  Model m{{-2, -3}, {0, 0}, {1, 1}, "BB", {}};
  m.rows.push_back({{1, 1}, '<', 1.5});
  m.rows.push_back({{1, -1}, '>', -10});
  return m;
}

TEST_F(BranchStage, DualEstimatesByHand) {
  solve(two_rows());
  ASSERT_NEAR(node()->result->solution[0], 0.5, 1e-9);
  ASSERT_NEAR(node()->result->solution[1], 1.0, 1e-9);
  double* scratch = nullptr;
  double down = 0, up = 0, work = 0;
  // With duals: the cost -2 prices the way down, the tight row's -Pi = 2 the way up;
  // the loose row adds nothing.
  ASSERT_EQ(branch_dual_estimate(node(), rel_->model, 0, 0, &scratch, &down, &up, &work, 0.5, 0.5), 0);
  EXPECT_NEAR(down, 0.5 * (1e-6 + 2.0), 1e-12);
  EXPECT_NEAR(up, 0.5 * (1e-6 + 2.0), 1e-12);
  EXPECT_EQ(scratch, nullptr);
  EXPECT_GT(work, 0.0);
  // Without duals every row prices the gap of its activity over the node's bounds:
  // 1 / 1.5 up through the first row, 1 / 11 down through the second (taken as
  // -x + y <= 10, smallest activity -1).
  ASSERT_EQ(branch_dual_estimate(node(), rel_->model, 1, 0, &scratch, &down, &up, &work, 0.25, 0.75), 0);
  EXPECT_NEAR(down, 0.25 * (1e-6 + 1.0 / 11.0), 1e-12);
  EXPECT_NEAR(up, 0.75 * (1e-6 + 1.0 / 1.5), 1e-12);
  ASSERT_NE(scratch, nullptr);
  malloc_free(menv(), scratch);
}

TEST_F(BranchStage, RowAccess) {
  solve(two_rows());
  std::vector<int> cols(2, -1);
  std::vector<double> vals(2, 0.0);
  int len = -1, type = -1;
  double rhs = 0;
  char sense = 0;
  ASSERT_EQ(branch_get_row(s_, 1, &len, cols.data(), vals.data(), &rhs, &sense, &type), 0);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(cols, (std::vector<int>{0, 1}));
  EXPECT_EQ(vals, (std::vector<double>{1.0, -1.0}));
  EXPECT_EQ(rhs, -10.0);
  EXPECT_EQ(sense, '>');
  EXPECT_EQ(type, 0);
  // A row whose slack the global domain holds at 0 reads as an equation.
  s_->domain->ub[2 + 0] = 0.0;
  ASSERT_EQ(branch_get_row(s_, 0, &len, nullptr, nullptr, &rhs, &sense, nullptr), 0);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(rhs, 1.5);
  EXPECT_EQ(sense, '=');
  EXPECT_EQ(branch_get_row(s_, 2, &len, nullptr, nullptr, nullptr, nullptr, nullptr), 10006);
  EXPECT_EQ(branch_get_row(s_, -1, &len, nullptr, nullptr, nullptr, nullptr, nullptr), 10006);
}

// Blocks k: min -c_k a_k + y_k, 2 a_k - y_k <= 1, a_k binary, y_k in [0, 1]: a_k = 1/2
// with Pi_k = -c_k / 2 (for c_k < 2), so the dual estimates of a_k are c_k / 2 a side.
Model blocks(const std::vector<double>& c) {
  const std::size_t k = c.size(), n = 2 * k;
  Model m{std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), "", {}};
  for (std::size_t b = 0; b < k; ++b) {
    m.obj[2 * b] = -c[b];
    m.types += "BC";
    std::vector<double> a(n, 0.0);
    a[2 * b] = 2.0;
    a[2 * b + 1] = -1.0;
    m.rows.push_back({a, '<', 1.0});
  }
  return m;
}

std::vector<int> filter(MipNode* node, WorkerContext* w, int mode, std::vector<int> cols) {
  int ncols = static_cast<int>(cols.size()), nsos = 0, sos = 0;
  double work = 0;
  EXPECT_EQ(branch_staged_filter(node, w, mode, cols.data(), &ncols, &sos, &nsos, &work), 0);
  cols.resize(static_cast<std::size_t>(ncols));
  return cols;
}

// The pseudocost stage scores max(d, 1e-5) x max(u, 1e-5): (0.2, 0.3) scores 0.06 and
// beats (5e-7, 5), which scores 5e-5 although its larger side is larger.
TEST_F(BranchStage, PseudocostStageScoresTheProduct) {
  solve(blocks({1.0, 1.0, 1.0}));
  PseudocostTable* t = context_pseudocosts(w_, s_);
  ASSERT_NE(t, nullptr);
  // Per-unit gains at f = 1/2: estimates are half of them.
  const double per_unit[3][2] = {{0.4, 0.6}, {1e-6, 10.0}, {0.1, 0.1}};
  for (int b = 0; b < 3; ++b)
    for (int d = 0; d < 2; ++d) {
      t->count[d][2 * b] = 1;
      t->sum[d][2 * b] = per_unit[b][d];
    }
  EXPECT_EQ(filter(node(), w_, 0, {0, 2, 4}), (std::vector<int>{0}));
  EXPECT_EQ(filter(node(), w_, 0, {2, 4, 0}), (std::vector<int>{0}));
}

// Without observations the pseudocosts tie. With VarBranch set by the user the dual
// stage runs: the dual estimates keep the block with the largest price once cuts moved
// the root bound; while they have not, the duals are ignored and the equal row gaps
// keep every block. The automatic choice has a dual stage only where the root bound is
// flat (cuts left it at the first relaxation's) and an incumbent lets the duals count.
TEST_F(BranchStage, DualStageFollowsTheDuals) {
  solve(blocks({1.0, 1.5, 0.5}));
  for (int b = 0; b < 3; ++b) ASSERT_NEAR(node()->result->solution[2 * b], 0.5, 1e-9);
  s_->root_bound_after_cuts = s_->root_lp_obj + 1.0;
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{0, 2, 4}));
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "VarBranch", 1), 0);
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{2}));
  s_->root_bound_after_cuts = s_->root_lp_obj;
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{0, 2, 4}));

  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "VarBranch", -1), 0);
  EXPECT_FALSE(branch_flat_root(s_));  // no incumbent yet
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{0, 2, 4}));
  if (s_->obj_step <= 0) s_->obj_step = 0.5;
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, s_->root_lp_obj + 10), 0);
  EXPECT_TRUE(branch_flat_root(s_));
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{2}));
  s_->root_bound_after_cuts = s_->root_lp_obj + 1.0;
  EXPECT_FALSE(branch_flat_root(s_));
  EXPECT_EQ(filter(node(), w_, 1, {0, 2, 4}), (std::vector<int>{0, 2, 4}));
}

}  // namespace
